// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Selvane {
namespace Updater {

// The title bar's close button: a black X that turns grey under the mouse
// and shrinks a little while pressed. Created by UpdaterLookAndFeel and
// owned by the window's title bar. GUI thread only.
class UpdaterCloseButton : public juce::Button {
 public:
  UpdaterCloseButton(const juce::String& name, const juce::Path& shape);

  // Two strokes, (0,0)-(1,1) and (1,0)-(0,1), 0.168 units thick.
  static juce::Path crossShape();

  // The square the shape is fitted into, for a button of this size.
  static juce::Rectangle<float> shapeArea(float width, float height, bool down);
  // The fill colour: black, or black brightened by 0.6 under the mouse.
  static juce::Colour shapeColour(bool highlighted);

  void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

 private:
  juce::Path m_shape;
};

}  // namespace Updater
}  // namespace Selvane
