// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "resources/ReleaseHistory.h"

#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "TempDir.h"

namespace Selvane::UpdateManager {
namespace {

namespace fs = boost::filesystem;

// Name ReleaseHistory gives the record of sku "sel-photo" on platform "windows". It must follow
// the class's own naming: planted under another name, the case content would not be read, and the
// missing record would give no warning.
const std::string kRecord = "installed_sel-photo_windows.json";

// A state file as the updater may find it: each reads as "nothing
// remembered" with a log line, and a newer release is never refused for it.
struct StateFileCase {
  // Serves both as the printed case and as the test name suffix, so it has to be unique and made
  // of letters, digits or underscores.
  const char* label;
  std::string content;  // what the record file holds
  bool logged;          // a warning names the file
};

// GoogleTest finds this by argument-dependent lookup and prints the label. Without it a failure
// would dump the raw bytes of the struct.
void PrintTo(const StateFileCase& c, std::ostream* out) { *out << c.label; }

class ReleaseHistoryStateFileTest : public ::testing::TestWithParam<StateFileCase> {
 protected:
  // Declared before dir_, so the capture starts first and ends last, and covers the folder's whole
  // lifetime.
  Selvane::Test::LogCapture log_;
  Selvane::Test::TempDir dir_{"release-history"};
};

TEST_P(ReleaseHistoryStateFileTest, ReadsAsNothingRememberedAndIsMended) {
  const StateFileCase& c = GetParam();
  dir_.write(kRecord, c.content);
  const ReleaseHistory history(dir_.path());
  EXPECT_EQ(history.highestInstalled("sel-photo", "windows"), "");
  // Compares two booleans, so the case fails both when an expected warning is absent and when an
  // unexpected one appears.
  EXPECT_EQ(log_.count("The installed-version record", kRecord) > 0, c.logged) << log_.all();

  // The same unreadable record must not turn into a lower bound for offers. Version 0.1 is lower
  // than the 9.0 in the OtherSku and OtherPlatform files, so it would not be offered if that 9.0
  // were taken over.
  ReleaseChoice choice;
  history.applyTo(choice, "sel-photo", "windows");
  // With no keys, an entry that carries neither signature nor digest passes the signature check,
  // which leaves the version history as the thing under test.
  const ReleaseSignature noKeys({});
  choice.setKeys(noKeys);
  boost::property_tree::ptree entry;
  entry.put("product_sku", "sel-photo");
  entry.put("version", "0.1");
  EXPECT_EQ(choice.choose(entry, {"soft", "sel-photo", "windows", ""}).verdict, ReleaseChoice::Verdict::Offer);

  // The next install writes a good record over it.
  EXPECT_TRUE(history.recordInstalled("sel-photo", "windows", "0.1"));
  // Reading back 0.1 shows the old content was replaced and not merged: a 9.0 from a foreign
  // record would have stayed as the highest.
  EXPECT_EQ(history.highestInstalled("sel-photo", "windows"), "0.1");
}

// The two Other cases hold well-formed JSON under the right file name, but the sku or platform
// inside disagrees with the one asked for. TooBig is 100000 blanks, far more than a record needs.
INSTANTIATE_TEST_SUITE_P(
    Files, ReleaseHistoryStateFileTest,
    ::testing::Values(StateFileCase{"Empty", "", true}, StateFileCase{"Garbage", "\x01\xff garbage {", true},
                      StateFileCase{"NotAVersion", R"({"sku":"sel-photo","platform":"windows","version":"x"})", true},
                      StateFileCase{"OtherSku", R"({"sku":"sel-video","platform":"windows","version":"9.0"})", true},
                      StateFileCase{"OtherPlatform", R"({"sku":"sel-photo","platform":"linux","version":"9.0"})",
                                    true},
                      StateFileCase{"TooBig", std::string(100000, ' '), true}),
    [](const ::testing::TestParamInfo<StateFileCase>& info) { return std::string(info.param.label); });

// A first run has no record yet, so unlike a damaged file this must stay silent.
TEST(ReleaseHistory, MissingRecordIsNothingAndSaysNothing) {
  Selvane::Test::LogCapture log;
  Selvane::Test::TempDir dir("release-history");
  EXPECT_EQ(ReleaseHistory(dir.path()).highestInstalled("sel-photo", "windows"), "");
  EXPECT_EQ(log.count("warning"), 0u) << log.all();
}

TEST(ReleaseHistory, KeepsTheHighestPerSkuAndPlatform) {
  Selvane::Test::TempDir dir("release-history");
  const ReleaseHistory history(dir.path());
  EXPECT_TRUE(history.recordInstalled("sel-photo", "windows", "2.0"));
  // Returns true although nothing higher is stored: the result says the history is in order, not
  // that the version became the new highest.
  EXPECT_TRUE(history.recordInstalled("sel-photo", "windows", "1.5"));  // a rollback: the highest stays
  EXPECT_TRUE(history.recordInstalled("sel-photo", "linux", "1.0"));
  // Separators and dots in a SKU must not reach the file system as a path. The file count below
  // would show a subfolder as an entry without the .json extension.
  EXPECT_TRUE(history.recordInstalled("a/b\\..", "windows", "3.0"));
  EXPECT_EQ(history.highestInstalled("sel-photo", "windows"), "2.0");
  EXPECT_EQ(history.highestInstalled("sel-photo", "linux"), "1.0");
  EXPECT_EQ(history.highestInstalled("a/b\\..", "windows"), "3.0");
  EXPECT_EQ(history.highestInstalled("sel-video", "windows"), "");
  EXPECT_TRUE(history.recordInstalled("sel-photo", "windows", "2.0.1"));
  EXPECT_EQ(history.highestInstalled("sel-photo", "windows"), "2.0.1");
  // Every SKU made one file inside the folder, and nothing else is left.
  int files = 0;
  for (fs::directory_iterator it(dir.path()), end; it != end; ++it) {
    ++files;
    EXPECT_EQ(it->path().extension(), ".json") << it->path();
  }
  // Three pairs were recorded: sel-photo on windows, sel-photo on linux, and "a/b\\.." on windows.
  // Repeated records reuse their file, and asking for sel-video creates none.
  EXPECT_EQ(files, 3);
}

TEST(ReleaseHistory, UnwritableFolderKeepsTheGoodRecordAndSaysSo) {
  Selvane::Test::LogCapture log;
  Selvane::Test::TempDir dir("release-history");
  const ReleaseHistory history(dir.path());
  ASSERT_TRUE(history.recordInstalled("sel-photo", "windows", "2.0"));
  // A state folder that is a file: nothing can be written in it.
  const ReleaseHistory broken(dir.file("not-a-folder"));
  dir.write("not-a-folder", "a file");
  EXPECT_FALSE(broken.recordInstalled("sel-photo", "windows", "3.0"));
  EXPECT_EQ(log.count("cannot be kept"), 1u) << log.all();
  // An id that cannot be stored would differ on the next run, so the result is empty, with its own
  // log line.
  EXPECT_EQ(broken.userId(), "");
  EXPECT_EQ(log.count("this user is held back"), 1u) << log.all();
  EXPECT_EQ(history.highestInstalled("sel-photo", "windows"), "2.0");
}

// An empty path means no state at all: writes report failure and reads give empty strings.
TEST(ReleaseHistory, NoFolderRemembersNothing) {
  const ReleaseHistory history("");
  EXPECT_FALSE(history.recordInstalled("sel-photo", "windows", "2.0"));
  EXPECT_EQ(history.highestInstalled("sel-photo", "windows"), "");
  EXPECT_EQ(history.userId(), "");
}

struct IdFileCase {
  const char* label;
  // A null pointer and "" are different cases: no file, and a file of zero bytes.
  const char* content;  // nullptr: no file
  // May be true only with non-null content, because the test builds a string from it.
  bool kept;            // the id in the file is used as it is
};

void PrintTo(const IdFileCase& c, std::ostream* out) { *out << c.label; }

class ReleaseHistoryIdTest : public ::testing::TestWithParam<IdFileCase> {};

TEST_P(ReleaseHistoryIdTest, OneIdMadeOnceAndKept) {
  const IdFileCase& c = GetParam();
  Selvane::Test::TempDir dir("release-history");
  if (c.content != nullptr) dir.write("rollout-id", c.content);
  const ReleaseHistory history(dir.path());
  // The first call makes and stores an id unless the file already holds a usable one.
  const std::string id = history.userId();
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  // Cuts off the line end: the Good file has 33 characters, of which the first 32 are the id.
  if (c.kept) EXPECT_EQ(id, std::string(c.content).substr(0, 32));
  // Every later run, and another object, reads the same id.
  EXPECT_EQ(history.userId(), id);
  // A fresh object has nothing in memory, so an equal id proves it came from the file.
  EXPECT_EQ(ReleaseHistory(dir.path()).userId(), id);
}

// UpperCase has the right length but the wrong alphabet, so it is replaced and not converted.
INSTANTIATE_TEST_SUITE_P(
    Files, ReleaseHistoryIdTest,
    ::testing::Values(IdFileCase{"Missing", nullptr, false}, IdFileCase{"Empty", "", false},
                      IdFileCase{"Garbage", "not an id at all", false},
                      IdFileCase{"UpperCase", "0123456789ABCDEF0123456789ABCDEF\n", false},
                      IdFileCase{"Good", "0123456789abcdef0123456789abcdef\n", true},
                      IdFileCase{"GoodWithoutLineEnd", "fedcba9876543210fedcba9876543210", true}),
    [](const ::testing::TestParamInfo<IdFileCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace Selvane::UpdateManager
