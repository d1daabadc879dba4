// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// ScriptTypeface's choice on Windows: the system's own UI font for the
// script, as Explorer uses it (Segoe UI covers the Latin, Greek and Cyrillic
// scripts, and is JUCE's default there already).
#include "ScriptTypeface.h"

namespace Selvane {
namespace Updater {

juce::Typeface::Ptr ScriptTypeface::systemTypeface(const juce::String& /*text*/, const std::string& languageTag,
                                                   bool bold) {
  const char* family = nullptr;
  if (languageTag == "ja") {
    family = "Yu Gothic UI";
  } else if (languageTag == "zh-Hans") {
    family = "Microsoft YaHei UI";
  } else if (languageTag == "zh-Hant") {
    family = "Microsoft JhengHei UI";
  } else if (languageTag == "ko") {
    family = "Malgun Gothic";
  } else if (languageTag == "ka" || languageTag == "hy") {
    family = "Sylfaen";
  } else {
    family = "Segoe UI";
  }
  return juce::Typeface::createSystemTypefaceFor(juce::Font(family, 16.0f, bold ? juce::Font::bold : juce::Font::plain));
}

}  // namespace Updater
}  // namespace Selvane
