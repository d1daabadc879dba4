// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReleaseSigner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Selvane::Tools {

using UpdateManager::ReleaseSignature;

namespace {

// The deleters here let unique_ptr free the OpenSSL objects also when a later step throws.
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct MdContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// OpenSSL reads length as the room in raw and sets it to the bytes written, so anything but
// exactly 32 is refused before encoding.
std::string publicLineOf(EVP_PKEY* key) {
  unsigned char raw[32];
  std::size_t length = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key, raw, &length) != 1 || length != sizeof raw)
    throw std::runtime_error("cannot read the public half of the key");
  return ReleaseSignature::encodeBase64(raw, length);
}

}  // namespace

// Owns one key handle. It starts null, which EVP_PKEY_free accepts, so a throw before a key is
// loaded or made is harmless.
struct ReleaseSigner::Key {
  EVP_PKEY* key = nullptr;
  ~Key() { EVP_PKEY_free(key); }
};

ReleaseSigner::ReleaseSigner(const std::string& pemFile) : m_key(std::make_unique<Key>()) {
  std::FILE* file = std::fopen(pemFile.c_str(), "rb");
  if (file == nullptr)
    throw std::runtime_error("cannot read the signing key " + pemFile + ": " + std::strerror(errno));
  // No passphrase callback: an encrypted key is refused rather than asked for.
  m_key->key = PEM_read_PrivateKey(file, nullptr, [](char*, int, int, void*) { return 0; }, nullptr);
  // Closed before the checks below, so that neither throw leaks the file.
  std::fclose(file);
  if (m_key->key == nullptr)
    throw std::runtime_error("the signing key " + pemFile + " is not an unencrypted PEM private key");
  // The PEM reader also accepts other key types, such as RSA; sign() relies on Ed25519 for its
  // null digest and 64-byte signature.
  if (EVP_PKEY_get_id(m_key->key) != EVP_PKEY_ED25519)
    throw std::runtime_error("the signing key " + pemFile + " is not an Ed25519 key (make one with keygen)");
}

// Defined here because unique_ptr needs the complete Key to delete it.
ReleaseSigner::~ReleaseSigner() = default;

std::string ReleaseSigner::generate(const std::string& pemFile) {
  std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  Key made;
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &made.key) != 1)
    throw std::runtime_error("cannot make an Ed25519 key");

  std::unique_ptr<BIO, BioFree> memory(BIO_new(BIO_s_mem()));
  // The null cipher leaves the PEM unencrypted, the only form the constructor loads.
  if (!memory || PEM_write_bio_PKCS8PrivateKey(memory.get(), made.key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    throw std::runtime_error("cannot write the key as PEM");
  char* data = nullptr;
  // data points into the buffer that memory owns, so memory must outlive the write loop.
  const long size = BIO_get_mem_data(memory.get(), &data);

  // O_EXCL: an existing key (or a link planted where it goes) is never
  // replaced; 0600 from the start, so the key is never readable by others.
  const int fd = ::open(pemFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST)
      throw std::runtime_error(pemFile + " exists; a key is never overwritten (choose another --out)");
    throw std::runtime_error("cannot create " + pemFile + ": " + std::strerror(errno));
  }
  // The umask cannot widen 0600, but a restrictive one could have narrowed it.
  ::fchmod(fd, 0600);
  long written = 0;
  // A write may take only part: if 100 of 120 bytes go out, the next round starts at data + 100
  // with 20 left.
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, static_cast<std::size_t>(size - written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += n;
  }
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  // Removing the incomplete file also lets a retry use the same path, which O_EXCL would otherwise
  // refuse.
  if (written != size || !synced) {
    ::unlink(pemFile.c_str());
    throw std::runtime_error("writing " + pemFile + " failed");
  }
  return publicLineOf(made.key);
}

std::string ReleaseSigner::publicKeyLine() const { return publicLineOf(m_key->key); }

void ReleaseSigner::sign(ReleaseSignature::Release& release) const {
  const std::string text = ReleaseSignature::signedText(release);
  if (text.empty()) throw std::runtime_error("a field of the release holds a line break and cannot be signed");
  std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
  unsigned char signature[64];
  std::size_t length = sizeof signature;
  // Ed25519 does its own hashing, so no digest is named and the whole text goes through one
  // EVP_DigestSign call rather than update and final steps.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key->key) != 1 ||
      EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(text.data()),
                     text.size()) != 1 ||
      length != sizeof signature)
    throw std::runtime_error("signing the release failed");
  // Assigned only once signing has succeeded, so a failure above does not store a partial
  // signature.
  release.signature = ReleaseSignature::encodeBase64(signature, length);
}

}  // namespace Selvane::Tools
