// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "Catalogue.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <Poco/URI.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>

#include "AtomicFile.h"
#include "CatalogueEntry.h"
#include "CatalogueLock.h"
#include "DecimalNumber.h"
#include "Digest.h"
#include "FileName.h"
#include "ReleaseSigner.h"
#include "resources/ReleaseChoice.h"
#include "Utf8Text.h"
#include "delta/ChunkIndexBuilder.h"
#include "delta/ChunkIndexHead.h"
#include "scanner/VersionNumber.h"

namespace Selvane::Tools {

namespace fs = std::filesystem;
namespace pt = boost::property_tree;

namespace {

struct CopyResult {
  std::uint64_t size = 0;
  std::string md5;
  std::string sha256;
  // The chunk index written beside the copy (NAME.chunks): its head's size
  // and SHA-256, which the updater fetches and checks first.
  std::uint64_t chunksSize = 0;
  std::string chunksSha256;
};

// Writes the index beside target as NAME.chunks (replaced whole); returns
// the size and SHA-256 of its head through result.
void writeChunkIndex(const UpdateManager::ChunkIndex& index, const fs::path& target, CopyResult& result) {
  const std::string bytes = index.serialize();
  const std::size_t headSize = static_cast<std::size_t>(index.head().size());
  Digest sha256(Digest::Kind::Sha256);
  sha256.update(bytes.data(), headSize);
  result.chunksSize = headSize;
  result.chunksSha256 = sha256.hex();
  if (result.chunksSha256.empty()) throw std::runtime_error("hashing the chunk index of " + target.string() + " failed");
  std::string error;
  if (!AtomicFile::write(target.string() + ".chunks", bytes, error)) throw std::runtime_error(error);
}

// Copies source to target through a temporary file in target's folder,
// hashing and chunking on the way (one read of the source); the rename
// makes the new file appear whole, after its chunk index.
CopyResult copyAndHash(const std::string& source, const fs::path& target) {
  std::ifstream in(source, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + source + ": " + std::strerror(errno));
  const fs::path temp = AtomicFile::temporaryNameFor(target.string());
  std::ofstream out(temp, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + temp.string() + ": " + std::strerror(errno));

  Digest md5(Digest::Kind::Md5);
  if (!md5.ok()) throw std::runtime_error("MD5 unavailable");
  Digest sha256(Digest::Kind::Sha256);
  if (!sha256.ok()) throw std::runtime_error("SHA-256 unavailable");
  UpdateManager::ChunkIndexBuilder chunks;
  CopyResult result;
  std::vector<char> buffer(1u << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize n = in.gcount();
    if (n <= 0) break;
    md5.update(buffer.data(), static_cast<std::size_t>(n));
    sha256.update(buffer.data(), static_cast<std::size_t>(n));
    chunks.add(buffer.data(), static_cast<std::size_t>(n));
    out.write(buffer.data(), n);
    result.size += static_cast<std::uint64_t>(n);
  }
  out.close();
  if (in.bad() || !out) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw std::runtime_error("copying " + source + " to " + target.string() + " failed");
  }
  result.md5 = md5.hex();
  result.sha256 = sha256.hex();
  const auto index = chunks.finish();
  if (result.md5.empty() || result.sha256.empty() || !index) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw std::runtime_error("hashing " + source + " failed");
  }
  try {
    writeChunkIndex(*index, target, result);
  } catch (...) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw;
  }
  std::string error;
  if (!AtomicFile::replace(temp.string(), target.string(), error)) throw std::runtime_error(error);
  return result;
}

// Signs the release entry as it stands (its "sha256", "size", "expires",
// "rollback" and components), the installer and each component, with the
// text the updater builds from the same members
// (ReleaseSignature::installerOf): what is signed is what is checked.
void signEntry(pt::ptree& entry, const ReleaseSigner& signer, const std::string& type, const std::string& sku,
               const std::string& platform) {
  UpdateManager::ReleaseSignature::Release release =
      UpdateManager::ReleaseSignature::installerOf(entry, type, sku, platform);
  signer.sign(release);
  entry.put("signature", release.signature);
  if (auto list = entry.get_child_optional("components")) {
    for (auto& element : *list) {
      UpdateManager::ReleaseSignature::Release part = release;
      part.components.clear();
      part.kind = element.second.get<std::string>("kind", "");
      part.size = DecimalNumber::parse(element.second.get<std::string>("size", "")).value_or(0);
      part.sha256 = element.second.get<std::string>("sha256", "");
      signer.sign(part);
      element.second.put("signature", part.signature);
    }
  }
}

