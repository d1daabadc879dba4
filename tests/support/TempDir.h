// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace Selvane::Test {

// A fresh, private folder under $TMPDIR (or /tmp), removed with everything in
// it when the object goes away. Not copyable; movable only by not existing:
// hold it by value in a fixture or on the stack.
class TempDir {
 public:
  // Creates the folder at once; throws std::runtime_error when it cannot.
  // prefix is the start of the folder name (letters, digits, '-').
  explicit TempDir(const std::string& prefix = "updater-test");
  ~TempDir();

  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Absolute path of the folder, without a trailing '/'.
  const std::string& path() const { return path_; }
  // path() + "/" + relative.
  std::string file(const std::string& relative) const;

  // Writes content to path()/relative (creating parent folders), truncating
  // what was there; returns the full path. Throws std::runtime_error on error.
  std::string write(const std::string& relative, const std::string& content) const;

 private:
  std::string path_;
};

// path in one spelling, for comparing paths as text: a Windows path may mix
// '/' and '\' for the same file. "" stays "".
std::string normalPath(const std::string& path);

// Reads a whole file; throws std::runtime_error when it cannot be opened.
std::string readWholeFile(const std::string& path);
// Reads a whole file; "" when it cannot be opened (an output or log file a
// failed test shows, which may never have been written).
std::string readAll(const std::string& path);
// The lines of readAll(path), without their line ends ("\n" or "\r\n");
// none when the file cannot be opened.
std::vector<std::string> readLines(const std::string& path);

}  // namespace Selvane::Test
