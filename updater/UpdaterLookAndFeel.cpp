// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdaterLookAndFeel.h"

#include <algorithm>
#include <cmath>

#include "ScriptTypeface.h"
#include "Translations.h"
#include "UpdaterCloseButton.h"

namespace Selvane {
namespace Updater {

namespace {
// Draws the updater's labels, buttons, progress bar and title bar, and picks typefaces that cover
// the current language. useTypefacesForCurrentLanguage gathers the translated texts and hands a
// regular and a bold face to setTypefaces; getTypefaceForFont later answers JUCE from that pair.
// Before drawing, label and button text passes through fittingFont, which tries layouts with
// laidOutWhole and lowers the font height until the text fits. That trial is valid for the real
// drawing because both use the same area, line count and squeeze, so these must be changed
// together.
juce::String visibleCharacters(const juce::String& text) {
  juce::String out;
  for (auto t = text.getCharPointer(); !t.isEmpty();) {
    const juce::juce_wchar c = t.getAndAdvance();
    if (!juce::CharacterFunctions::isWhitespace(c)) out += juce::String::charToString(c);
  }
  return out;
}

// The division rounds down: an area 50 high holds two lines of a font 20 high. An area lower than
// one line still counts as one, so a layout is never asked for zero lines.
int linesFor(const juce::Font& font, juce::Rectangle<int> area) {
  return std::max(1, static_cast<int>(static_cast<float>(area.getHeight()) / font.getHeight()));
}

// Whether the text's layout holds every one of its characters (JUCE cuts a
// text that does not fit and ends it with an ellipsis) within `bounds`.
bool laidOutWhole(const juce::String& text, const juce::Font& font, juce::Rectangle<int> area, int lines,
                  juce::Rectangle<int> bounds) {
  juce::GlyphArrangement glyphs;
  // The default squeeze (0.7) as drawFittedText applies it: English keeps
  // the look it always had.
  glyphs.addFittedText(font, text, static_cast<float>(area.getX()), static_cast<float>(area.getY()),
                       static_cast<float>(area.getWidth()), static_cast<float>(area.getHeight()),
                       juce::Justification::centred, lines, 0.0f);
  juce::String drawn;
  for (int i = 0; i < glyphs.getNumGlyphs(); ++i) {
    const juce::juce_wchar c = glyphs.getGlyph(i).getCharacter();
    if (!juce::CharacterFunctions::isWhitespace(c)) drawn += juce::String::charToString(c);
  }
  // White space is left out on both sides because wrapping may drop the space at a line break. A
  // cut text differs here, through its lost characters or its ellipsis.
  if (drawn != visibleCharacters(text)) return false;
  // The half-unit margin forgives rounding in glyph positions. The -1 asks for the box around all
  // glyphs from the first one on.
  return bounds.toFloat().expanded(0.5f).contains(glyphs.getBoundingBox(0, -1, true));
}
}  // namespace

// Either pointer may be null; getTypefaceForFont then falls back to the other face, or to JUCE's
// own choice when both are.
void UpdaterLookAndFeel::setTypefaces(juce::Typeface::Ptr regular, juce::Typeface::Ptr bold) {
  m_regular = std::move(regular);
  m_bold = std::move(bold);
  // Fonts made before keep the typeface they were given otherwise.
  juce::Typeface::clearTypefaceCache();
}

// The language is read at the time of the call, so a later change of language needs another call.
// All texts are joined first, so that one face is chosen for the whole window instead of one for
// each text.
void UpdaterLookAndFeel::useTypefacesForCurrentLanguage() {
  const Translations& translations = Translations::current();
  juce::String texts;
  for (std::size_t i = 0; i < Translations::keyCount(); ++i) {
    texts += juce::String::fromUTF8(translations.text(Translations::key(i)).c_str());
  }
  // The bar's percentage too: digits and "%" in the window's typeface.
  texts += "0123456789%";
  const std::string& language = translations.language();
  setTypefaces(ScriptTypeface::covering(texts, language, false), ScriptTypeface::covering(texts, language, true));
}

// The loop ends when the text fits or the height reaches kSmallestTextHeight. That last size is
// returned without proof that the text fits, and a font already at or below it comes back
// unchanged.
juce::Font UpdaterLookAndFeel::fittingFont(const juce::String& text, const juce::Font& font,
                                           juce::Rectangle<int> area, int lines, juce::Rectangle<int> bounds) {
  juce::Font fitted = font;
  // With lines at 0 the count is worked out again for each height tried, since a smaller font can
  // gain a line: in an area 40 high, height 24 allows one line and height 20 allows two.
  auto linesAt = [&](const juce::Font& f) { return lines > 0 ? lines : linesFor(f, area); };
  while (fitted.getHeight() > kSmallestTextHeight && !laidOutWhole(text, fitted, area, linesAt(fitted), bounds)) {
    fitted.setHeight(std::max(kSmallestTextHeight, fitted.getHeight() - 1.0f));
  }
  return fitted;
}

juce::Typeface::Ptr UpdaterLookAndFeel::getTypefaceForFont(const juce::Font& font) {
  // The order matters: a bold font prefers the bold face but takes the regular one when there is
  // no bold.
  if (font.isBold() && m_bold != nullptr) return m_bold;
  if (m_regular != nullptr) return m_regular;
  // Only a bold face covers the script: bold everywhere beats boxes.
  if (m_bold != nullptr) return m_bold;
  return juce::LookAndFeel_V3::getTypefaceForFont(font);
}

void UpdaterLookAndFeel::drawLabel(juce::Graphics& g, juce::Label& label) {
  g.fillAll(label.findColour(juce::Label::backgroundColourId));
  // During editing the label's text editor shows the text, so drawing it here as well would double
  // it.
  if (label.isBeingEdited()) return;
  const float alpha = label.isEnabled() ? 1.0f : 0.5f;
  const juce::Rectangle<int> area = getLabelBorderSize(label).subtractedFrom(label.getLocalBounds());
  const juce::Font font = fittingFont(label.getText(), getLabelFont(label), area, 0, area);
  g.setColour(label.findColour(juce::Label::textColourId).withMultipliedAlpha(alpha));
  g.setFont(font);
  // The line count follows from the fitted font, as it did in the trial. A different squeeze here
  // could cut a text that the trial found whole.
  g.drawFittedText(label.getText(), area, label.getJustificationType(), linesFor(font, area), 0.0f);
  g.setColour(label.findColour(juce::Label::outlineColourId).withMultipliedAlpha(alpha));
  g.drawRect(label.getLocalBounds());
}

void UpdaterLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool /*highlighted*/,
                                        bool /*down*/) {
  const juce::Font buttonFont = getTextButtonFont(button, button.getHeight());
  g.setColour(button.findColour(button.getToggleState() ? juce::TextButton::textColourOnId
                                                        : juce::TextButton::textColourOffId)
                  .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f));
  // LookAndFeel_V2's indents, so English looks as it always did.
  const int yIndent = std::min(4, button.proportionOfHeight(0.3f));
  // With a button 100 by 24 and a font 15 high, cornerSize is 12 and the limit 9. A free side is
  // indented by 2 + 12 / 2 = 8, a joined one by 2 + 12 / 4 = 5. Two free sides leave 84 for the
  // text.
  const int cornerSize = std::min(button.getHeight(), button.getWidth()) / 2;
  const int indentLimit = juce::roundToInt(buttonFont.getHeight() * 0.6f);
  const int leftIndent = std::min(indentLimit, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
  const int rightIndent = std::min(indentLimit, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
  const juce::Rectangle<int> area(leftIndent, yIndent, button.getWidth() - leftIndent - rightIndent,
                                  button.getHeight() - yIndent * 2);
  if (area.getWidth() <= 0) return;
  // Two lines, as LookAndFeel_V2 allows a button; they may use the whole
  // button's height.
  const juce::Font font = fittingFont(button.getButtonText(), buttonFont, area, 2, button.getLocalBounds());
  g.setFont(font);
  g.drawFittedText(button.getButtonText(), area, juce::Justification::centred, 2);
}

void UpdaterLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                              const juce::Colour& backgroundColour, bool highlighted, bool down) {
  juce::Colour colour = backgroundColour;
  if (highlighted || down) colour = colour.brighter(0.4f);

  // One less than the button, together with the 0.5 origin below, keeps the shape half a unit
  // inside the edges: a button 80 wide is filled from 0.5 to 79.5.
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

  // Progress may be negative when there is no value to show; clamping turns -1 into an empty track
  // and keeps the fill within the bar.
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
    // The saved state restores the clip when the block ends. Without it the second
    // reduceClipRegion would intersect the two halves and leave nothing to draw in. For a bar 200
    // wide at 0.25, black text shows from 0 to 50 and white from 50 on.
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
  juce::Font font(juce::Font::getDefaultSansSerifFontName(), fontHeight, juce::Font::bold);
  // A longer title is made smaller to fit the bar, never cut.
  while (font.getHeight() > kSmallestTextHeight && font.getStringWidthFloat(window.getName()) > titleSpaceW) {
    font.setHeight(std::max(kSmallestTextHeight, font.getHeight() - 1.0f));
  }
  g.setFont(font);
  // Rounded up, so that the fraction lost in the conversion does not make the text box narrower
  // than the title.
  int textW = static_cast<int>(std::ceil(font.getStringWidthFloat(window.getName())));

  // The height is a divisor below, so an image without height is treated as no icon.
  if (icon != nullptr && icon->getHeight() > 0) {
    const int iconH = static_cast<int>(font.getHeight());
    const int iconW = icon->getWidth() * iconH / icon->getHeight() + 4;
    // The icon's width counts towards the cap and is then taken off again, leaving the text's
    // share: 100 + 20 = 120 stays under a space of 200 and goes back to 100.
    textW = std::min(textW + iconW, titleSpaceW);
    g.setOpacity(active ? 1.0f : 0.6f);
    g.drawImageWithin(*icon, 25, (h - iconH) / 2, iconW, iconH, juce::RectanglePlacement::centred, false);
    textW -= iconW;
  } else {
    textW = std::min(textW, titleSpaceW);
  }

  // A colour set on the window or on this look and feel wins; otherwise one is derived from the
  // background, with less contrast while the window is inactive.
  if (window.isColourSpecified(juce::DocumentWindow::textColourId) ||
      isColourSpecified(juce::DocumentWindow::textColourId)) {
    g.setColour(window.findColour(juce::DocumentWindow::textColourId));
  } else {
    g.setColour(window.getBackgroundColour().contrasting(active ? 0.7f : 0.4f));
  }

  // Centred over the whole window, not over the space the buttons leave.
  g.drawText(window.getName(), (window.getWidth() - textW) / 2, 0, textW, h, juce::Justification::centredLeft, true);
}

// The button is allocated here and passes to the caller, the document window, which deletes it.
// Other button types keep JUCE's standard look.
juce::Button* UpdaterLookAndFeel::createDocumentWindowButton(int buttonType) {
  if (buttonType == juce::DocumentWindow::closeButton) {
    return new UpdaterCloseButton("close", UpdaterCloseButton::crossShape());
  }
  return juce::LookAndFeel_V3::createDocumentWindowButton(buttonType);
}

}  // namespace Updater
}  // namespace Selvane
