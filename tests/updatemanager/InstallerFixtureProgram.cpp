// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The installer stand-in of the Windows tests (what a #!/bin/sh script is on
// Linux). InstallerFixtures copies this program to the installer's path and
// appends one line saying what the copy does, so each copy is a distinct file
// with its own checksum, like a real download:
//   "\n#installer-fixture record <exit code>\n": writes its arguments, one a
//       line in UTF-8, to "<its own path>.args" and exits with that code;
//   "\n#installer-fixture block\n": creates "<its own path>.started", waits
//       until "<its own path>.release" exists, exits 0;
//   "\n#installer-fixture sequence <code> <code> ...\n": counts its runs in
//       "<its own path>.runs", records its arguments as "record" does, and
//       exits with the n-th code on its n-th run (the last one after that).
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring ownPath() {
  std::vector<wchar_t> buffer(32768);
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  return std::wstring(buffer.data(), n);
}

// The last line of this program's own file.
std::string trailer(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary | std::ios::ate);
  const std::streamoff size = in.tellg();
  const std::streamoff keep = size < 256 ? size : 256;
  std::string tail(static_cast<std::size_t>(keep), '\0');
  in.seekg(size - keep);
  in.read(tail.data(), keep);
  const std::size_t at = tail.rfind("#installer-fixture ");
  return at == std::string::npos ? "" : tail.substr(at + 19);
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

int main() {
  const std::wstring self = ownPath();
  const std::string mode = trailer(self);
  if (mode.rfind("block", 0) == 0) {
    std::ofstream(std::filesystem::path(self + L".started")).close();
    while (!exists(self + L".release")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
  }
  const bool sequence = mode.rfind("sequence ", 0) == 0;
  if (mode.rfind("record ", 0) != 0 && !sequence) return 120;  // a copy without its line
  int code = 0;
  if (sequence) {
    int runs = 0;
    std::ifstream(std::filesystem::path(self + L".runs")) >> runs;
    ++runs;
    std::ofstream(std::filesystem::path(self + L".runs"), std::ios::trunc) << runs << '\n';
    std::istringstream text(mode.substr(9));
    std::vector<long long> codes;
    for (long long next = 0; text >> next;) codes.push_back(next);
    if (codes.empty()) return 120;
    // Exit codes are 32 bits: -1 is 0xFFFFFFFF, as a Windows program gives it.
    code = static_cast<int>(codes[std::min<std::size_t>(static_cast<std::size_t>(runs), codes.size()) - 1]);
  } else {
    code = std::stoi(mode.substr(7));
  }
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::ofstream out(std::filesystem::path(self + L".args"), std::ios::binary | std::ios::trunc);
  for (int i = 1; i < argc; ++i) out << utf8(argv[i]) << '\n';
  // As the script's printf '%s\n' "$@" does: one empty line for no words.
  if (argc <= 1) out << '\n';
  out.close();
  LocalFree(argv);
  return code;
}
