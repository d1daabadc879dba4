// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Which translation the window speaks: the product's --language, then the
// system's languages (on Linux the locale variables, read by the platform
// layer from the real environment), each along its fallback chain, then
// English.
#include "LanguageChoice.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ScopedEnv.h"
#include "Translations.h"
#include "platform/Platform.h"

namespace Selvane::Updater {
namespace {

// One row sets every source the choice can draw on, so the result depends on the row and not on
// the machine running the test.
struct ChoiceCase {
  const char* label;
  std::string commandLine;  // --language's value; empty: none
  // A colon-separated list, tried in order. It counts only when the locale variables name a real
  // locale: unset or C.UTF-8 makes the answer English whatever stands here.
  const char* language;     // LANGUAGE; nullptr: unset
  // An empty string differs from nullptr here: the variable is set but has no text, and the choice
  // must then pass on to the next one.
  const char* lcAll;
  const char* lcMessages;
  const char* lang;
  std::string expected;
  // Expected only for a value that is no language name at all. A well-formed one without a
  // translation, such as "ar", is passed over without a warning.
  bool warned = false;  // a line for standard error about --language
};

// Names the row in a failure message; without it GoogleTest would fall back to printing the raw
// bytes of the struct.
void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.label; }

class LanguageChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

#ifndef _WIN32
// The locale variables are what the system says on POSIX; on Windows the
// user's UI languages come from the system instead.
TEST_P(LanguageChoiceTest, Chosen) {
  const ChoiceCase& c = GetParam();
  auto value = [](const char* text) { return text ? std::optional<std::string>(text) : std::nullopt; };
  Selvane::Test::ScopedEnv language("LANGUAGE", value(c.language));
  Selvane::Test::ScopedEnv lcAll("LC_ALL", value(c.lcAll));
  Selvane::Test::ScopedEnv lcMessages("LC_MESSAGES", value(c.lcMessages));
  Selvane::Test::ScopedEnv lang("LANG", value(c.lang));

  std::string warning;
  EXPECT_EQ(LanguageChoice::choose(c.commandLine, Platform::PreferredUiLanguages(), &warning), c.expected);
  EXPECT_EQ(!warning.empty(), c.warned) << warning;
  // One short line, whatever the value was.
  EXPECT_LT(warning.size(), 120u);
  EXPECT_EQ(warning.find('\n'), std::string::npos);
}

const char* const kUnset = nullptr;

INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageChoiceTest,
    ::testing::Values(
        ChoiceCase{"NothingSet", "", kUnset, kUnset, kUnset, kUnset, "en"},
        ChoiceCase{"LangWithCodeset", "", kUnset, kUnset, kUnset, "de_DE.UTF-8", "de"},
        ChoiceCase{"LcAllBeforeLcMessagesAndLang", "", kUnset, "fr_FR.UTF-8", "ja_JP.UTF-8", "de_DE.UTF-8", "fr"},
        ChoiceCase{"LcMessagesBeforeLang", "", kUnset, kUnset, "ja_JP.UTF-8", "de_DE.UTF-8", "ja"},
        ChoiceCase{"EmptyLcAllCountsAsUnset", "", kUnset, "", kUnset, "nb_NO.UTF-8", "nb"},
        ChoiceCase{"LanguageListBeforeTheLocale", "", "ar:pt_BR:de", kUnset, kUnset, "fr_FR.UTF-8", "pt-BR"},
        ChoiceCase{"LanguageListWithEmptyEntries", "", "::sv::", kUnset, kUnset, "fr_FR.UTF-8", "sv"},
        ChoiceCase{"LanguageIgnoredUnderTheCLocale", "", "de", kUnset, kUnset, "C.UTF-8", "en"},
        ChoiceCase{"LanguageIgnoredWithoutALocale", "", "de", kUnset, kUnset, kUnset, "en"},
        ChoiceCase{"PosixLocaleIsEnglish", "", kUnset, "POSIX", kUnset, "de_DE.UTF-8", "en"},
        ChoiceCase{"CLocaleIsEnglish", "", kUnset, "C", kUnset, "de_DE.UTF-8", "en"},
        ChoiceCase{"RegionFallsBackToTheLanguage", "", kUnset, kUnset, kUnset, "de_AT.ISO-8859-1", "de"},
        ChoiceCase{"BrazilExact", "", kUnset, kUnset, kUnset, "pt_BR.UTF-8", "pt-BR"},
        ChoiceCase{"PortugalExact", "", kUnset, kUnset, kUnset, "pt_PT.UTF-8@euro", "pt-PT"},
        ChoiceCase{"AngolaFallsBackToPortuguese", "", kUnset, kUnset, kUnset, "pt_AO.UTF-8", "pt-PT"},
        ChoiceCase{"TaiwanIsTraditional", "", kUnset, kUnset, kUnset, "zh_TW.UTF-8", "zh-Hant"},
        ChoiceCase{"HongKongIsTraditional", "", kUnset, kUnset, kUnset, "zh_HK.UTF-8", "zh-Hant"},
        ChoiceCase{"ChinaIsSimplified", "", kUnset, kUnset, kUnset, "zh_CN.GB18030", "zh-Hans"},
        ChoiceCase{"SerbianLatinModifier", "", kUnset, kUnset, kUnset, "sr_RS.UTF-8@latin", "sr-Latn"},
        ChoiceCase{"SerbianCyrillic", "", kUnset, kUnset, kUnset, "sr_RS.UTF-8", "sr"},
        ChoiceCase{"NorwegianIsBokmal", "", kUnset, kUnset, kUnset, "no_NO.UTF-8", "nb"},
        ChoiceCase{"TagalogIsFilipino", "", kUnset, kUnset, kUnset, "tl_PH.UTF-8", "fil"},
        ChoiceCase{"UntranslatedIsEnglish", "", kUnset, kUnset, kUnset, "ar_EG.UTF-8", "en"},
        ChoiceCase{"GarbageLocaleIsPassedOver", "", kUnset, kUnset, kUnset, "../../etc/passwd", "en"},
        ChoiceCase{"CommandLineBeforeTheSystem", "pt-BR", kUnset, kUnset, kUnset, "de_DE.UTF-8", "pt-BR"},
        ChoiceCase{"CommandLineAnyCaseAndUnderscores", "ZH_hant_tw", kUnset, kUnset, kUnset, "de_DE.UTF-8",
                   "zh-Hant"},
        ChoiceCase{"CommandLineExtensionsIgnored", "de-DE-u-co-phonebk", kUnset, kUnset, kUnset, kUnset, "de"},
        ChoiceCase{"CommandLineScriptAndRegion", "pt-Latn-BR", kUnset, kUnset, kUnset, kUnset, "pt-BR"},
        ChoiceCase{"CommandLineUntranslatedThenTheSystem", "ar", kUnset, kUnset, kUnset, "de_DE.UTF-8", "de"},
        ChoiceCase{"CommandLineCIsEnglish", "C", kUnset, kUnset, kUnset, "de_DE.UTF-8", "en"},
        ChoiceCase{"CommandLineGarbage", "!!", kUnset, kUnset, kUnset, "de_DE.UTF-8", "de", true},
        ChoiceCase{"CommandLineAbsolutePath", "/usr/share/locale/fr", kUnset, kUnset, kUnset, "de_DE.UTF-8", "de",
                   true},
        ChoiceCase{"CommandLineRelativePath", "../../fr", kUnset, kUnset, kUnset, "de_DE.UTF-8", "de", true},
        ChoiceCase{"CommandLineTenThousandCharacters", std::string(10000, 'f'), kUnset, kUnset, kUnset,
                   "de_DE.UTF-8", "de", true},
        ChoiceCase{"CommandLineNotUtf8", "d\xff", kUnset, kUnset, kUnset, kUnset, "en", true},
        ChoiceCase{"CommandLineOneLetter", "d", kUnset, kUnset, kUnset, kUnset, "en", true}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.label); });
