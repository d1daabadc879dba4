// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/FileChecks.h"
#include "PathUtils.h"

#include <fstream>
#include <memory>
#include <system_error>

#include <boost/filesystem/operations.hpp>

#include "Digest.h"

namespace Selvane {
namespace UpdateManager {

namespace {

// Large enough that the hash, not the system calls, sets the pace.
constexpr std::size_t kMd5BlockSize = 1 << 20;

}  // namespace

std::string fileMd5(const std::string& path) {
  boost::system::error_code ec;
  if (!boost::filesystem::is_regular_file(::Selvane::SystemPath(path), ec)) return "";
  std::ifstream in(::Selvane::PathFromUtf8(path), std::ios::binary);
  if (!in) return "";

  Digest md5(Digest::Kind::Md5);
  if (!md5.ok()) return "";

  std::unique_ptr<char[]> buffer(new char[kMd5BlockSize]);
  while (in) {
    in.read(buffer.get(), kMd5BlockSize);
    const std::streamsize n = in.gcount();
    if (n <= 0) break;
    md5.update(buffer.get(), static_cast<std::size_t>(n));
  }
  // A read error (not the end of the file) leaves a digest of part of the
  // file, which must never pass for the file's checksum.
  if (in.bad()) return "";

  return md5.hex();
}

std::int64_t fileSizeOrZero(const std::string& path) {
  boost::system::error_code ec;
  const boost::uintmax_t size = boost::filesystem::file_size(::Selvane::SystemPath(path), ec);
  if (ec) return 0;
  return static_cast<std::int64_t>(size);
}

}  // namespace UpdateManager
}  // namespace Selvane
