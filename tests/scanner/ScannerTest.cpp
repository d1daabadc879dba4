// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "scanner/Scanner.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/json_parser.hpp>

#include "CException.h"
#include "JsonReader.h"
#include "LogCapture.h"
#include "SystemFolders.h"
#include "TempHome.h"

namespace Selvane::UpdateManager {
namespace {

using boost::property_tree::ptree;

// A product as the scanner should record it. Texts may hold {user} (the
// user's profile folder) and {dir} (the fixture's folder).
struct ExpectedProduct {
  std::string id;
  std::string type;
  std::string name;
  // The defaults from here on are what an entry with just an identity and a name should produce,
  // so a row spells out only what differs.
  bool getResources = true;
  bool macArm = false;
  std::vector<std::string> uninstallers;
  bool uninstallerFound = false;
  // Position in uninstallers of the first path that exists; it stays 0 when none is accepted.
  int uninstallerIndex = 0;
  std::string minVersion;
  std::string prefsPath;
  // JSON text that the test parses before comparing, so its spacing does not matter.
  std::string properties = "{}";

  ExpectedProduct(std::string id_, std::string type_, std::string name_)
      : id(std::move(id_)), type(std::move(type_)), name(std::move(name_)) {}
  // This setter and the ones below return the object itself, so a row can chain them and describe
  // a product in a single expression.
  ExpectedProduct& flags(bool resources, bool arm) {
    getResources = resources;
    macArm = arm;
    return *this;
  }
  // Paths are kept with their placeholders; the test fills them in when it compares, because the
  // temporary folders are not known while the table is built.
  ExpectedProduct& uninstall(std::vector<std::string> paths, bool found, int index) {
    uninstallers = std::move(paths);
    uninstallerFound = found;
    uninstallerIndex = index;
    return *this;
  }
  ExpectedProduct& texts(std::string min, std::string prefs) {
    minVersion = std::move(min);
    prefsPath = std::move(prefs);
    return *this;
  }
  ExpectedProduct& props(std::string json) {
    properties = std::move(json);
    return *this;
  }
};

// A line on "update_manager": level, message (or its start), how often.
struct ExpectedLine {
  // "warning" and "error" lines also count towards the total of problems the test allows; lines of
  // other levels are just looked up.
  std::string level;
  std::string message;
  // Set for messages that end in the parser's own wording, where only the start can be foretold.
  bool prefix = false;
  std::size_t times = 1;
};

struct DefinitionCase {
  std::string name;
  std::string json;  // {dir} and {def} (the definition's own path) are replaced
  // The expected return value of load. It is true even when the "scanner" member is missing or
  // "self" has no identity: those are logged as errors, but the file itself could be parsed.
  bool loads;
  std::vector<ExpectedProduct> products;
  // Every warning and error expected, and any other lines worth checking.
  std::vector<ExpectedLine> lines;
  std::string definitionVersion = "";
  std::string selfId = "";
  std::string selfType = "";
};

// GoogleTest prints the parameter of a failing case through this. Showing just the name keeps the
// very large definitions out of the output.
std::ostream& operator<<(std::ostream& os, const DefinitionCase& c) { return os << c.name; }

// The search resumes after the inserted value, so a marker inside the value is not replaced again
// and the loop ends.
std::string replaceAll(std::string text, const std::string& marker, const std::string& value) {
  for (std::size_t pos = 0; (pos = text.find(marker, pos)) != std::string::npos; pos += value.size()) {
    text.replace(pos, marker.size(), value);
  }
  return text;
}

// Writes the tree on one line so that two trees can be compared as text. Member order counts in
// that comparison, but a number and the same digits in quotes come out alike, since the tree
// stores both as text.
std::string compactJson(const ptree& tree) {
  std::ostringstream out;
  boost::property_tree::write_json(out, tree, false);
  return out.str();
}

// Has no GoogleTest base of its own, so it can be combined with either Test or TestWithParam
// without a class ending up with two Test bases.
class ScannerFixture {
 protected:
  ScannerFixture() {
    // Runs after home_ has been constructed, so the profile folder is asked for while the
    // temporary home is in place. EXPECT is used because the ASSERT macros return from the
    // function, which a constructor does not allow.
    EXPECT_TRUE(GetSystemFolder(Platform::KnownFolder::UserProfile, user_));
    definition_ = home_.root() + "/scanner.json";
  }

