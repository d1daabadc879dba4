// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The product that the end-to-end tests let the updater relaunch: it writes
// the argument vector it was started with, argv[0] included, one entry a
// line, to the file named by E2E_PRODUCT_RECORD, and exits 0. With
// E2E_PRODUCT_SIGNALS it also writes there how it found SIGPIPE:
// "ignored=N blocked=N pending=N" (1 or 0 each).
#include <signal.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (const char* signals = std::getenv("E2E_PRODUCT_SIGNALS")) {
    struct sigaction action {};
    sigaction(SIGPIPE, nullptr, &action);
    sigset_t blocked, pending;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    sigpending(&pending);
    std::FILE* file = std::fopen(signals, "w");
    if (file == nullptr) return 5;
    std::fprintf(file, "ignored=%d blocked=%d pending=%d\n", action.sa_handler == SIG_IGN ? 1 : 0,
                 sigismember(&blocked, SIGPIPE), sigismember(&pending, SIGPIPE));
    std::fclose(file);
  }
  const char* record = std::getenv("E2E_PRODUCT_RECORD");
  if (record == nullptr) return 2;
  std::FILE* file = std::fopen(record, "w");
  if (file == nullptr) return 3;
  for (int i = 0; i < argc; ++i) std::fprintf(file, "%s\n", argv[i]);
  return std::fclose(file) == 0 ? 0 : 4;
}
