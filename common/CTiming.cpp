// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "CTiming.h"

#include <chrono>
#include <utility>

#include "CLog.h"

namespace Selvane {

std::int64_t CTiming::nowTicks() {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
  return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

CTiming::CTiming(std::string name, int level, bool inMilliseconds)
    : m_name(std::move(name)), m_level(level), m_inMilliseconds(inMilliseconds), m_start(nowTicks()) {}

CTiming::~CTiming() {
  const std::int64_t value = elapsed();
  if (m_level >= CLog::Info && m_level <= CLog::Warning) {
    // A destructor must not throw, and a lost timing line is no reason to end
    // the program.
    try {
      CLOG(m_level, "timing", m_name << " : " << value << " " << unitName());
    } catch (...) {
    }
  }
}

std::int64_t CTiming::elapsed() {
  m_last = nowTicks();
  return (m_last - m_start) / (m_inMilliseconds ? 10000 : 10);
}

const char* CTiming::unitName() const { return m_inMilliseconds ? "ms" : "micros"; }

}  // namespace Selvane
