// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// POSIX stand-ins for the Windows facilities: XDG user directories for the
// shell's known folders, /proc/self/exe for the module path, posix_spawn and
// execv for starting programs, gettid for the thread id.
#include "platform/Platform.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

extern char** environ;

namespace Selvane {
namespace Platform {

namespace {

// A user-dirs file is a few hundred bytes; anything past this is not one.
constexpr std::streamsize kMaxUserDirsSize = 64 * 1024;

std::string trimTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// $HOME when it names an absolute path, else the password database's entry.
std::optional<std::string> homeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return trimTrailingSlashes(home);

  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* result = nullptr;
  int error;
  while ((error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (error != 0 || result == nullptr || result->pw_dir == nullptr || result->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return trimTrailingSlashes(result->pw_dir);
}

// The value of key in user-dirs.dirs with $HOME expanded; nullopt when the
// file or the key is missing or the value is not a usable absolute path.
// The file's format: KEY="$HOME/Folder" or KEY="/absolute/path", one per
// line, '#' comments, backslash escapes inside the quotes.
std::optional<std::string> userDirFromFile(const std::string& file, const std::string& key,
                                           const std::string& home) {
  // Only a regular file: a FIFO in its place would block the caller.
  struct stat info {};
  if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kMaxUserDirsSize, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));

  std::istringstream lines(text);
  std::optional<std::string> found;
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t pos = line.find_first_not_of(" \t");
    if (pos == std::string::npos || line[pos] == '#') continue;
    if (line.compare(pos, key.size(), key) != 0) continue;
    pos += key.size();
    pos = line.find_first_not_of(" \t", pos);
    if (pos == std::string::npos || line[pos] != '=') continue;
    pos = line.find_first_not_of(" \t", pos + 1);
    if (pos == std::string::npos || line[pos] != '"') continue;

    std::string value;
    bool closed = false;
    for (++pos; pos < line.size(); ++pos) {
      char c = line[pos];
      if (c == '"') {
        closed = true;
        break;
      }
      if (c == '\\' && pos + 1 < line.size()) c = line[++pos];
      value.push_back(c);
    }
    if (!closed) continue;

    static const std::string kHome = "$HOME";
    if (value.compare(0, kHome.size(), kHome) == 0 && (value.size() == kHome.size() || value[kHome.size()] == '/')) {
      value = home + value.substr(kHome.size());
    } else if (value.empty() || value[0] != '/') {
      continue;  // relative paths are not allowed in this file
    }
    found = trimTrailingSlashes(value);
  }
  return found;
}

std::optional<std::string> userDir(const char* key, const char* fallbackName) {
  std::optional<std::string> home = homeFolder();
  if (!home) return std::nullopt;
  std::string configHome;
  const char* xdgConfig = std::getenv("XDG_CONFIG_HOME");
  if (xdgConfig != nullptr && xdgConfig[0] == '/') {
    configHome = xdgConfig;  // a relative value is to be ignored
  } else {
    configHome = joinPath(*home, ".config");
  }
  if (auto fromFile = userDirFromFile(joinPath(configHome, "user-dirs.dirs"), key, *home)) return fromFile;
  return joinPath(*home, fallbackName);
}

std::vector<char*> argumentPointers(const std::string& program, const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  if (argv.empty()) {
    pointers.push_back(const_cast<char*>(program.c_str()));
  }
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// An XDG base directory: the variable when it names an absolute path (the
// XDG rule: a relative one is ignored), else fallback under the home folder.
std::optional<std::string> xdgBaseDir(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return trimTrailingSlashes(value);
  const std::optional<std::string> home = homeFolder();
  if (!home) return std::nullopt;
  return joinPath(*home, fallback);
}

}  // namespace

bool GetKnownFolder(KnownFolder folder, std::string& out) {
  std::optional<std::string> path;
  switch (folder) {
    case KnownFolder::ProgramData:
      path = "/var/lib";
      break;
    case KnownFolder::ProgramFilesX86:
    case KnownFolder::ProgramFilesX64:
      path = "/opt";
      break;
    case KnownFolder::Desktop:
      path = userDir("XDG_DESKTOP_DIR", "Desktop");
      break;
    case KnownFolder::Downloads:
      path = userDir("XDG_DOWNLOAD_DIR", "Downloads");
      break;
    case KnownFolder::Documents:
      path = userDir("XDG_DOCUMENTS_DIR", "Documents");
      break;
    case KnownFolder::UserProfile:
      path = homeFolder();
      break;
    case KnownFolder::UpdaterCache:
      path = xdgBaseDir("XDG_CACHE_HOME", ".cache");
      if (path) path = joinPath(*path, "selvane-updater");
      break;
    case KnownFolder::UpdaterState:
      path = xdgBaseDir("XDG_STATE_HOME", ".local/state");
      if (path) path = joinPath(*path, "selvane-updater");
      break;
    case KnownFolder::UpdaterLogs:
      path = xdgBaseDir("XDG_STATE_HOME", ".local/state");
      if (path) path = joinPath(joinPath(*path, "selvane-updater"), "logs");
      break;
    case KnownFolder::SystemDrive:
      break;
  }
  if (!path || path->empty()) return false;
  out = *path;
  return true;
}

std::string GetModulePath() {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::string();
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return buffer;
    }
    // Possibly cut: readlink does not say, so try again with more room.
    if (buffer.size() >= (1u << 16)) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

int RunProgramAndWait(const std::string& program, const std::vector<std::string>& argv) {
  struct stat info {};
  if (program.empty() || stat(program.c_str(), &info) != 0) return -1;
  if (S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) == 0) {
    // Not fatal on its own: a program someone else owns may already be
    // runnable for us; the spawn below says whether it is.
    chmod(program.c_str(), (info.st_mode & 07777) | S_IXUSR);
  }

