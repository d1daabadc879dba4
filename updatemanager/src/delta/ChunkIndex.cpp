// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "delta/ChunkIndex.h"

#include <cstring>

namespace Selvane {
namespace UpdateManager {

namespace {

// Turns a chunk index into bytes and back. serialize() writes a fixed header and then one entry
// per chunk; parse() walks the same layout and checks each field before a later step relies on it:
// the chunk sizes before dividing by one, the count before reserving memory, each length before
// its digest is taken. Since it also refuses needlessly long lengths and leftover bytes, whatever
// it accepts is exactly what serialize() would write for the result.
constexpr char kMagic[8] = {'U', 'P', 'D', 'C', 'H', 'U', 'N', 'K'};
// Magic; version, digest size and two zero bytes; three chunk sizes; file size and chunk count: 40
// bytes, which is where the first entry starts.
constexpr std::size_t kHeaderSize = 8 + 4 + 12 + 16;
// The shortest a chunk's entry can be: one length byte and the digest.
constexpr std::size_t kSmallestEntry = 1 + ChunkIndex::kDigestSize;

void putLittle(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint64_t getLittle(const unsigned char* in, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

}  // namespace

// Takes the values as they are. That the lengths add up to fileSize is for the caller to ensure;
// parse() would refuse the serialized form otherwise.
ChunkIndex::ChunkIndex(const ChunkParameters& parameters, std::uint64_t fileSize, std::vector<Chunk> chunks)
    : parameters_(parameters), fileSize_(fileSize), chunks_(std::move(chunks)) {}

std::string ChunkIndex::serialize() const {
  std::string out;
  // Three length bytes reach up to 2097151, enough for the default sizes; longer chunks take a
  // fourth and the string may grow.
  out.reserve(kHeaderSize + chunks_.size() * (3 + kDigestSize));
  out.append(kMagic, sizeof kMagic);
  out.push_back(static_cast<char>(kVersion));
  out.push_back(static_cast<char>(kDigestSize));
  putLittle(out, 0, 2);
  putLittle(out, parameters_.minSize, 4);
  putLittle(out, parameters_.averageSize, 4);
  putLittle(out, parameters_.maxSize, 4);
  putLittle(out, fileSize_, 8);
  putLittle(out, chunks_.size(), 8);
  for (const Chunk& chunk : chunks_) {
    std::uint32_t length = chunk.length;
    // Seven bits per byte, lowest first, the top bit saying that more follow. 8192 gives 0x80 (low
    // bits 0, more to come) and then 0x40 (8192 >> 7 = 64).
    do {
      unsigned char byte = length & 0x7f;
      length >>= 7;
      if (length != 0) byte |= 0x80;
      out.push_back(static_cast<char>(byte));
    } while (length != 0);
    out.append(reinterpret_cast<const char*>(chunk.digest.data()), kDigestSize);
  }
  return out;
}

std::optional<ChunkIndex> ChunkIndex::parse(const std::string& bytes, std::string& error) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  if (size < kHeaderSize || std::memcmp(data, kMagic, sizeof kMagic) != 0) {
    error = "not a chunk index";
    return std::nullopt;
  }
  if (data[8] != kVersion || data[9] != kDigestSize || data[10] != 0 || data[11] != 0) {
    error = "chunk index of an unknown version " + std::to_string(data[8]);
    return std::nullopt;
  }
  ChunkParameters parameters;
  parameters.minSize = static_cast<std::uint32_t>(getLittle(data + 12, 4));
  parameters.averageSize = static_cast<std::uint32_t>(getLittle(data + 16, 4));
  parameters.maxSize = static_cast<std::uint32_t>(getLittle(data + 20, 4));
  // Has to come before the count check, which divides by minSize; valid() ensures that it is at
  // least 64.
  if (!parameters.valid()) {
    error = "chunk index with unusable chunk sizes " + std::to_string(parameters.minSize) + "/" +
            std::to_string(parameters.averageSize) + "/" + std::to_string(parameters.maxSize);
    return std::nullopt;
  }
  const std::uint64_t fileSize = getLittle(data + 24, 8);
  // Read from the bytes, so it may be any number. The check below divides the space instead of
  // multiplying the count, which could overflow: 1000 bytes leave 960 after the header, room for
  // at most 960 / 17 = 56 chunks.
  const std::uint64_t count = getLittle(data + 32, 8);
  // Checked before anything is allocated for the chunks.
  if (count > (size - kHeaderSize) / kSmallestEntry) {
    error = "chunk index claims " + std::to_string(count) + " chunks in " + std::to_string(size) + " bytes";
    return std::nullopt;
  }
  // An empty file has no chunks and any other has at least one. The + 1 is for a short last chunk:
  // 10000 bytes with a minimum of 2048 allow 4 + 1 = 5.
  if ((fileSize == 0) != (count == 0) || count > fileSize / parameters.minSize + 1) {
    error = "chunk index claims " + std::to_string(count) + " chunks for " + std::to_string(fileSize) + " bytes";
    return std::nullopt;
  }
  std::vector<Chunk> chunks;
  chunks.reserve(static_cast<std::size_t>(count));
  std::size_t at = kHeaderSize;
  std::uint64_t total = 0;
  for (std::uint64_t n = 0; n < count; ++n) {
    std::uint64_t length = 0;
    int shift = 0;
    while (true) {
      // Tested before each byte, also after a continue. Shifts 0 to 28 let five bytes in, which
      // fit easily in 64 bits; a fifth byte that adds anything makes the length at least 2^28,
      // beyond the largest maxSize of 2^24, and is refused below.
      if (at >= size || shift > 28) {
        error = "chunk index cut short or a chunk length too long at chunk " + std::to_string(n);
        return std::nullopt;
      }
      const unsigned char byte = data[at++];
      length |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      // Raised before the tests that follow, so shift > 7 there means that more than one byte was
      // read. A lone 0 byte passes that test and is caught as a length of 0.
      shift += 7;
      if ((byte & 0x80) != 0) continue;
      // A last byte of 0 after others adds nothing: the same length could
      // be written in fewer bytes, and one index would have two spellings.
      if (byte == 0 && shift > 7) {
        error = "chunk " + std::to_string(n) + " of the index has its length written in more bytes than it needs";
        return std::nullopt;
      }
      break;
    }
    // Only the last chunk may be shorter than minSize, because it ends where the file does.
    const bool last = n + 1 == count;
    if (length == 0 || length > parameters.maxSize || (!last && length < parameters.minSize)) {
      error = "chunk " + std::to_string(n) + " of the index is " + std::to_string(length) + " bytes long";
      return std::nullopt;
    }
    // at never passes size, so the subtraction cannot wrap, as at + kDigestSize might in
    // principle.
    if (size - at < kDigestSize) {
      error = "chunk index cut short at chunk " + std::to_string(n);
      return std::nullopt;
    }
    Chunk chunk;
    chunk.length = static_cast<std::uint32_t>(length);
    std::memcpy(chunk.digest.data(), data + at, kDigestSize);
    at += kDigestSize;
    total += length;
    // Stops at the first chunk too many; a total that falls short can be told only after the loop.
    if (total > fileSize) {
      error = "the chunks of the index go beyond the file's " + std::to_string(fileSize) + " bytes";
      return std::nullopt;
    }
    chunks.push_back(chunk);
  }
  if (total != fileSize) {
    error = "the chunks of the index cover " + std::to_string(total) + " of the file's " + std::to_string(fileSize) +
            " bytes";
    return std::nullopt;
  }
  if (at != size) {
    error = "chunk index has " + std::to_string(size - at) + " bytes after its last chunk";
    return std::nullopt;
  }
  return ChunkIndex(parameters, fileSize, std::move(chunks));
}

}  // namespace UpdateManager
}  // namespace Selvane
