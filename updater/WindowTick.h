// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

#include <juce_events/juce_events.h>

namespace Selvane {
namespace Updater {

// Calls a function on the GUI thread every period, while started.
//
// A juce::Timer wakes JUCE's timer thread twice per tick besides the GUI
// thread: once to post the tick, once to learn that it ran. For a window
// that waits on a slow download that is most of what it costs. On Linux
// the period comes instead from a timer file that JUCE's message loop polls
// beside the display's connection, so a tick wakes the GUI thread alone;
// elsewhere, or where that file cannot be made, it is a juce::Timer.
// Start, stop and destroy on the GUI thread.
class WindowTick : private juce::Timer {
 public:
  explicit WindowTick(std::function<void()> onTick);
  ~WindowTick() override;

  // Starts again with this period (milliseconds, > 0) when already running.
  void start(int periodMs);
  void stop();

 private:
  void timerCallback() override;

  std::function<void()> m_onTick;
  int m_timerFile = -1;
};

}  // namespace Updater
}  // namespace Selvane