  std::string fill(const std::string& text) const {
    // With a root of /tmp/h, "{dir}/v.json" becomes "/tmp/h/v.json". Product tokens such as <user>
    // are left alone, since expanding those is the scanner's work.
    return replaceAll(replaceAll(replaceAll(text, "{user}", user_), "{dir}", home_.root()), "{def}", definition_);
  }

  void write(const std::string& path, const std::string& content) const {
    // The stream is a temporary, so the file is closed when the statement ends and can be read by
    // the next one. Existing content is replaced, which lets a test change a version between two
    // searches.
    std::ofstream(path, std::ios::binary) << content;
  }

  // Writes the definition (placeholders filled) and returns its path.
  const std::string& define(const std::string& json) const {
    // Each call overwrites the same file, so a test has one definition at a time, and the returned
    // path stays the same.
    write(definition_, fill(json));
    return definition_;
  }

  // Must stay ahead of the other members: it is then built first and destroyed last.
  Selvane::Test::TempHome home_;
  std::string user_;
  std::string definition_;
};

class ScannerDefinitionTest : public ScannerFixture, public ::testing::TestWithParam<DefinitionCase> {};

// Loads one definition and compares the header values, the products by position and the log. The
// expected products are listed by id and then type, whatever their order in the definition;
// entries with the same key keep the order of the file.
TEST_P(ScannerDefinitionTest, LoadsTheProducts) {
  const DefinitionCase& c = GetParam();
  // Has to exist before load, because the uninstaller flags are checked straight after loading,
  // without a find in between.
  write(user_ + "/u2.exe", "uninstaller");
  Scanner scanner;
  // Created before load so that the lines it writes are recorded.
  Selvane::Test::LogCapture log;

  EXPECT_EQ(scanner.load(define(c.json)), c.loads);

  EXPECT_EQ(scanner.definitionVersion(), c.definitionVersion);
  EXPECT_EQ(scanner.selfKey().id, c.selfId);
  EXPECT_EQ(scanner.selfKey().type, c.selfType);
  const std::vector<ScannerProduct>& products = scanner.products();
  // Must stop the test on a mismatch, since the loop indexes the expected list with positions from
  // the actual one.
  ASSERT_EQ(products.size(), c.products.size());
  for (std::size_t i = 0; i < products.size(); ++i) {
    const ScannerProduct& got = products[i];
    const ExpectedProduct& want = c.products[i];
    SCOPED_TRACE("product " + std::to_string(i) + " (" + want.id + ")");
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.name, want.name);
    // Loading just records the rules. The version changes when find runs them.
    EXPECT_EQ(got.version, "not_installed");
    EXPECT_EQ(got.getResources, want.getResources);
    EXPECT_EQ(got.macArmPatchNeeded, want.macArm);
    std::vector<std::string> uninstallers;
    for (const std::string& path : want.uninstallers) uninstallers.push_back(fill(path));
    EXPECT_EQ(got.uninstallers, uninstallers);
    EXPECT_EQ(got.uninstallerFound, want.uninstallerFound);
    EXPECT_EQ(got.uninstallerIndex, want.uninstallerIndex);
    EXPECT_EQ(got.uninstallerMinVersion, fill(want.minVersion));
    EXPECT_EQ(got.prefsPath, fill(want.prefsPath));
    EXPECT_EQ(got.defaultInstallFolder, "");
    ptree properties;
    ASSERT_TRUE(JsonReader::parse(want.properties, properties));
    EXPECT_EQ(compactJson(got.properties), compactJson(properties));
    // Holds for products without a single rule too: a loaded product has a rule set, even if that
    // set is empty.
    EXPECT_TRUE(scanner.hasRules(ProductKey(got.id, got.type)));
  }

