// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace Selvane {
namespace UpdateManager {

// Decides, while a response body arrives, whether waiting for it is still
// worth it: the owner has asked the transfer to stop, nothing came for the
// stall time, or the body came slower than a minimum rate over a whole
// window (as curl's --speed-limit/--speed-time). The receive waits are cut
// into short slices so that each of these is noticed within one slice,
// however slowly a server trickles.
//
// Threads: requestStop(), clearStop() and stopRequested() may be called from
// any thread; everything else runs on the transferring thread.
class TransferWatch {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    // No byte for this long breaks the body.
    std::chrono::milliseconds stall{std::chrono::seconds(10)};
    // Fewer than minBytesPerSecond x window bytes over one window breaks it;
    // 0 turns the rate check off.
    std::int64_t minBytesPerSecond = 1024;
    std::chrono::milliseconds window{std::chrono::seconds(60)};
    // The longest single receive wait; a stop is seen within one slice.
    std::chrono::milliseconds slice{std::chrono::seconds(1)};
  };

  enum class Verdict { Go, Stopped, Stalled, TooSlow };

  void setLimits(const Limits& limits) { limits_ = limits; }
  const Limits& limits() const { return limits_; }
  // The receive wait to use: the slice, never longer than the stall time.
  std::chrono::milliseconds slice() const;

  void requestStop() { stop_.store(true); }
  void clearStop() { stop_.store(false); }
  bool stopRequested() const { return stop_.load(); }

  // A body starts arriving now.
  void begin();
  // After a receive that brought n bytes (n > 0), or after one that waited
  // a whole slice for nothing (n == 0): whether to go on. A verdict other
  // than Go is logged once and kept until the next begin().
  Verdict received(std::size_t n);
  Verdict verdict() const { return verdict_; }

 private:
  Verdict judge(Clock::time_point now);

  Limits limits_;
  std::atomic<bool> stop_{false};
  Verdict verdict_ = Verdict::Go;
  Clock::time_point lastBytes_{};
  Clock::time_point windowStart_{};
  std::int64_t windowBytes_ = 0;
};

}  // namespace UpdateManager
}  // namespace Selvane
