// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Selvane::Test {

// Test data and its digests, made one way wherever a test needs them.
// Pure functions; any thread.
struct TestBytes {
  // n bytes of a linear congruential sequence from seed: they differ at
  // every offset, so a body written at the wrong place never passes for the
  // right one, and another seed gives other bytes.
  static std::string pattern(std::size_t n, std::uint32_t seed = 1);
  // n bytes of (i * 7919 + i / 251) mod 256: no run of them repeats within
  // 64 KiB, and the same n always gives the same bytes.
  static std::string stepped(std::size_t n);
  // n bytes from std::mt19937(seed), for content-defined chunking, which
  // wants bytes with no structure at all.
  static std::string random(std::size_t n, std::uint32_t seed);

  // Lower-case hexadecimal digests of bytes.
  static std::string md5Hex(const std::string& bytes);
  static std::string sha256Hex(const std::string& bytes);
};

}  // namespace Selvane::Test