  // Adds up the warnings and errors the row foretells, to be compared below with the total seen.
  std::size_t expectedProblems = 0;
  for (const ExpectedLine& line : c.lines) {
    const std::string message = fill(line.message);
    const std::size_t seen = line.prefix ? log.countPrefix("update_manager", line.level, message)
                                         : log.countExact("update_manager", line.level, message);
    EXPECT_EQ(seen, line.times) << line.level << " " << message << "\n" << log.dump();
    if (line.level == "warning" || line.level == "error") expectedProblems += line.times;
  }
  // Catches problems the row does not mention. The OddTypes row expects three identity warnings
  // and one about regkey, so the total must be 4; a fifth would fail here even though each listed
  // line was found.
  EXPECT_EQ(log.countPrefix("update_manager", "warning", "") + log.countPrefix("update_manager", "error", ""),
            expectedProblems)
      << log.dump();
}

// Serves two messages: as the reason in a product's warning, and at the end of the error logged
// when "self" has no usable identity.
const char kIdentity[] = "product requires product_id (int) OR sku (string).";

// The name is empty when the rejected entry has none or is not an object at all, so several such
// entries give the same message.
std::string bad(const std::string& name, const std::string& description) {
  return "Bad scanner definition for product '" + name + "': " + description;
}

// A numeric id is brought to one form: "0042" becomes "42", " 7 " becomes "7" and "-0" becomes
// "0". One with letters, or too large like the twenty nines, counts as absent, so a sku beside it
// is used; without a sku the entry is rejected. A usable id together with a sku is rejected as
// well, also when one of them comes from the macro.
std::vector<DefinitionCase> definitionCases() {
  std::string deepName = "a";
  // One "a" and a hundred more make 101 levels, well past the 64 named in the expected warning.
  for (int i = 0; i < 100; ++i) deepName += ".a";
  std::string manyEntries = "[";
  // The first element gets no comma, which keeps the array valid. Each of the 20000 plain texts
  // must be rejected with its own warning without ending the load.
  for (int i = 0; i < 20000; ++i) manyEntries += i ? ",\"x\"" : "\"x\"";
  manyEntries += "]";

  // An entry's own members win over the macro's: an empty "rules" list replaces the macro's rules,
  // while "yes" is no boolean and leaves the macro's "false" in force. Properties are merged
  // member by member, and a dotted name is a path, so "b.d" joins the macro's "b" beside "c".
  // Rules from "rules_windows" and "rules" add up, as do those of duplicate entries. Uninstaller
  // paths are split at semicolons and empty parts dropped, so "x;;y;" gives two. For texts given
  // per platform, the "windows" member is used and its absence means an empty text.
  return {
      {"EmptyScanner", R"({"scanner": []})", true, {}, {}, "", "", ""},
      {"VersionAndSelf",
       R"({"version": "2024.1", "self": {"product_id": "0007", "type": "definitions"}, "scanner": []})", true, {}, {},
       "2024.1", "7", "definitions"},
      {"ProductIdCanonical",
       R"({"scanner": [{"product_id": "0042", "name": "A"}, {"product_id": " 7 ", "name": "B"},
                       {"product_id": 17, "name": "C"}, {"product_id": "-0", "name": "D"}]})",
       true,
       // Byte-wise order: "0" < "17" < "42" < "7".
       {ExpectedProduct("0", "soft", "D"), ExpectedProduct("17", "soft", "C"), ExpectedProduct("42", "soft", "A"),
        ExpectedProduct("7", "soft", "B")},
       {{"info", "0 scan rules to find (42,soft)"}}},
      {"ProductIdWithLettersIsAbsent",
       R"({"scanner": [{"product_id": "12ab", "name": "A"},
                       {"product_id": "12ab", "sku": "acme-b", "name": "B"},
                       {"product_id": "99999999999999999999", "name": "C"}]})",
       true,
       {ExpectedProduct("acme-b", "soft", "B")},
       {{"warning", bad("A", kIdentity)}, {"warning", bad("C", kIdentity)}}},
      {"BothIdentitiesRejected",
       R"({"macros": {"m": {"sku": "acme"}},
           "scanner": [{"product_id": 1, "sku": "x", "name": "A"}, {"macro": "m", "product_id": 5, "name": "N"}]})",
       true,
       {},
       {{"warning", bad("A", kIdentity)}, {"warning", bad("N", kIdentity)}}},
      {"EntryOnlyNamesTheMacro",
       R"({"macros": {"m": {"sku": "acme", "type": "plugin", "name": "Acme", "get_resources": "false",
                            "macARM_patch_needed": true, "prefs_path": "<user>/acme/<name>",
                            "uninstaller_min_version": "2.0", "properties": {"k": "v"}, "macro": "other",
                            "rules_windows": [{"file": "a.exe"}], "rules": [{"json": "b.json"}, {"msi": "c"}]}},
           "scanner": [{"macro": "m"}]})",
       true,
       {ExpectedProduct("acme", "plugin", "Acme").flags(false, true).texts("2.0", "{user}/acme/Acme").props(
           R"({"k": "v"})")},
       {{"warning", "Could not add Unknown Rule 'msi'"}, {"info", "2 scan rules to find (acme,plugin)"}}},
      {"LaterMacroReplacesEarlier",
       R"({"macros": {"m": {"sku": "old", "name": "Old"}, "m": {"sku": "new", "name": "New"}},
           "scanner": [{"macro": "m"}]})",
       true,
       {ExpectedProduct("new", "soft", "New")},
       {}},
      {"EntryOverridesTheMacro",
       R"({"macros": {"m": {"sku": "acme", "name": "Acme", "get_resources": "false", "macARM_patch_needed": "1",
                            "prefs_path": "/t", "rules": [{"file": "a.exe"}]}},
           "scanner": [{"macro": "m", "name": "Own", "type": "beta", "get_resources": "yes",
                        "macARM_patch_needed": "0", "prefs_path": "/e", "rules": []}]})",
       true,
       // "yes" is no boolean: the macro's "false" holds.
       {ExpectedProduct("acme", "beta", "Own").flags(false, false).texts("", "/e")},
       {{"info", "0 scan rules to find (acme,beta)"}}},
      {"PropertiesMerged",
       R"({"macros": {"m": {"properties": {"a": "1", "b": {"c": "2"}, "keep": "k"}}},
           "scanner": [{"macro": "m", "sku": "p", "name": "P", "properties": {"a": "9", "b.d": "3", "e": "4"}},
                       {"sku": "q", "name": "Q", "properties": {"x.y": "1", "x.z": "2"}}]})",
       true,
       {ExpectedProduct("p", "soft", "P").props(R"({"a": "9", "b": {"c": "2", "d": "3"}, "keep": "k", "e": "4"})"),
        ExpectedProduct("q", "soft", "Q").props(R"({"x": {"y": "1", "z": "2"}})")},
       {}},
      {"TwoUninstallersWithTokens",
       R"({"scanner": [{"sku": "u", "name": "Acme", "properties": {"exe": "u2.exe"},
                        "uninstaller": "{dir}/<nofolder>/<name>.exe;;<user>/<exe>;"}]})",
       true,
       {ExpectedProduct("u", "soft", "Acme")
            .uninstall({"{dir}/<nofolder>/Acme.exe", "{user}/u2.exe"}, true, 1)
            .props(R"({"exe": "u2.exe"})")},
       {}},
      {"PerPlatformTexts",
       R"({"scanner": [{"sku": "w", "name": "W", "prefs_path": {"mac": "/m", "windows": "<user>/w"}},
                       {"sku": "m", "name": "M", "prefs_path": {"mac": "/m"}},
                       {"sku": "e", "name": "E", "prefs_path": {"windows": ""}},
                       {"sku": "t", "name": "T", "properties": {"min": "3.1"},
                        "uninstaller_min_version": {"windows": "<min>"}, "uninstaller": {"windows": "<user>/u2.exe"}}]})",
       true,
       {ExpectedProduct("e", "soft", "E"), ExpectedProduct("m", "soft", "M"),
        // The version is below the limit: no uninstaller although the file exists.
        ExpectedProduct("t", "soft", "T").uninstall({"{user}/u2.exe"}, false, 0).texts("3.1", "").props(
            R"({"min": "3.1"})"),
        ExpectedProduct("w", "soft", "W").texts("", "{user}/w")},
       {}},
      {"DuplicatesReportedOnceAndKept",
       R"({"scanner": [{"sku": "b", "name": "B1", "rules": [{"file": "x"}]}, {"sku": "a", "name": "A1"},
                       {"sku": "b", "name": "B2", "rules": [{"file": "y"}]}, {"sku": "a", "name": "A2"}]})",
       true,
       {ExpectedProduct("a", "soft", "A1"), ExpectedProduct("a", "soft", "A2"), ExpectedProduct("b", "soft", "B1"),
        ExpectedProduct("b", "soft", "B2")},
       {{"error", "Duplicate product in scanner file! sku: a type: soft"},
        {"info", "1 scan rules to find (b,soft)"},
        {"info", "2 scan rules to find (b,soft)"}}},
      {"NameMissing", R"({"scanner": [{"sku": "x"}, {"sku": "y", "name": "Y"}]})", true,
       {ExpectedProduct("y", "soft", "Y")}, {{"warning", bad("", "No such node (name)")}}},
      {"NoScannerMember", R"({"version": "3", "macros": {}})", true, {},
       {{"error", "'scanner' node not found in scanner definition file: No such node (scanner)"}}, "3"},
      {"SelfWithoutIdentityStopsReading",
       R"({"version": "4", "self": {"type": "x"}, "scanner": [{"sku": "a", "name": "A"}]})", true, {},
       {{"error", std::string("'scanner' node not found in scanner definition file: ") + kIdentity}}, "4", "", ""},
      {"ScannerAsObject",
       R"({"scanner": {"one": {"sku": "b", "name": "B"}, "two": {"sku": "a", "name": "A"}}})", true,
       {ExpectedProduct("a", "soft", "A"), ExpectedProduct("b", "soft", "B")}, {}},
      {"InvalidJson", R"({"scanner": [)", false, {},
       {{"error", " Caught exception while parsing json file {def}: ", true}}},
      {"NotJsonAtAll", "\x01\x02 binary", false, {}, {{"error", " Caught exception while parsing json file {def}: ", true}}},
      // Hostile input: odd types where texts are expected, nesting, sizes.
      {"OddTypes",
       R"({"scanner": ["text", 5, [], {"sku": {"x": 1}, "name": ["a"], "type": {}, "rules": "r",
                                       "rules_windows": {"file": "f"}, "properties": "p", "uninstaller": [";"]},
                       {"sku": "ok", "name": "OK", "get_resources": {"true": 1},
                        "rules": [1, "x", {}, [], {"regkey": {"a": "b"}}]}]})",
       true,
       {ExpectedProduct("", "", ""), ExpectedProduct("ok", "soft", "OK")},
       {{"warning", bad("", kIdentity), false, 3},
        {"warning", "Missing a string in RegkeyVersionFinder definition in json 'regkey'"},
        {"info", "0 scan rules to find (ok,soft)"}}},
      {"OddTypesAtTheTop", R"({"version": {"a": 1}, "self": "x", "macros": "y", "scanner": "z"})", true, {},
       {{"error", std::string("'scanner' node not found in scanner definition file: ") + kIdentity}}},
      {"PropertyNameTooDeep",
       R"({"scanner": [{"sku": "d", "name": "D", "properties": {")" + deepName + R"(": "1"}}]})", true, {},
       {{"warning", bad("D", "property name nested deeper than 64 levels")}}},
      {"DeepNesting", R"({"scanner": )" + std::string(100000, '[') + std::string(100000, ']') + "}", false, {},
       {{"error", " Caught exception while parsing json file {def}: ", true}}},
      {"Oversized",
       R"({"scanner": [], "pad": ")" + std::string(Scanner::kMaxDefinitionBytes, ' ') + "\"}", false, {},
       {{"error", " Caught exception while parsing json file {def}: file larger than 2097152 bytes"}}},
      {"ManyRejectedEntries", R"({"scanner": )" + manyEntries + "}", true, {},
       {{"warning", bad("", kIdentity), false, 20000}}},
  };
}

