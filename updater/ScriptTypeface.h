// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

namespace Selvane {
namespace Updater {

// The typeface that shows a language's texts. JUCE draws every text with one
// typeface and falls back to no other: a character that typeface lacks comes
// out as its missing-glyph box. So the window asks the system for a typeface
// that covers all of its texts: on Linux fontconfig (the same choice the
// desktop makes for that language, e.g. Noto Sans CJK for Japanese), on
// Windows the system's UI font for the script.
//
// Called on the GUI thread (JUCE's font machinery) once JUCE is started.
// Loading may read a font file of several megabytes.
class ScriptTypeface {
 public:
  // A typeface with a glyph for every character of `text`, in the weight
  // asked for, or nullptr when JUCE's default sans-serif typeface already has
  // them all, or when the system has none that does (then the default is
  // kept, and a log line names the language). languageTag is the
  // Translations tag ("ja", "zh-Hant"): it picks the regional glyph forms.
  static juce::Typeface::Ptr covering(const juce::String& text, const std::string& languageTag, bool bold);

  // The characters of `text` (white space aside) that `typeface` draws as
  // its missing-glyph box or not at all; empty when it covers the text.
  static juce::String missingCharacters(juce::Typeface& typeface, const juce::String& text);

 private:
  // The platform's choice; nullptr when it has none.
  static juce::Typeface::Ptr systemTypeface(const juce::String& text, const std::string& languageTag, bool bold);
};

}  // namespace Updater
}  // namespace Selvane
