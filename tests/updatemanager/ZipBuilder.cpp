// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ZipBuilder.h"

#include <zlib.h>

namespace Selvane::Test {

namespace {

void le16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}

void le32(std::string& out, std::uint32_t v) {
  le16(out, v & 0xffff);
  le16(out, v >> 16);
}

constexpr std::uint32_t kDosDate = (0u << 9) | (1u << 5) | 1u;  // 1980-01-01

}  // namespace

ZipBuilder& ZipBuilder::add(Entry entry) {
  entries_.push_back(std::move(entry));
  return *this;
}

ZipBuilder& ZipBuilder::file(const std::string& name, const std::string& data) {
  return add(Entry{name, data});
}

std::string ZipBuilder::bytes() const {
  std::string out, directory;
  for (const Entry& e : entries_) {
    std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    if (e.wrongCrc) crc ^= 0x5a5a5a5au;
    const auto size = static_cast<std::uint32_t>(e.data.size());
    const auto offset = static_cast<std::uint32_t>(out.size());

    le32(out, 0x04034b50);
    le16(out, 20);  // version needed
    le16(out, 0);   // flags
    le16(out, 0);   // stored
    le16(out, 0);   // time
    le16(out, kDosDate);
    le32(out, crc);
    le32(out, size);
    le32(out, size);
    le16(out, static_cast<std::uint32_t>(e.name.size()));
    le16(out, 0);
    out += e.name;
    out += e.data;

    le32(directory, 0x02014b50);
    le16(directory, (3u << 8) | 20u);  // made by: Unix
    le16(directory, 20);
    le16(directory, 0);
    le16(directory, 0);
    le16(directory, 0);
    le16(directory, kDosDate);
    le32(directory, crc);
    le32(directory, size);
    le32(directory, size);
    le16(directory, static_cast<std::uint32_t>(e.name.size()));
    le16(directory, 0);  // extra
    le16(directory, 0);  // comment
    le16(directory, 0);  // disk
    le16(directory, 0);  // internal attributes
    le32(directory, e.unixMode << 16);
    le32(directory, offset);
    directory += e.name;
  }
  const auto directoryOffset = static_cast<std::uint32_t>(out.size());
  out += directory;
  le32(out, 0x06054b50);
  le16(out, 0);
  le16(out, 0);
  le16(out, static_cast<std::uint32_t>(entries_.size()));
  le16(out, static_cast<std::uint32_t>(entries_.size()));
  le32(out, static_cast<std::uint32_t>(directory.size()));
  le32(out, directoryOffset);
  le16(out, 0);
  return out;
}

}  // namespace Selvane::Test
