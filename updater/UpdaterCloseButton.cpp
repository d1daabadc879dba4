// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdaterCloseButton.h"

#include <algorithm>

namespace Selvane {
namespace Updater {

// Draws a title-bar button by filling a stored path, fitted to the button's current size at each
// paint. The outline comes from the constructor; crossShape builds the X that serves as one, while
// shapeArea and shapeColour supply the geometry and colour to paintButton.
UpdaterCloseButton::UpdaterCloseButton(const juce::String& name, const juce::Path& shape)
    : juce::Button(name), m_shape(shape) {}

juce::Path UpdaterCloseButton::crossShape() {
  juce::Path shape;
  shape.addLineSegment({0.0f, 0.0f, 1.0f, 1.0f}, 0.168f);
  shape.addLineSegment({1.0f, 0.0f, 0.0f, 1.0f}, 0.168f);
  return shape;
}

juce::Rectangle<float> UpdaterCloseButton::shapeArea(float width, float height, bool down) {
  // The shorter dimension sets the size, and offset is half of side, which keeps the square
  // centred. At 40 by 30, r is 15: the square is 10.725 wide, or 9.9 while pressed.
  const float r = std::min(width * 0.5f, height * 0.5f);
  const float side = down ? 0.66f : 0.715f;
  const float offset = down ? 0.33f : 0.3575f;
  return {width * 0.5f - r * offset, height * 0.5f - r * offset, r * side, r * side};
}

juce::Colour UpdaterCloseButton::shapeColour(bool highlighted) {
  const juce::Colour black(0xff000000);
  return highlighted ? black.brighter(0.6f) : black;
}

void UpdaterCloseButton::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  const juce::Rectangle<float> area =
      shapeArea(static_cast<float>(getWidth()), static_cast<float>(getHeight()), down);
  g.setColour(shapeColour(highlighted));
  g.fillPath(m_shape, m_shape.getTransformToScaleToFit(area, true, juce::Justification::centred));
}

}  // namespace Updater
}  // namespace Selvane