// The row's name becomes the end of the test's name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(ScannerTest, ScannerDefinitionTest, ::testing::ValuesIn(definitionCases()),
                         [](const ::testing::TestParamInfo<DefinitionCase>& info) { return info.param.name; });

// Used by the tests that need several loads or searches on one scanner, which the table above
// cannot express.
class ScannerTest : public ScannerFixture, public ::testing::Test {};

// An unknown macro is the one fault in a definition that is raised as an exception; a bad entry is
// otherwise logged and skipped. The bad entry stands between two good ones, to show that what came
// before is kept and what follows is not read.
TEST_F(ScannerTest, UnknownMacroRaisesAndStopsLoading) {
  Scanner scanner;
  Selvane::Test::LogCapture log;
  const std::string path = define(R"({"macros": {"m": {"name": "M"}},
      "scanner": [{"sku": "a", "name": "A"}, {"sku": "b", "macro": "nope"}, {"sku": "c", "name": "C"}]})");

  const std::string message = "Scanner definition file: Unknown macro nope";
  try {
    scanner.load(path);
    // Reached only if nothing was thrown; without it the test would go on as if the exception had
    // been checked.
    FAIL() << "load returned";
  } catch (const Selvane::CException& e) {
    const std::string what = e.what();
    const std::string source = "(updatemanager/src/scanner/Scanner:";
    // The text of the exception is the message, then the source position in brackets. The line
    // number changes with edits to the scanner, so just the part before it is compared as text.
    ASSERT_EQ(what.compare(0, message.size() + source.size(), message + source), 0) << what;
    const std::string line = what.substr(message.size() + source.size());
    // At least one digit and the closing bracket must remain.
    ASSERT_GE(line.size(), 2u) << what;
    EXPECT_EQ(line.back(), ')') << what;
    // The first character that is not a digit must be the last one. For "412)" the size is 4 and
    // the position found is 3, so the rest is a plain number and a bracket.
    EXPECT_EQ(line.find_first_not_of("0123456789"), line.size() - 1) << what;
  }
  // The logged line carries the bare message, without the source position that the exception adds.
  EXPECT_EQ(log.countExact("update_manager", "error", message), 1u) << log.dump();
  ASSERT_EQ(scanner.products().size(), 1u);
  EXPECT_EQ(scanner.products()[0].id, "a");
  EXPECT_TRUE(scanner.hasRules(ProductKey("a")));
  EXPECT_FALSE(scanner.hasRules(ProductKey("c")));
}

