// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/TransferWatch.h"

#include <algorithm>

#include "CLog.h"

namespace Selvane {
namespace UpdateManager {

namespace {
// Judges a body's progress by the time since its last byte and the bytes counted since the current
// window opened. begin() resets both; received() updates them after a receive and lets judge()
// decide. begin() leaves the stop flag alone, so a stop requested earlier ends the body at the
// first received().
constexpr const char* kChannel = "web";
}

std::chrono::milliseconds TransferWatch::slice() const {
  // A slice of 1 s with a stall of 300 ms gives 300 ms; zero or less becomes 1 ms.
  return std::max(std::chrono::milliseconds(1), std::min(limits_.slice, limits_.stall));
}

void TransferWatch::begin() {
  verdict_ = Verdict::Go;
  lastBytes_ = windowStart_ = Clock::now();
  windowBytes_ = 0;
}

TransferWatch::Verdict TransferWatch::received(std::size_t n) {
  if (verdict_ != Verdict::Go) return verdict_;
  const Clock::time_point now = Clock::now();
  if (n > 0) {
    lastBytes_ = now;
    windowBytes_ += static_cast<std::int64_t>(n);
  }
  verdict_ = judge(now);
  return verdict_;
}

TransferWatch::Verdict TransferWatch::judge(Clock::time_point now) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  if (stop_.load()) return Verdict::Stopped;
  if (now - lastBytes_ >= limits_.stall) {
    CLOG(CLog::Error, kChannel,
         "No data received for " << duration_cast<milliseconds>(now - lastBytes_).count() << " ms; the transfer breaks off");
    return Verdict::Stalled;
  }
  if (limits_.minBytesPerSecond <= 0 || limits_.window.count() <= 0 || now - windowStart_ < limits_.window) {
    return Verdict::Go;
  }
  // The time really elapsed counts, not the nominal window: at 1024 bytes per second, a check
  // after 60500 ms needs 61952 bytes.
  const std::int64_t elapsedMs = duration_cast<milliseconds>(now - windowStart_).count();
  // Bytes a transfer at the minimum rate would have brought in this window.
  const std::int64_t needed = limits_.minBytesPerSecond * elapsedMs / 1000;
  if (windowBytes_ < needed) {
    CLOG(CLog::Error, kChannel,
         "The transfer is too slow: " << windowBytes_ << " bytes in " << elapsedMs << " ms, under the "
                                      << limits_.minBytesPerSecond << " bytes per second it needs; it breaks off");
    return Verdict::TooSlow;
  }
  // Windows follow one another without overlap, so a fast one earns no credit for the next.
  windowStart_ = now;
  windowBytes_ = 0;
  return Verdict::Go;
}

}  // namespace UpdateManager
}  // namespace Selvane
