// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace Selvane {
namespace UpdateManager {

// "a.b[.c[.d]]" as a.2^48 + b.2^32 + c.2^16 + d, each piece an unsigned
// 16-bit decimal. Anything that is not such a text gives 0, which sorts
// below every real version. Never throws.
std::uint64_t versionNumber(const std::string& text);

// Whether text is a release version the updater installs: one that
// versionNumber reads whole (two to four pieces, each 0 to 65535 in at most
// five decimal digits, no sign, nothing after the fourth) and that is above
// 0, the "0.0" the updater takes as installed. What publishes releases and
// what reads them use this one rule, so a published release is never read as
// "no release". Never throws.
bool isReleaseVersion(const std::string& text);

}  // namespace UpdateManager
}  // namespace Selvane
