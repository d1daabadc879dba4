// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Processes on Windows: the program's own command line, running an installer
// and waiting for its exit code, replacing the updater by the product, the
// thread id, where Windows Installer's program is. Also makes boost::filesystem read every narrow path as UTF-8. UTF-16 only at the calls into
// the system (the narrow API would go through the user's code page and lose
// any character outside it). Stateless; any thread. RunProgramAndWait blocks
// the calling thread until the program ends (and, for a program that asks
// for administrator rights, while the user answers the elevation prompt).
#include "platform/Platform.h"
#include "platform/win32/WideText.h"
#include "platform/win32/WindowsApi.h"

// After windows.h, which they need.
#include <process.h>
#include <shellapi.h>

#include <boost/filesystem/path.hpp>

#include <algorithm>
#include <climits>
#include <codecvt>
#include <cstdio>
#include <iostream>
#include <locale>

// The error CreateProcess gives for a program whose manifest asks for
// administrator rights; missing from mingw's winerror.h.
#ifndef ERROR_ELEVATION_REQUIRED
#define ERROR_ELEVATION_REQUIRED 740L
#endif

namespace Selvane {
namespace Platform {

namespace {

// boost::filesystem turns narrow text into a path with the ANSI code page by
// default; every narrow path here is UTF-8, so it must read (and give back)
// UTF-8, before any path is made. The standard UTF-8/UTF-16 facet: Boost's
// own UTF-8 facet cuts characters beyond U+FFFF (no surrogate pairs). In
// this file because every program links it (CLog needs CurrentThreadId): a
// file of a static library that nothing calls is left out of the program,
// and its initialiser with it.
const bool utf8BoostPaths = [] {
  boost::filesystem::path::imbue(std::locale(std::locale::classic(), new std::codecvt_utf8_utf16<wchar_t>));
  return true;
}();

// The first word of a command line is read by rules of its own: up to the
// next double quote when it begins with one, backslashes literal, no way to
// hold a double quote (no file name has one). The quotes a caller may have
// put around it (InstallerCommand does) are dropped, and it is quoted whole.
std::wstring programWord(std::wstring word) {
  word.erase(std::remove(word.begin(), word.end(), L'"'), word.end());
  return L"\"" + word + L"\"";
}

std::wstring commandLineOf(const std::vector<std::wstring>& words, std::size_t first) {
  std::wstring line;
  for (std::size_t i = first; i < words.size(); ++i) {
    if (!line.empty()) line.push_back(L' ');
    line += i == 0 ? programWord(words[i]) : QuoteArgument(words[i]);
  }
  return line;
}

// The program and its argument vector in UTF-16; false when either is not
// valid UTF-8 (such a name can name no file).
bool wideArguments(const std::string& program, const std::vector<std::string>& argv, std::wstring& wideProgram,
                   std::vector<std::wstring>& wideArgv) {
  bool ok = !program.empty();
  wideProgram = WideFromUtf8(program, &ok);
  if (!ok || wideProgram.empty() || wideProgram.find(L'\0') != std::wstring::npos) return false;
  wideArgv.clear();
  if (argv.empty()) wideArgv.push_back(wideProgram);
  for (const std::string& arg : argv) {
    wideArgv.push_back(WideFromUtf8(arg, &ok));
    if (!ok || wideArgv.back().find(L'\0') != std::wstring::npos) return false;
  }
  return true;
}

int waitForExit(HANDLE process) {
  DWORD code = 0;
  const bool ended = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code);
  CloseHandle(process);
  if (!ended) return -1;
  // Windows exit codes are 32 bits wide (an NTSTATUS after a crash); any of
  // them but 0 is a failure, and none may read as "could not start".
  return code > static_cast<DWORD>(INT_MAX) ? INT_MAX : static_cast<int>(code);
}

}  // namespace

int RunProgramAndWait(const std::string& program, const std::vector<std::string>& argv) {
  std::wstring wideProgram;
  std::vector<std::wstring> wideArgv;
  if (!wideArguments(program, argv, wideProgram, wideArgv)) return -1;
  const DWORD attributes = GetFileAttributesW(wideProgram.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return -1;

  // The program is named explicitly; the command line is what it will read
  // its arguments from (argv[0] included, as on POSIX).
  std::wstring commandLine = commandLineOf(wideArgv, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // The updater is a windowed program without a console, so a console
  // installer started from it would get a console window of its own, over
  // the update window, for an install that is silent by design. Windowed
  // installers ignore the flag.
  if (CreateProcessW(wideProgram.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                     nullptr, &startup, &process)) {
    CloseHandle(process.hThread);
    return waitForExit(process.hProcess);
  }
  if (GetLastError() != ERROR_ELEVATION_REQUIRED) return -1;

  // An installer whose manifest asks for administrator rights: the shell
  // asks the user, then starts it; its arguments are those after argv[0].
  std::wstring parameters = commandLineOf(wideArgv, 1);
  SHELLEXECUTEINFOW shell{};
  shell.cbSize = sizeof(shell);
  shell.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  shell.lpVerb = L"runas";
  shell.lpFile = wideProgram.c_str();
  shell.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  shell.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&shell) || shell.hProcess == nullptr) return -1;
  return waitForExit(shell.hProcess);
}

std::string WindowsInstallerProgram() {
  std::wstring folder(MAX_PATH, L'\0');
  const UINT length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  if (length == 0 || length >= folder.size()) return std::string();
  folder.resize(length);
  bool ok = true;
  const std::string text = Utf8FromWide(folder + L"\\msiexec.exe", &ok);
  return ok ? text : std::string();
}

void ReplaceProcess(const std::string& program, const std::vector<std::string>& argv) {
  std::wstring wideProgram;
  std::vector<std::wstring> wideArgv;
  if (!wideArguments(program, argv, wideProgram, wideArgv)) return;
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // The C runtime joins the words with spaces and no quoting of its own.
  std::vector<std::wstring> quoted;
  quoted.reserve(wideArgv.size());
  for (const std::wstring& word : wideArgv) quoted.push_back(quoted.empty() ? programWord(word) : QuoteArgument(word));
  std::vector<const wchar_t*> pointers;
  for (const std::wstring& word : quoted) pointers.push_back(word.c_str());
  pointers.push_back(nullptr);
  _wexecv(wideProgram.c_str(), pointers.data());
}

std::uint64_t CurrentThreadId() { return static_cast<std::uint64_t>(GetCurrentThreadId()); }

// No signal ends a Windows process that writes to a closed pipe: the write
// fails.
void IgnoreBrokenPipes() {}

void UseParentConsole() {
  auto missing = [](DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE;
  };
  const bool output = missing(STD_OUTPUT_HANDLE), error = missing(STD_ERROR_HANDLE);
  // A stream handed over by the caller (a file, a pipe) is kept; without a
  // console to borrow (started from Explorer) the streams stay silent.
  if ((!output && !error) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (output && _wfreopen(L"CONOUT$", L"w", stdout) != nullptr) std::cout.clear();
  if (error && _wfreopen(L"CONOUT$", L"w", stderr) != nullptr) std::cerr.clear();
}

bool StandardErrorIsTerminal() {
  // A console answers for its mode; a pipe or a file does not.
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

std::vector<std::string> CommandLineWords(int, char*[]) {
  std::vector<std::string> words;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return words;
  for (int i = 1; i < count; ++i) {
    // A word that is not valid UTF-16 cannot be said in UTF-8: it is kept
    // as an empty word rather than silently changed into another one.
    bool ok = true;
    std::string word = Utf8FromWide(wide[i], &ok);
    words.push_back(ok ? word : std::string());
  }
  LocalFree(wide);
  return words;
}

}  // namespace Platform
}  // namespace Selvane
