// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowTick.h"

#include <cstdint>

#if JUCE_LINUX
#include <sys/timerfd.h>
#include <unistd.h>
#endif

namespace Selvane {
namespace Updater {

WindowTick::WindowTick(std::function<void()> onTick) : m_onTick(std::move(onTick)) {}

WindowTick::~WindowTick() { stop(); }

void WindowTick::start(int periodMs) {
  stop();
#if JUCE_LINUX
  m_timerFile = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (m_timerFile >= 0) {
    itimerspec period{};
    period.it_interval.tv_sec = periodMs / 1000;
    period.it_interval.tv_nsec = static_cast<long>(periodMs % 1000) * 1000000L;
    period.it_value = period.it_interval;
    if (timerfd_settime(m_timerFile, 0, &period, nullptr) == 0) {
      juce::LinuxEventLoop::registerFdCallback(m_timerFile, [this](int file) {
        // Ticks missed while the thread was busy are one tick, as with a
        // juce::Timer.
        std::uint64_t expirations = 0;
        if (read(file, &expirations, sizeof expirations) == static_cast<ssize_t>(sizeof expirations)) m_onTick();
      });
      return;
    }
    close(m_timerFile);
    m_timerFile = -1;
  }
#endif
  startTimer(periodMs);
}

void WindowTick::stop() {
#if JUCE_LINUX
  if (m_timerFile >= 0) {
    juce::LinuxEventLoop::unregisterFdCallback(m_timerFile);
    close(m_timerFile);
    m_timerFile = -1;
  }
#endif
  stopTimer();
}

void WindowTick::timerCallback() { m_onTick(); }

}  // namespace Updater
}  // namespace Selvane
