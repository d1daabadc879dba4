// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "FuzzTempDir.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include <boost/filesystem/operations.hpp>

namespace fs = boost::filesystem;

namespace Selvane::Fuzz {

namespace {

// Keeps one scratch folder per object, from mkdtemp in the constructor to remove_all in the
// destructor. Set-up errors abort through fatal(), while the destructor ignores its own. write()
// creates no parent folders, so a nested target needs its folder made first, for instance by
// empty().
[[noreturn]] void fatal(const std::string& what) {
  std::fprintf(stderr, "fuzz set-up failed: %s\n", what.c_str());
  std::abort();
}

}  // namespace

FuzzTempDir::FuzzTempDir(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  // With TMPDIR unset or empty, prefix "updater-fuzz-pe" gives "/tmp/updater-fuzz-pe-XXXXXX";
  // mkdtemp overwrites the X's in place, hence the writable, null-terminated copy.
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) fatal("mkdtemp " + pattern);
  path_ = buffer.data();
}

FuzzTempDir::~FuzzTempDir() {
  boost::system::error_code ec;
  fs::remove_all(path_, ec);
}

std::string FuzzTempDir::write(const std::string& relative, const std::string& bytes) const {
  const std::string target = file(relative);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a late write error still shows in the check below.
  out.close();
  if (!out) fatal("write " + target);
  return target;
}

void FuzzTempDir::empty(const std::string& relative) const {
  const fs::path folder = relative.empty() ? fs::path(path_) : fs::path(file(relative));
  boost::system::error_code ec;
  fs::create_directories(folder, ec);
  // Paths are gathered first so that nothing is deleted while the folder is being iterated.
  std::vector<fs::path> children;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
  if (ec) fatal("list " + folder.string());
  // remove_all removes a symbolic link itself, not what it points at; a
  // folder left without write permission is opened up first.
  for (const fs::path& child : children) {
    fs::remove_all(child, ec);
    if (ec) {
      fs::permissions(child, fs::owner_all | fs::add_perms, ec);
      fs::remove_all(child, ec);
      if (ec) fatal("remove " + child.string());
    }
  }
}

}  // namespace Selvane::Fuzz
