// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The .confirm reader on arbitrary file contents. The first input byte picks
// the size of the downloaded file beside it, the rest is the .confirm file.
// A .confirm file is what lets an installer run without downloading it
// again, so: it is accepted only when the file is not empty and its size is
// the one recorded; a refused one is deleted; reading it never throws.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/ptree.hpp>

#include "FuzzTempDir.h"
#include "install/ConfirmFile.h"
#include "JsonReader.h"

namespace fs = boost::filesystem;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "confirm reader: %s\n", what);
  std::abort();
}

// The "size" text read as a plain decimal after optional blanks and "+"
// signs, digits only to its end (blanks allowed after). -1 when it is not.
long long recordedSize(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  if (i == text.size()) return -1;
  long long value = 0;
  std::size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    if (value > 100000000LL) return -1;  // far larger than any file made here
    value = value * 10 + (text[i] - '0');
  }
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  return digits != 0 && i == text.size() ? value : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Selvane::UpdateManager::ConfirmFile;
  static const Selvane::Fuzz::FuzzTempDir folder("updater-fuzz-confirm");
  if (size == 0) return 0;

  static const std::size_t kSizes[] = {0, 1, 12, 8192, 70000};
  const std::size_t fileSize = kSizes[data[0] % (sizeof kSizes / sizeof kSizes[0])];
  const std::string confirmText(reinterpret_cast<const char*>(data) + 1, size - 1);
  const fs::path file = folder.write("setup.exe", std::string(fileSize, 'x'));
  const fs::path confirm = folder.write("setup.exe.confirm", confirmText);

  // The extension decides between running and unpacking; any text is
  // acceptable here, but the reader must not throw or change the files.
  (void)ConfirmFile::effectiveExtension(file);
  if (!fs::exists(confirm)) fail("effectiveExtension removed the .confirm file");

  const bool accepted = ConfirmFile::verify(file, confirm);
  if (!accepted) {
    if (fs::exists(confirm)) fail("a refused .confirm file was kept");
    return 0;
  }
  if (fileSize == 0) fail("an empty file was accepted");
  if (!fs::exists(confirm)) fail("an accepted .confirm file was deleted");

  // Whatever forms the reader accepts, an accepted record must say the
  // file's size: parse it independently and compare.
  boost::property_tree::ptree tree;
  if (!Selvane::JsonReader::parse(confirmText, tree)) fail("accepted text that is not JSON");
  const auto recorded = tree.get_optional<std::string>("size");
  if (!recorded) fail("accepted a record without a size");
  if (recordedSize(*recorded) != static_cast<long long>(fileSize)) fail("accepted a size that is not the file's");
  return 0;
}
