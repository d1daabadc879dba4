// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/FileChecks.h"
#include "PathUtils.h"

#include <fstream>
#include <memory>
#include <system_error>

#include <boost/filesystem/operations.hpp>
#include <openssl/evp.h>

namespace Selvane {
namespace UpdateManager {

namespace {

// Large enough that the hash, not the system calls, sets the pace.
constexpr std::size_t kMd5BlockSize = 1 << 20;

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::string fileMd5(const std::string& path) {
  boost::system::error_code ec;
  if (!boost::filesystem::is_regular_file(path, ec)) return "";
  std::ifstream in(::Selvane::PathFromUtf8(path), std::ios::binary);
  if (!in) return "";

  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return "";

  std::unique_ptr<char[]> buffer(new char[kMd5BlockSize]);
  while (in) {
    in.read(buffer.get(), kMd5BlockSize);
    const std::streamsize n = in.gcount();
    if (n <= 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.get(), static_cast<std::size_t>(n)) != 1) return "";
  }
  // A read error (not the end of the file) leaves a digest of part of the
  // file, which must never pass for the file's checksum.
  if (in.bad()) return "";

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return "";
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0x0f]);
  }
  return text;
}

std::int64_t fileSizeOrZero(const std::string& path) {
  boost::system::error_code ec;
  const boost::uintmax_t size = boost::filesystem::file_size(path, ec);
  if (ec) return 0;
  return static_cast<std::int64_t>(size);
}

}  // namespace UpdateManager
}  // namespace Selvane