// 32 random lower-case hex digits: a rollout's salt.
std::string randomSalt() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for the rollout's salt");
  static const char hex[] = "0123456789abcdef";
  std::string salt;
  for (const unsigned char b : bytes) {
    salt += hex[b >> 4];
    salt += hex[b & 15];
  }
  return salt;
}

std::string urlSegment(const std::string& text) {
  std::string encoded;
  Poco::URI::encode(text, "/?#;,%+ ", encoded);
  return encoded;
}

// The "chunks" member of a file's entry (the release's or a component's):
// where its index is, and the index's own size and SHA-256, so that the
// updater notices a stale or swapped index before using it.
void putChunks(pt::ptree& node, const std::string& permalink, const CopyResult& copied) {
  node.erase("chunks");
  pt::ptree chunks;
  chunks.put("permalink", permalink + ".chunks");
  chunks.put("size", std::to_string(copied.chunksSize));
  chunks.put("sha256", copied.chunksSha256);
  node.add_child("chunks", chunks);
}

}  // namespace

Catalogue::Catalogue(std::string root) : root_(std::move(root)) {}

bool Catalogue::isSafeName(const std::string& name) {
  // The updater's own rule first (it refuses a name of dots alone), then the
  // few characters that need no escaping in a path or a link.
  if (!FileName::isSafe(name)) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

bool Catalogue::isValidVersion(const std::string& version) {
  // The updater's own rule: a release it would read as "no release" is never
  // published.
  return UpdateManager::isReleaseVersion(version);
}

std::string Catalogue::latest(const std::string& type, const std::string& platform,
                              const std::vector<std::string>& ids, std::vector<std::string>* skipped) const {
  std::vector<CatalogueEntry> entries;
  if (isSafeName(type) && isSafeName(platform)) {
    const fs::path folder = fs::path(root_) / "resources" / type / platform;
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".json") files.push_back(it->path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      if (auto entry = CatalogueEntry::load(file))
        entries.push_back(std::move(*entry));
      else if (skipped)
        skipped->push_back(file.string());
    }
  }

  std::string answer = "{\"resources\":[";
  std::set<std::size_t> given;
  for (const auto& id : ids) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].sku != id && (entries[i].productId.empty() || entries[i].productId != id)) continue;
      if (given.insert(i).second) {
        if (given.size() > 1) answer += ",";
        answer += entries[i].text;
      }
      break;
    }
  }
  return answer + "]}";
}

