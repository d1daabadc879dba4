// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Selvane::Test {

// Builds ZIP archives byte by byte (stored entries, no compression), so that
// tests can make the hostile ones no archiver writes: names that climb out
// or are absolute, symbolic links, wrong CRCs, truncated archives.
class ZipBuilder {
 public:
  struct Entry {
    std::string name;
    std::string data;
    std::uint32_t unixMode = 0100644;  // a regular file; 0120777 makes a symbolic link
    bool wrongCrc = false;             // store a CRC that does not match data
  };

  ZipBuilder& add(Entry entry);
  ZipBuilder& file(const std::string& name, const std::string& data);
  // The whole archive: local headers with data, central directory, end record.
  std::string bytes() const;

 private:
  std::vector<Entry> entries_;
};

}  // namespace Selvane::Test
