// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "Digest.h"

#include <openssl/evp.h>

#include "HexText.h"

namespace Selvane {

Digest::Digest(Kind kind) : m_context(EVP_MD_CTX_new()) {
  // Any OpenSSL failure drops the context, and that null is the only error record: later updates
  // do nothing and hex() gives "".
  if (m_context && EVP_DigestInit_ex(m_context, kind == Kind::Md5 ? EVP_md5() : EVP_sha256(), nullptr) != 1) drop();
}

Digest::~Digest() { drop(); }

void Digest::update(const void* data, std::size_t size) {
  if (m_context && EVP_DigestUpdate(m_context, data, size) != 1) drop();
}

std::string Digest::hex() {
  if (!m_context) return std::string();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool done = EVP_DigestFinal_ex(m_context, digest, &length) == 1;
  // Dropped whether or not finishing worked, so a second hex() returns "" instead of finalising
  // twice.
  drop();
  return done ? HexText::encode(digest, length) : std::string();
}

void Digest::drop() {
  // Freeing null is a no-op in OpenSSL, so the destructor can follow hex() or a failure.
  EVP_MD_CTX_free(m_context);
  m_context = nullptr;
}

}  // namespace Selvane