// Goes through three kinds of failure on one loaded scanner, so the order matters: the first two
// must leave the product in place, and the last one empties the scanner.
TEST_F(ScannerTest, FailedLoadsKeepOrEmptyTheScanner) {
  Scanner scanner;
  ASSERT_TRUE(scanner.load(define(R"({"version": "1", "scanner": [{"sku": "a", "name": "A"}]})")));
  ASSERT_EQ(scanner.products().size(), 1u);

  // Starts after the successful load, so that only lines from the failing ones are counted.
  Selvane::Test::LogCapture log;
  const std::string missing = home_.root() + "/nowhere/scanner.json";
  EXPECT_FALSE(scanner.load(missing));
  EXPECT_EQ(log.countExact("update_manager", "warning", "Could not find scanner definition file: " + missing), 1u)
      << log.dump();
  // A missing file is noticed before the old state is touched, so products, version and rules are
  // all still there.
  EXPECT_EQ(scanner.products().size(), 1u);
  EXPECT_EQ(scanner.definitionVersion(), "1");
  EXPECT_TRUE(scanner.hasRules(ProductKey("a")));

  // When the existence test itself fails (here a loop of symbolic links),
  // nothing is said and nothing changes.
  const std::string loop = home_.root() + "/loop";
  // The two links point at each other, so following either one does not end and the system reports
  // an error instead of "not found".
  ASSERT_EQ(::symlink((loop + "-other").c_str(), loop.c_str()), 0);
  ASSERT_EQ(::symlink(loop.c_str(), (loop + "-other").c_str()), 0);
  EXPECT_FALSE(scanner.load(loop));
  EXPECT_EQ(scanner.products().size(), 1u);
  // The single line is the warning about the missing file from the first failure; the loop has
  // added nothing.
  EXPECT_EQ(log.lines().size(), 1u) << log.dump();

  // A folder where the file should be is unreadable: the scanner is emptied.
  EXPECT_FALSE(scanner.load(home_.root()));
  // Products, version and rule sets must go together; a rule set left behind would make hasRules
  // true for a product no longer listed.
  EXPECT_TRUE(scanner.products().empty());
  EXPECT_EQ(scanner.definitionVersion(), "");
  EXPECT_FALSE(scanner.hasRules(ProductKey("a")));
  EXPECT_EQ(log.countPrefix("update_manager", "error", " Caught exception while parsing json file " + home_.root()),
            1u)
      << log.dump();
}

