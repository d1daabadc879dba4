// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace Selvane {

// A running MD5 or SHA-256 (OpenSSL's) of bytes given in pieces, finished as
// lower-case hexadecimal text: the checksums of downloads and of published
// releases. update() is one call into OpenSSL and nothing more, so a hot
// loop pays only for the hash. One thread at a time; not copyable.
class Digest {
 public:
  enum class Kind { Md5, Sha256 };

  explicit Digest(Kind kind);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  // False when the digest could not be set up or a piece could not be
  // added: hex() then gives "".
  bool ok() const { return m_context != nullptr; }
  void update(const void* data, std::size_t size);
  // The digest of everything given, as 32 (MD5) or 64 (SHA-256) lower-case
  // hex digits; "" when not ok(). Ends the digest: call it once.
  std::string hex();

 private:
  void drop();

  evp_md_ctx_st* m_context;  // null when not ok()
};

}  // namespace Selvane
