// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "delta/CachedFileIndex.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "AtomicFile.h"
#include "CLog.h"
#include "PathUtils.h"
#include "delta/ChunkIndexBuilder.h"
#include "delta/ChunkIndexHead.h"

namespace Selvane {
namespace UpdateManager {

namespace fs = std::filesystem;

namespace {

// Keeps a file's chunk index on disk, tied to a stamp of the file's size and modification time, so
// that an unchanged file need not be chunked again. of() tries load() first and falls back to
// build() and write(); store() skips the lookup and builds anew. build() takes the stamp before it
// reads the file and compares it after, and write() puts that same stamp in front of the index,
// where load() later holds it against the file as it is then. No state is kept in memory between
// calls.
constexpr const char* kLogChannel = "download";
constexpr char kMagic[8] = {'U', 'P', 'D', 'C', 'S', 'T', 'M', 'P'};
// The 8 magic bytes, the size at offset 8 and the time at offset 16; the index itself starts at
// offset 24.
constexpr std::size_t kStampSize = 24;

struct Stamp {
  std::uint64_t size = 0;
  std::int64_t time = 0;
  bool operator==(const Stamp& other) const { return size == other.size && time == other.time; }
};

// The error_code overloads report a missing file as false instead of throwing. stamp may be half
// filled by then, so use it only after true.
bool stampOf(const std::string& file, Stamp& stamp) {
  std::error_code ec;
  const fs::path path = PathFromUtf8(file);
  stamp.size = fs::file_size(path, ec);
  if (ec) return false;
  const fs::file_time_type time = fs::last_write_time(path, ec);
  if (ec) return false;
  // The clock's tick differs between standard libraries, so the time is brought to nanoseconds
  // before it is stored. It can be negative, depending on the clock's epoch; the casts to unsigned
  // in write() and back in load() keep its value.
  stamp.time = static_cast<std::int64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count());
  return true;
}

void putLe(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Goes from the highest byte down. Without the cast to unsigned char, a byte such as 0x80 could be
// sign-extended and its one bits would overwrite the bytes already gathered above it.
std::uint64_t getLe(const char* in) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[i]);
  return value;
}

// The longest index a file of size bytes can have: every chunk but the last
// at least the smallest minimum, each at most 4 + digest bytes in its list
// and a group entry of its own, and the header. A stored file longer than
// that is not read.
std::uint64_t longestIndex(std::uint64_t size) {
  return ChunkIndexHead::kFixedSize + (size / ChunkParameters::kSmallestMin + 1) *
                                          (4 + ChunkIndex::kDigestSize + ChunkIndexHead::kGroupEntrySize);
}

}  // namespace

std::string CachedFileIndex::pathFor(const std::string& file) { return file + ".chunks"; }

std::optional<ChunkIndex> CachedFileIndex::load(const std::string& file, const ChunkParameters& parameters,
                                                std::string& why) {
  Stamp stamp;
  if (!stampOf(file, stamp)) {
    why = "the cached file is gone";
    return std::nullopt;
  }
  const std::string stored = pathFor(file);
  std::error_code ec;
  const std::uint64_t storedSize = fs::file_size(PathFromUtf8(stored), ec);
  if (ec) {
    why = "missing";
    return std::nullopt;
  }
  if (storedSize < kStampSize || storedSize > kStampSize + longestIndex(stamp.size)) {
    why = "stale: " + std::to_string(storedSize) + " bytes cannot be the index of the file";
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(storedSize), '\0');
  std::ifstream in(PathFromUtf8(stored), std::ios::binary);
  in.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
  if (in.gcount() != static_cast<std::streamsize>(bytes.size())) {
    why = "stale: it cannot be read whole";
    return std::nullopt;
  }
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    why = "stale: it is not a stored index";
    return std::nullopt;
  }
  const Stamp was{getLe(bytes.data() + 8), static_cast<std::int64_t>(getLe(bytes.data() + 16))};
  if (!(was == stamp)) {
    why = "stale: the file changed since it was indexed";
    return std::nullopt;
  }
  std::string error;
  std::optional<ChunkIndex> index = ChunkIndex::parse(bytes.data() + kStampSize, bytes.size() - kStampSize, error);
  if (!index) {
    why = "stale: " + error;
    return std::nullopt;
  }
  if (index->fileSize() != stamp.size) {
    why = "stale: it describes " + std::to_string(index->fileSize()) + " bytes";
    return std::nullopt;
  }
  if (index->parameters() != parameters) {
    why = "stale: made with other chunk sizes";
    return std::nullopt;
  }
  return index;
}

namespace {

// Takes the stamp from build() rather than a fresh one: a change made after indexing then shows up
// as a mismatch in the next load().
bool write(const std::string& file, const ChunkIndex& index, const Stamp& stamp, std::string& error) {
  std::string bytes(kMagic, sizeof kMagic);
  putLe(bytes, stamp.size);
  putLe(bytes, static_cast<std::uint64_t>(stamp.time));
  bytes += index.serialize();
  return AtomicFile::write(CachedFileIndex::pathFor(file), bytes, error);
}

// The index of file and the stamp it was taken under; nullopt with error
// when the file cannot be read or changed while it was read.
std::optional<ChunkIndex> build(const std::string& file, const ChunkParameters& parameters, Stamp& stamp,
                                std::string& error) {
  if (!stampOf(file, stamp)) {
    error = "cannot open " + file;
    return std::nullopt;
  }
  std::optional<ChunkIndex> index = ChunkIndexBuilder::ofFile(file, parameters, error);
  if (!index) return std::nullopt;
  Stamp after;
  // A file being written during the read could yield chunks of two states. The size of what was
  // read is compared too, as the read may have ended early or late between two equal stamps.
  if (!stampOf(file, after) || !(after == stamp) || index->fileSize() != stamp.size) {
    error = file + " changed while it was indexed";
    return std::nullopt;
  }
  return index;
}

}  // namespace

bool CachedFileIndex::store(const std::string& file, const ChunkParameters& parameters, std::string& error) {
  Stamp stamp;
  const std::optional<ChunkIndex> index = build(file, parameters, stamp, error);
  if (!index) {
    // An index left from an earlier call must not outlive a failed rebuild.
    discard(file);
    return false;
  }
  return write(file, *index, stamp, error);
}

std::optional<ChunkIndex> CachedFileIndex::of(const std::string& file, const ChunkParameters& parameters,
                                              std::string& error, bool& fromStore) {
  std::string why;
  std::optional<ChunkIndex> index = load(file, parameters, why);
  // Set before the fallback, so it is false both for a new index and when nothing is returned.
  fromStore = index.has_value();
  if (index) return index;
  CLOG(CLog::Info, kLogChannel, "The stored index of " << file << " is " << why << "; indexing the file");
  Stamp stamp;
  index = build(file, parameters, stamp, error);
  if (!index) return std::nullopt;
  // Kept apart from error, because the caller still gets a usable index and the next call merely
  // has to build it again.
  std::string writeError;
  if (!write(file, *index, stamp, writeError)) {
    CLOG(CLog::Warning, kLogChannel, "The index of " << file << " could not be stored: " << writeError);
  }
  return index;
}

void CachedFileIndex::discard(const std::string& file) {
  std::error_code ec;
  // With ec given, remove does not throw, and its outcome is dropped: a missing index is the
  // wanted state already.
  fs::remove(PathFromUtf8(pathFor(file)), ec);
}

}  // namespace UpdateManager
}  // namespace Selvane
