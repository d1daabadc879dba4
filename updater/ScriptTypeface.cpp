// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScriptTypeface.h"

#include "CLog.h"

namespace Selvane {
namespace Updater {

namespace {
// A character no font has (the last code point of a private-use plane):
// what the typeface draws for it is its missing-glyph box.
constexpr juce::juce_wchar kNeverInAFont = 0x10FFFD;

juce::String outlineOf(juce::Typeface& typeface, juce::juce_wchar character) {
  juce::Array<int> glyphs;
  juce::Array<float> offsets;
  typeface.getGlyphPositions(juce::String::charToString(character), glyphs, offsets);
  if (glyphs.isEmpty()) return {};
  juce::Path path;
  typeface.getOutlineForGlyph(glyphs.getFirst(), path);
  return path.toString();
}
}  // namespace

juce::String ScriptTypeface::missingCharacters(juce::Typeface& typeface, const juce::String& text) {
  const juce::String box = outlineOf(typeface, kNeverInAFont);
  juce::String missing;
  for (auto t = text.getCharPointer(); !t.isEmpty();) {
    const juce::juce_wchar c = t.getAndAdvance();
    if (juce::CharacterFunctions::isWhitespace(c) || missing.containsChar(c)) continue;
    const juce::String outline = outlineOf(typeface, c);
    if (outline.isEmpty() || outline == box) missing += juce::String::charToString(c);
  }
  return missing;
}

juce::Typeface::Ptr ScriptTypeface::covering(const juce::String& text, const std::string& languageTag, bool bold) {
  const juce::Font defaultFont(juce::Font::getDefaultSansSerifFontName(), 16.0f,
                               bold ? juce::Font::bold : juce::Font::plain);
  // The default's own typeface, not the look-and-feel's choice.
  juce::Typeface::Ptr defaultTypeface = juce::Font::getDefaultTypefaceForFont(defaultFont);
  if (defaultTypeface != nullptr && missingCharacters(*defaultTypeface, text).isEmpty()) return nullptr;

  juce::Typeface::Ptr typeface = systemTypeface(text, languageTag, bold);
  if (typeface != nullptr) {
    const juce::String missing = missingCharacters(*typeface, text);
    if (missing.isEmpty()) {
      CLOG(CLog::Info, "init",
           "Texts of " << languageTag << " drawn with " << typeface->getName().toStdString()
                       << (bold ? " (bold)" : ""));
      return typeface;
    }
    CLOG(CLog::Warning, "init",
         typeface->getName().toStdString() << " lacks " << missing.length() << " characters of " << languageTag);
  }
  CLOG(CLog::Warning, "init", "No typeface covers the texts of " << languageTag << "; some may show as boxes");
  return nullptr;
}

}  // namespace Updater
}  // namespace Selvane
