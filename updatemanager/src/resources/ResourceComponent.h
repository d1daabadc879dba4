// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace Selvane {
namespace UpdateManager {

// One downloadable component of a release, as the resources server lists it.
// A plain record, copied by value.
struct ResourceComponent {
  std::string permalink;  // download link
  std::string checksum;   // MD5, lower-case hexadecimal
  std::string hash;       // the component's identifier (the download item's name)
  std::string kind;
  std::uint64_t size = 0;

  // Whether the component is one the updater downloads: every text given and
  // a kind other than "orb".
  bool accepted() const;
};

}  // namespace UpdateManager
}  // namespace Selvane