// Follows one product through three searches while its version file changes, and checks both the
// returned copy and the scanner's own record.
TEST_F(ScannerTest, FindRunsTheRulesAndKeepsTheResult) {
  write(home_.root() + "/uninstall.exe", "uninstaller");
  write(home_.root() + "/v.json", R"({"version": "2.1"})");
  Scanner scanner;
  ASSERT_TRUE(scanner.load(define(R"({"scanner": [{"sku": "acme", "name": "Acme",
      "uninstaller": "{dir}/uninstall.exe", "uninstaller_min_version": "2.0",
      "rules": [{"json": "{dir}/missing.json"}, {"json": "{dir}/v.json"}]}]})")));
  ASSERT_EQ(scanner.products().size(), 1u);
  EXPECT_FALSE(scanner.products()[0].uninstallerFound);  // "not_installed" is below 2.0

  Selvane::Test::LogCapture log;
  // The first rule points at a file that does not exist, so the result shows that a rule without
  // success passes the search on to the next one.
  const ScannerProduct found = scanner.find(ProductKey("acme"));
  EXPECT_EQ(found.version, "2.1");
  // The uninstaller is looked up again once the version is known: 2.1 meets the minimum of 2.0,
  // which "not_installed" did not.
  EXPECT_TRUE(found.uninstallerFound);
  EXPECT_EQ(found.uninstallerIndex, 0);
  // The scanner's list must be updated as well, not just the returned copy.
  EXPECT_EQ(scanner.products()[0].version, "2.1");
  EXPECT_TRUE(scanner.products()[0].uninstallerFound);
  EXPECT_EQ(log.countExact("update_manager", "info", "Searching for (acme, soft)"), 1u) << log.dump();
  EXPECT_EQ(log.countExact("update_manager", "info", "Searching for acme, Found Acme/2.1"), 1u) << log.dump();

  // The file is read afresh by each search. As 1.9.3 is below 2.0, the uninstaller is given up
  // again, although its file is still there.
  write(home_.root() + "/v.json", R"({"version": "1.9.3"})");
  EXPECT_EQ(scanner.find(ProductKey("acme")).version, "1.9.3");
  EXPECT_FALSE(scanner.products()[0].uninstallerFound);

  std::remove((home_.root() + "/v.json").c_str());
  const ScannerProduct gone = scanner.find(ProductKey("acme"));
  // When no rule succeeds, the version goes back to "not_installed" and does not keep the 1.9.3 of
  // the previous search.
  EXPECT_EQ(gone.version, "not_installed");
  EXPECT_FALSE(gone.uninstallerFound);
}

