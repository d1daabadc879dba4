// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The compiled-in translations: English exactly as the window always spoke
// it, and every other language complete, translated and shaped like the
// English line it stands for.
#include "Translations.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace Selvane::Updater {
namespace {

// The English texts are the reference: the window and its tests compare
// them, so they never change.
TEST(TranslationsTest, EnglishIsTheReference) {
  const Translations english;
  EXPECT_EQ(english.language(), "en");
  const std::vector<std::pair<std::string, std::string>> reference = {
      {"title", "Auto Update"},
      {"downloading", "Downloading latest version..."},
      {"installing", "Install in progress..."},
      {"update_failed", "Update failed."},
      {"install_failed", "Install failed."},
      {"launch_installer", "Launch Installer"},
      {"quit", "Quit"},
      {"restart_needed", "Update installed. Restart your computer to complete it."},
      {"waiting_for_installer", "Waiting for another installation to finish..."},
      {"updates_off", "Updates are turned off by your administrator."},
  };
  EXPECT_EQ(Translations::keyCount(), reference.size());
  for (const auto& [key, text] : reference) {
    EXPECT_EQ(english.text(key), text) << key;
    EXPECT_EQ(english.translate(text), text) << key;
  }
}

TEST(TranslationsTest, FiftyLanguagesBesidesEnglish) {
  const std::vector<std::string> tags = Translations::languages();
  EXPECT_GE(tags.size(), 51u);
  const std::set<std::string> present(tags.begin(), tags.end());
  for (const char* tag : {"en", "de", "fr", "es", "pt-BR", "pt-PT", "ja", "ko", "zh-Hans", "zh-Hant", "ru", "uk"}) {
    EXPECT_TRUE(present.count(tag)) << tag;
  }
}

TEST(TranslationsTest, UnknownTagsAndTextsStayOut) {
  EXPECT_FALSE(Translations::find("xx"));
  EXPECT_FALSE(Translations::find("pt"));  // only through the fallback chain
  EXPECT_FALSE(Translations::find("de-DE"));
  const std::optional<Translations> german = Translations::find("de");
  ASSERT_TRUE(german);
  // A line with no translation (added later, say) shows as written.
  EXPECT_EQ(german->translate("Something else."), "Something else.");
  EXPECT_EQ(german->text("no-such-key"), "");
}

TEST(TranslationsTest, CurrentIsEnglishUntilSet) {
  EXPECT_EQ(Translations::current().language(), "en");
  Translations::setCurrent(*Translations::find("fr"));
  EXPECT_EQ(Translations::current().translate("Quit"), "Quitter");
  Translations::setCurrent(Translations());
  EXPECT_EQ(Translations::current().translate("Quit"), "Quit");
}

// Whether a text ends as its English line does: an ellipsis for a state
// that lasts, a full stop for a sentence, nothing on a title or a button.
enum class Ending { Ellipsis, FullStop, None };

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

Ending endingOf(const std::string& text) {
  if (endsWith(text, "...") || endsWith(text, "\xE2\x80\xA6")) return Ending::Ellipsis;
  // ".", the ideographic full stop, the Armenian full stop.
  if (endsWith(text, ".") || endsWith(text, "\xE3\x80\x82") || endsWith(text, "\xD6\x89")) return Ending::FullStop;
  return Ending::None;
}

class TranslationsLanguageTest : public ::testing::TestWithParam<std::string> {};

TEST_P(TranslationsLanguageTest, EveryTextTranslatedAndShapedLikeTheEnglish) {
  const std::optional<Translations> translations = Translations::find(GetParam());
  ASSERT_TRUE(translations);
  const Translations english;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < Translations::keyCount(); ++i) {
    const std::string key = Translations::key(i);
    const std::string englishText = english.text(key);
    const std::string text = translations->text(key);
    ASSERT_FALSE(text.empty()) << key;
    // A text left in English by mistake: no translation here says exactly
    // what the English does.
    EXPECT_NE(text, englishText) << key << " is still in English";
    EXPECT_EQ(translations->translate(englishText), text) << key;
    // The same text for two keys: one of them was pasted in the wrong place.
    EXPECT_TRUE(seen.insert(text).second) << key << " repeats another text: " << text;
    EXPECT_EQ(endingOf(text), endingOf(englishText)) << key << ": " << text;
    // One line, no stray spaces: the panel centres what it is given.
    EXPECT_EQ(text.find('\n'), std::string::npos) << key;
    EXPECT_NE(text.front(), ' ') << key;
    EXPECT_NE(text.back(), ' ') << key;
  }
}

std::vector<std::string> translatedLanguages() {
  std::vector<std::string> tags;
  for (const std::string& tag : Translations::languages()) {
    if (tag != "en") tags.push_back(tag);
  }
  return tags;
}

INSTANTIATE_TEST_SUITE_P(Languages, TranslationsLanguageTest, ::testing::ValuesIn(translatedLanguages()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace Selvane::Updater
