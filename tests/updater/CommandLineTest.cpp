// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Selvane::Updater::CommandLineAction;
using Selvane::Updater::parseCommandLine;
using Selvane::Updater::usageText;

namespace {

using Words = std::vector<std::string>;

struct AcceptedCase {
  const char* label;
  Words words;
  std::string sku;
  std::string server;
  std::string affinity;
  Words relaunch;
  bool relaunchGiven;
  std::string language = "";
};

class CommandLineTest : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(CommandLineTest, Accepted) {
  const AcceptedCase& c = GetParam();
  const auto options = parseCommandLine(c.words);
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(options->sku, c.sku);
  EXPECT_EQ(options->server, c.server);
  EXPECT_EQ(options->affinity, c.affinity);
  EXPECT_EQ(options->relaunchArguments, c.relaunch);
  EXPECT_EQ(options->relaunchGiven, c.relaunchGiven);
  EXPECT_EQ(options->language, c.language);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(
        AcceptedCase{"SkuOnly", {"--product-sku", "p1"}, "p1", "", "", {}, false},
        AcceptedCase{"AllOptions",
                     {"--product-sku", "p1", "--server", "http://127.0.0.1:8080", "--affinity", "staging", "--",
                      "/opt/P/p", "x"},
                     "p1", "http://127.0.0.1:8080", "staging", {"/opt/P/p", "x"}, true},
        AcceptedCase{"SecondSkuWins", {"--product-sku", "a", "--product-sku", "b"}, "b", "", "", {}, false},
        AcceptedCase{"StrayWordsIgnored", {"stray", "--product-sku", "a", "-x"}, "a", "", "", {}, false},
        AcceptedCase{"OptionsAfterSeparatorAreRelaunchWords",
                     {"--product-sku", "A", "--", "--product-sku", "B"}, "A", "", "", {"--product-sku", "B"}, true},
        AcceptedCase{"ValueThatLooksLikeAnOption",
                     {"--product-sku", "a", "--server", "--affinity"}, "a", "--affinity", "", {}, false},
        AcceptedCase{"TrailingSeparator", {"--product-sku", "a", "--"}, "a", "", "", {}, true},
        AcceptedCase{"RelaunchWordsKeptExactly",
                     {"--product-sku", "a", "--", "\"/opt/My P/p\"", "", "with space", "\xC3\xA9t\xC3\xA9", "--"},
                     "a", "", "", {"\"/opt/My P/p\"", "", "with space", "\xC3\xA9t\xC3\xA9", "--"}, true},
        AcceptedCase{"EmptyServerMeansDefault", {"--server", "", "--product-sku", "a"}, "a", "", "", {}, false},
        // The value is kept as given: what it means is the language choice's
        // to decide, and garbage must not cost the product its update.
        AcceptedCase{"LanguageGiven", {"--language", "pt-BR", "--product-sku", "a"}, "a", "", "", {}, false, "pt-BR"},
        AcceptedCase{"LanguageGarbageKept", {"--product-sku", "a", "--language", "/etc/passwd"}, "a", "", "", {},
                     false, "/etc/passwd"},
        AcceptedCase{"LanguageAfterSeparatorIsARelaunchWord", {"--product-sku", "a", "--", "--language", "de"}, "a",
                     "", "", {"--language", "de"}, true}),
    [](const ::testing::TestParamInfo<AcceptedCase>& info) { return std::string(info.param.label); });

class CommandLineRejectedTest : public ::testing::TestWithParam<Words> {};

TEST_P(CommandLineRejectedTest, Rejected) { EXPECT_FALSE(parseCommandLine(GetParam()).has_value()); }

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineRejectedTest,
                         ::testing::Values(Words{}, Words{"--product-sku"}, Words{"--product-sku", ""},
                                           Words{"--product-sku", "a", "--server"},
                                           Words{"--product-sku", "a", "--affinity"},
                                           Words{"--product-sku", "a", "--language"},
                                           Words{"--", "--product-sku", "a"}, Words{"--server", "s"}));

struct ActionCase {
  const char* label;
  Words words;
  CommandLineAction action;
};

void PrintTo(const ActionCase& c, std::ostream* out) { *out << c.label; }

class CommandLineActionTest : public ::testing::TestWithParam<ActionCase> {};

