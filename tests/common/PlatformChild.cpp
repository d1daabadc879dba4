// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// A real child process for the Win32 platform tests (a stand-in for an
// installer and for the relaunched product):
//   platform_child write OUT CODE WORDS...   writes every word it was given
//                                             (as the updater reads them) to
//                                             OUT, one a line, exits CODE
//   platform_child replace OUT WORDS...       becomes "platform_child write
//                                             OUT 0 WORDS..." by ReplaceProcess
//   platform_child console OUT                writes "window" or "no window"
//                                             to OUT: whether its console has
//                                             a window on the screen
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/win32/WideText.h"

using namespace Selvane::Platform;

int main(int argc, char* argv[]) {
  const std::vector<std::string> words = CommandLineWords(argc, argv);
  if (words.size() >= 3 && words[0] == "write") {
    FILE* out = _wfopen(WideFromUtf8(words[1]).c_str(), L"wb");
    if (out == nullptr) return 100;
    for (const std::string& word : words) std::fprintf(out, "%s\n", word.c_str());
    std::fclose(out);
    return static_cast<int>(std::strtoul(words[2].c_str(), nullptr, 10));
  }
  if (words.size() >= 2 && words[0] == "replace") {
    std::vector<std::string> next = {"platform_child", "write", words[1], "0"};
    next.insert(next.end(), words.begin() + 2, words.end());
    ReplaceProcess(GetModulePath(), next);
    return 101;  // could not replace itself
  }
  if (words.size() == 2 && words[0] == "console") {
    FILE* out = _wfopen(WideFromUtf8(words[1]).c_str(), L"wb");
    if (out == nullptr) return 100;
    std::fputs(GetConsoleWindow() != nullptr ? "window" : "no window", out);
    std::fclose(out);
    return 0;
  }
  return 102;
}
