// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Makes the chunk index of a file as `publish` does (one pass: chunk
// boundaries and each chunk's SHA-256) and prints the chunk count, the
// index's size and the seconds it took (bench/delta-vs-zsync.sh compares it
// with sha256sum of the same file). Writes the index to OUT when given.
//
// usage: chunk_index_bench FILE [OUT]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "delta/ChunkIndexBuilder.h"

using namespace Selvane::UpdateManager;

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s FILE [OUT]\n", argv[0]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  const auto index = ChunkIndexBuilder::ofFile(argv[1], ChunkParameters(), error);
  if (!index) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const std::string bytes = index->serialize();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (argc == 3) std::ofstream(argv[2], std::ios::binary) << bytes;
  std::printf("%zu %zu %.3f\n", index->chunks().size(), bytes.size(), took.count());
  return 0;
}
