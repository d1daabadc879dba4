// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <vector>

namespace Selvane {
namespace UpdateManager {

// Gathers the transfer's small pieces into large blocks before they reach
// the file. A write costs a system call whatever its size, and on a machine
// with two cores 128 writes of 8 KiB per MiB cost about as much CPU as the
// SHA-256 of a signed release; one write per block leaves that time to the
// hashing.
//
// Standard library file buffers do not help here: libstdc++ hands any write
// of 1 KiB or more straight to the file.
//
// Bytes are in the file only after a block fills or sync() runs: written()
// tells how many. The owner syncs before it closes the file (the destructor
// tries too, for the paths that leave by an exception).
class BlockWriter : public std::streambuf {
 public:
  // start: where in the file the first byte goes (the file is positioned
  // there); tellp() on a stream over this answers from it.
  BlockWriter(std::streambuf& file, std::int64_t start, std::size_t blockSize);
  ~BlockWriter() override;

  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // Where the bytes handed on to the file so far end (all of them once
  // synced).
  std::int64_t inFile() const { return m_start + m_written; }

 protected:
  int_type overflow(int_type c) override;
  int sync() override;
  // Only the current position is known: the stream writes front to back.
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;

 private:
  // Writes the gathered bytes; false when the file took fewer.
  bool writeBlock();

  std::streambuf& m_file;
  std::vector<char> m_block;
  const std::int64_t m_start;
  std::int64_t m_written = 0;
};

}  // namespace UpdateManager
}  // namespace Selvane
