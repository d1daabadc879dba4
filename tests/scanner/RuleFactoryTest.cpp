// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "scanner/RuleFactory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JsonReader.h"
#include "LogCapture.h"
#include "SystemFolders.h"
#include "TempHome.h"
#include "scanner/FileVersionFinder.h"
#include "scanner/JsonVersionFinder.h"
#include "scanner/RegKeyVersionFinder.h"

namespace Selvane::UpdateManager {
namespace {

// What makeFinder should build: the finder's class and fields, or nothing
// with an optional warning.
struct RuleCase {
  // Also becomes the end of the test's name, so it must be unique within the table and hold only
  // letters, digits and underscores.
  std::string name;
  std::string rule;  // JSON
  std::string kind;  // "file", "json", "regkey" or "" for no finder
  std::vector<std::string> fields;  // path; or keyPath, valueName, fileName, subFolder
  std::string warning;              // exact "update_manager" warning, "" for none
};

std::ostream& operator<<(std::ostream& os, const RuleCase& c) { return os << c.name; }

class RuleFactoryTest : public ::testing::TestWithParam<RuleCase> {
 protected:
  Selvane::Test::TempHome home_;
};

// Builds one finder from the row's rule, then checks its class through casts, its fields through
// the getters, and the number of warnings.
TEST_P(RuleFactoryTest, BuildsTheRulesFinder) {
  const RuleCase& c = GetParam();
  ScannerProduct product;
  product.id = "acme";
  product.name = "Acme";
  // The base property holds a folder token on purpose. "<base>/<exe>" must first become
  // "<user>/Acme/acme.exe" and then have <user> replaced, which works only if product tokens are
  // expanded before folder tokens.
  ASSERT_TRUE(JsonReader::parse(R"({"base": "<user>/Acme", "exe": "acme.exe"})", product.properties));
  boost::property_tree::ptree list;
  // Wrapping the rule in an array lets a bare text or number be parsed like an object, and makes
  // the rule the single child that is passed on below.
  ASSERT_TRUE(JsonReader::parse("[" + c.rule + "]", list));
  ASSERT_EQ(list.size(), 1u);

  Selvane::Test::LogCapture log;
  const std::unique_ptr<VersionFinder> finder = makeFinder(list.front().second, product);

  std::string user;
  ASSERT_TRUE(GetSystemFolder(Platform::KnownFolder::UserProfile, user));
  std::vector<std::string> expected = c.fields;
  for (std::string& field : expected) {
    // Only a marker at the very start of a field is replaced; 6 is the length of "{user}".
    if (field.compare(0, 6, "{user}") == 0) field.replace(0, 6, user);
  }
  if (c.kind == "file" || c.kind == "json") {
    ASSERT_NE(finder, nullptr);
    // Both kinds are expected to cast to FileVersionFinder, so that cast alone could not tell them
    // apart. This one is what separates "json" from "file".
    const bool isJson = dynamic_cast<JsonVersionFinder*>(finder.get()) != nullptr;
    EXPECT_EQ(isJson, c.kind == "json");
    auto* file = dynamic_cast<FileVersionFinder*>(finder.get());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::vector<std::string>{file->path()}, expected);
  } else if (c.kind == "regkey") {
    auto* reg = dynamic_cast<RegKeyVersionFinder*>(finder.get());
    // Stops the test here on a wrong class, because the getters below go through this pointer.
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ((std::vector<std::string>{reg->keyPath(), reg->valueName(), reg->fileName(), reg->subFolder()}),
              expected);
  } else {
    EXPECT_EQ(finder, nullptr);
  }
  // An empty prefix matches every warning on the channel. Together with the exact match below, a
  // total of one proves that the expected warning came once and nothing else was reported.
  const std::size_t warnings = log.countPrefix("update_manager", "warning", "");
  if (c.warning.empty()) {
    EXPECT_EQ(warnings, 0u) << log.dump();
  } else {
    EXPECT_EQ(warnings, 1u) << log.dump();
    EXPECT_EQ(log.countExact("update_manager", "warning", c.warning), 1u) << log.dump();
  }
}

// A registry path is split at its last separator, backslash or slash:
// "HKEY_CURRENT_USER\Software\Acme/Dir" gives the key "HKEY_CURRENT_USER\Software\Acme" and the
// value "Dir". Without a separator the whole text serves as both. Two or three texts are accepted,
// and tokens in them stay as written. An array rule has children without names, hence the empty
// kind in its warning, while a rule with no children gives neither finder nor warning.
INSTANTIATE_TEST_SUITE_P(
    Rules, RuleFactoryTest,
    ::testing::ValuesIn(std::vector<RuleCase>{
        {"File", R"({"file": "/opt/acme/acme.exe"})", "file", {"/opt/acme/acme.exe"}, ""},
        {"Json", R"({"json": "/opt/acme/version.json"})", "json", {"/opt/acme/version.json"}, ""},
        // Product tokens first: a property may hold a folder token.
        {"ProductThenFolderTokens", R"({"file": "<base>/<exe>"})", "file", {"{user}/Acme/acme.exe"}, ""},
        {"UnknownTokensStay", R"({"json": "<user>/<nope>/v.json"})", "json", {"{user}/<nope>/v.json"}, ""},
        {"LaterMembersIgnored", R"({"file": "/a.exe", "json": "/b.json"})", "file", {"/a.exe"}, ""},
        {"RegKeyTwoTexts", R"({"regkey": ["HKEY_LOCAL_MACHINE\\Software\\Acme\\InstallDir", "acme.exe"]})",
         "regkey", {"HKEY_LOCAL_MACHINE\\Software\\Acme", "InstallDir", "acme.exe", ""}, ""},
        {"RegKeyThreeTexts", R"({"regkey": ["HKEY_CURRENT_USER\\Software\\Acme/Dir", "acme.exe", "bin"]})",
         "regkey", {"HKEY_CURRENT_USER\\Software\\Acme", "Dir", "acme.exe", "bin"}, ""},
        {"RegKeyWithoutSeparator", R"({"regkey": ["InstallDir", "acme.exe"]})", "regkey",
         {"InstallDir", "InstallDir", "acme.exe", ""}, ""},
        {"RegKeyExpandsNoTokens", R"({"regkey": ["HKEY_CURRENT_USER\\<name>\\Dir", "<exe>", "<user>"]})",
         "regkey", {"HKEY_CURRENT_USER\\<name>", "Dir", "<exe>", "<user>"}, ""},
        {"RegKeyOneText", R"({"regkey": ["HKEY_CURRENT_USER\\Software\\Acme\\Dir"]})", "", {},
         "Missing a string in RegkeyVersionFinder definition in json 'regkey'"},
        {"RegKeyFourTexts", R"({"regkey": ["a\\b", "c", "d", "e"]})", "", {},
         "Missing a string in RegkeyVersionFinder definition in json 'regkey'"},
        {"RegKeyPlainText", R"({"regkey": "HKEY_CURRENT_USER\\Software\\Acme\\Dir"})", "", {},
         "Missing a string in RegkeyVersionFinder definition in json 'regkey'"},
        {"UnknownKind", R"({"msi": "{GUID}"})", "", {}, "Could not add Unknown Rule 'msi'"},
        {"ArrayRule", R"(["file", "/a.exe"])", "", {}, "Could not add Unknown Rule ''"},
        {"EmptyObject", "{}", "", {}, ""},
        {"PlainText", R"("file")", "", {}, ""},
        {"Number", "5", "", {}, ""},
    }),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

}  // namespace
}  // namespace Selvane::UpdateManager
