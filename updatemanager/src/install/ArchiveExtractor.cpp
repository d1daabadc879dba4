// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "install/ArchiveExtractor.h"
#include "PathUtils.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipFileInfo.h>
#include <Poco/Zip/ZipLocalFileHeader.h>
#include <Poco/Zip/ZipStream.h>
#include <boost/filesystem/operations.hpp>
#include <zlib.h>

namespace fs = boost::filesystem;

namespace Selvane {
namespace UpdateManager {

namespace {

constexpr std::size_t kCopyBlock = 64 * 1024;

std::uint32_t readLe32(const std::string& raw, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(raw[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(raw[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(raw[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(raw[at + 3])) << 24;
}

// A central directory entry made on a Unix host keeps the file mode in the
// upper half of its external attributes; POCO keeps those private, but it
// hands out the raw header.
bool isSymbolicLink(const Poco::Zip::ZipFileInfo& info) {
  const std::string raw = info.createHeader();
  constexpr std::size_t kHostByte = 5, kExternalAttributes = 38;
  if (raw.size() < kExternalAttributes + 4) return false;
  const unsigned host = static_cast<unsigned char>(raw[kHostByte]);
  const std::uint32_t mode = readLe32(raw, kExternalAttributes) >> 16;
  return host == Poco::Zip::ZipCommon::HS_UNIX && (mode & 0170000u) == 0120000u;
}

// The entry's name as folder pieces below the destination; false for names
// that could leave it: absolute, a drive, "..", NUL, or nothing at all.
bool relativePieces(const std::string& name, std::vector<std::string>& pieces) {
  pieces.clear();
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  if (name[0] == '/' || name[0] == '\\') return false;
  std::string piece;
  auto flush = [&]() -> bool {
    if (piece == "..") return false;
    if (!piece.empty() && piece != ".") pieces.push_back(piece);
    piece.clear();
    return true;
  };
  for (char c : name) {
    if (c == '/' || c == '\\') {
      if (!flush()) return false;
    } else {
      piece.push_back(c);
    }
  }
  if (!flush()) return false;
  // "C:" or "C:x" would name a drive on the platforms that have them.
  if (!pieces.empty() && pieces.front().find(':') != std::string::npos) return false;
  return !pieces.empty();
}

// Creates the folders leading to pieces[0..count) below root, refusing to go
// through a symbolic link (one planted in the destination could point
// anywhere).
bool makeFolders(const fs::path& root, const std::vector<std::string>& pieces, std::size_t count, fs::path& out) {
  out = root;
  for (std::size_t i = 0; i < count; ++i) {
    out /= pieces[i];
    boost::system::error_code ec;
    const fs::file_status st = fs::symlink_status(::Selvane::SystemPath(out), ec);
    if (st.type() == fs::symlink_file) return false;
    if (st.type() == fs::directory_file) continue;
    if (st.type() != fs::file_not_found) return false;
    if (!fs::create_directory(::Selvane::SystemPath(out), ec) || ec) return false;
  }
  return true;
}

// What became of one entry. A damaged entry is left out as the archive rules
// say; an entry whose sound data could not be written (disk full, no access)
// is a failure of the unpack, not something to skip silently.
enum class EntryOutcome { Written, Damaged, NotWritable };

EntryOutcome writeEntry(std::istream& archive, const Poco::Zip::ZipLocalFileHeader& header,
                        std::uint64_t expectedSize, std::uint32_t expectedCrc, const fs::path& target) {
  boost::system::error_code ec;
  if (fs::is_directory(fs::symlink_status(::Selvane::SystemPath(target), ec))) return EntryOutcome::Damaged;
  const fs::path temporary = target.parent_path() / fs::unique_path(".%%%%-%%%%-%%%%.unpacking");
  bool ok = false;
  bool writable = true;
  try {
    archive.clear();
    Poco::Zip::ZipInputStream in(archive, header, true);
    std::ofstream out(::Selvane::PathFromUtf8(temporary.string()), std::ios::binary | std::ios::trunc);
    writable = static_cast<bool>(out);
    if (out) {
      std::unique_ptr<char[]> buffer(new char[kCopyBlock]);
      std::uint64_t written = 0;
      uLong crc = crc32(0L, Z_NULL, 0);
      bool tooLong = false;
      while (in) {
        in.read(buffer.get(), kCopyBlock);
        const std::streamsize n = in.gcount();
        if (n <= 0) break;
        written += static_cast<std::uint64_t>(n);
        // The declared size bounds what is written, whatever the data says.
        if (written > expectedSize) {
          tooLong = true;
          break;
        }
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.get()), static_cast<uInt>(n));
        out.write(buffer.get(), n);
        if (!out) break;
      }
      out.close();
      writable = out.good();
      ok = !tooLong && !in.bad() && writable && written == expectedSize &&
           static_cast<std::uint32_t>(crc) == expectedCrc;
    }
  } catch (const Poco::Exception&) {
    ok = false;
  } catch (const std::exception&) {
    ok = false;
  }
  if (ok) {
    fs::rename(::Selvane::SystemPath(temporary), ::Selvane::SystemPath(target), ec);
    if (ec) ok = writable = false;
  }
  if (!ok) fs::remove(::Selvane::SystemPath(temporary), ec);
  if (ok) return EntryOutcome::Written;
  return writable ? EntryOutcome::Damaged : EntryOutcome::NotWritable;
}

// Every archive ends with its end-of-directory record (22 bytes, then a
// comment of at most 65535): without it the archive was cut short.
bool hasEndRecord(std::istream& in) {
  constexpr std::streamoff kRecord = 22, kMaxComment = 65535;
  in.clear();
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < kRecord) return false;
  const std::streamoff start = std::max<std::streamoff>(0, size - kRecord - kMaxComment);
  std::string tail(static_cast<std::size_t>(size - start), '\0');
  in.seekg(start);
  in.read(&tail[0], static_cast<std::streamsize>(tail.size()));
  if (in.gcount() != static_cast<std::streamsize>(tail.size())) return false;
  for (std::size_t at = tail.size() - kRecord + 1; at-- > 0;) {
    if (tail.compare(at, 4, "PK\x05\x06", 4) == 0) {
      const std::size_t commentLength = static_cast<unsigned char>(tail[at + 20]) |
                                        static_cast<std::size_t>(static_cast<unsigned char>(tail[at + 21])) << 8;
      if (at + kRecord + commentLength == tail.size()) return true;
    }
  }
  return false;
}

// The archive's index, or nothing when in is no archive or was cut short.
std::unique_ptr<Poco::Zip::ZipArchive> openWhole(std::ifstream& in) {
  if (!hasEndRecord(in)) return nullptr;
  in.clear();
  in.seekg(0);
  std::unique_ptr<Poco::Zip::ZipArchive> archive;
  try {
    archive = std::make_unique<Poco::Zip::ZipArchive>(in);
  } catch (const Poco::Exception&) {
    return nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
  // An archive is a local header per entry followed by a central directory;
  // without the directory it was cut short (or is no archive at all).
  if (archive->fileInfoBegin() == archive->fileInfoEnd()) return nullptr;
  if (std::distance(archive->fileInfoBegin(), archive->fileInfoEnd()) !=
      std::distance(archive->headerBegin(), archive->headerEnd())) {
    return nullptr;  // the directory does not list every entry: cut short
  }
  return archive;
}

}  // namespace

ArchiveExtractor::Result ArchiveExtractor::extract(const fs::path& archivePath, const fs::path& destination) {
  Result result;
  std::ifstream in(::Selvane::PathFromUtf8(archivePath.string()), std::ios::binary);
  if (!in) return result;
  const std::unique_ptr<Poco::Zip::ZipArchive> archive = openWhole(in);
  if (!archive) return result;

  boost::system::error_code ec;
  fs::create_directories(::Selvane::SystemPath(destination), ec);
  if (!fs::is_directory(::Selvane::SystemPath(destination), ec)) return result;
  result.opened = true;

  // The central directory holds the sizes and CRC even for entries written
  // as a stream, whose local header leaves them zero.
  std::set<std::string> links;
  std::map<std::string, std::pair<std::uint64_t, std::uint32_t>> directory;
  for (auto it = archive->fileInfoBegin(); it != archive->fileInfoEnd(); ++it) {
    if (isSymbolicLink(it->second)) links.insert(it->first);
    directory[it->first] = {it->second.getUncompressedSize(), it->second.getCRC()};
  }

  std::vector<std::string> pieces;
  for (auto it = archive->headerBegin(); it != archive->headerEnd(); ++it) {
    const std::string& name = it->first;
    const Poco::Zip::ZipLocalFileHeader& header = it->second;
    if (links.count(name) != 0 || header.isEncrypted() || !relativePieces(name, pieces)) {
      ++result.skipped;
      continue;
    }
    fs::path target;
    if (header.isDirectory()) {
      if (!makeFolders(destination, pieces, pieces.size(), target)) ++result.skipped;
      continue;
    }
    if (!makeFolders(destination, pieces, pieces.size() - 1, target)) {
      ++result.skipped;
      continue;
    }
    target /= pieces.back();
    std::uint64_t size = header.getUncompressedSize();
    std::uint32_t crc = header.getCRC();
    const auto listed = directory.find(name);
    if (listed != directory.end()) {
      size = listed->second.first;
      crc = listed->second.second;
    }
    switch (writeEntry(in, header, size, crc, target)) {
      case EntryOutcome::Written:
        ++result.extracted;
        break;
      case EntryOutcome::Damaged:
        ++result.skipped;
        break;
      case EntryOutcome::NotWritable:
        ++result.unwritable;
        break;
    }
  }
  return result;
}

}  // namespace UpdateManager
}  // namespace Selvane
