// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Selvane {
namespace Updater {

// A progress bar that repaints when it is told its value changed, instead of
// looking at the value on a 30 ms timer of its own as juce::ProgressBar
// does. The update window already looks at the download on its 50 ms
// timer; a second timer would wake the process 33 times a second for
// nothing while a slow download trickles in, and forever while the value
// is -1.
//
// Drawn by the look-and-feel's drawProgressBar like any progress bar: the
// value as a whole percentage for 0 to 1, no text outside that range.
// GUI thread only.
class UpdaterProgressBar : public juce::ProgressBar {
 public:
  // storage holds the value and must outlive the bar; setValue is the way
  // to change it.
  explicit UpdaterProgressBar(double& storage);

  // Stores the value and repaints when it differs from the shown one.
  void setValue(double value);
  double value() const { return m_progress; }

 protected:
  void paint(juce::Graphics& g) override;
  // Keeps the base class's timer from ever starting.
  void visibilityChanged() override {}

 private:
  double& m_progress;
};

}  // namespace Updater
}  // namespace Selvane
