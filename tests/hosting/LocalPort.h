// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace Selvane::Test {

// For starting real servers that cannot pick their own port: a TCP port on
// 127.0.0.1 that was free a moment ago (another process may take it before
// the server binds it: start, check, and try another), and whether something
// accepts connections on one (a 1-second connect).
class LocalPort {
 public:
  static std::uint16_t free();
  static bool accepts(std::uint16_t port);
};

}  // namespace Selvane::Test
