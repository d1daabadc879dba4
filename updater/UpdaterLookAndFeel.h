// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Selvane {
namespace Updater {

// The updater's look: flat buttons, a progress bar whose percentage is black
// over the filled part and white over the rest, a light title bar with the
// title centred over the whole window, and a plain X as close button.
// Every text (title, status line, buttons) is shown whole: wrapped onto the
// lines its box has room for and, when a language needs more room than
// that, drawn smaller, never cut short. The texts are drawn with the
// typefaces given to setTypefaces (ScriptTypeface's choice for the
// window's language). Everything else is LookAndFeel_V3's.
//
// The application creates one, sets ProgressBar::foregroundColourId on it and
// makes it the default; it must outlive every component that uses it (the
// application resets the default before deleting it). GUI thread only.
class UpdaterLookAndFeel : public juce::LookAndFeel_V3 {
 public:
  UpdaterLookAndFeel() = default;

  // The smallest text height the window shrinks a long text to, in pixels.
  static constexpr float kSmallestTextHeight = 10.0f;

  // The typefaces for plain and bold text; nullptr keeps JUCE's own choice
  // for the font. Set before the window paints (JUCE caches typefaces).
  void setTypefaces(juce::Typeface::Ptr regular, juce::Typeface::Ptr bold);
  // setTypefaces with ScriptTypeface's choice for every text of the current
  // translations (Translations::current()).
  void useTypefacesForCurrentLanguage();

  // The largest of `font` and its smaller sizes, down to
  // kSmallestTextHeight, at which drawFittedText lays `text` out whole in
  // `area` (on `lines` lines, 0: as many as the area's height holds; no
  // more squeezed than JUCE's default) without a glyph outside `bounds`.
  // The smallest size when none is.
  static juce::Font fittingFont(const juce::String& text, const juce::Font& font, juce::Rectangle<int> area,
                                int lines, juce::Rectangle<int> bounds);

  juce::Typeface::Ptr getTypefaceForFont(const juce::Font& font) override;

  void drawLabel(juce::Graphics& g, juce::Label& label) override;

  void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;

  void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                            bool highlighted, bool down) override;

  void drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width, int height, double progress,
                       const juce::String& text) override;

  void drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int w, int h, int titleSpaceX,
                                  int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft) override;

  // The close button is an UpdaterCloseButton named "close" (owned by the
  // caller); minimise and maximise are LookAndFeel_V3's.
  juce::Button* createDocumentWindowButton(int buttonType) override;

 private:
  juce::Typeface::Ptr m_regular;
  juce::Typeface::Ptr m_bold;
};

}  // namespace Updater
}  // namespace Selvane
