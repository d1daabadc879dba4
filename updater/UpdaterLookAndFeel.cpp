// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdaterLookAndFeel.h"

#include <algorithm>
#include <cmath>

#include "UpdaterCloseButton.h"

namespace Selvane {
namespace Updater {

void UpdaterLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                              const juce::Colour& backgroundColour, bool highlighted, bool down) {
  juce::Colour colour = backgroundColour;
  if (highlighted || down) colour = colour.brighter(0.4f);

  const int width = button.getWidth() - 1;
  const int height = button.getHeight() - 1;
  if (width <= 0 || height <= 0) return;

  // A corner is square where the button joins a neighbour on either side.
  const bool left = button.isConnectedOnLeft();
  const bool right = button.isConnectedOnRight();
  const bool top = button.isConnectedOnTop();
  const bool bottom = button.isConnectedOnBottom();

  juce::Path shape;
  shape.addRoundedRectangle(0.5f, 0.5f, static_cast<float>(width), static_cast<float>(height), 4.0f, 4.0f,
                            !(left || top), !(right || top), !(left || bottom), !(right || bottom));
  g.setColour(colour);
  g.fillPath(shape);
}

void UpdaterLookAndFeel::drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                                         double progress, const juce::String& text) {
  g.fillAll(bar.findColour(juce::ProgressBar::backgroundColourId));

  const double fraction = std::max(0.0, std::min(progress, 1.0));
  const int filled = static_cast<int>(width * fraction);
  g.setColour(bar.findColour(juce::ProgressBar::foregroundColourId));
  g.fillRect(0, 0, filled, height);

  if (text.isEmpty()) return;

  const float fontHeight = juce::jlimit(0.1f, 10000.0f, static_cast<float>(height) * 0.45f);
  g.setFont(juce::Font(juce::Font::getDefaultSansSerifFontName(), fontHeight, juce::Font::bold));

  // The same text twice, each clipped to its half, so the percentage stays
  // readable where the bar's edge runs through it.
  {
    juce::Graphics::ScopedSaveState state(g);
    g.reduceClipRegion(0, 0, filled, height);
    g.setColour(juce::Colour(0xff000000));
    g.drawText(text, 0, 0, width, height, juce::Justification::centred, false);
  }
  {
    juce::Graphics::ScopedSaveState state(g);
    g.reduceClipRegion(filled, 0, static_cast<int>((1.0 - fraction) * width), height);
    g.setColour(juce::Colour(0xffffffff));
    g.drawText(text, 0, 0, width, height, juce::Justification::centred, false);
  }
}

void UpdaterLookAndFeel::drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int /*w*/, int h,
                                                    int /*titleSpaceX*/, int titleSpaceW, const juce::Image* icon,
                                                    bool /*drawTitleTextOnLeft*/) {
  const bool active = window.isActiveWindow();
  g.fillAll(window.getBackgroundColour().contrasting(active ? 0.05f : 0.02f));

  const float fontHeight = juce::jlimit(0.1f, 10000.0f, static_cast<float>(h) * 0.4f);
  const juce::Font font(juce::Font::getDefaultSansSerifFontName(), fontHeight, juce::Font::bold);
  g.setFont(font);
  int textW = static_cast<int>(std::ceil(font.getStringWidthFloat(window.getName())));

  if (icon != nullptr && icon->getHeight() > 0) {
    const int iconH = static_cast<int>(font.getHeight());
    const int iconW = icon->getWidth() * iconH / icon->getHeight() + 4;
    textW = std::min(textW + iconW, titleSpaceW);
    g.setOpacity(active ? 1.0f : 0.6f);
    g.drawImageWithin(*icon, 25, (h - iconH) / 2, iconW, iconH, juce::RectanglePlacement::centred, false);
    textW -= iconW;
  } else {
    textW = std::min(textW, titleSpaceW);
  }

  if (window.isColourSpecified(juce::DocumentWindow::textColourId) ||
      isColourSpecified(juce::DocumentWindow::textColourId)) {
    g.setColour(window.findColour(juce::DocumentWindow::textColourId));
  } else {
    g.setColour(window.getBackgroundColour().contrasting(active ? 0.7f : 0.4f));
  }

  // Centred over the whole window, not over the space the buttons leave.
  g.drawText(window.getName(), (window.getWidth() - textW) / 2, 0, textW, h, juce::Justification::centredLeft, true);
}

juce::Button* UpdaterLookAndFeel::createDocumentWindowButton(int buttonType) {
  if (buttonType == juce::DocumentWindow::closeButton) {
    return new UpdaterCloseButton("close", UpdaterCloseButton::crossShape());
  }
  return juce::LookAndFeel_V3::createDocumentWindowButton(buttonType);
}

}  // namespace Updater
}  // namespace Selvane
