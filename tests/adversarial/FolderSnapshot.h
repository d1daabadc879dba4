// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <string>
#include <vector>

namespace Selvane::Test {

// What a folder tree holds, to prove that an operation wrote nothing where it
// must not: every entry below the root by its relative path, with its kind and,
// for a file, its size and MD5; for a symbolic link, its target (links are
// never followed, so a link pointing out of the tree is seen as a link).
//
// Folders listed as excluded (absolute paths inside the root) are left out
// with everything below them: the places the operation may write to.
// Plain value; take() blocks while it reads the tree.
class FolderSnapshot {
 public:
  static FolderSnapshot take(const std::string& root, const std::vector<std::string>& excluded = {});

  // One line per entry that was added, removed or changed between before and
  // after ("+ path", "- path", "~ path: old -> new"); empty when equal.
  static std::vector<std::string> differences(const FolderSnapshot& before, const FolderSnapshot& after);

  // The relative paths, in order.
  std::vector<std::string> paths() const;
  const std::map<std::string, std::string>& entries() const { return entries_; }

 private:
  std::map<std::string, std::string> entries_;
};

}  // namespace Selvane::Test
