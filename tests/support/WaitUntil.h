// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <functional>

namespace Selvane::Test {

// Polls check every 10 ms until it returns true or the deadline passes;
// returns its last result. For waiting on what another thread or process
// does; the deadline only keeps a broken run from hanging, it measures
// nothing.
bool waitUntil(const std::function<bool()>& check, std::chrono::milliseconds deadline = std::chrono::seconds(20));

}  // namespace Selvane::Test