#endif

// Canonical forms, on their own: what a lookup compares.
struct CanonicalCase {
  std::string name;
  // nullopt when the name is refused, which is not the same as a valid name that has no
  // translation: "es-419" and "uz-Cyrl-UZ" are judged by form alone.
  std::optional<std::string> expected;
};

class LanguageChoiceCanonicalTest : public ::testing::TestWithParam<CanonicalCase> {};

TEST_P(LanguageChoiceCanonicalTest, Canonical) {
  // The name is streamed because several rows expect the same nullopt and would otherwise be hard
  // to tell apart.
  EXPECT_EQ(LanguageChoice::canonical(GetParam().name), GetParam().expected) << GetParam().name;
}

// Chinese gets its script filled in, Hans for plain "zh" and Hant for "zh-MO", while other
// languages gain one only from a modifier such as @cyrillic. Old codes are replaced, iw by he and
// in by id, and the variant in "de-1996" is dropped. The row with the embedded NUL passes its
// length of 5, as the string would otherwise end at "de" and be valid.
INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageChoiceCanonicalTest,
    ::testing::Values(CanonicalCase{"en_US.UTF-8", "en-US"}, CanonicalCase{"EN-us", "en-US"},
                      CanonicalCase{"zh", "zh-Hans"}, CanonicalCase{"zh-MO", "zh-Hant-MO"},
                      CanonicalCase{"zh-Hant", "zh-Hant"}, CanonicalCase{"sr@latin", "sr-Latn"},
                      CanonicalCase{"uz_UZ@cyrillic", "uz-Cyrl-UZ"}, CanonicalCase{"es-419", "es-419"},
                      CanonicalCase{"iw_IL", "he-IL"}, CanonicalCase{"in", "id"},
                      CanonicalCase{"C.UTF-8", "en"}, CanonicalCase{"POSIX", "en"},
                      CanonicalCase{"de-1996", "de"}, CanonicalCase{"x-private", std::nullopt},
                      CanonicalCase{"", std::nullopt}, CanonicalCase{"-de", std::nullopt},
                      CanonicalCase{"de--DE", std::nullopt}, CanonicalCase{"de DE", std::nullopt},
                      CanonicalCase{"deutsch", std::nullopt}, CanonicalCase{"de-abcdefghi", std::nullopt},
                      CanonicalCase{std::string("de\0DE", 5), std::nullopt},
                      CanonicalCase{std::string(65, 'a'), std::nullopt}));

// Every translation is reached from its own tag, and from the forms a
// system writes it in.
class LanguageChoiceEveryLanguageTest : public ::testing::TestWithParam<std::string> {};

TEST_P(LanguageChoiceEveryLanguageTest, ReachedFromItsTag) {
  const std::string& tag = GetParam();
  // With no system languages the only fallback is English, so a tag that was not recognised shows
  // up as "en".
  EXPECT_EQ(LanguageChoice::choose(tag, {}), tag);
  // Rewrites the tag as a POSIX locale name: zh-Hant becomes zh_Hant.UTF-8.
  std::string locale = tag;
  for (char& c : locale) {
    if (c == '-') c = '_';
  }
  // The empty first argument stands for no --language, which leaves the choice to the list.
  EXPECT_EQ(LanguageChoice::choose(std::string(), {locale + ".UTF-8"}), tag);
}

// Takes its rows from the translations themselves, so a language added there is tested without a
// change here.
INSTANTIATE_TEST_SUITE_P(Languages, LanguageChoiceEveryLanguageTest,
                         ::testing::ValuesIn(Translations::languages()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             // GoogleTest does not accept a hyphen in a test name, so pt-BR is
                             // registered as pt_BR.
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace Selvane::Updater
