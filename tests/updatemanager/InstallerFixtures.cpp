// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "InstallerFixtures.h"

#include "PathUtils.h"
#include "platform/Platform.h"

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace Selvane::Test {

namespace {

// Binary mode keeps the text byte for byte, with no line ends changed, so sizes and checksums
// taken from it are the same on Windows and elsewhere.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(Selvane::PathFromUtf8(path), std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so the check after it also catches a write that fails this late,
  // as on a full disk.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

bool reach(UpdateManager::Installer& installer, UpdateManager::ProductStatus wanted) {
  using UpdateManager::ProductEvent;
  using UpdateManager::ProductStatus;
  std::vector<ProductEvent> path;
  // The cases run backwards from wanted: each puts its event in front and falls through to the
  // status before it. DownloadInterrupted thus gives FoundNothing, StartDownload, DownloadBroke,
  // in sending order.
  switch (wanted) {
    case ProductStatus::DownloadInterrupted: path.insert(path.begin(), ProductEvent::DownloadBroke); [[fallthrough]];
    case ProductStatus::DownloadInProgress: path.insert(path.begin(), ProductEvent::StartDownload); [[fallthrough]];
    case ProductStatus::UpdateNeeded: path.insert(path.begin(), ProductEvent::FoundNothing); break;
    case ProductStatus::InstallInProgress: path.insert(path.begin(), ProductEvent::HandOverInstall); [[fallthrough]];
    case ProductStatus::InstallerStart: path.insert(path.begin(), ProductEvent::RequestInstall); [[fallthrough]];
    case ProductStatus::InstallerAvailable: path.insert(path.begin(), ProductEvent::FoundVerified); break;
    // Any other status leaves path empty: nothing is sent, and the result is true just when the
    // installer has that status already.
    default: break;
  }
  for (ProductEvent event : path) {
    if (!installer.apply(event)) return false;
  }
  return installer.status() == wanted;
}

#ifdef _WIN32
namespace {

// The stand-in program (InstallerFixtureProgram.cpp) with the line that
// tells the copy what to do.
void writeFixtureProgram(const std::string& path, const std::string& mode) {
  // Built in the same folder as the test program.
  static const std::string program = [] {
    const std::filesystem::path file =
        std::filesystem::u8path(Selvane::Platform::GetModulePath()).parent_path() / "installer_fixture.exe";
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A missing file and an empty one both end up here. Throwing leaves the static unset, so the
    // next call tries to read again.
    if (bytes.empty()) throw std::runtime_error("cannot read " + file.u8string());
    return bytes;
  }();
  // The program searches its last 256 bytes for the mark, so mode has to stay short.
  writeFile(path, program + "\n#installer-fixture " + mode + "\n");
}

}  // namespace

std::string writeRecordingInstaller(const std::string& path, int exitCode) {
  writeFixtureProgram(path, "record " + std::to_string(exitCode));
  return path;
}

std::string writeBlockingInstaller(const std::string& path) {
  writeFixtureProgram(path, "block");
  return path;
}

std::string writeSequenceInstaller(const std::string& path, const std::vector<int>& codes) {
  std::string mode = "sequence";
  // Each code brings its own leading space: {3, 0} becomes "sequence 3 0".
  for (int code : codes) mode += " " + std::to_string(code);
  writeFixtureProgram(path, mode);
  return path;
}
#else
std::string writeRecordingInstaller(const std::string& path, int exitCode) {
  // Quoting "$@" keeps an argument with spaces on one line. Without arguments printf still writes
  // one empty line.
  writeFile(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\nexit " + std::to_string(exitCode) + "\n");
  return path;
}

std::string writeBlockingInstaller(const std::string& path) {
  writeFile(path,
            "#!/bin/sh\n: > \"$0.started\"\nwhile [ ! -e \"$0.release\" ]; do sleep 0.02; done\nexit 0\n");
  return path;
}

std::string writeSequenceInstaller(const std::string& path, const std::vector<int>& codes) {
  // Before the first run there is no .runs file, so echo supplies 0 and n becomes 1.
  std::string script =
      "#!/bin/sh\nn=$(cat \"$0.runs\" 2>/dev/null || echo 0)\nn=$((n + 1))\necho $n > \"$0.runs\"\n"
      "printf '%s\\n' \"$@\" > \"$0.args\"\ncase $n in\n";
  for (std::size_t i = 0; i < codes.size(); ++i) {
    // What a program's exit status keeps of the code.
    const int status = codes[i] & 0xFF;
    // The last code gets the pattern *, so {3, 0} exits with 3 on run 1 and with 0 from run 2 on.
    // The mask turns -1 into 255 and 256 into 0.
    script += (i + 1 == codes.size() ? std::string("*") : std::to_string(i + 1)) + ") exit " +
              std::to_string(status) + " ;;\n";
  }
  script += "esac\n";
  writeFile(path, script);
  return path;
}
#endif

int runsOf(const std::string& path) {
  const std::string text = readOrMissing(path + ".runs");
  return text == "<missing>" ? 0 : std::atoi(text.c_str());
}

std::string readOrMissing(const std::string& path) {
  std::ifstream in(Selvane::PathFromUtf8(path), std::ios::binary);
  if (!in) return "<missing>";
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path) {
#ifdef _WIN32
  std::error_code ignored;
  // The link itself is looked at, so a dangling one exists. A status that cannot be read counts as
  // not existing.
  return std::filesystem::exists(std::filesystem::symlink_status(std::filesystem::u8path(path), ignored));
#else
  struct stat info {};
  // As above, a link counts even when its target is gone, but a looping folder on the way to path
  // makes the call fail and reads as missing.
  return ::lstat(path.c_str(), &info) == 0;
#endif
}

}  // namespace Selvane::Test
