// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "scanner/VersionFinderSet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "PeImageBuilder.h"
#include "TempDir.h"
#include "scanner/FileVersionFinder.h"
#include "scanner/JsonVersionFinder.h"

namespace Selvane::UpdateManager {
namespace {

using Selvane::Test::PeImageBuilder;

// Checks that a VersionFinderSet asks its finders in the order they were added, stops at the first
// version found, and reports sensibly when there is none. Each SetCase lists finders as short
// specs, which the test body turns into file or JSON finders over files that SetUp writes to a
// temporary folder. One find call is then judged by its result, its two outputs and what it
// logged.
struct SetCase {
  std::string name;
  std::vector<std::string> finders;  // "file:NAME" or "json:NAME" in the fixture's folder
  bool found;
  std::string version;
  bool exists;
  std::size_t warnings;
};

std::ostream& operator<<(std::ostream& os, const SetCase& c) { return os << c.name; }

class VersionFinderSetTest : public ::testing::TestWithParam<SetCase> {
 protected:
  void SetUp() override {
    dir_.write("plain.exe", "no version resource here");
    dir_.write("acme.exe", PeImageBuilder::build(PeImageBuilder::word(2, 0), PeImageBuilder::word(0, 1)));
    dir_.write("v3.json", R"({"version": "3.0"})");
    dir_.write("empty.json", R"({"version": ""})");
    dir_.write("noversion.json", R"({"name": "Acme"})");
  }

  Selvane::Test::TempDir dir_{"finder-set"};
};

TEST_P(VersionFinderSetTest, TriesFindersInOrder) {
  const SetCase& c = GetParam();
  VersionFinderSet set;
  for (const std::string& spec : c.finders) {
    // Both prefixes, "file:" and "json:", are five characters long, so "file:acme.exe" leaves
    // "acme.exe".
    const std::string path = dir_.file(spec.substr(5));
    if (spec.compare(0, 5, "json:") == 0) {
      set.add(std::make_unique<JsonVersionFinder>(path));
    } else {
      set.add(std::make_unique<FileVersionFinder>(path));
    }
  }
  ASSERT_EQ(set.size(), c.finders.size());

  Selvane::Test::LogCapture log;
  std::string version = "before";
  // Starts as the opposite of the expected value, so a find that never sets it fails the test.
  bool exists = !c.exists;
  EXPECT_EQ(set.find(version, exists), c.found);
  EXPECT_EQ(version, c.version);
  EXPECT_EQ(exists, c.exists);
  // The message must appear exactly once when nothing is found and not at all after a success.
  EXPECT_EQ(log.countExact("update_manager", "debug", "VersionFinderSet: Didn't find any version number."),
            c.found ? 0u : 1u)
      << log.dump();
  EXPECT_EQ(log.countPrefix("update_manager", "warning", ""), c.warnings) << log.dump();
}

// With no version found, the text tells whether a target exists: "not_installed" or "unknown". An
// empty JSON version is the exception: it counts as not found, yet stays as "" instead of becoming
// "unknown".
INSTANTIATE_TEST_SUITE_P(
    Sets, VersionFinderSetTest,
    ::testing::ValuesIn(std::vector<SetCase>{
        {"Empty", {}, false, "not_installed", false, 0},
        {"NoTargetExists", {"file:missing.exe", "json:missing.json"}, false, "not_installed", false, 0},
        {"TargetWithoutVersion", {"file:plain.exe", "json:missing.json"}, false, "unknown", true, 0},
        {"JsonWithoutVersionMember", {"json:noversion.json"}, false, "unknown", true, 1},
        // The second finder would warn if it were asked.
        {"FirstFoundWins", {"json:v3.json", "json:noversion.json"}, true, "3.0", true, 0},
        {"LaterFinderFinds", {"file:missing.exe", "file:plain.exe", "file:acme.exe"}, true, "2.0.0.1", true, 0},
        {"EmptyJsonVersionLeftInPlace", {"json:empty.json", "file:missing.exe"}, false, "", true, 0},
        {"EmptyJsonVersionThenFound", {"json:empty.json", "json:v3.json"}, true, "3.0", true, 0},
    }),
    [](const ::testing::TestParamInfo<SetCase>& info) { return info.param.name; });

}  // namespace
}  // namespace Selvane::UpdateManager
