// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Selvane {
namespace UpdateManager {

class BodySource;
class TransferWatch;

// Reads one HTTP response body from its session, undoing the framing: a
// fixed Content-Length, chunked transfer coding, or "until the connection
// closes".
//
// Why not the session's own response stream: POCO 1.11's body streams refill
// in 4096-byte pieces, so an 8192-byte chunk costs two receives and a copy.
// Here one receive takes up to 64 KiB (what the socket holds, never past the
// end of a body of known length) and the caller's small reads are served
// from it: a receive costs a system call whatever its size, and on a machine
// with two cores eight of them per 64 KiB cost more than the copy. The end
// of a body is told apart from a break: a connection that closes before
// Content-Length bytes (or inside a chunked body) is a failure, not a clean
// end, so the caller sees the interruption and can resume.
//
// Slow servers: with a TransferWatch, each receive waits at most the
// watch's slice (the session's receive timeout is set to it), and a wait
// that brought nothing is tried again only while the watch allows, so a
// stop or a trickle below the minimum rate is seen within one slice.
//
// Memory is fixed: the 64 KiB look-ahead buffer, which also holds chunk-size
// and trailer lines, whose lengths are bounded; a malformed chunked body is a failure.
// Used by one thread at a time; the source must outlive the reading.
class HttpBodyReader {
 public:
  enum class Framing {
    Empty,       // no body at all (1xx, 204, 304)
    Length,      // exactly `length` bytes
    Chunked,     // chunked transfer coding
    UntilClose,  // everything until the server closes the connection
  };

  // A reader with nothing to read (atEnd()).
  HttpBodyReader() = default;

  // Starts reading a new body from source. length is used with Framing::Length
  // only and must not be negative. watch, when given (it must outlive the
  // reading), is told of every receive; a receive that times out is tried
  // again as long as it says so, and the body breaks (failed()) once it says
  // otherwise. Without a watch a receive timeout breaks the body.
  void start(BodySource& source, Framing framing, std::int64_t length = 0, TransferWatch* watch = nullptr);

  // Fills buffer with up to size bytes, waiting for more data until size
  // bytes came, the body ended or it broke; returns the number of bytes
  // stored. Never throws: a socket error or timeout makes failed() true.
  std::size_t read(char* buffer, std::size_t size);

  // The body was read to its proper end.
  bool atEnd() const { return state_ == State::End; }
  // The body broke off (connection closed or failed early, malformed chunk
  // framing). Once set, stays set until the next start().
  bool failed() const { return state_ == State::Failed; }
  // More may come.
  bool good() const { return state_ == State::Good; }

  // After atEnd(): the connection is positioned at the next response, so it
  // may carry another request. False for a body read until the connection
  // closed, whenever the body did not end properly, and when bytes came
  // after its end (they are no reply of ours).
  bool connectionReusable() const {
    return state_ == State::End && framing_ != Framing::UntilClose && aheadBegin_ == aheadEnd_;
  }

 private:
  enum class State { Good, End, Failed };
  enum class ChunkPhase { Size, Data, DataEnd, Trailer };

  static constexpr std::size_t kMaxLineLength = 4096;
  static constexpr int kMaxTrailerLines = 64;

  // Raw bytes from the look-ahead buffer first, then from the source; when
  // the buffer is empty and the caller wants less than it holds, a receive
  // of up to aheadLimit bytes refills it first.
  std::size_t readRaw(char* buffer, std::size_t size, std::uint64_t aheadLimit = 0);
  // Replaces the emptied look-ahead buffer with one receive of up to size
  // bytes; returns how many came (0 at a close or a failure).
  std::size_t refillAhead(std::size_t size);
  // Reads one line (without CR LF) into line_; false at a break or a line
  // longer than kMaxLineLength.
  bool readLine();
  // Advances the chunked framing until chunk data is available, the body
  // ended, or it broke.
  void advanceChunked();
  void fail() { state_ = State::Failed; }

  // One receive from the source, waited for as the watch allows.
  std::size_t receive(char* buffer, std::size_t size);

  BodySource* source_ = nullptr;
  TransferWatch* watch_ = nullptr;
  Framing framing_ = Framing::Empty;
  State state_ = State::End;
  std::uint64_t remaining_ = 0;  // bytes of the body (Length) or of the chunk (Chunked)
  ChunkPhase phase_ = ChunkPhase::Size;
  int trailerLines_ = 0;
  std::array<char, 64 * 1024> ahead_{};
  std::size_t aheadBegin_ = 0;
  std::size_t aheadEnd_ = 0;
  std::array<char, kMaxLineLength> line_{};
  std::size_t lineLength_ = 0;
};

}  // namespace UpdateManager
}  // namespace Selvane
