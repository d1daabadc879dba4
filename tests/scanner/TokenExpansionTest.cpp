// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "scanner/TokenExpansion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JsonReader.h"
#include "SystemFolders.h"
#include "TempHome.h"

namespace Selvane::UpdateManager {
namespace {

// Checks how <name>-style tokens in a text are replaced, first from a product's fields and JSON
// properties, then from system folders. Each TokenCase pairs an input text with the text wanted,
// and two parameterized suites pass the rows to expandProductTokens and expandFolderTokens.
// Product rows run against the fixed record from acme(). Folder rows hold markers that withFolders
// swaps for the platform's own answers at run time, so the tables contain no machine path. The
// last test points HOME at a folder with a token in its name to show that inserted text is not
// expanded again.
struct TokenCase {
  std::string name;
  std::string text;
  std::string expected;
};

std::ostream& operator<<(std::ostream& os, const TokenCase& c) { return os << c.name; }

// The JSON gives "twice" two times so that a row can ask for an ambiguous property, and "again"
// has a token as its value, which a second pass would expand.
ScannerProduct acme() {
  ScannerProduct product;
  product.id = "1042";
  product.type = "plugin";
  product.name = "Acme Studio";
  EXPECT_TRUE(JsonReader::parse(
      R"({"folder": "AcmeStudio", "twice": "a", "twice": "b", "nested": {"x": "y"}, "again": "<folder>",
          "user": "from-properties"})",
      product.properties));
  return product;
}

class ProductTokenTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(ProductTokenTest, ExpandsInOnePass) {
  EXPECT_EQ(expandProductTokens(GetParam().text, acme()), GetParam().expected);
}

// Both <sku> and <product_id> give the id, 1042. In "<a<name>" the token begins at the first
// bracket, so the valid <name> inside it is not expanded either. A property with members but no
// text of its own gives an empty string, while an unknown one keeps its brackets.
INSTANTIATE_TEST_SUITE_P(
    TokenExpansionTest, ProductTokenTest,
    ::testing::ValuesIn(std::vector<TokenCase>{
        {"Name", "<name>", "Acme Studio"},
        {"IdentityAndType", "<sku>-<product_id>-<type>", "1042-1042-plugin"},
        {"Adjacent", "<name><type>", "Acme Studioplugin"},
        {"Property", "C:\\<folder>\\bin", "C:\\AcmeStudio\\bin"},
        {"PropertyNamedLikeAFolderToken", "<user>", "from-properties"},
        {"PropertyWithMembersGivesItsOwnText", "[<nested>]", "[]"},
        {"PropertyTwiceStays", "<twice>", "<twice>"},
        {"UnknownStays", "<missing>/<name>", "<missing>/Acme Studio"},
        {"InsertedTextNotRescanned", "<again>", "<folder>"},
        {"OpenInsideTokenMakesItUnknown", "<a<name>", "<a<name>"},
        {"DoubleBrackets", "<<name>>", "<<name>>"},
        {"Unclosed", "x<name", "x<name"},
        {"CloseBeforeOpen", "a>b<name>c", "a>bAcme Studioc"},
        {"EmptyToken", "<>", "<>"},
        {"LetterCaseMatters", "<NAME>", "<NAME>"},
        {"NoTokens", "plain text", "plain text"},
    }),
    [](const ::testing::TestParamInfo<TokenCase>& info) { return info.param.name; });

class FolderTokenTest : public ::testing::TestWithParam<TokenCase> {
 protected:
  // Built before the test body runs, so expandFolderTokens and withFolders look folders up in the
  // same temporary home.
  Selvane::Test::TempHome home_;
};

// Expected texts name folders as {user}, {data}, {pf86}, {pf64}: the values
// the platform gives for this (temporary) home.
std::string withFolders(std::string text) {
  const std::pair<const char*, Platform::KnownFolder> folders[] = {{"{user}", Platform::KnownFolder::UserProfile},
                                                 {"{data}", Platform::KnownFolder::ProgramData},
                                                 {"{pf86}", Platform::KnownFolder::ProgramFilesX86},
                                                 {"{pf64}", Platform::KnownFolder::ProgramFilesX64}};
  for (const auto& [marker, kind] : folders) {
    std::string folder;
    if (!GetSystemFolder(kind, folder)) continue;
    // Each marker is six characters long, hence the 6; a marker of another length would need that
    // count changed.
    for (std::size_t pos; (pos = text.find(marker)) != std::string::npos;) text.replace(pos, 6, folder);
  }
  return text;
}

TEST_P(FolderTokenTest, ExpandsInOnePass) {
  EXPECT_EQ(expandFolderTokens(GetParam().text), withFolders(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    TokenExpansionTest, FolderTokenTest,
    ::testing::ValuesIn(std::vector<TokenCase>{
        {"User", "<user>/Acme", "{user}/Acme"},
        {"Data", "<data>/Acme/prefs.json", "{data}/Acme/prefs.json"},
        {"ProgramFiles", "<pf86>/A;<pf64>/B", "{pf86}/A;{pf64}/B"},
        {"ProductTokensStay", "<user>/<name>", "{user}/<name>"},
        {"UnknownStays", "<home>/<user>", "<home>/{user}"},
        {"LetterCaseMatters", "<USER>", "<USER>"},
        {"Unclosed", "<user", "<user"},
    }),
    [](const ::testing::TestParamInfo<TokenCase>& info) { return info.param.name; });

// An inserted folder that itself holds token-like text is not scanned again.
TEST(TokenExpansionTest, InsertedFolderNotRescanned) {
#ifdef _WIN32
  GTEST_SKIP() << "the profile folder comes from the system, not from HOME";
#endif
  Selvane::Test::TempHome home;
  const std::string odd = home.root() + "/<data>";
  home.setEnv("HOME", odd);
  std::string user;
  ASSERT_TRUE(GetSystemFolder(Platform::KnownFolder::UserProfile, user));
  // Confirms that the platform hands the token-like path back unchanged; otherwise the check below
  // could pass without testing a rescan.
  ASSERT_EQ(user, odd);
  EXPECT_EQ(expandFolderTokens("<user>/x"), odd + "/x");
}

}  // namespace
}  // namespace Selvane::UpdateManager
