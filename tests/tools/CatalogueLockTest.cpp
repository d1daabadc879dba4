// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "CatalogueLock.h"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"

namespace {

using Selvane::Test::readWholeFile;
using Selvane::Test::TempDir;
using Selvane::Tools::CatalogueLock;
namespace pt = boost::property_tree;

// Checks that only one publish at a time changes a catalogue. The first test runs the real publish
// program in parallel processes and compares the two files that name the release; the others take
// the lock directly, once while it is held and once in a folder that does not exist. All of them
// work in a temporary folder of their own.
const std::string program = UPDATER_BINARY_DIR "/bin/resources-server";

// With "resources" as path this reads the version of the first array element, as the static reply
// wraps its entry in a list; otherwise the path leads straight to the value.
std::string versionIn(const std::string& json, const char* path) {
  std::istringstream in(json);
  pt::ptree tree;
  pt::read_json(in, tree);
  if (std::string(path) == "resources") return tree.get_child("resources").begin()->second.get<std::string>("version");
  return tree.get<std::string>(path);
}

// Three publishes of one SKU at once, round after round: whichever wins,
// the entry (what serve answers) and the static reply (what a web server
// answers) name the same release.
TEST(CatalogueLockTest, ConcurrentPublishesLeaveTheEntryAndTheStaticReplyInStep) {
  TempDir dir("catalogue-lock");
  const std::string root = dir.file("catalogue");
  for (int v = 1; v <= 3; ++v) dir.write("in/" + std::to_string(v) + "/setup.exe", "installer " + std::to_string(v));
  for (int round = 0; round < 25; ++round) {
    std::vector<std::thread> publishers;
    for (int v = 1; v <= 3; ++v) {
      // v is captured by value because the loop changes it while the thread may still be reading
      // it.
      publishers.emplace_back([&, v] {
        const std::string command = program + " publish --root " + root + " --sku P --version 1." +
                                    std::to_string(v) + " --base-url http://127.0.0.1:8080 " +
                                    dir.file("in/" + std::to_string(v) + "/setup.exe") + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
      });
    }
    // Every publish must have ended before the files are read; destroying a thread that was not
    // joined would also end the test program.
    for (auto& publisher : publishers) publisher.join();
    const std::string entry = readWholeFile(root + "/resources/soft/windows/P.json");
    const std::string latest = readWholeFile(root + "/api/resources/soft/P/windows/latest");
    // Any of the three versions may win, so the files are compared with each other and not with a
    // fixed version.
    ASSERT_EQ(versionIn(entry, "version"), versionIn(latest, "resources")) << "round " << round;
  }
}

TEST(CatalogueLockTest, AHolderThatStaysTooLongIsAClearError) {
  TempDir dir("catalogue-lock");
  const CatalogueLock holder(dir.path());
  try {
    // A short wait, so the test does not sit out the default one.
    CatalogueLock second(dir.path(), std::chrono::milliseconds(50));
    FAIL() << "a second lock was had while the first was held";
  } catch (const std::runtime_error& e) {
    // The text is checked too, since a runtime_error alone could come from another failure to
    // lock.
    EXPECT_NE(std::string(e.what()).find("another publish has held the catalogue"), std::string::npos) << e.what();
  }
}

TEST(CatalogueLockTest, ACatalogueThatCannotBeLockedSaysSo) {
  TempDir dir("catalogue-lock");
  EXPECT_THROW(CatalogueLock(dir.file("missing/folder")), std::runtime_error);
}

}  // namespace