TEST_P(CommandLineActionTest, Action) {
  const ActionCase& c = GetParam();
  const auto options = parseCommandLine(c.words);
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(options->action, c.action);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineActionTest,
    ::testing::Values(ActionCase{"Help", {"--help"}, CommandLineAction::Help},
                      ActionCase{"Version", {"--version"}, CommandLineAction::Version},
                      ActionCase{"HelpWinsOverVersion", {"--version", "--help"}, CommandLineAction::Help},
                      ActionCase{"HelpBesideAnUpdate", {"--product-sku", "a", "--help"}, CommandLineAction::Help},
                      ActionCase{"HelpWithAnOptionLackingItsValue", {"--help", "--server"},
                                 CommandLineAction::Help},
                      // As an option's value or after "--" it is a word like any other.
                      ActionCase{"HelpAsTheSku", {"--product-sku", "--help"}, CommandLineAction::Update},
                      ActionCase{"VersionAfterSeparator", {"--product-sku", "a", "--", "--version"},
                                 CommandLineAction::Update}),
    [](const ::testing::TestParamInfo<ActionCase>& info) { return std::string(info.param.label); });

// Release control: the product's version and the question alone.
struct ReleaseControlCase {
  const char* label;
  Words words;
  bool accepted;
  CommandLineAction action;
  std::string installedVersion;
};

void PrintTo(const ReleaseControlCase& c, std::ostream* out) { *out << c.label; }

class CommandLineReleaseControlTest : public ::testing::TestWithParam<ReleaseControlCase> {};

TEST_P(CommandLineReleaseControlTest, Parsed) {
  const ReleaseControlCase& c = GetParam();
  const auto options = parseCommandLine(c.words);
  ASSERT_EQ(options.has_value(), c.accepted);
  if (!c.accepted) return;
  EXPECT_EQ(options->action, c.action);
  EXPECT_EQ(options->installedVersion, c.installedVersion);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineReleaseControlTest,
    ::testing::Values(
        ReleaseControlCase{"InstalledVersion", {"--product-sku", "a", "--installed-version", "2.1"}, true,
                           CommandLineAction::Update, "2.1"},
        ReleaseControlCase{"Check", {"--check", "--product-sku", "a", "--installed-version", "2.1"}, true,
                           CommandLineAction::Check, "2.1"},
        ReleaseControlCase{"CheckWithoutSkuRejected", {"--check"}, false, CommandLineAction::Check, ""},
        ReleaseControlCase{"InstalledVersionWithoutValueRejected", {"--product-sku", "a", "--installed-version"},
                           false, CommandLineAction::Update, ""},
        ReleaseControlCase{"HelpWinsOverCheck", {"--check", "--help"}, true, CommandLineAction::Help, ""},
        // After "--" they are the product's words.
        ReleaseControlCase{"CheckAfterSeparator", {"--product-sku", "a", "--", "--check", "--installed-version", "9"},
                           true, CommandLineAction::Update, ""},
        ReleaseControlCase{"CheckAsTheInstalledVersion", {"--product-sku", "a", "--installed-version", "--check"},
                           true, CommandLineAction::Update, "--check"}),
    [](const ::testing::TestParamInfo<ReleaseControlCase>& info) { return std::string(info.param.label); });

// The unattended mode's two switches.
struct UnattendedCase {
  const char* label;
  Words words;
  bool noWindow;
  bool quiet;
  Words relaunch;
};

void PrintTo(const UnattendedCase& c, std::ostream* out) { *out << c.label; }

class CommandLineUnattendedTest : public ::testing::TestWithParam<UnattendedCase> {};

TEST_P(CommandLineUnattendedTest, Parsed) {
  const UnattendedCase& c = GetParam();
  const auto options = parseCommandLine(c.words);
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(options->action, CommandLineAction::Update);
  EXPECT_EQ(options->noWindow, c.noWindow);
  EXPECT_EQ(options->quiet, c.quiet);
  EXPECT_EQ(options->relaunchArguments, c.relaunch);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineUnattendedTest,
    ::testing::Values(
        UnattendedCase{"Neither", {"--product-sku", "a"}, false, false, {}},
        UnattendedCase{"NoWindow", {"--no-window", "--product-sku", "a"}, true, false, {}},
        UnattendedCase{"NoWindowQuiet", {"--product-sku", "a", "--quiet", "--no-window", "--", "p"}, true, true, {"p"}},
        // The product's own words are not the updater's.
        UnattendedCase{"AfterSeparator", {"--product-sku", "a", "--", "p", "--no-window", "--quiet"}, false, false,
                       {"p", "--no-window", "--quiet"}},
        UnattendedCase{"AsAValue", {"--product-sku", "--no-window"}, false, false, {}}),
    [](const ::testing::TestParamInfo<UnattendedCase>& info) { return std::string(info.param.label); });

TEST(CommandLineUsageTest, TwoExactLines) {
  EXPECT_EQ(std::string(usageText()),
            "Usage: updater --product-sku SKU [--server URL] [--affinity AFFINITY] [-- RELAUNCH_ARG "
            "[RELAUNCH_ARG ...]]\n"
            "Example: updater --product-sku myproduct --affinity staging -- \"/Application/Selvane/My "
            "Product.app\" myarg1 myarg2\n");
}

}  // namespace
