// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The product that the end-to-end tests let the updater relaunch: it writes
// the argument vector it was started with, argv[0] included, one entry a
// line, to the file named by E2E_PRODUCT_RECORD, and exits 0.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* record = std::getenv("E2E_PRODUCT_RECORD");
  if (record == nullptr) return 2;
  std::FILE* file = std::fopen(record, "w");
  if (file == nullptr) return 3;
  for (int i = 0; i < argc; ++i) std::fprintf(file, "%s\n", argv[i]);
  return std::fclose(file) == 0 ? 0 : 4;
}
