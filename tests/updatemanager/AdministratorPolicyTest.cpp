// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The administrator's policy from real files (and the registry's values as
// the platform reads them): what each product may do, and every broken
// piece ignored with a log line while the valid pieces still hold.
#include "resources/AdministratorPolicy.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "LogCapture.h"
#include "ScopedEnv.h"
#include "TempDir.h"

namespace Selvane::UpdateManager {
namespace {

using Platform::PolicyValue;
using Strings = std::vector<std::string>;

// What the policy says about the products "photo" and "video".
struct Expected {
  // The defaults stand for a policy without restrictions, so a row with {} expects everything
  // allowed, and {true, false} switches off video alone.
  bool photo = true;
  bool video = true;
  Strings photoPrefixes;
};

struct FileCase {
  const char* label;
  std::string text;  // the file's contents; "<none>": no file at all
  Expected expected;
  // An exact count: a broken piece that is ignored silently fails the row just as one that is
  // reported twice.
  std::size_t errors = 0;  // log lines at error level naming the policy
};
// gtest prints a parameter through this. The label alone keeps the file's text, 10 MiB in one row,
// out of the output.
void PrintTo(const FileCase& c, std::ostream* out) { *out << c.label; }

class AdministratorPolicyFileTest : public ::testing::TestWithParam<FileCase> {
 protected:
  // A member of the fixture, so that capturing has begun before the test body reads the policy.
  Selvane::Test::LogCapture log_;
  Selvane::Test::TempDir dir_{"policy"};
};

// Shared by the file, registry and extra-file tests. Video must never have a prefix, which shows
// that a prefix given for photo does not spill over to another product. The log is passed in to
// explain a failure.
void expectPolicy(const AdministratorPolicy& policy, const Expected& expected, const std::string& log) {
  EXPECT_EQ(policy.updatesAllowed("photo"), expected.photo) << log;
  EXPECT_EQ(policy.updatesAllowed("video"), expected.video) << log;
  EXPECT_EQ(policy.versionPrefixes("photo"), expected.photoPrefixes) << log;
  EXPECT_TRUE(policy.versionPrefixes("video").empty()) << log;
}

TEST_P(AdministratorPolicyFileTest, ReadsWhatIsValidAndLogsTheRest) {
  const FileCase& c = GetParam();
  const std::string path = dir_.file("policy.json");
  if (c.text != "<none>") dir_.write("policy.json", c.text);
  const AdministratorPolicy policy = AdministratorPolicy::fromFile(path);
  expectPolicy(policy, c.expected, log_.dump());
  EXPECT_EQ(log_.countPrefix("init", "error", "The policy " + path), c.errors) << log_.dump();
}

// Valid JSON that says "off" for all. Were it read, both products would be switched off; the row
// expects them allowed and one error, so it proves that the file was turned away whole.
const std::string kBig = "{\"updates\": \"off\", \"pad\": \"" + std::string(10 * 1024 * 1024, 'x') + "\"}";

// The rows with errors show how far one fault reaches. SwitchOfWrongType loses its false but keeps
// video's own "off"; ProductsAnArray loses the list but keeps the "off" for all; NotJson loses
// everything and leaves updates allowed. A prefix counts only inside a product, so PrefixForAll
// reports it and still obeys the switch beside it. TooDeep has balanced brackets, 100000 deep, and
// must end in one logged error and not in an exhausted stack.
INSTANTIATE_TEST_SUITE_P(
    Files, AdministratorPolicyFileTest,
    ::testing::Values(
        FileCase{"Missing", "<none>", {}},
        FileCase{"Empty", "{}", {}},
        FileCase{"AllOn", R"({"updates": "on"})", {}},
        FileCase{"AllOff", R"({"updates": "off"})", {false, false}},
        FileCase{"OneProductOff", R"({"products": {"video": {"updates": "off"}}})", {true, false}},
        // A product's own switch holds over the one for all.
        FileCase{"AllOffOneOn", R"({"updates": "off", "products": {"photo": {"updates": "on"}}})", {true, false}},
        FileCase{"Prefix", R"({"products": {"photo": {"target_version_prefix": "5."}}})", {true, true, {"5."}}},
        FileCase{"PrefixAndOff", R"({"products": {"photo": {"updates": "off", "target_version_prefix": "5.1"}}})",
                 {false, true, {"5.1"}}},
        // Two values for one switch: "off" holds.
        FileCase{"DuplicateSwitch", R"({"updates": "on", "updates": "off"})", {false, false}},
        // Broken pieces: each ignored, the rest holds.
        FileCase{"NotJson", "updates: off", {}, 1},
        FileCase{"NotAnObject", R"(["off"])", {}, 1},
        FileCase{"SwitchOfWrongType", R"({"updates": false, "products": {"video": {"updates": "off"}}})",
                 {true, false}, 1},
        FileCase{"SwitchOfWrongWord", R"({"updates": "OFF"})", {}, 1},
        FileCase{"SwitchAnObject", R"({"updates": {"value": "off"}})", {}, 1},
        FileCase{"ProductsAnArray", R"({"updates": "off", "products": [{"updates": "on"}]})", {false, false}, 1},
        FileCase{"ProductNotAnObject", R"({"products": {"photo": "off", "video": {"updates": "off"}}})",
                 {true, false}, 1},
        FileCase{"PrefixOfWrongType", R"({"products": {"photo": {"target_version_prefix": ["5."]}}})", {}, 1},
        FileCase{"PrefixNotAVersion", R"({"products": {"photo": {"target_version_prefix": "five"}}})", {}, 1},
        FileCase{"PrefixTooManyPieces", R"({"products": {"photo": {"target_version_prefix": "1.2.3.4.5"}}})", {}, 1},
        FileCase{"PrefixForAll", R"({"target_version_prefix": "5.", "updates": "off"})", {false, false}, 1},
        FileCase{"TooDeep", std::string(100000, '[') + std::string(100000, ']'), {}, 1},
        FileCase{"TenMegabytes", kBig, {}, 1},
        // Unknown members are told (a warning), not errors.
        FileCase{"UnknownMember", R"({"update": "off", "products": {"photo": {"pin": "5."}}})", {}, 0}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.label); });

TEST(AdministratorPolicyFile, AFolderOrAFifoIsIgnoredWithoutWaiting) {
  Selvane::Test::LogCapture log;
  Selvane::Test::TempDir dir{"policy"};
  boost::filesystem::create_directories(dir.file("folder"));
  // What cannot be read as a policy restricts nothing, so updates stay allowed.
  EXPECT_TRUE(AdministratorPolicy::fromFile(dir.file("folder")).updatesAllowed("photo"));
#ifndef _WIN32
  // Opened for reading, a FIFO would wait for a writer for ever.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  EXPECT_TRUE(AdministratorPolicy::fromFile(dir.file("fifo")).updatesAllowed("photo"));
  // Two lines, one for the folder and one for the FIFO; without mkfifo on Windows only the
  // folder's remains.
  EXPECT_EQ(log.count("is no regular file"), 2u) << log.dump();
#else
  EXPECT_EQ(log.count("is no regular file"), 1u) << log.dump();
#endif
}

// The registry's values, as Platform::ReadPolicyValues gives them.
struct RegistryCase {
  const char* label;
  // Passed to fromRegistry directly, so these rows need no registry and run on each platform.
  std::vector<PolicyValue> values;
  Expected expected;
  std::size_t errors = 0;
};
void PrintTo(const RegistryCase& c, std::ostream* out) { *out << c.label; }

class AdministratorPolicyRegistryTest : public ::testing::TestWithParam<RegistryCase> {
 protected:
  Selvane::Test::LogCapture log_;
};

TEST_P(AdministratorPolicyRegistryTest, ReadsPlainStringsAndLogsTheRest) {
  const RegistryCase& c = GetParam();
  // The second argument is the name that starts the log lines, which is why the count below looks
  // for the same words.
  const AdministratorPolicy policy = AdministratorPolicy::fromRegistry(c.values, "The policy HKLM");
  expectPolicy(policy, c.expected, log_.dump());
  EXPECT_EQ(log_.countPrefix("init", "error", "The policy HKLM"), c.errors) << log_.dump();
}

PolicyValue text(const std::string& sku, const std::string& name, const std::string& value) {
  return PolicyValue{sku, name, value, true};
}
// The false marks a value of another registry type, such as a DWORD. The reader has to report it
// and go on, as in SwitchAsDword, where video's own "off" still holds.
PolicyValue notText(const std::string& sku, const std::string& name) { return PolicyValue{sku, name, "", false}; }

// The same rules as for the file, reached by another reader: the product's own switch wins over
// the one for all, and a prefix that names no product is an error and is not applied.
INSTANTIATE_TEST_SUITE_P(
    Values, AdministratorPolicyRegistryTest,
    ::testing::Values(
        RegistryCase{"None", {}, {}},
        RegistryCase{"AllOff", {text("", "updates", "off")}, {false, false}},
        // Value names compare without letter case, as the registry's do.
        RegistryCase{"NameInAnyCase", {text("", "Updates", "off")}, {false, false}},
        RegistryCase{"AllOffOneOn", {text("", "updates", "off"), text("photo", "updates", "on")}, {true, false}},
        RegistryCase{"Prefix", {text("photo", "target_version_prefix", "5.")}, {true, true, {"5."}}},
        RegistryCase{"SwitchAsDword", {notText("", "updates"), text("video", "updates", "off")}, {true, false}, 1},
        RegistryCase{"PrefixAsDword", {notText("photo", "target_version_prefix")}, {}, 1},
        RegistryCase{"PrefixForAll", {text("", "target_version_prefix", "5.")}, {}, 1}),
    [](const ::testing::TestParamInfo<RegistryCase>& info) { return std::string(info.param.label); });

// The file the environment names adds its restrictions to the machine's:
// it can never allow more.
TEST(AdministratorPolicyLoad, AnExtraFileOnlyRestricts) {
  Selvane::Test::LogCapture log;
  Selvane::Test::TempDir dir{"policy"};
  const AdministratorPolicy machine =
      AdministratorPolicy::fromJson(R"({"products": {"video": {"updates": "off"}}})", "machine");
  // A copy, since restrictBy changes the object it is called on.
  AdministratorPolicy both = machine;
  // The extra file tries to switch video on twice, for all and by name, and neither lifts the
  // machine's "off". Its prefix for photo is a new restriction and is taken over.
  both.restrictBy(AdministratorPolicy::fromJson(
      R"({"updates": "on", "products": {"video": {"updates": "on"}, "photo": {"target_version_prefix": "5."}}})",
      "extra"));
  expectPolicy(both, Expected{true, false, {"5."}}, log.dump());

  // Through load(), with the variable set.
  const std::string extra = dir.write("extra.json", R"({"products": {"photo": {"updates": "off"}}})");
  // Must live until load() has run, as it takes the variable back when it goes out of scope.
  Selvane::Test::ScopedEnv env(AdministratorPolicy::kExtraPolicyVariable, extra);
  // Only an "off" is checked here. load() also takes in the policy of the machine the test runs
  // on, and that can add restrictions but not remove this one.
  EXPECT_FALSE(AdministratorPolicy::load().updatesAllowed("photo")) << log.dump();
}

struct PrefixCase {
  const char* version;
  const char* prefix;
  bool fits;
};

TEST(AdministratorPolicyPrefix, WholePiecesOnly) {
  // Pieces are compared as numbers and not as text. 50.1 begins with the character 5, but its
  // first piece is 50, so it is outside "5."; 5.10 is outside "5.1" because 10 is not 1; 5.01 is
  // inside because 01 is 1. A piece the version lacks counts as zero, so 5.1 fits "5.1.0". A
  // prefix that is no version, such as "." or "+5.", fits nothing.
  const PrefixCase cases[] = {
      {"5.0", "5.", true},       {"5.2.1", "5", true},    {"50.1", "5.", false},   {"5.10", "5.1", false},
      {"5.1.9", "5.1.", true},   {"5.1", "5.1.0", true},  {"4.9", "5.", false},    {"5.01", "5.1", true},
      {"5.2", "", false},        {"5.2", ".", false},     {"5.2", "5..", false},   {"5.2", "+5.", false},
      {"5.2", "65536.", false},  {"five", "5.", false},   {"1.2.3.4", "1.2.3.4", true},
  };
  for (const PrefixCase& c : cases)
    EXPECT_EQ(AdministratorPolicy::fitsPrefix(c.version, c.prefix), c.fits) << c.version << " in " << c.prefix;
}

}  // namespace
}  // namespace Selvane::UpdateManager
