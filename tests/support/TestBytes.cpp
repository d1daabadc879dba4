// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestBytes.h"

#include <random>

#include "Digest.h"

namespace Selvane::Test {

// Makes repeatable byte strings from a length and, for two of the three generators, a seed, and
// computes hex digests of byte strings.
std::string TestBytes::pattern(std::size_t n, std::uint32_t seed) {
  std::string out(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a sequence repeat after a few steps.
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

std::string TestBytes::stepped(std::size_t n) {
  std::string out(n, '\0');
  // Without i / 251 the bytes would repeat every 256. Byte 1 is 7919 mod 256 = 239.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7919 + i / 251) & 0xFF);
  return out;
}

std::string TestBytes::random(std::size_t n, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(generator() & 0xff);
  return out;
}

std::string TestBytes::md5Hex(const std::string& bytes) {
  Digest digest(Digest::Kind::Md5);
  digest.update(bytes.data(), bytes.size());
  return digest.hex();
}

std::string TestBytes::sha256Hex(const std::string& bytes) {
  Digest digest(Digest::Kind::Sha256);
  digest.update(bytes.data(), bytes.size());
  return digest.hex();
}

}  // namespace Selvane::Test