std::optional<std::string> Catalogue::releaseFile(const std::vector<std::string>& segments) const {
  if (segments.empty()) return std::nullopt;
  fs::path path = fs::path(root_) / "files";
  for (const auto& segment : segments) {
    if (segment.empty() || segment == "." || segment == ".." ||
        segment.find_first_of(std::string("\\\0", 2)) != std::string::npos)
      return std::nullopt;
    path /= segment;
  }
  std::error_code ec;
  const fs::path base = fs::canonical(fs::path(root_) / "files", ec);
  if (ec) return std::nullopt;
  const fs::path real = fs::canonical(path, ec);
  if (ec || !fs::is_regular_file(real, ec)) return std::nullopt;
  // A symbolic link inside the catalogue must not lead out of it.
  const std::string prefix = base.string() + "/";
  if (real.string().compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return real.string();
}

namespace {

// What a release is made of: kind ("" for the installer) and source file.
using ReleaseFiles = std::vector<std::pair<std::string, std::string>>;

// The release's files once copied into the catalogue.
struct CopiedRelease {
  CopyResult installer;
  std::string permalink;
  pt::ptree components;
};

// The base URL without trailing '/'; throws when it is no http(s) link.
std::string checkedBaseUrl(const std::string& given) {
  std::string baseUrl = given;
  while (!baseUrl.empty() && baseUrl.back() == '/') baseUrl.pop_back();
  std::string lower = baseUrl.substr(0, 8);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0)
    throw std::runtime_error("the base URL \"" + given + "\" must begin with http:// or https://");
  return baseUrl;
}

// Every file goes to one folder under its own name, which is also the name
// the updater gives it in the Downloads folder: names must differ.
ReleaseFiles releaseFiles(const Catalogue::Publication& p) {
  ReleaseFiles files;
  files.emplace_back("", p.installer);
  for (const auto& component : p.components) {
    if (component.first.empty()) throw std::runtime_error("a component needs a kind (KIND=FILE)");
    files.push_back(component);
  }
  std::set<std::string> names;
  for (const auto& [kind, source] : files) {
    const std::string name = fs::path(source).filename().string();
    if (!fs::is_regular_file(source)) throw std::runtime_error("no such file: " + source);
    if (!Catalogue::isSafeName(name))
      throw std::runtime_error("the file name \"" + name + "\" must be letters, digits, '.', '_' or '-'");
    if (!names.insert(name).second) throw std::runtime_error("two files are named " + name);
  }
  // Each file's chunk index is written beside it as NAME.chunks.
  for (const auto& name : names)
    if (names.count(name + ".chunks") != 0)
      throw std::runtime_error("the file " + name + ".chunks would be replaced by the chunk index of " + name);
  return files;
}

// The notes file's text; "" when there is none.
std::string readNotes(const std::string& notesFile) {
  if (notesFile.empty()) return std::string();
  std::ifstream in(notesFile, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the release notes " + notesFile);
  std::string notes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
  // The updater cannot decode anything else, and fails on it.
  if (!Utf8Text::isValid(notes)) throw std::runtime_error("the release notes " + notesFile + " are not valid UTF-8");
  return notes;
}

CopiedRelease copyFiles(const Catalogue::Publication& p, const ReleaseFiles& files, const fs::path& folder,
                        const std::string& urlFolder) {
  CopiedRelease release;
  for (const auto& [kind, source] : files) {
    const std::string name = fs::path(source).filename().string();
    const CopyResult copied = copyAndHash(source, folder / name);
    if (kind.empty()) {
      release.installer = copied;
      release.permalink = urlFolder + urlSegment(name);
      continue;
    }
    pt::ptree component;
    component.put("permalink", urlFolder + urlSegment(name));
    component.put("checksum", copied.md5);
    // The component's release identity: its content, so an unchanged
    // component is not installed again with the next version.
    component.put("hash", copied.md5);
    component.put("kind", kind);
    component.put("size", std::to_string(copied.size));
    putChunks(component, urlFolder + urlSegment(name), copied);
    if (p.signer) component.put("sha256", copied.sha256);
    release.components.push_back({"", component});
  }
  return release;
}

// Puts the new release into the product's entry; what the maker added by
// hand (links, other members) stays.
void fillEntry(pt::ptree& entry, const Catalogue::Publication& p, const std::string& baseUrl,
               const CopiedRelease& release, const std::string& notes) {
  entry.put("product_sku", p.sku);
  if (!p.productId.empty()) entry.put("product_id", p.productId);
  if (!p.name.empty() || entry.get<std::string>("name", "").empty()) entry.put("name", p.name.empty() ? p.sku : p.name);
  entry.put("version", p.version);
  entry.put("permalink", release.permalink);
  entry.put("size", std::to_string(release.installer.size));
  entry.put("checksum", release.installer.md5);
  putChunks(entry, release.permalink, release.installer);
  entry.erase("sha256");
  entry.erase("signature");
  if (p.signer) entry.put("sha256", release.installer.sha256);
  if (!p.productPage.empty())
    entry.put("links.product_page.href", p.productPage);
  else if (entry.get<std::string>("links.product_page.href", "").empty() &&
           entry.get<std::string>("resources_site_link", "").empty())
    entry.put("links.product_page.href", baseUrl + "/");
  // Notes and components describe one release: never carry them over.
  entry.erase("release_notes_html");
  if (!notes.empty()) entry.put("release_notes_html", notes);
  entry.erase("components");
  if (!release.components.empty()) entry.add_child("components", release.components);
  entry.erase("expires");
  if (p.expiresInDays > 0) entry.put("expires", Catalogue::expiryIn(p.expiresInDays, p.now));
  entry.erase("rollback");
  if (p.rollback) entry.put("rollback", "true");
  if (p.signer) signEntry(entry, *p.signer, p.type, p.sku, p.platform);
}

// The release the staged one replaces, for the users not in its group: the
// current entry, unless that is itself staged; then the release it
// replaced when it was halted (percent 0: it reached nobody new, and the
// maker publishes past it), else the staged one, as complete.
std::optional<pt::ptree> previousFor(const pt::ptree& current) {
  if (current.empty()) return std::nullopt;
  const auto rollout = current.get_child_optional("rollout");
  if (!rollout) return current;
  if (rollout->get<std::string>("percent", "") == "0") {
    const auto previous = current.get_child_optional("previous");
    if (!previous) return std::nullopt;
    return *previous;
  }
  pt::ptree complete = current;
  complete.erase("rollout");
  complete.erase("previous");
  return complete;
}

// The entry file of type/platform/sku, read; throws when there is none.
pt::ptree loadEntry(const fs::path& entryFile) {
  const auto loaded = CatalogueEntry::load(entryFile);
  if (!loaded) throw std::runtime_error("no release is published at " + entryFile.string());
  pt::ptree entry;
  std::istringstream stream(loaded->text);
  pt::read_json(stream, entry);
  return entry;
}

void checkNames(const std::string& type, const std::string& sku, const std::string& platform) {
  for (const auto& [what, value] : {std::pair<std::string, std::string>{"type", type},
                                    {"SKU", sku},
                                    {"platform", platform}})
    if (!Catalogue::isSafeName(value))
      throw std::runtime_error("the " + what + " \"" + value + "\" must be letters, digits, '.', '_' or '-'");
}

}  // namespace

std::string Catalogue::publish(const Publication& p) const {
  checkNames(p.type, p.sku, p.platform);
  if (!isValidVersion(p.version))
    throw std::runtime_error("the version \"" + p.version +
                             "\" is not one the updater installs: it must be 2 to 4 dot-separated decimal numbers, "
                             "each at most 65535 in at most 5 digits, not all 0");
  const std::string baseUrl = checkedBaseUrl(p.baseUrl);
  const ReleaseFiles files = releaseFiles(p);
  const std::string notes = readNotes(p.notesFile);
  if (p.expiresInDays < 0 || p.expiresInDays > kMaxExpiryDays)
    throw std::runtime_error("--expires-in takes 1 to " + std::to_string(kMaxExpiryDays) + " days");
  if (p.rolloutHundredths == 0 || p.rolloutHundredths > 10000)
    throw std::runtime_error("--rollout takes a percent from 0.01 to 100 (halt with --halt)");
  // Only a publication found good creates anything.
  if (!fs::is_directory(root_)) {
    std::error_code ec;
    fs::create_directories(root_, ec);
    if (ec) throw std::runtime_error("cannot create the catalogue folder " + root_ + ": " + ec.message());
  }
  const CatalogueLock lock(root_);
  const fs::path entryFile = entryPath(p.type, p.sku, p.platform);
  pt::ptree entry;
  if (auto previous = CatalogueEntry::load(entryFile)) {
    std::istringstream stream(previous->text);
    pt::read_json(stream, entry);
  }
  // Staged: the release being replaced stays for the users not in the
  // group, whole, signatures included.
  std::optional<pt::ptree> previous;
  if (p.rolloutHundredths > 0 && p.rolloutHundredths < 10000) previous = previousFor(entry);
  entry.erase("rollout");
  entry.erase("previous");

  const fs::path folder = fs::path(root_) / "files" / p.type / p.sku / p.version;
  fs::create_directories(folder);
  fs::create_directories(entryFile.parent_path());
  const std::string urlFolder =
      baseUrl + "/files/" + urlSegment(p.type) + "/" + urlSegment(p.sku) + "/" + urlSegment(p.version) + "/";
  fillEntry(entry, p, baseUrl, copyFiles(p, files, folder, urlFolder), notes);
  if (p.rolloutHundredths > 0 && p.rolloutHundredths < 10000) {
    entry.put("rollout.percent", percentText(p.rolloutHundredths));
    entry.put("rollout.salt", randomSalt());
    if (previous) entry.add_child("previous", *previous);
  }
  CatalogueEntry::write(entryFile, entry);
  writeStaticReply(p.type, p.sku, p.platform);
  return entryFile.string();
}

std::string Catalogue::percentText(int hundredths) {
  std::string text = std::to_string(hundredths / 100);
  if (hundredths % 100 != 0) {
    const int fraction = hundredths % 100;
    text += "." + std::string(fraction < 10 ? "0" : "") + std::to_string(fraction);
    while (text.back() == '0') text.pop_back();
  }
  return text;
}

std::string Catalogue::expiryIn(int days, std::chrono::system_clock::time_point now) {
  return UpdateManager::ReleaseChoice::formatExpiry(now + std::chrono::hours(24) * days);
}

std::filesystem::path Catalogue::entryPath(const std::string& type, const std::string& sku,
                                           const std::string& platform) const {
  return fs::path(root_) / "resources" / type / platform / (sku + ".json");
}

std::string Catalogue::setRollout(const std::string& type, const std::string& sku, const std::string& platform,
                                  int hundredths) const {
  checkNames(type, sku, platform);
  if (hundredths < 0 || hundredths > 10000) throw std::runtime_error("a rollout percent is 0 to 100");
  if (!fs::is_directory(root_)) throw std::runtime_error("no catalogue at " + root_);
  const CatalogueLock lock(root_);
  const fs::path entryFile = entryPath(type, sku, platform);
  pt::ptree entry = loadEntry(entryFile);
  if (!entry.get_child_optional("rollout"))
    throw std::runtime_error("the release of " + sku + " is not staged (publish it with --rollout)");
  if (hundredths == 10000) {
    // Complete: everyone gets the release; the one it replaced is gone.
    entry.erase("rollout");
    entry.erase("previous");
  } else {
    entry.put("rollout.percent", percentText(hundredths));
  }
  CatalogueEntry::write(entryFile, entry);
  writeStaticReply(type, sku, platform);
  return entryFile.string();
}

std::string Catalogue::refresh(const std::string& type, const std::string& sku, const std::string& platform,
                               int expiresInDays, const ReleaseSigner& signer,
                               std::chrono::system_clock::time_point now) const {
  checkNames(type, sku, platform);
  if (expiresInDays < 1 || expiresInDays > kMaxExpiryDays)
    throw std::runtime_error("--expires-in takes 1 to " + std::to_string(kMaxExpiryDays) + " days");
  if (!fs::is_directory(root_)) throw std::runtime_error("no catalogue at " + root_);
  const CatalogueLock lock(root_);
  const fs::path entryFile = entryPath(type, sku, platform);
  pt::ptree entry = loadEntry(entryFile);
  const std::string expires = expiryIn(expiresInDays, now);
  auto resign = [&](pt::ptree& release) {
    if (release.get<std::string>("sha256", "").empty())
      throw std::runtime_error("the release " + release.get<std::string>("version", "") + " of " + sku +
                               " has no \"sha256\": publish it again with --signing-key");
    release.put("expires", expires);
    signEntry(release, signer, type, sku, platform);
  };
  resign(entry);
  // The held-back users' release expires with the staged one's.
  if (auto previous = entry.get_child_optional("previous")) resign(*previous);
  CatalogueEntry::write(entryFile, entry);
  writeStaticReply(type, sku, platform);
  return entryFile.string();
}

std::string Catalogue::writeStaticReply(const std::string& type, const std::string& sku,
                                        const std::string& platform) const {
  for (const std::string& name : {type, sku, platform})
    if (!isSafeName(name)) throw std::runtime_error("the name \"" + name + "\" must be letters, digits, '.', '_' or '-'");
  const fs::path file = fs::path(root_) / "api" / "resources" / type / sku / platform / "latest";
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) throw std::runtime_error("cannot create " + file.parent_path().string() + ": " + ec.message());
  const std::string text = latest(type, platform, {sku});
  std::string error;
  if (!AtomicFile::write(file.string(), text, error)) throw std::runtime_error(error);
  return file.string();
}

}  // namespace Selvane::Tools
