// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The PE version reader on arbitrary file contents. Every offset in the file
// is hostile; a refused file must leave the outputs as they were, and the
// same file must always read the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzTempDir.h"
#include "PeVersionReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Selvane::Fuzz::FuzzTempDir folder("updater-fuzz-pe");
  const std::string path = folder.write("image.exe", std::string(reinterpret_cast<const char*>(data), size));

  constexpr std::uint32_t kUntouched = 0xA5A5A5A5u;
  std::uint32_t ms = kUntouched, ls = kUntouched;
  const bool found = Selvane::PeVersionReader::ReadFileVersion(path, ms, ls);
  if (!found && (ms != kUntouched || ls != kUntouched)) {
    std::fprintf(stderr, "PeVersionReader: a refused file changed the outputs\n");
    std::abort();
  }
  std::uint32_t ms2 = kUntouched, ls2 = kUntouched;
  const bool again = Selvane::PeVersionReader::ReadFileVersion(path, ms2, ls2);
  if (again != found || ms2 != ms || ls2 != ls) {
    std::fprintf(stderr, "PeVersionReader: two reads of one file disagree\n");
    std::abort();
  }
  return 0;
}
