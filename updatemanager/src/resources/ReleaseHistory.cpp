// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "resources/ReleaseHistory.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <openssl/rand.h>

#include "AtomicFile.h"
#include "CLog.h"
#include "JsonText.h"
#include "PathUtils.h"
#include "SystemFolders.h"
#include "scanner/VersionNumber.h"

namespace Selvane {
namespace UpdateManager {

namespace {

// Keeps two kinds of small state file in one folder: the user's random rollout id and, for each
// SKU and platform, the highest version installed. applyTo() passes both to a ReleaseChoice, and
// must run before choose() for them to count; recordInstalled() updates the version later. An
// empty folder name means no state: reads give "" and nothing is written. Damaged files are logged
// and treated as absent, so they do not stop an update.
constexpr const char* kChannel = "update_manager";
constexpr const char* kIdFile = "rollout-id";
// State files are a few bytes; a bigger one is not ours.
constexpr std::streamsize kMaxStateBytes = 4096;

// The file's bytes; nothing (false) when it is missing or too big to be ours.
bool readSmallFile(const std::string& path, std::string& out, bool& missing) {
  // A file that exists but cannot be opened also counts as missing.
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  missing = !in;
  if (!in) return false;
  // One byte more than the limit is asked for, so that a file of exactly 4096 bytes can be told
  // from a longer one without reading the rest.
  std::string text(static_cast<std::size_t>(kMaxStateBytes) + 1, '\0');
  in.read(&text[0], kMaxStateBytes + 1);
  const std::streamsize n = in.gcount();
  if (n > kMaxStateBytes) return false;
  text.resize(static_cast<std::size_t>(n));
  out = text;
  return true;
}

bool isId(const std::string& text) {
  if (text.size() != 32) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

ReleaseHistory::ReleaseHistory(std::string folder) : m_folder(std::move(folder)) {}

// When the folder cannot be made, the history is still usable but remembers nothing.
ReleaseHistory ReleaseHistory::inStateFolder() {
  std::string folder;
  if (!MakeUpdaterFolder(Platform::KnownFolder::UpdaterState, folder)) folder.clear();
  return ReleaseHistory(folder);
}

// Underscores are encoded too ("a_b" becomes "a%5Fb"), which lets fileFor use them as separators
// without two pairs sharing a name. The percent sign is encoded as well, so different texts keep
// different names.
std::string ReleaseHistory::encodedName(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string name;
  for (const char c : text) {
    // Bytes above 127 are negative where char is signed, and would index kHex wrongly without this
    // conversion.
    const unsigned char u = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-') {
      name += c;
    } else {
      name += '%';
      name += kHex[u >> 4];
      name += kHex[u & 15];
    }
  }
  // A name of dots alone would be the folder or its parent.
  if (name.find_first_not_of('.') == std::string::npos) {
    std::string dots;
    for (std::size_t i = 0; i < name.size(); ++i) dots += "%2E";
    name = dots;
  }
  return name;
}

std::string ReleaseHistory::fileFor(const std::string& sku, const std::string& platform) const {
  return m_folder + "/installed_" + encodedName(sku) + "_" + encodedName(platform) + ".json";
}

// Reads the stored id, or makes and stores one on first use, so despite being const it may write a
// file. The empty result means no id, and ReleaseChoice then holds the user back from staged
// releases.
std::string ReleaseHistory::userId() const {
  if (m_folder.empty()) {
    CLOG(CLog::Warning, kChannel, "No state folder: this user has no rollout id");
    return std::string();
  }
  const std::string path = m_folder + "/" + kIdFile;
  std::string text;
  bool missing = false;
  if (readSmallFile(path, text, missing)) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (isId(text)) return text;
  }
  // Replacing the id puts the user in new buckets, so the change is logged; a missing file is just
  // the first run.
  if (!missing) CLOG(CLog::Warning, kChannel, "The rollout id in " << path << " is not one; a new one is made");
  // Sixteen bytes become the 32 hexadecimal digits that isId expects.
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    CLOG(CLog::Error, kChannel, "No random bytes for a rollout id");
    return std::string();
  }
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  for (const unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  std::string error;
  if (!AtomicFile::write(path, id + "\n", error)) {
    // An id that is not kept would give a new answer on every run.
    CLOG(CLog::Warning, kChannel, "The rollout id cannot be kept (" << error << "): this user is held back");
    return std::string();
  }
  // Two updaters may have made one each at once: the one that stayed is
  // everyone's from now on.
  std::string kept;
  if (readSmallFile(path, kept, missing)) {
    while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r')) kept.pop_back();
    if (isId(kept)) return kept;
  }
  // Reached when the file just written cannot be read back as an id; the new one then serves for
  // this run.
  return id;
}

std::string ReleaseHistory::highestInstalled(const std::string& sku, const std::string& platform) const {
  if (m_folder.empty()) return std::string();
  const std::string path = fileFor(sku, platform);
  std::string text;
  bool missing = false;
  if (!readSmallFile(path, text, missing)) {
    if (!missing) CLOG(CLog::Warning, kChannel, "The installed-version record " << path << " is too big; ignored");
    return std::string();
  }
  try {
    std::istringstream stream(text);
    boost::property_tree::ptree record;
    boost::property_tree::read_json(stream, record);
    const std::string version = record.get<std::string>("version", "");
    // The record must name the same SKU and platform as its file name, so a copied or renamed file
    // is not believed. The version must also read as a real one, or it could not be compared.
    if (record.get<std::string>("sku", "") == sku && record.get<std::string>("platform", "") == platform &&
        versionNumber(version) != 0)
      return version;
  } catch (const boost::property_tree::ptree_error&) {
  }
  // Reached both after a parse error, whose handler is empty on purpose, and after a record that
  // does not match.
  CLOG(CLog::Warning, kChannel, "The installed-version record " << path << " is not one; nothing is remembered");
  return std::string();
}

void ReleaseHistory::applyTo(ReleaseChoice& choice, const std::string& sku, const std::string& platform) const {
  choice.setUserId(userId());
  choice.setHighestInstalled(sku, platform, highestInstalled(sku, platform));
}

// Returns true when the record already holds this version or a higher one, or was written now;
// false means that nothing was kept.
bool ReleaseHistory::recordInstalled(const std::string& sku, const std::string& platform,
                                     const std::string& version) const {
  if (m_folder.empty() || versionNumber(version) == 0) return false;
  // A lower version leaves the record alone, so after a rollback from 5.4 to 5.3 it still says
  // 5.4. An equal version is written again.
  if (versionNumber(highestInstalled(sku, platform)) > versionNumber(version)) return true;
  // The values are quoted as JSON because highestInstalled compares the parsed SKU and platform
  // with the originals.
  const std::string text = "{\"sku\": " + JsonText::quoted(sku) + ", \"platform\": " + JsonText::quoted(platform) +
                           ", \"version\": " + JsonText::quoted(version) + "}\n";
  std::string error;
  if (!AtomicFile::write(fileFor(sku, platform), text, error)) {
    CLOG(CLog::Warning, kChannel, "The installed version " << version << " of " << sku << " cannot be kept: " << error);
    return false;
  }
  return true;
}

}  // namespace UpdateManager
}  // namespace Selvane
