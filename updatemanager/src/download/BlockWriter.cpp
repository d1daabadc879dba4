// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/BlockWriter.h"

namespace Selvane {
namespace UpdateManager {

BlockWriter::BlockWriter(std::streambuf& file, std::int64_t start, std::size_t blockSize)
    : m_file(file), m_block(blockSize), m_start(start) {
  setp(m_block.data(), m_block.data() + m_block.size());
}

BlockWriter::~BlockWriter() { writeBlock(); }

BlockWriter::int_type BlockWriter::overflow(int_type c) {
  if (!writeBlock()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int BlockWriter::sync() {
  if (!writeBlock()) return -1;
  return m_file.pubsync() == 0 ? 0 : -1;
}

BlockWriter::pos_type BlockWriter::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) {
  if (off != 0 || dir != std::ios_base::cur || !(which & std::ios_base::out)) return pos_type(off_type(-1));
  return pos_type(off_type(m_start + m_written + (pptr() - pbase())));
}

bool BlockWriter::writeBlock() {
  const std::streamsize pending = pptr() - pbase();
  if (pending == 0) return true;
  const std::streamsize n = m_file.sputn(pbase(), pending);
  if (n > 0) m_written += n;
  // What the file did not take is dropped: the stream is failed from here
  // on, and the file's size says how far it got.
  setp(m_block.data(), m_block.data() + m_block.size());
  return n == pending;
}

}  // namespace UpdateManager
}  // namespace Selvane
