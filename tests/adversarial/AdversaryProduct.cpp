// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The product the relaunch tests let the updater start again: it writes its
// argument vector, argv[0] included, to the file named by
// ADVERSARY_PRODUCT_RECORD, each argument followed by a NUL byte, so that
// blanks, quotes, backslashes, line breaks and empty arguments all survive
// exactly. Exits 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const char* record = std::getenv("ADVERSARY_PRODUCT_RECORD");
  if (record == nullptr) return 2;
  std::FILE* file = std::fopen(record, "wb");
  if (file == nullptr) return 3;
  for (int i = 0; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, file);
  return std::fclose(file) == 0 ? 0 : 4;
}