TEST_F(ScannerTest, FindOfUnknownOrRulelessProducts) {
  Scanner scanner;
  ASSERT_TRUE(scanner.load(define(R"({"scanner": [{"sku": "bare", "name": "Bare"}]})")));

  // An unknown key is no error: the result is a fresh record that carries just the id and type
  // asked for.
  const ScannerProduct unknown = scanner.find(ProductKey("other", "plugin"));
  EXPECT_EQ(unknown.id, "other");
  EXPECT_EQ(unknown.type, "plugin");
  EXPECT_EQ(unknown.name, "");
  EXPECT_EQ(unknown.version, "not_installed");
  // Searching for an unknown key must not register it as a side effect.
  EXPECT_FALSE(scanner.hasRules(ProductKey("other", "plugin")));
  // The type is part of the key. The entry gave none and was stored as "soft", so the same id with
  // "plugin" is a different product.
  EXPECT_FALSE(scanner.hasRules(ProductKey("bare", "plugin")));

  ASSERT_TRUE(scanner.hasRules(ProductKey("bare")));
  const ScannerProduct bare = scanner.find(ProductKey("bare"));
  EXPECT_EQ(bare.name, "Bare");
  // An empty rule set finds nothing, so the version keeps its default while the name comes from
  // the loaded entry.
  EXPECT_EQ(bare.version, "not_installed");
}

// Gives two entries the same key, with the working rule in the second one, to show which parts
// they share.
TEST_F(ScannerTest, DuplicatesShareOneRuleSet) {
  write(home_.root() + "/v.json", R"({"version": "4.0"})");
  Scanner scanner;
  ASSERT_TRUE(scanner.load(define(R"({"scanner": [
      {"sku": "dup", "name": "First", "rules": [{"json": "{dir}/missing.json"}]},
      {"sku": "dup", "name": "Second", "rules": [{"json": "{dir}/v.json"}]}]})")));

  const ScannerProduct found = scanner.find(ProductKey("dup"));
  // The record comes from the first entry but the version from the second entry's rule, because
  // rules are collected by key and not by entry.
  EXPECT_EQ(found.name, "First");
  EXPECT_EQ(found.version, "4.0");
}

}  // namespace
}  // namespace Selvane::UpdateManager
