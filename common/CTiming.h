// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace Selvane {

// Times a scope and reports it on the "timing" channel when destroyed:
// "<name> : <elapsed> ms" (or "micros").
//
// The report goes through the logger's filter like every other message, so
// with the outputs off a timer costs two clock reads. One object belongs to
// one thread.
class CTiming {
 public:
  // level: 1 (info), 2 (notice) or 3 (warning); any other level reports
  // nothing. inMilliseconds chooses the unit of elapsed() and of the report.
  CTiming(std::string name, int level, bool inMilliseconds);
  virtual ~CTiming();

  CTiming(const CTiming&) = delete;
  CTiming& operator=(const CTiming&) = delete;

  // Time since construction in the chosen unit (truncated).
  virtual std::int64_t elapsed();
  // "ms" or "micros".
  virtual const char* unitName() const;

  // 100-nanosecond ticks of a clock that never jumps: time stamps here are
  // differences, and a wall-clock change must not make them negative.
  static std::int64_t nowTicks();

 private:
  std::string m_name;
  int m_level;
  bool m_inMilliseconds;
  std::int64_t m_start;     // 100-nanosecond ticks
  std::int64_t m_last = 0;  // 100-nanosecond ticks of the latest elapsed()
};

}  // namespace Selvane
