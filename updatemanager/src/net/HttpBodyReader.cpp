// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/HttpBodyReader.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include <Poco/Exception.h>

#include "HexText.h"
#include "net/BodySource.h"
#include "net/TransferWatch.h"

namespace Selvane {
namespace UpdateManager {

void HttpBodyReader::start(BodySource& source, Framing framing, std::int64_t length, TransferWatch* watch) {
  source_ = &source;
  watch_ = watch;
  if (watch_ != nullptr) watch_->begin();
  framing_ = framing;
  phase_ = ChunkPhase::Size;
  trailerLines_ = 0;
  aheadBegin_ = aheadEnd_ = 0;
  lineLength_ = 0;
  remaining_ = 0;
  state_ = State::Good;
  switch (framing) {
    case Framing::Empty:
      state_ = State::End;
      break;
    case Framing::Length:
      if (length < 0) {
        fail();
      } else {
        remaining_ = static_cast<std::uint64_t>(length);
        if (remaining_ == 0) state_ = State::End;
      }
      break;
    case Framing::Chunked:
    case Framing::UntilClose:
      break;
  }
}

std::size_t HttpBodyReader::readRaw(char* buffer, std::size_t size, std::uint64_t aheadLimit) {
  if (size == 0) return 0;
  if (aheadBegin_ == aheadEnd_ && size < ahead_.size() && aheadLimit > size) {
    refillAhead(static_cast<std::size_t>(std::min<std::uint64_t>(ahead_.size(), aheadLimit)));
  }
  if (aheadBegin_ < aheadEnd_) {
    const std::size_t n = std::min(size, aheadEnd_ - aheadBegin_);
    std::memcpy(buffer, ahead_.data() + aheadBegin_, n);
    aheadBegin_ += n;
    return n;
  }
  return receive(buffer, size);
}

std::size_t HttpBodyReader::receive(char* buffer, std::size_t size) {
  // A socket error, a timeout or the watch's verdict is a broken body; the
  // caller learns it from failed(), never from an exception.
  using Verdict = TransferWatch::Verdict;
  if (state_ == State::Failed) return 0;
  for (;;) {
    if (watch_ != nullptr && watch_->verdict() != Verdict::Go) break;
    try {
      const int n = source_->readBody(buffer, size);
      if (n <= 0) return 0;
      // The bytes that came are the caller's; a verdict other than Go ends
      // the body at the next receive.
      if (watch_ != nullptr) watch_->received(static_cast<std::size_t>(n));
      return static_cast<std::size_t>(n);
    } catch (const Poco::TimeoutException&) {
      if (watch_ == nullptr || watch_->received(0) != Verdict::Go) break;
    } catch (const std::exception&) {
      break;
    }
  }
  fail();
  return 0;
}

std::size_t HttpBodyReader::refillAhead(std::size_t size) {
  // Emptied first: readRaw would otherwise serve the old bytes to itself.
  aheadBegin_ = aheadEnd_ = 0;
  aheadEnd_ = readRaw(ahead_.data(), size);
  return aheadEnd_;
}

bool HttpBodyReader::readLine() {
  lineLength_ = 0;
  for (;;) {
    if (aheadBegin_ == aheadEnd_ && refillAhead(ahead_.size()) == 0) {
      return false;  // closed or failed inside the framing
    }
    const char c = ahead_[aheadBegin_++];
    if (c == '\n') {
      if (lineLength_ > 0 && line_[lineLength_ - 1] == '\r') --lineLength_;
      return true;
    }
    if (lineLength_ == line_.size()) return false;
    line_[lineLength_++] = c;
  }
}

void HttpBodyReader::advanceChunked() {
  while (state_ == State::Good && !(phase_ == ChunkPhase::Data && remaining_ > 0)) {
    switch (phase_) {
      case ChunkPhase::Data:  // chunk fully read
        phase_ = ChunkPhase::DataEnd;
        break;
      case ChunkPhase::DataEnd:
        if (!readLine()) {
          fail();
          return;
        }
        if (lineLength_ != 0) {
          fail();
          return;
        }
        phase_ = ChunkPhase::Size;
        break;
      case ChunkPhase::Size: {
        if (!readLine()) {
          fail();
          return;
        }
        std::size_t i = 0;
        while (i < lineLength_ && (line_[i] == ' ' || line_[i] == '\t')) ++i;
        std::uint64_t size = 0;
        std::size_t digits = 0;
        for (; i < lineLength_; ++i, ++digits) {
          const int d = HexText::digitValue(line_[i]);
          if (d < 0) break;
          // 15 hex digits are far beyond any real chunk and cannot overflow.
          if (digits == 15) {
            fail();
            return;
          }
          size = size * 16 + static_cast<std::uint64_t>(d);
        }
        while (i < lineLength_ && (line_[i] == ' ' || line_[i] == '\t')) ++i;
        if (digits == 0 || (i < lineLength_ && line_[i] != ';')) {
          fail();
          return;
        }
        if (size == 0) {
          phase_ = ChunkPhase::Trailer;
        } else {
          remaining_ = size;
          phase_ = ChunkPhase::Data;
        }
        break;
      }
      case ChunkPhase::Trailer:
        if (!readLine()) {
          fail();
          return;
        }
        if (++trailerLines_ > kMaxTrailerLines) {
          fail();
          return;
        }
        if (lineLength_ == 0) state_ = State::End;
        break;
    }
  }
}

std::size_t HttpBodyReader::read(char* buffer, std::size_t size) {
  std::size_t total = 0;
  while (total < size && state_ == State::Good) {
    std::size_t want = size - total;
    switch (framing_) {
      case Framing::Empty:
        state_ = State::End;
        continue;
      case Framing::Chunked:
        advanceChunked();
        if (state_ != State::Good) continue;
        [[fallthrough]];
      case Framing::Length:
        if (remaining_ < want) want = static_cast<std::size_t>(remaining_);
        break;
      case Framing::UntilClose:
        break;
    }
    // Reading ahead never takes bytes past the end of a body of known
    // length: they would belong to the next reply on the connection.
    const std::uint64_t aheadLimit = framing_ == Framing::Length ? remaining_ : ahead_.size();
    const std::size_t n = readRaw(buffer + total, want, aheadLimit);
    if (n == 0) {
      if (state_ == State::Good) {
        // The peer closed the connection: the proper end only when the body
        // has no length of its own.
        state_ = framing_ == Framing::UntilClose ? State::End : State::Failed;
      }
      break;
    }
    total += n;
    if (framing_ == Framing::Length || framing_ == Framing::Chunked) {
      remaining_ -= n;
      if (framing_ == Framing::Length && remaining_ == 0) state_ = State::End;
    }
  }
  // Find out whether a chunked body has ended right after its last data, so
  // that the end is seen without another call that returns nothing.
  if (framing_ == Framing::Chunked && state_ == State::Good && remaining_ == 0 && total > 0 &&
      aheadBegin_ < aheadEnd_) {
    advanceChunked();
  }
  return total;
}

}  // namespace UpdateManager
}  // namespace Selvane
