// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The narrow layer between the updater and the operating system. Everything
// that differs between Windows and the POSIX systems (known folders, the
// module path, spawning and replacing processes, the registry, the system's
// certificates and proxy settings) goes through here, so the rest of the
// code never includes a platform header. CMake compiles one implementation:
// the folder posix/ (Linux, where Wine's registry files stand in for the
// registry) or win32/ (Windows, also cross-built and run under Wine; one file per
// topic).
//
// Every function is safe to call from any thread and keeps no state, unless
// it says otherwise. Failures are results, never exceptions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Selvane {
namespace Platform {

// The special folders the updater needs, for GetKnownFolder here and
// GetSystemFolder (SystemFolders.h) alike. SystemDrive is an environment
// variable, not a known folder: GetSystemFolder reads it, and GetKnownFolder
// fails for it.
enum class KnownFolder : int {
  ProgramData = 0,
  ProgramFilesX86 = 1,
  ProgramFilesX64 = 2,
  Desktop = 3,
  Downloads = 4,
  UserProfile = 5,
  SystemDrive = 6,
  Documents = 7,
  // The updater's own folders (never a file of the user's): the cache of
  // files kept for delta downloads, and the state it remembers between runs.
  // POSIX: $XDG_CACHE_HOME (default ~/.cache) and $XDG_STATE_HOME (default
  // ~/.local/state), each + "/selvane-updater"; Windows: %LOCALAPPDATA% +
  // "\Selvane\Updater\Cache" and "...\State". Not created here.
  UpdaterCache = 8,
  UpdaterState = 9,
  // The updater's log files (msiexec's verbose log of the last run): POSIX
  // the state folder + "/logs"; Windows %LOCALAPPDATA% +
  // "\Selvane\Updater\Logs". Not created here.
  UpdaterLogs = 10,
};

// The words of the program's command line after the program's own name, in
// UTF-8. On POSIX these are argv[1..argc-1] as given; on Windows main's argv
// is in the user's code page, so the words are read again from the wide
// command line (argc and argv are then unused).
std::vector<std::string> CommandLineWords(int argc, char* argv[]);

// The platform's own trusted root certificates (DER), for a TLS library that
// does not read them itself: on Windows the ROOT store; empty on POSIX, where
// OpenSSL reads the system's folders itself. Blocks while the store is read.
std::vector<std::string> SystemRootCertificates();

// Writes the folder's path (no trailing separator) to out and returns true;
// returns false and leaves out unchanged when the folder cannot be found.
bool GetKnownFolder(KnownFolder folder, std::string& out);

// The user's preferred UI languages, best first, as the platform names them
// (Windows: the user's preferred UI languages, "pt-BR"; POSIX: the entries of
// LANGUAGE, then the locale of messages from LC_ALL, LC_MESSAGES or LANG,
// the first that is set, such as "pt_BR.UTF-8"; LANGUAGE counts only when
// that locale is set and is not C or POSIX, as gettext reads them). Empty
// when none is set. The caller turns the names into language tags.
std::vector<std::string> PreferredUiLanguages();

// The full path of the running executable; empty when it cannot be read.
std::string GetModulePath();

// Runs program with the argument vector argv (argv[0] included, as the
// program will see it; an empty argv gives argv[0] = program) and blocks the
// calling thread until it ends. program is a path, not searched for in PATH.
// The owner's execute bit is set on program first (a downloaded installer
// has none). Returns the exit code, or -1 when the program could not be
// started or was ended by a signal: 0..255 on POSIX; on Windows the 32-bit
// code, one above INT_MAX (a crash's NTSTATUS, a program's -1) as INT_MAX.
int RunProgramAndWait(const std::string& program, const std::vector<std::string>& argv);

// The full path of Windows Installer's program (msiexec.exe in the system
// folder), which opens .msi packages; "" where there is none (POSIX).
std::string WindowsInstallerProgram();

// Replaces the running process by program with the argument vector argv
// (program used as given: a caller strips any quotes first). Standard
// streams are flushed first; on POSIX the program gets SIGPIPE at its
// default, unblocked, none pending. Returns only when that failed (the caller then
// exits with status 1).
void ReplaceProcess(const std::string& program, const std::vector<std::string>& argv);

// The kernel's id of the calling thread (the number shown in log lines).
std::uint64_t CurrentThreadId();

// Where standard output or error goes nowhere because this is a Windows GUI
// program started from a console, they go to that console from now on;
// streams the caller redirected are kept. POSIX: nothing to do. Call on the
// main thread before the first line is written.
void UseParentConsole();

// Whether standard error is a terminal (POSIX: a tty; Windows: a console),
// where a line can be redrawn in place; false for a pipe or a file.
bool StandardErrorIsTerminal();

// From now on a write to a pipe whose reader has gone fails (EPIPE) instead
// of ending the process (POSIX: SIGPIPE ignored; Windows has no such
// signal). ReplaceProcess and RunProgramAndWait give the programs they
// start the default again. Process-wide: call on the main thread at start.
void IgnoreBrokenPipes();

// Reads the plain string value (REG_SZ) valueName ("" for the default value)
// of root\subKey, where root is HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER or
// HKEY_CLASSES_ROOT (any letter case) and subKey is separated by
// backslashes. Looks first in the 64-bit view, then in the running 32-bit
// program's default view. Any other value type, a missing key or value, or a
// value longer than 2047 bytes is a failure: false, out unchanged. Blocks
// while the registry is read (on POSIX: Wine's text registry files under
// $WINEPREFIX, default ~/.wine).
bool ReadRegistryString(const std::string& root, const std::string& subKey, const std::string& valueName,
                        std::string& out);

// One value of the administrator's policy as the registry keeps it.
struct PolicyValue {
  std::string sku;   // "": a value of the policy key itself; else of its subkey Products\<sku>
  std::string name;  // the value's name, as stored
  std::string text;  // a plain string value (REG_SZ); "" otherwise
  bool isString = false;  // false: another type, or one that cannot be read as text
};

// Reads the values of HKEY_LOCAL_MACHINE\key (the 64-bit view, which 32-bit
// programs share for policies) and of each subkey key\Products\<SKU>: true,
// with out holding them (at most 256 per key and 1024 products; longer
// names or strings than 2047 bytes come as not strings). False, out
// unchanged, when the key does not exist: always on POSIX, where the policy
// is a file. Blocks while the registry is read.
bool ReadPolicyValues(const std::string& key, std::vector<PolicyValue>& out);

// The current user's proxy settings as the system keeps them (Windows'
// Internet Options, as WinHttpGetIEProxyConfigForCurrentUser gives them),
// as plain UTF-8 text, not yet interpreted.
struct SystemProxySettings {
  // "Automatically detect settings" (WPAD).
  bool autoDetect = false;
  // "Use automatic configuration script": the script's URL, or "".
  std::string autoConfigUrl;
  // The static proxy list: "host:port", "http=host:port;https=host:port",
  // ...; "" when none is set.
  std::string proxy;
  // The static proxy's exceptions ("<local>;*.example.com"), or "".
  std::string bypass;
  // False when some text was not valid UTF-16: settings the user made but
  // that cannot be read are unusable, not absent.
  bool readable = true;
};

// Reads the current user's proxy settings into out and returns true; false
// (out unchanged) when the system has none to give: always on POSIX, where
// the environment alone names a proxy, and on Windows when the user has no
// settings or they cannot be read. Blocks while they are read.
bool ReadSystemProxySettings(SystemProxySettings& out);

}  // namespace Platform
}  // namespace Selvane
