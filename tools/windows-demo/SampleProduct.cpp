// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The sample product of scripts/windows-demo: says which version it is and
// which arguments it got, on standard output and at the end of started.txt
// beside the program (a program the updater starts in its place may have no
// console the demo can read).
#include <windows.h>

#include <cstdio>
#include <string>

namespace {
std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<size_t>(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::string line = "Sample product " SAMPLE_PRODUCT_VERSION " started with:";
  for (int i = 1; i < argc; ++i) line += " " + utf8(argv[i]);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);

  std::wstring record(MAX_PATH, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, record.data(), static_cast<DWORD>(record.size()));
  if (length == 0 || length >= record.size()) return 2;
  record.resize(length);
  record = record.substr(0, record.find_last_of(L"\\/") + 1) + L"started.txt";
  std::FILE* file = _wfopen(record.c_str(), L"a");
  if (file == nullptr) return 3;
  std::fprintf(file, "%s\n", line.c_str());
  return std::fclose(file) == 0 ? 0 : 4;
}
