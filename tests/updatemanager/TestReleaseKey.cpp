// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestReleaseKey.h"

#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace Selvane::Test {

using UpdateManager::ReleaseSignature;

// Generates an Ed25519 key pair with OpenSSL and signs text with it. The constructor fills m_key,
// which publicLine and both sign overloads then read, handing raw bytes on as base64. sha256Hex
// stands apart and needs no key.
struct TestReleaseKey::Key {
  EVP_PKEY* key = nullptr;
  ~Key() { EVP_PKEY_free(key); }
};

TestReleaseKey::TestReleaseKey() : m_key(std::make_unique<Key>()) {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  const bool made =
      context != nullptr && EVP_PKEY_keygen_init(context) == 1 && EVP_PKEY_keygen(context, &m_key->key) == 1;
  // Freed before the throw so a failure leaks nothing; a null context is accepted here.
  EVP_PKEY_CTX_free(context);
  if (!made) throw std::runtime_error("Ed25519 key generation failed");
}

// Defaulted here because unique_ptr can delete Key only where the type is complete.
TestReleaseKey::~TestReleaseKey() = default;

std::string TestReleaseKey::publicLine() const {
  unsigned char raw[32];
  // Holds the buffer's capacity going in and the bytes written coming out.
  std::size_t length = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(m_key->key, raw, &length) != 1) throw std::runtime_error("no public key");
  return ReleaseSignature::encodeBase64(raw, length);
}

std::string TestReleaseKey::sign(const std::string& text) const {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned char signature[64];
  std::size_t length = sizeof signature;
  // The digest argument is null because Ed25519 does its own hashing, and it signs the whole
  // message in one call.
  const bool ok = EVP_DigestSignInit(context, nullptr, nullptr, nullptr, m_key->key) == 1 &&
                  EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size()) == 1;
  EVP_MD_CTX_free(context);
  if (!ok) throw std::runtime_error("signing failed");
  return ReleaseSignature::encodeBase64(signature, length);
}

void TestReleaseKey::sign(ReleaseSignature::Release& release) const {
  release.signature = sign(ReleaseSignature::signedText(release));
}

std::string TestReleaseKey::sha256Hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : digest) {
    // High nibble first, so 0x0f gives "0f" and leading zeros are kept.
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

}  // namespace Selvane::Test
