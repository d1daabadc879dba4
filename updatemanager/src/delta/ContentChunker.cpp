// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "delta/ContentChunker.h"

#include <array>

namespace Selvane {
namespace UpdateManager {

namespace {

constexpr std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

constexpr std::array<std::uint64_t, 256> makeGear() {
  std::array<std::uint64_t, 256> table{};
  std::uint64_t state = 0x5345'4C56'414E'4531ULL;
  for (auto& value : table) value = splitmix64(state);
  return table;
}

// Part of the index format: changing a value changes every boundary.
constexpr std::array<std::uint64_t, 256> kGear = makeGear();

unsigned log2Of(std::uint32_t powerOfTwo) {
  unsigned bits = 0;
  while ((1u << bits) < powerOfTwo) ++bits;
  return bits;
}

// The hash's top bits: bit k of a gear hash depends on the last k + 1 bytes
// only, so the high bits are the ones that see a whole window.
std::uint64_t topBits(unsigned count) { return count == 0 ? 0 : ~0ULL << (64 - count); }

}  // namespace

ContentChunker::ContentChunker(const ChunkParameters& parameters)
    : parameters_(parameters.valid() ? parameters : ChunkParameters()) {
  // Two bits either side of the average's: boundaries are rarer before it
  // and likelier after it, which narrows the spread of sizes.
  const unsigned bits = log2Of(parameters_.averageSize);
  strictMask_ = topBits(bits + 2);
  looseMask_ = topBits(bits > 2 ? bits - 2 : 1);
}

std::size_t ContentChunker::next(const unsigned char* data, std::size_t size) {
  if (boundary_) {
    boundary_ = false;
    length_ = 0;
    hash_ = 0;
  }
  std::size_t i = 0;
  // No boundary can fall before minSize: those bytes are not hashed.
  if (length_ < parameters_.minSize) {
    const std::uint64_t skip = std::min<std::uint64_t>(parameters_.minSize - length_, size);
    i = static_cast<std::size_t>(skip);
    length_ += skip;
  }
  std::uint64_t hash = hash_;
  std::uint64_t length = length_;
  const std::uint64_t average = parameters_.averageSize;
  const std::uint64_t max = parameters_.maxSize;
  while (i < size && length < average) {
    hash = (hash << 1) + kGear[data[i++]];
    ++length;
    if ((hash & strictMask_) == 0) {
      boundary_ = true;
      break;
    }
  }
  if (!boundary_) {
    while (i < size && length < max) {
      hash = (hash << 1) + kGear[data[i++]];
      ++length;
      if ((hash & looseMask_) == 0) {
        boundary_ = true;
        break;
      }
    }
    if (length >= max) boundary_ = true;
  }
  hash_ = hash;
  length_ = length;
  return i;
}

}  // namespace UpdateManager
}  // namespace Selvane
