// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>

#include <boost/filesystem/path.hpp>

namespace Selvane {
namespace UpdateManager {

// Unpacks a ZIP archive below a destination folder, and nowhere else.
//
// Entries are written to a temporary file beside their target and moved into
// place only when their data passed its CRC and size check, so a damaged
// entry never replaces a good file. Skipped without a message, while the
// other entries are still unpacked: names that are absolute or climb out of
// the destination, symbolic links, encrypted entries, entries whose data
// fails its CRC or size check, entries whose folder would be reached through
// a symbolic link, and entries whose file cannot be created. Blocks the
// calling thread; never throws.
class ArchiveExtractor {
 public:
  struct Result {
    bool opened = false;        // the archive could be opened and its structure read
    std::size_t extracted = 0;  // files written (folders not counted)
    std::size_t skipped = 0;    // entries left out (unsafe names, links, damaged data)
    std::size_t unwritable = 0;  // sound entries that could not be written (disk full, no access)
  };

  static Result extract(const boost::filesystem::path& archive, const boost::filesystem::path& destination);
};

}  // namespace UpdateManager
}  // namespace Selvane
