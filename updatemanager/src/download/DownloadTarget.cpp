// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/DownloadTarget.h"

#include <string>

#include <boost/filesystem/operations.hpp>

#include "PathUtils.h"

namespace fs = boost::filesystem;

namespace Selvane {
namespace UpdateManager {

namespace {

fs::file_type typeOf(const fs::path& path) {
  boost::system::error_code ec;
  return fs::symlink_status(::Selvane::SystemPath(path), ec).type();
}

bool isRegular(const fs::path& path) { return typeOf(path) == fs::regular_file; }

fs::path withSuffix(const fs::path& file, const char* suffix) { return fs::path(file.string() + suffix); }

// A name a verified download may take: nothing is there, and its record's
// name is free or holds a record (a link or a folder there is not the
// updater's to replace).
bool isTakeable(const fs::path& file) {
  const fs::file_type confirm = typeOf(withSuffix(file, ".confirm"));
  return typeOf(file) == fs::file_not_found && (confirm == fs::file_not_found || confirm == fs::regular_file);
}

}  // namespace

fs::path DownloadTarget::partPathOf(const fs::path& file) { return withSuffix(file, ".part"); }

fs::path DownloadTarget::confirmPathOf(const fs::path& file) { return withSuffix(file, ".confirm"); }

fs::path DownloadTarget::alternative(const fs::path& file, int k) {
  if (k <= 0) return file;
  const std::string name = file.filename().string();
  // A leading dot starts a hidden name, not an extension.
  const std::string::size_type dot = name.rfind('.');
  const bool hasExtension = dot != std::string::npos && dot > 0;
  const std::string stem = hasExtension ? name.substr(0, dot) : name;
  const std::string extension = hasExtension ? name.substr(dot) : std::string();
  return file.parent_path() / (stem + " (" + std::to_string(k) + ")" + extension);
}

bool DownloadTarget::isFree(const fs::path& path) { return typeOf(path) == fs::file_not_found; }

bool DownloadTarget::isOwnDownload(const fs::path& file) {
  return !file.empty() && isRegular(file) && isRegular(confirmPathOf(file));
}

std::int64_t DownloadTarget::partialBytes(const fs::path& file) {
  if (file.empty() || !isFree(file)) return -1;
  const fs::path part = partPathOf(file);
  if (!isRegular(part)) return -1;
  // Another name for the same bytes would see them change with every write.
  boost::system::error_code ec;
  if (fs::hard_link_count(::Selvane::SystemPath(part), ec) != 1 || ec) return -1;
  const boost::uintmax_t size = fs::file_size(::Selvane::SystemPath(part), ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

std::string DownloadTarget::nameProblem(const fs::path& wanted) {
  const std::string name = wanted.filename().string();
  for (const char* suffix : {".part", ".confirm"}) {
    const std::size_t bytes = name.size() + std::char_traits<char>::length(suffix);
    if (bytes > kMaxNameBytes) {
      return "the name " + name.substr(0, 40) + "... is " + std::to_string(name.size()) + " bytes long: " + "NAME" +
             suffix + " would pass the " + std::to_string(kMaxNameBytes) + " bytes a file name may have";
    }
  }
  return std::string();
}

DownloadTarget::Place DownloadTarget::locate(const fs::path& wanted) {
  if (wanted.empty()) return Place{};
  // The user may have removed their own NAME since the download took
  // "NAME (1).EXT": every name is looked at before a free one is chosen.
  for (int k = 0; k <= kMaxAlternatives; ++k) {
    const fs::path file = alternative(wanted, k);
    if (isOwnDownload(file)) return Place{file, Found::Verified};
  }
  for (int k = 0; k <= kMaxAlternatives; ++k) {
    const fs::path file = alternative(wanted, k);
    if (partialBytes(file) >= 0) return Place{file, Found::Partial};
  }
  for (int k = 0; k <= kMaxAlternatives; ++k) {
    const fs::path file = alternative(wanted, k);
    if (isTakeable(file) && isFree(partPathOf(file))) return Place{file, Found::Fresh};
  }
  return Place{};
}

fs::path DownloadTarget::settle(const fs::path& file, std::string& error, const Recorder& record) {
  const fs::path part = partPathOf(file);
  // A record written for a name that someone took meanwhile would claim
  // their file for the updater.
  const auto unrecord = [&](const fs::path& target) {
    if (!record) return;
    boost::system::error_code ignored;
    fs::remove(::Selvane::SystemPath(confirmPathOf(target)), ignored);
  };
  for (int k = 0; k <= kMaxAlternatives; ++k) {
    const fs::path target = alternative(file, k);
    if (!isTakeable(target)) continue;
    if (record && !record(target)) {
      error = "cannot write " + confirmPathOf(target).string();
      return fs::path();
    }
    // A hard link is made only where nothing is, so a name that someone
    // takes between the check and the rename is never replaced.
    boost::system::error_code ec;
    fs::create_hard_link(::Selvane::SystemPath(part), ::Selvane::SystemPath(target), ec);
    if (ec == boost::system::errc::file_exists) {
      unrecord(target);
      continue;
    }
    if (ec) {
      // File systems without hard links (FAT, some network shares): a
      // rename right after the check is the closest there.
      ec.clear();
      if (!isFree(target)) {
        unrecord(target);
        continue;
      }
      fs::rename(::Selvane::SystemPath(part), ::Selvane::SystemPath(target), ec);
      if (ec) {
        unrecord(target);
        error = "cannot rename " + part.string() + " to " + target.string() + ": " + ec.message();
        return fs::path();
      }
      return target;
    }
    fs::remove(::Selvane::SystemPath(part), ec);
    if (ec) {
      // Both names hold the verified bytes; the .part goes on the next
      // restart.
      error = "cannot remove " + part.string() + ": " + ec.message();
    }
    return target;
  }
  error = "every name from " + file.filename().string() + " to " +
          alternative(file, kMaxAlternatives).filename().string() + " is taken";
  return fs::path();
}

bool DownloadTarget::reclaim(const fs::path& file, std::string& error) {
  if (file.empty() || !isRegular(file)) return false;
  boost::system::error_code ec;
  const fs::path confirm = confirmPathOf(file);
  const boost::uintmax_t size = fs::file_size(::Selvane::SystemPath(file), ec);
  bool kept = false;
  if (!ec && size > 0 && isFree(partPathOf(file))) {
    fs::rename(::Selvane::SystemPath(file), ::Selvane::SystemPath(partPathOf(file)), ec);
    kept = !ec;
  }
  if (!kept) {
    ec.clear();
    fs::remove(::Selvane::SystemPath(file), ec);
    if (ec) {
      error = "cannot remove " + file.string() + ": " + ec.message();
      return false;
    }
  }
  if (isRegular(confirm)) fs::remove(::Selvane::SystemPath(confirm), ec);
  return true;
}

bool DownloadTarget::removeOwnFiles(const fs::path& file, std::string& error) {
  if (file.empty()) return true;
  bool removed = true;
  const auto remove = [&](const fs::path& path) {
    boost::system::error_code ec;
    fs::remove(::Selvane::SystemPath(path), ec);
    if (ec) {
      error = "cannot remove " + path.string() + ": " + ec.message();
      removed = false;
    }
  };
  if (partialBytes(file) >= 0) remove(partPathOf(file));
  if (isOwnDownload(file)) remove(file);
  // The record goes only with its file: a .confirm beside a file that
  // stayed still says that file is the updater's.
  if (isFree(file) && isRegular(confirmPathOf(file))) remove(confirmPathOf(file));
  return removed;
}

}  // namespace UpdateManager
}  // namespace Selvane
