// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "FolderSnapshot.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

namespace Selvane::Test {

namespace fs = std::filesystem;

namespace {

// Turns a folder tree into a map of short text descriptions, so that two states of the tree can be
// compared as strings. The walk in take() passes each entry it keeps to describe(), which calls
// fileDigest() for regular files. differences() then needs only the two finished maps and never
// goes back to the disk.
std::string fileDigest(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "unreadable";
  Poco::MD5Engine engine;
  char buffer[65536];
  while (in) {
    in.read(buffer, sizeof buffer);
    // The last read usually comes up short and fails the stream, yet its bytes count: 70000 bytes
    // arrive as 65536, then 4464.
    if (in.gcount() > 0) engine.update(buffer, static_cast<unsigned>(in.gcount()));
  }
  return Poco::DigestEngine::digestToHex(engine.digest());
}

std::string describe(const fs::path& path, const fs::file_status& status) {
  std::error_code ec;
  switch (status.type()) {
    case fs::file_type::regular:
      return "file " + std::to_string(fs::file_size(path, ec)) + " " + fileDigest(path);
    case fs::file_type::directory:
      return "folder";
    case fs::file_type::symlink:
      return "link -> " + fs::read_symlink(path, ec).string();
    default:
      return "other";
  }
}

}  // namespace

FolderSnapshot FolderSnapshot::take(const std::string& root, const std::vector<std::string>& excluded) {
  FolderSnapshot snapshot;
  std::vector<fs::path> skip;
  for (const std::string& path : excluded) skip.push_back(fs::path(path).lexically_normal());
  std::error_code ec;
  // With an error code instead of exceptions, a root that cannot be opened yields an empty
  // snapshot.
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    if (std::find(skip.begin(), skip.end(), path.lexically_normal()) != skip.end()) {
      // Without this the next increment would descend into the excluded folder and record its
      // contents.
      it.disable_recursion_pending();
      continue;
    }
    // Looks at the link itself; a status that follows links would describe its target.
    const fs::file_status status = fs::symlink_status(path, ec);
    snapshot.entries_[fs::relative(path, root, ec).string()] = describe(path, status);
  }
  return snapshot;
}

std::vector<std::string> FolderSnapshot::differences(const FolderSnapshot& before, const FolderSnapshot& after) {
  std::vector<std::string> lines;
  // This pass finds removed and changed entries, the second one added entries, so "+" lines come
  // last.
  for (const auto& [path, what] : before.entries_) {
    const auto found = after.entries_.find(path);
    if (found == after.entries_.end()) {
      lines.push_back("- " + path + " (" + what + ")");
    } else if (found->second != what) {
      lines.push_back("~ " + path + ": " + what + " -> " + found->second);
    }
  }
  for (const auto& [path, what] : after.entries_) {
    if (before.entries_.count(path) == 0) lines.push_back("+ " + path + " (" + what + ")");
  }
  return lines;
}

// Map order compares bytes, so "B" comes before "a".
std::vector<std::string> FolderSnapshot::paths() const {
  std::vector<std::string> result;
  for (const auto& entry : entries_) result.push_back(entry.first);
  return result;
}

}  // namespace Selvane::Test