  // The child starts with default signal handling and an empty mask, whatever
  // this process (a GUI library, a test runner) has set up for itself.
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return -1;
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args = argumentPointers(program, argv);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, program.c_str(), nullptr, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return -1;

  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != child) return -1;
  if (!WIFEXITED(status)) return -1;  // ended by a signal
  // glibc's posix_spawn reports an exec failure itself; 127 here is the
  // program's own exit code.
  return WEXITSTATUS(status);
}

// No Windows Installer here: an .msi release cannot be installed.
std::string WindowsInstallerProgram() { return std::string(); }

void ReplaceProcess(const std::string& program, const std::vector<std::string>& argv) {
  // Buffered output would be lost with the old process image.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // A signal's disposition if ignored, its mask and a pending one all
  // survive exec, and POCO's threads block SIGPIPE (a write to a closed
  // pipe may have left one pending): the product gets it as a shell gives
  // it. Ignoring it first drops a pending one, so the unblocking delivers
  // nothing.
  signal(SIGPIPE, SIG_IGN);
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipeSignal, nullptr);
  signal(SIGPIPE, SIG_DFL);
  std::vector<char*> args = argumentPointers(program, argv);
  execv(program.c_str(), args.data());
}

std::uint64_t CurrentThreadId() { return static_cast<std::uint64_t>(gettid()); }

void UseParentConsole() {}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void IgnoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

std::vector<std::string> CommandLineWords(int argc, char* argv[]) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  return words;
}

std::vector<std::string> SystemRootCertificates() { return {}; }

// No desktop-wide proxy setting is read here: GNOME's and KDE's differ, and
// every program on such a system already takes the environment's.
bool ReadSystemProxySettings(SystemProxySettings&) { return false; }

// The administrator's policy is a file here (AdministratorPolicy reads it).
bool ReadPolicyValues(const std::string&, std::vector<PolicyValue>&) { return false; }

}  // namespace Platform
}  // namespace Selvane
