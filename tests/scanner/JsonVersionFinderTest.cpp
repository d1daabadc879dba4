// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "scanner/JsonVersionFinder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "TempDir.h"

namespace Selvane::UpdateManager {
namespace {

// Runs JsonVersionFinder::find on one file per table row and checks its return value, both out
// parameters and what it logs. A row's content is written to version.json in a temporary folder,
// and a LogCapture is set up before the call so that the lines find writes can be counted
// afterwards. The rows separate three outcomes: a version was read, the file is there but yields
// none, and the file is absent.
struct JsonCase {
  std::string name;
  std::string content;  // "" writes no file
  bool found;
  bool exists;
  std::string version;  // after find; "before" when left untouched
  bool warns;           // the "Bad json syntax" warning
};

std::ostream& operator<<(std::ostream& os, const JsonCase& c) { return os << c.name; }

class JsonVersionFinderTest : public ::testing::TestWithParam<JsonCase> {
 protected:
  Selvane::Test::TempDir dir_{"json-version"};
};

TEST_P(JsonVersionFinderTest, ReadsTheTopLevelVersion) {
  const JsonCase& c = GetParam();
  const std::string path = dir_.file("version.json");
  // Since empty content means no file, a row cannot describe a file of zero bytes.
  if (!c.content.empty()) dir_.write("version.json", c.content);

  Selvane::Test::LogCapture log;
  JsonVersionFinder finder(path);
  std::string version = "before";
  // Starts as the opposite of the expected value, so the check passes only if find sets it.
  bool exists = !c.exists;
  EXPECT_EQ(finder.find(version, exists), c.found);
  EXPECT_EQ(exists, c.exists);
  EXPECT_EQ(version, c.version);

  // The parser's own text follows this prefix, so the test does not pin it down.
  const std::string warning = "Bad json syntax in file '" + path + "': ";
  EXPECT_EQ(log.countPrefix("update_manager", "warning", warning), c.warns ? 1u : 0u) << log.dump();
  EXPECT_EQ(log.countExact("update_manager", "debug", "JsonVersion: Found version " + version + " for item " + path),
            c.found ? 1u : 0u)
      << log.dump();
}

// The Oversized row pads with kMaxFileBytes characters, so the surrounding JSON pushes the file
// past that limit. An empty version clears the out parameter, while a missing member leaves
// "before".
INSTANTIATE_TEST_SUITE_P(
    Files, JsonVersionFinderTest,
    ::testing::ValuesIn(std::vector<JsonCase>{
        {"Version", R"({"name": "Acme", "version": "2.5.1"})", true, true, "2.5.1", false},
        {"NumberVersion", R"({"version": 3})", true, true, "3", false},
        {"EmptyVersionLeavesEmptyText", R"({"version": ""})", false, true, "", false},
        {"ObjectVersionIsEmptyText", R"({"version": {"major": 1}})", false, true, "", false},
        {"NoVersionMember", R"({"name": "Acme"})", false, true, "before", true},
        {"NestedVersionDoesNotCount", R"({"app": {"version": "1.0"}})", false, true, "before", true},
        {"DottedNameIsNotAPath", R"({"version.major": "1"})", false, true, "before", true},
        {"TopLevelArray", R"([{"version": "1.0"}])", false, true, "before", true},
        {"InvalidJson", R"({"version": "1.0")", false, true, "before", true},
        {"DeepNesting", std::string(100000, '[') + std::string(100000, ']'), false, true, "before", true},
        {"Oversized", R"({"version": "1.0", "pad": ")" + std::string(JsonVersionFinder::kMaxFileBytes, 'x') + "\"}",
         false, true, "before", true},
        {"Missing", "", false, false, "before", false},
    }),
    [](const ::testing::TestParamInfo<JsonCase>& info) { return info.param.name; });

}  // namespace
}  // namespace Selvane::UpdateManager
