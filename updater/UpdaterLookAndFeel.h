// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Selvane {
namespace Updater {

// The updater's look: flat buttons, a progress bar whose percentage is black
// over the filled part and white over the rest, a light title bar with the
// title centred over the whole window, and a plain X as close button.
// Everything else is LookAndFeel_V3's.
//
// The application creates one, sets ProgressBar::foregroundColourId on it and
// makes it the default; it must outlive every component that uses it (the
// application resets the default before deleting it). GUI thread only.
class UpdaterLookAndFeel : public juce::LookAndFeel_V3 {
 public:
  UpdaterLookAndFeel() = default;

  void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                            bool highlighted, bool down) override;

  void drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width, int height, double progress,
                       const juce::String& text) override;

  void drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int w, int h, int titleSpaceX,
                                  int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft) override;

  // The close button is an UpdaterCloseButton named "close" (owned by the
  // caller); minimise and maximise are LookAndFeel_V3's.
  juce::Button* createDocumentWindowButton(int buttonType) override;
};

}  // namespace Updater
}  // namespace Selvane
