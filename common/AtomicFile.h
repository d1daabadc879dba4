// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace Selvane {

// Replacing a file so that no reader ever sees half of it: the new bytes go
// to a temporary file beside the target, which is then renamed over it (one
// step on every file system the updater writes to). A reader sees the old
// whole file or the new whole file; a crash leaves at most a temporary file
// behind, never a cut target.
//
// Paths are UTF-8. No state but a counter: safe from any thread, and two
// threads or processes writing beside the same target never share a
// temporary name.
class AtomicFile {
 public:
  // A name beside target for a temporary file that no other writer (thread
  // or process) is given: target + ".tmp-" + a per-process random tag, the
  // thread's id and a counter. Nothing is created.
  static std::string temporaryNameFor(const std::string& target);

  // Writes bytes to a temporary file beside target, flushes it and renames
  // it over target. On failure returns false with the reason in error,
  // removes the temporary file and leaves target as it was.
  static bool write(const std::string& target, const std::string& bytes, std::string& error);

  // Renames the finished temporary file over target. On failure returns
  // false with the reason in error and removes temporary; target is left as
  // it was.
  static bool replace(const std::string& temporary, const std::string& target, std::string& error);
};

}  // namespace Selvane
