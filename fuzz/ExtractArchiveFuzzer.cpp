// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Installer::extractArchive on arbitrary bytes. The invariant is the one that
// matters to a user: nothing is written outside the destination folder. The
// work folder is laid out so that escapes are visible:
//
//   outside/                   must stay empty
//   keep.txt                   must keep its bytes
//   box/pkg.zip                the archive (must keep its bytes)
//   box/deep/dest/             the destination (the installer's targetFolder)
//   box/deep/dest/lnk -> ../../../outside   a link planted in the destination
//
// "../x", "../../x" and "lnk/x" thus all land somewhere this test looks.
// Inside the destination, no symbolic link may appear (other than the planted
// one, which an entry may replace) and no half-written temporary file may be
// left behind.
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "FuzzTempDir.h"
#include "install/Installer.h"

namespace fs = boost::filesystem;

namespace {

const char kKeep[] = "the bytes beside the archive";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "extract archive: %s\n", what.c_str());
  std::abort();
}

const Selvane::Fuzz::FuzzTempDir& folder() {
  static const Selvane::Fuzz::FuzzTempDir dir("updater-fuzz-unzip");
  return dir;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The extractor writes each entry to ".xxxx-xxxx-xxxx.unpacking" beside its
// target first. Only that shape counts: an archive may well hold an entry
// that is itself called ".unpacking".
bool isExtractorTemporary(const boost::filesystem::path& path) {
  const std::string name = path.filename().string();
  static const char kShape[] = ".hhhh-hhhh-hhhh.unpacking";
  if (name.size() != sizeof kShape - 1) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const bool hex = std::isxdigit(static_cast<unsigned char>(name[i])) != 0;
    if (kShape[i] == 'h' ? !hex : name[i] != kShape[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string archive(reinterpret_cast<const char*>(data), size);
  const auto& dir = folder();
  dir.empty();
  fs::create_directories(dir.file("outside"));
  fs::create_directories(dir.file("box/deep/dest"));
  dir.write("keep.txt", kKeep);
  const std::string archivePath = dir.write("box/pkg.zip", archive);
  if (::symlink("../../../outside", dir.file("box/deep/dest/lnk").c_str()) != 0) fail("cannot plant the link");

  Selvane::UpdateManager::Installer installer;
  installer.targetFolder = dir.file("box/deep/dest");
  (void)installer.extractArchive(archivePath);

  const std::string root = dir.path();
  const std::string dest = dir.file("box/deep/dest");
  boost::system::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string path = it->path().string();
    const fs::file_status status = fs::symlink_status(it->path(), ec);
    if (path.compare(0, dest.size() + 1, dest + "/") == 0) {
      if (status.type() == fs::symlink_file && path != dest + "/lnk") fail("a symbolic link was unpacked: " + path);
      if (isExtractorTemporary(it->path())) fail("a temporary file was left: " + path);
      continue;
    }
    const std::string rel = path.substr(root.size());
    if (rel != "/outside" && rel != "/keep.txt" && rel != "/box" && rel != "/box/pkg.zip" && rel != "/box/deep" &&
        rel != "/box/deep/dest") {
      fail("written outside the destination: " + rel);
    }
  }
  if (ec) fail("cannot list the work folder: " + ec.message());
  if (readAll(dir.file("keep.txt")) != kKeep) fail("keep.txt was changed");
  if (readAll(archivePath) != archive) fail("the archive was changed");
  if (!fs::is_empty(dir.file("outside"))) fail("something was written through the planted link");
  return 0;
}
