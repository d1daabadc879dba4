// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The URL-to-file-name rule on arbitrary download links (path segment
// percent-decoded, query and fragment dropped, what Windows forbids made
// "_"), through the manager's DownloadPathFor (the one place that turns a
// server's link into a path). A path it gives must name a file directly inside the Downloads
// folder: creating that file must add exactly one entry to the folder and
// nothing anywhere else. HOME points into a private folder, so the Downloads
// folder is <private>/home/Downloads.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "FileName.h"
#include "download/DownloadFileName.h"
#include "FuzzTempDir.h"
#include "UpdateManager.h"

namespace fs = boost::filesystem;
using Selvane::UpdateManager::DownloadFileName;
using Selvane::UpdateManager::UpdateManager;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "download file name: %s\n", what.c_str());
  std::abort();
}

const Selvane::Fuzz::FuzzTempDir& folder() {
  static const Selvane::Fuzz::FuzzTempDir dir("updater-fuzz-filename");
  return dir;
}

// The longest download name (in bytes) the usual Linux file systems take
// with its ".confirm" (and shorter ".part") beside it: 255 bytes a name.
constexpr std::size_t kLongestFileName = 255 - 8;

std::unique_ptr<UpdateManager>& manager() {
  static std::unique_ptr<UpdateManager> instance;
  return instance;
}

std::size_t countEntries(const std::string& root) {
  std::size_t count = 0;
  boost::system::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) ++count;
  if (ec) fail("cannot list " + root);
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  folder().empty("home/Downloads");
  folder().empty("home/.config");
  setenv("HOME", folder().file("home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", folder().file("home/.config").c_str(), 1);
  // No server is asked: the fuzzer only asks for paths.
  manager() = std::make_unique<UpdateManager>("", "127.0.0.1:9");
  if (manager()->DownloadFolder() != folder().file("home/Downloads")) {
    fail("unexpected Downloads folder " + manager()->DownloadFolder());
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  // An empty folder: a file left by the last input would take the name, and
  // the download would rightly go to "NAME (1).EXT".
  folder().empty("home/Downloads");
  const fs::path path = manager()->DownloadPathFor(Selvane::UpdateManager::Url::fromLink(url));
  const bool safe = DownloadFileName::isSafeUrl(url);
  if (path.empty()) {
    // A name whose .part or .confirm would be longer than the file system
    // allows cannot be checked for being free, so it is refused too.
    if (safe && DownloadFileName::fromUrl(url).size() <= kLongestFileName) fail("a safe name gave no path");
    return 0;
  }
  if (!safe) fail("an unsafe name gave a path");

  const std::string downloads = manager()->DownloadFolder();
  const std::string name = DownloadFileName::fromUrl(url);
  // The rule leaves nothing Windows forbids, and no query or fragment.
  if (!Selvane::FileName::isSafe(name)) fail("the name holds a forbidden character: " + name);
  if (path.parent_path().string() != downloads) fail("path outside the Downloads folder: " + path.string());
  if (path.filename().string() != name) fail("the file name is not the URL's: " + path.string());

  // Against the real file system: the file lands directly in Downloads.
  const std::size_t before = countEntries(folder().path());
  {
    std::ofstream out(path.string(), std::ios::binary);
    if (!out) return 0;  // e.g. a name longer than the file system allows
  }
  if (countEntries(folder().path()) != before + 1) fail("creating " + path.string() + " did not add one entry");
  if (countEntries(downloads) != 1 || !fs::is_regular_file(path)) fail(path.string() + " is not in Downloads");
  return 0;
}
