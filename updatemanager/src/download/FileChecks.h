// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace Selvane {
namespace UpdateManager {

// The MD5 (RFC 1321) of a file's bytes as 32 lower-case hexadecimal digits;
// "" when the file does not exist or cannot be read to its end. Reads the
// file in large blocks with a fixed buffer: memory does not grow with the
// file. Blocks the calling thread for the whole read (about 2 s per GiB).
// Any thread; never throws.
std::string fileMd5(const std::string& path);

// The size of a regular file in bytes; 0 when it does not exist or its size
// cannot be read. Any thread; never throws.
std::int64_t fileSizeOrZero(const std::string& path);

}  // namespace UpdateManager
}  // namespace Selvane
