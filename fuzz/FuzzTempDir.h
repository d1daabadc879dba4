// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace Selvane::Fuzz {

// A private folder under $TMPDIR (or /tmp) for one fuzzing process, removed
// with everything in it when the object goes away. A fuzzer holds one for
// its whole run (as a function-local static) and reuses it for every input,
// emptying what it needs between inputs. Not copyable; not thread-safe.
class FuzzTempDir {
 public:
  // Creates the folder at once; aborts the process when it cannot (a fuzzer
  // without its folder would only report false findings).
  explicit FuzzTempDir(const std::string& prefix);
  ~FuzzTempDir();

  FuzzTempDir(const FuzzTempDir&) = delete;
  FuzzTempDir& operator=(const FuzzTempDir&) = delete;

  // Absolute path, without a trailing '/'.
  const std::string& path() const { return path_; }
  // path() + "/" + relative.
  std::string file(const std::string& relative) const { return path_ + "/" + relative; }

  // Writes bytes to path()/relative, truncating it; aborts when it cannot.
  std::string write(const std::string& relative, const std::string& bytes) const;
  // Removes everything inside path()/relative (the folder itself stays, and
  // is created when missing). Symbolic links are removed, never followed.
  void empty(const std::string& relative = std::string()) const;

 private:
  std::string path_;
};

}  // namespace Selvane::Fuzz
