// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "install/Installer.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/ptree.hpp>

#include "install/ArchiveExtractor.h"
#include "CLog.h"
#include "download/DownloadTarget.h"
#include "download/FileChecks.h"
#include "download/FileDigestFollower.h"
#include "JsonReader.h"
#include "platform/Platform.h"
#include "resources/ReleaseSignature.h"
#include "scanner/VersionNumber.h"

namespace fs = boost::filesystem;

namespace Selvane {
namespace UpdateManager {

namespace {

const char* const kConfirmSuffix = ".confirm";

fs::path withConfirmSuffix(const fs::path& path) { return fs::path(path.string() + kConfirmSuffix); }

void appendJsonString(std::string& out, const std::string& text) {
  out.push_back('"');
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

// A JSON number or string of decimal digits as a size; nothing else.
std::optional<std::int64_t> parseSize(const std::string& text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  // Nineteen digits can exceed the largest 64-bit size: count unsigned and
  // refuse what does not fit instead of overflowing.
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

enum class ConfirmRead { Ok, CannotOpen, BadJson };

ConfirmRead readConfirm(const fs::path& confirmFile, boost::property_tree::ptree& tree, std::string& error) {
  // A folder opens as a stream but throws on the first read.
  boost::system::error_code ec;
  if (!fs::is_regular_file(confirmFile, ec)) return ConfirmRead::CannotOpen;
  std::string text;
  try {
    std::ifstream in(confirmFile.string(), std::ios::binary);
    if (!in) return ConfirmRead::CannotOpen;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return ConfirmRead::CannotOpen;
  } catch (const std::exception&) {
    return ConfirmRead::CannotOpen;
  }
  return JsonReader::parse(text, tree, &error) ? ConfirmRead::Ok : ConfirmRead::BadJson;
}

// Windows hands the joined command line to the program, which splits it at
// blanks again (double quotes group); the argument vector here is built the
// way the program would have split it.
void appendSplitArguments(std::vector<std::string>& argv, const std::string& text) {
  std::string current;
  bool inQuotes = false, any = false;
  for (char c : text) {
    if (c == '"') {
      inQuotes = !inQuotes;
      any = true;
    } else if ((c == ' ' || c == '\t') && !inQuotes) {
      if (any) argv.push_back(current);
      current.clear();
      any = false;
    } else {
      current.push_back(c);
      any = true;
    }
  }
  if (any) argv.push_back(current);
}

}  // namespace

Installer::Installer() = default;
Installer::~Installer() = default;

Installer::Installer(const Installer& other)
    : initialized(other.initialized),
      key(other.key),
      url(other.url),
      installerPath(other.installerPath),
      uninstallerPath(other.uninstallerPath),
      downloadedBytes(other.downloadedBytes),
      status(other.status.load()),
      silent(other.silent),
      extraArguments(other.extraArguments),
      targetFolder(other.targetFolder),
      progress(other.progress.load()),
      components(other.components),
      installedHashes(other.installedHashes),
      m_recordedChecksums(other.m_recordedChecksums),
      m_recordedSha256(other.m_recordedSha256) {}

Installer& Installer::operator=(const Installer& other) {
  if (this == &other) return *this;
  initialized = other.initialized;
  key = other.key;
  url = other.url;
  installerPath = other.installerPath;
  uninstallerPath = other.uninstallerPath;
  downloadedBytes = other.downloadedBytes;
  status.store(other.status.load());
  silent = other.silent;
  extraArguments = other.extraArguments;
  targetFolder = other.targetFolder;
  progress.store(other.progress.load());
  components = other.components;
  installedHashes = other.installedHashes;
  m_recordedChecksums = other.m_recordedChecksums;
  m_recordedSha256 = other.m_recordedSha256;
  return *this;
}

void Installer::init(const std::string& url_, const fs::path& installerPath_, const fs::path& uninstallerPath_,
                     ProductStatus status_, const std::string& localVersion, const std::string& latestVersion,
                     const ProductKey& key_) {
  key = key_;
  url = url_;
  installerPath = installerPath_;
  uninstallerPath = uninstallerPath_;
  status = status_;
  downloadedBytes = 0;
  computeStatus(localVersion, latestVersion);
  initialized = true;
}

void Installer::computeStatus(const std::string& localVersion, const std::string& latestVersion) {
  downloadedBytes = 0;
  if (status == ProductStatus::DownloadInProgress) return;
  const std::uint64_t latest = versionNumber(latestVersion);
  if (latest == 0) {
    status = ProductStatus::Unknown;
    return;
  }
  if (versionNumber(localVersion) >= latest) {
    status = ProductStatus::UpToDate;
    return;
  }
  const auto pausedUnlessInterrupted = [this] {
    if (status != ProductStatus::DownloadInterrupted) status = ProductStatus::DownloadPaused;
  };

  if (!usesComponents()) {
    // A file without its .confirm is not the updater's; a partial download
    // is the .part beside the name.
    if (DownloadTarget::isOwnDownload(installerPath) && verifyConfirm(installerPath, confirmPath())) {
      status = ProductStatus::InstallerAvailable;
      return;
    }
    const std::int64_t partial = DownloadTarget::partialBytes(installerPath);
    if (partial < 0) {
      status = ProductStatus::UpdateNeeded;
      return;
    }
    downloadedBytes = static_cast<std::uint64_t>(partial);
    pausedUnlessInterrupted();
    return;
  }

  bool present = false, allConfirmed = true;
  std::uint64_t total = 0;
  for (InstallerComponent& component : components) {
    initComponentState(component);
    if (component.state != ProductStatus::UpdateNeeded) continue;
    const bool own = DownloadTarget::isOwnDownload(component.path);
    const std::int64_t partial = DownloadTarget::partialBytes(component.path);
    if (!own && partial < 0) continue;
    present = true;
    allConfirmed = allConfirmed && own;
    total += static_cast<std::uint64_t>(own ? fileSizeOrZero(component.path.string()) : partial);
  }
  if (!present) {
    status = ProductStatus::UpdateNeeded;
    return;
  }
  if (allConfirmed) {
    bool verified = true;
    for (InstallerComponent& component : components) {
      if (component.state != ProductStatus::UpdateNeeded) continue;
      const bool ok = verifyConfirm(component.path, withConfirmSuffix(component.path));
      verified = verified && ok;
      if (ok) component.state = ProductStatus::InstallerAvailable;
    }
    if (verified) {
      status = ProductStatus::InstallerAvailable;
      return;
    }
  }
  downloadedBytes = total;
  const bool resumable = std::all_of(components.begin(), components.end(), [](const InstallerComponent& c) {
    return c.state == ProductStatus::InstallerAvailable || c.state == ProductStatus::UpToDate ||
           c.state == ProductStatus::UpdateNeeded;
  });
  if (resumable) {
    pausedUnlessInterrupted();
  } else {
    status = ProductStatus::UpdateNeeded;
  }
}

bool Installer::usesComponents() const {
  if (components.empty()) return false;
  for (const InstallerComponent& component : components) {
    if (component.url.empty()) {
      CLOG(CLog::Error, "install", "Some of the components have empty download URL");
      return false;
    }
  }
  const bool zipPackage = url.size() >= 4 && url.compare(url.size() - 4, 4, ".zip") == 0 && key.type == "soft";
  if (zipPackage) return true;
  if (!silent) return false;
  return std::any_of(components.begin(), components.end(), [](const InstallerComponent& c) {
    return c.state != ProductStatus::UpdateNeeded && c.state != ProductStatus::InstallerAvailable;
  });
}

void Installer::initComponentState(InstallerComponent& component) const {
  if (component.installedInfo == component.hash ||
      std::find(installedHashes.begin(), installedHashes.end(), component.hash) != installedHashes.end()) {
    component.state = ProductStatus::UpToDate;
  } else if (!component.url.empty() && !component.path.empty()) {
    component.state = ProductStatus::UpdateNeeded;
  } else {
    component.state = ProductStatus::Unknown;
  }
}

fs::path Installer::confirmPath() const { return withConfirmSuffix(installerPath); }

bool Installer::recordDownload(const std::string& checksum, const std::string& extension, const fs::path& path,
                               const std::string& sha256) {
  const fs::path file = path.empty() ? installerPath : path;
  const fs::path confirmFile = withConfirmSuffix(file);
  const std::int64_t size = fileSizeOrZero(file.string());
  const std::string sum = checksum.empty() ? fileMd5(file.string()) : checksum;
  const std::string ext = extension.empty() ? file.extension().string() : extension;

  std::string text = "{\n    \"size\": ";
  appendJsonString(text, std::to_string(size));
  text += ",\n    \"checksum\": ";
  appendJsonString(text, sum);
  text += ",\n    \"extension\": ";
  appendJsonString(text, ext);
  if (!sha256.empty()) {
    text += ",\n    \"sha256\": ";
    appendJsonString(text, sha256);
  }
  text += "\n}\n";

  bool written = false;
  {
    // A symbolic link planted at the .confirm path must not have its target
    // overwritten: the link goes, a plain file takes its place.
    boost::system::error_code linkError;
    if (fs::is_symlink(fs::symlink_status(confirmFile, linkError))) fs::remove(confirmFile, linkError);
    std::ofstream out(confirmFile.string(), std::ios::binary | std::ios::trunc);
    if (out) {
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      out.close();
      written = out.good();
    }
  }
  if (!written) {
    CLOG(CLog::Error, "update_manager", "Failed to write confirm file " << confirmFile.string());
    // Half a confirm file must not be taken for a record.
    boost::system::error_code ec;
    fs::remove(confirmFile, ec);
    m_recordedChecksums.erase(file.string());
    m_recordedSha256.erase(file.string());
    return false;
  }
  m_recordedChecksums[file.string()] = sum;
  m_recordedSha256[file.string()] = sha256;
  return true;
}

std::string Installer::effectiveExtension(const fs::path& path) {
  boost::property_tree::ptree tree;
  std::string error;
  if (readConfirm(withConfirmSuffix(path), tree, error) == ConfirmRead::Ok) {
    const auto recorded = tree.get_optional<std::string>("extension");
    if (recorded && !recorded->empty()) return *recorded;
  }
  return path.extension().string();
}

bool Installer::verifyConfirm(const fs::path& filePath, const fs::path& confirmFilePath) {
  const std::int64_t actual = fileSizeOrZero(filePath.string());
  std::int64_t recorded = 0;
  boost::property_tree::ptree tree;
  std::string error;
  switch (readConfirm(confirmFilePath, tree, error)) {
    case ConfirmRead::CannotOpen:
      CLOG(CLog::Error, "update_manager", "Error reading confirm file " << confirmFilePath.string());
      break;
    case ConfirmRead::BadJson:
      CLOG(CLog::Error, "update_manager", "Error reading confirm file " << confirmFilePath.string() << "(" << error << ")");
      break;
    case ConfirmRead::Ok: {
      const auto size = tree.get_optional<std::string>("size");
      if (size) recorded = parseSize(*size).value_or(0);
      break;
    }
  }
  if (actual != 0 && actual == recorded) return true;

  boost::system::error_code ec;
  fs::remove(confirmFilePath, ec);
  if (ec) {
    CLOG(CLog::Error, "update_manager", "Failed to remove " << confirmFilePath.string() << "(" << ec.message() << ")");
  }
  return false;
}

bool Installer::checkBeforeRun(const fs::path& path) const {
  std::string expected;
  std::string expectedSha256;
  const auto kept = m_recordedChecksums.find(path.string());
  if (kept != m_recordedChecksums.end()) {
    expected = kept->second;
    const auto keptSha256 = m_recordedSha256.find(path.string());
    if (keptSha256 != m_recordedSha256.end()) expectedSha256 = keptSha256->second;
  } else {
    boost::property_tree::ptree tree;
    std::string error;
    if (readConfirm(withConfirmSuffix(path), tree, error) == ConfirmRead::Ok) {
      expected = tree.get<std::string>("checksum", "");
      expectedSha256 = tree.get<std::string>("sha256", "");
    }
  }
  if (expected.empty()) {
    CLOG(CLog::Error, "install", "No verified checksum for " << path.string() << ", it is not installed");
    return false;
  }
  const bool signedRelease = ReleaseSignature::compiledIn().checksSignatures();
  if (signedRelease && expectedSha256.empty()) {
    CLOG(CLog::Error, "install", "No verified SHA-256 for " << path.string() << ", it is not installed");
    return false;
  }
  const FileDigestFollower::Digests digests = FileDigestFollower::ofFile(path.string(), !expectedSha256.empty());
  if (!expectedSha256.empty() && digests.sha256 != expectedSha256) {
    CLOG(CLog::Error, "install",
         "SHA-256 of " << path.string() << " is '" << digests.sha256 << "' while the download was verified as '"
                       << expectedSha256 << "', it is not installed");
    return false;
  }
  const std::string& actual = digests.md5;
  if (actual != expected) {
    CLOG(CLog::Error, "install",
         "Checksum of " << path.string() << " is '" << actual << "' while the download was verified as '"
                        << expected << "', it is not installed");
    return false;
  }
  return true;
}

void Installer::installSingle() {
  CLOG(CLog::Info, "install", "Run " << installerPath.string() << " " << extraArguments);
  progress = -1.0;
  try {
    if (!fs::exists(installerPath)) {
      CLOG(CLog::Error, "install", "\"" << installerPath.string() << "\" does not exist");
      status = ProductStatus::UpdateNeeded;
      return;
    }
    if (!checkBeforeRun(installerPath)) {
      status = ProductStatus::Error;
      return;
    }
    bool ok;
    if (effectiveExtension(installerPath) == ".zip") {
      ok = extractArchive(installerPath);
    } else {
      ok = runInstaller(installerPath, silent);
    }
    status = ok ? ProductStatus::InstallComplete : ProductStatus::Error;
  } catch (const std::exception& e) {
    CLOG(CLog::Error, "install", "Failed to run installer: " << e.what());
  }
}

void Installer::installComponents() {
  progress = -1.0;
  try {
    for (InstallerComponent& component : components) {
      if (component.state != ProductStatus::InstallerAvailable) continue;
      CLOG(CLog::Info, "install", "Run " << component.path.string() << " " << extraArguments);
      if (!fs::exists(component.path)) {
        CLOG(CLog::Error, "install", "\"" << component.path.string() << "\" does not exist");
        status = ProductStatus::UpdateNeeded;
        return;
      }
      if (!checkBeforeRun(component.path)) {
        component.state = ProductStatus::Error;
        status = ProductStatus::Error;
        return;
      }
      if (effectiveExtension(component.path) == ".zip") {
        if (!extractArchive(component.path)) {
          component.state = ProductStatus::Error;
          status = ProductStatus::Error;
          return;
        }
      } else if (!runInstaller(component.path, true)) {
        status = ProductStatus::Error;
        CLOG(CLog::Error, "install", "Error during install of " << component.path.string());
        return;
      }
      component.state = ProductStatus::InstallComplete;
    }
    status = ProductStatus::InstallComplete;
  } catch (const std::exception& e) {
    CLOG(CLog::Error, "install", "Failed to run installer: " << e.what());
  }
}

bool Installer::extractArchive(const fs::path& archivePath) const {
  const fs::path destination = targetFolder.empty() ? archivePath.parent_path() : fs::path(targetFolder);
  const ArchiveExtractor::Result result =
      ArchiveExtractor::extract(archivePath, destination.empty() ? fs::path(".") : destination);
  if (result.unwritable != 0) {
    // A package that is only partly on disk is not installed.
    CLOG(CLog::Error, "install",
         "Could not write " << result.unwritable << " entries of " << archivePath.string() << " to "
                            << destination.string());
    return false;
  }
  return result.opened;
}

bool Installer::runProgram(const fs::path& path, bool silent_, const std::string& extra) {
  std::string program = path.string();
  std::string quoted = program;
  if (quoted.empty() || quoted.front() != '"') quoted.insert(quoted.begin(), '"');
  if (quoted.size() < 2 || quoted.back() != '"') quoted.push_back('"');
  if (!program.empty() && program.front() == '"') program.erase(0, 1);
  if (!program.empty() && program.back() == '"') program.pop_back();

  std::vector<std::string> argv{quoted};
  if (silent_) {
    argv.emplace_back("/VERYSILENT");
    argv.emplace_back("/NORESTART");
  }
  appendSplitArguments(argv, extra);
  return Platform::RunProgramAndWait(program, argv) == 0;
}

bool Installer::runInstaller(const fs::path& path, bool silent_) {
  CLOG(CLog::Info, "install", "Open" << (silent_ ? " silent" : "") << " installer " << path.string());
  const std::string extra = extraArguments;
  extraArguments.clear();  // used once, whatever the outcome
  return runProgram(path, silent_, extra);
}

bool Installer::runUninstaller(const fs::path& path, bool silent_) {
  CLOG(CLog::Info, "install", "Open" << (silent_ ? " silent" : "") << " uninstaller " << path.string());
  return runProgram(path, silent_, std::string());
}

}  // namespace UpdateManager
}  // namespace Selvane
