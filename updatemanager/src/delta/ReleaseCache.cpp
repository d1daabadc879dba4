// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "delta/ReleaseCache.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "AtomicFile.h"
#include "CLog.h"
#include "PathUtils.h"
#include "SystemFolders.h"
#include "delta/CachedFileIndex.h"

#ifndef UPDATER_DELTA_CACHE
#define UPDATER_DELTA_CACHE 1
#endif

namespace Selvane {
namespace UpdateManager {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogChannel = "update_manager";
constexpr const char* kSuffix = ".release";

// Letters, digits, '-' and '_' stay; every other byte becomes %XX, so '.',
// '/', '\' and '@' never reach the name from the key.
std::string escaped(const std::string& part) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : part) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

ReleaseCache::ReleaseCache(std::string folder, std::uint64_t capacity)
    : folder_(std::move(folder)), capacity_(capacity) {}

ReleaseCache ReleaseCache::forUpdater(std::uint64_t capacity) {
  std::string folder;
  if (UPDATER_DELTA_CACHE && !MakeUpdaterFolder(Platform::KnownFolder::UpdaterCache, folder)) folder.clear();
  return ReleaseCache(folder, capacity);
}

std::string ReleaseCache::pathFor(const Key& key) const {
  if (!enabled()) return std::string();
  // The kind's "installer" cannot meet a component's: those are "k-" + kind.
  const std::string kind = key.kind.empty() ? "installer" : "k-" + escaped(key.kind);
  return folder_ + "/" + escaped(key.sku) + "@" + escaped(key.platform) + "@" + kind + kSuffix;
}

std::string ReleaseCache::find(const Key& key) const {
  const std::string path = pathFor(key);
  std::error_code ec;
  if (path.empty() || !fs::is_regular_file(PathFromUtf8(path), ec)) return std::string();
  return path;
}

bool ReleaseCache::keep(const std::string& file, const Key& key) {
  const std::string target = pathFor(key);
  if (target.empty()) return false;
  std::error_code ec;
  if (!fs::is_regular_file(PathFromUtf8(file), ec)) {
    CLOG(CLog::Warning, kLogChannel, "Not kept in the cache: " << file << " is no file");
    return false;
  }
  if (fs::file_size(PathFromUtf8(file), ec) > capacity_ || ec) {
    CLOG(CLog::Info, kLogChannel, "Not kept in the cache: " << file << " is larger than its " << capacity_ << " bytes");
    return false;
  }
  // The index of the file replaced must never sit beside the new one.
  CachedFileIndex::discard(target);
  fs::rename(PathFromUtf8(file), PathFromUtf8(target), ec);
  if (ec) {
    // Another volume: a copy under a temporary name, renamed whole.
    const std::string temporary = AtomicFile::temporaryNameFor(target);
    std::error_code copyError;
    fs::copy_file(PathFromUtf8(file), PathFromUtf8(temporary), fs::copy_options::overwrite_existing, copyError);
    std::string error;
    if (copyError) {
      std::error_code ignored;
      fs::remove(PathFromUtf8(temporary), ignored);
      CLOG(CLog::Warning, kLogChannel,
           "Not kept in the cache: " << file << ": " << ec.message() << "; " << copyError.message());
      return false;
    }
    if (!AtomicFile::replace(temporary, target, error)) {
      CLOG(CLog::Warning, kLogChannel, "Not kept in the cache: " << file << ": " << error);
      return false;
    }
    fs::remove(PathFromUtf8(file), ec);
  }
  // The newest, whatever time the download had.
  std::error_code ignored;
  fs::last_write_time(PathFromUtf8(target), fs::file_time_type::clock::now(), ignored);
  CLOG(CLog::Info, kLogChannel, "Kept " << file << " in the cache as " << target);
  // Indexed now, once, rather than at the start of every delta download
  // that reads it; without an index the delta makes one itself.
  std::string indexError;
  if (!CachedFileIndex::store(target, ChunkParameters(), indexError)) {
    CLOG(CLog::Warning, kLogChannel, "The cached " << target << " is kept without its index: " << indexError);
  }
  trim(target);
  return fs::is_regular_file(PathFromUtf8(target), ignored);
}

void ReleaseCache::trim(const std::string& newest) {
  struct Entry {
    fs::path path;
    std::uint64_t size;
    fs::file_time_type time;
  };
  std::vector<Entry> entries;
  std::uint64_t total = 0;
  std::error_code ec;
  std::vector<fs::path> indexes;
  for (fs::directory_iterator it(PathFromUtf8(folder_), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entryError;
    const std::string name = it->path().filename().string();
    if (endsWith(name, std::string(kSuffix) + ".chunks")) indexes.push_back(it->path());
    if (!endsWith(name, kSuffix) || !it->is_regular_file(entryError)) continue;
    const std::uint64_t size = it->file_size(entryError);
    const fs::file_time_type time = it->last_write_time(entryError);
    if (entryError) continue;
    entries.push_back({it->path(), size, time});
    total += size;
  }
  // Oldest first; the file just kept goes last whatever the clock says.
  const fs::path kept = PathFromUtf8(newest);
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    const bool aKept = a.path == kept, bKept = b.path == kept;
    if (aKept != bKept) return bKept;
    return a.time < b.time;
  });
  for (const Entry& entry : entries) {
    if (total <= capacity_) break;
    std::error_code removeError;
    if (fs::remove(entry.path, removeError)) {
      CachedFileIndex::discard(entry.path.u8string());
      total -= entry.size;
      CLOG(CLog::Info, kLogChannel, "Removed " << entry.path.string() << " from the cache (over its capacity)");
    } else if (removeError) {
      CLOG(CLog::Warning, kLogChannel, "Could not remove " << entry.path.string() << " from the cache: " << removeError.message());
    }
  }
  // An index whose file is gone (removed by another process, or by hand)
  // goes too.
  for (const fs::path& index : indexes) {
    std::error_code ignored;
    fs::path file = index;
    file.replace_extension();
    if (!fs::exists(file, ignored) && !ignored) fs::remove(index, ignored);
  }
}

}  // namespace UpdateManager
}  // namespace Selvane
