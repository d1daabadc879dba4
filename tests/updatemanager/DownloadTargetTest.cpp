// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/DownloadTarget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "PlantedLink.h"
#include "TempDir.h"

namespace fs = boost::filesystem;
using Selvane::Test::readWholeFile;
using Selvane::Test::TempDir;
using namespace Selvane::UpdateManager;

namespace {

using Found = DownloadTarget::Found;

// A verified download of the updater's: the file and its record.
void own(const TempDir& dir, const std::string& name) {
  dir.write("dl/" + name, "verified");
  // The suffix follows the whole name, extension included. An empty JSON object is enough here:
  // the cases below expect Verified from locate without the record saying anything about the file.
  dir.write("dl/" + name + ".confirm", "{}");
}

// Files of the user's under Setup.exe and every alternative name.
void takeEveryName(const TempDir& dir) {
  // Number 0 is the plain name, so the bound is inclusive and kMaxAlternatives + 1 files are
  // written.
  for (int k = 0; k <= DownloadTarget::kMaxAlternatives; ++k) {
    dir.write("dl/" + DownloadTarget::alternative("Setup.exe", k).string(), "the user's");
  }
}

struct AlternativeCase {
  const char* name;
  const char* second;  // alternative 2
};

class DownloadTargetAlternativeTest : public ::testing::TestWithParam<AlternativeCase> {};

TEST_P(DownloadTargetAlternativeTest, NumberGoesBeforeTheExtension) {
  const fs::path file = fs::path("/downloads") / GetParam().name;
  EXPECT_EQ(DownloadTarget::alternative(file, 0), file);
  // The number goes before the last extension only, so release.tar.gz becomes release.tar (2).gz,
  // and the leading dot of .hidden starts no extension. A number already in the name is kept as
  // part of it: Setup (1).exe gives Setup (1) (2).exe.
  EXPECT_EQ(DownloadTarget::alternative(file, 2), fs::path("/downloads") / GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Names, DownloadTargetAlternativeTest,
                         ::testing::Values(AlternativeCase{"Setup.exe", "Setup (2).exe"},
                                           AlternativeCase{"README", "README (2)"},
                                           AlternativeCase{".hidden", ".hidden (2)"},
                                           AlternativeCase{"release.tar.gz", "release.tar (2).gz"},
                                           AlternativeCase{"Setup (1).exe", "Setup (1) (2).exe"}));

// ---------------------------------------------------------------------------
// Where a download of "Setup.exe" is, or goes, for what the folder holds.

struct LocateCase {
  // Used as the test's name, so it must be unique and hold only what GoogleTest allows there. On
  // Windows it also decides whether the case is skipped for its symbolic link.
  const char* label;
  // Fills the folder before locate is asked; dl/ and the file "outside" are there by then.
  std::function<void(const TempDir&)> plant;
  Found found;
  // Relative to dl/, the place expected for the download.
  const char* file;
};

class DownloadTargetLocateTest : public ::testing::TestWithParam<LocateCase> {
 protected:
  TempDir dir{"dltarget"};
};

TEST_P(DownloadTargetLocateTest, FindsItsOwnFilesAndNeverTheUsers) {
  const LocateCase& c = GetParam();
#ifdef _WIN32
  if (Selvane::Test::PlantsASymbolicLink(c.label))
    GTEST_SKIP() << "its symbolic link is a Unix one under Wine, not a Windows reparse point";
#endif
  // Made here because some cases plant nothing, and creating a link does not create the folder it
  // goes into.
  fs::create_directories(dir.file("dl"));
  // Lies beside dl/, not in it, as the target the link cases point at.
  dir.write("outside", "the user's");
  c.plant(dir);
  const DownloadTarget::Place place = DownloadTarget::locate(dir.file("dl/Setup.exe"));
  EXPECT_EQ(place.found, c.found);
  EXPECT_EQ(Selvane::Test::normalPath(place.file.string()), Selvane::Test::normalPath(dir.file(std::string("dl/") + c.file)));
}

const auto nothing = [](const TempDir&) {};
// With neither a record nor a .part beside it, nothing marks this file as the updater's: locate
// has to pass on to the next name, and removeOwnFiles has to leave it. Both tables use it.
const auto usersSetup = [](const TempDir& dir) { dir.write("dl/Setup.exe", "the user's"); };

// The rows also fix an order: something of the updater's at a later name wins over a free earlier
// one. In OwnBesideAFreeName, Setup.exe is free, yet the verified Setup (1).exe is found, so
// nothing is downloaded a second time.
INSTANTIATE_TEST_SUITE_P(
    Folders, DownloadTargetLocateTest,
    ::testing::Values(
        LocateCase{"Empty", nothing, Found::Fresh, "Setup.exe"},
        LocateCase{"OwnVerified", [](const TempDir& d) { own(d, "Setup.exe"); }, Found::Verified, "Setup.exe"},
        LocateCase{"UsersFile", usersSetup, Found::Fresh, "Setup (1).exe"},
        LocateCase{"UsersFileAndOwnBeside",
                   [](const TempDir& d) {
                     usersSetup(d);
                     own(d, "Setup (1).exe");
                   },
                   Found::Verified, "Setup (1).exe"},
        // The user removed their file after the download took the next name.
        LocateCase{"OwnBesideAFreeName", [](const TempDir& d) { own(d, "Setup (1).exe"); }, Found::Verified,
                   "Setup (1).exe"},
        LocateCase{"OwnPart", [](const TempDir& d) { d.write("dl/Setup.exe.part", "half"); }, Found::Partial,
                   "Setup.exe"},
        LocateCase{"UsersFileAndOwnPartBeside",
                   [](const TempDir& d) {
                     usersSetup(d);
                     // This .part counts as the updater's because its own final name, Setup
                     // (1).exe, is free. The file at Setup.exe has no bearing on it.
                     d.write("dl/Setup (1).exe.part", "half");
                   },
                   Found::Partial, "Setup (1).exe"},
        // A browser's download in progress: a placeholder and its .part.
        LocateCase{"BrowsersPartBesideItsPlaceholder",
                   [](const TempDir& d) {
                     // The empty file is what tells this case from OwnPart: the same .part with no
                     // file at Setup.exe is Partial, but with an unrecorded file there it belongs
                     // to someone else and must not be resumed.
                     d.write("dl/Setup.exe", "");
                     d.write("dl/Setup.exe.part", "half");
                   },
                   Found::Fresh, "Setup (1).exe"},
        LocateCase{"LinkAtThePartName",
                   [](const TempDir& d) { fs::create_symlink(d.file("outside"), d.file("dl/Setup.exe.part")); },
                   Found::Fresh, "Setup (1).exe"},
        LocateCase{"HardLinkAtThePartName",
                   [](const TempDir& d) { fs::create_hard_link(d.file("outside"), d.file("dl/Setup.exe.part")); },
                   Found::Fresh, "Setup (1).exe"},
        LocateCase{"DanglingLinkAtTheName",
                   [](const TempDir& d) { fs::create_symlink(d.file("nowhere"), d.file("dl/Setup.exe")); },
                   Found::Fresh, "Setup (1).exe"},
        // A record beside a link is no proof: the link's target is not the
        // updater's to run or delete.
        LocateCase{"LinkWithARecordAtTheName",
                   [](const TempDir& d) {
                     fs::create_symlink(d.file("outside"), d.file("dl/Setup.exe"));
                     d.write("dl/Setup.exe.confirm", "{}");
                   },
                   Found::Fresh, "Setup (1).exe"},
        // The record would be written through the link.
        LocateCase{"LinkAtTheRecordName",
                   [](const TempDir& d) { fs::create_symlink(d.file("outside"), d.file("dl/Setup.exe.confirm")); },
                   Found::Fresh, "Setup (1).exe"},
        LocateCase{"FolderForARecord",
                   [](const TempDir& d) {
                     usersSetup(d);
                     // The name of the record exists but is a folder, so a check for mere
                     // existence would take the user's file for a verified download.
                     fs::create_directories(d.file("dl/Setup.exe.confirm"));
                   },
                   Found::Fresh, "Setup (1).exe"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DownloadTargetLocate, EveryNameTakenIsNone) {
  TempDir dir{"dltarget"};
  takeEveryName(dir);
  EXPECT_EQ(DownloadTarget::locate(dir.file("dl/Setup.exe")).found, Found::None);
  // None comes with an empty path, so a caller that overlooks the verdict holds no taken name to
  // write to.
  EXPECT_TRUE(DownloadTarget::locate(dir.file("dl/Setup.exe")).file.empty());
}

// ---------------------------------------------------------------------------
// Taking the final name, and removing what is the updater's.

TEST(DownloadTargetSettle, TakesTheNextFreeNameAndReplacesNothing) {
#ifdef _WIN32
  // Skips the whole test, not just a row, since the name expected below depends on the link
  // planted at Setup (1).exe.
  GTEST_SKIP() << "its symbolic link is a Unix one under Wine, not a Windows reparse point";
#endif
  TempDir dir{"dltarget"};
  dir.write("dl/Setup.exe.part", "verified bytes");
  dir.write("dl/Setup.exe", "appeared while it downloaded");
  // The link dangles on purpose. fs::exists follows links and would call this name free; only a
  // look at the link itself shows that it is taken.
  fs::create_symlink(dir.file("nowhere"), dir.file("dl/Setup (1).exe"));
  std::string error;
  // Setup.exe holds a file and Setup (1).exe a link, so number 2 is the first free name. The .part
  // is the one of the wanted name, whatever name the file ends up with. No recorder is passed, so
  // no record is asked for.
  EXPECT_EQ(DownloadTarget::settle(dir.file("dl/Setup.exe"), error).string(), dir.file("dl/Setup (2).exe"));
  EXPECT_EQ(error, "");
  EXPECT_EQ(readWholeFile(dir.file("dl/Setup (2).exe")), "verified bytes");
  EXPECT_EQ(readWholeFile(dir.file("dl/Setup.exe")), "appeared while it downloaded");
  EXPECT_TRUE(fs::is_symlink(dir.file("dl/Setup (1).exe")));
  // The bytes were moved, not copied: a .part left behind would be taken for a download to resume.
  EXPECT_FALSE(fs::exists(dir.file("dl/Setup.exe.part")));
}

TEST(DownloadTargetSettle, EveryNameTakenKeepsThePart) {
  TempDir dir{"dltarget"};
  takeEveryName(dir);
  dir.write("dl/Setup.exe.part", "verified bytes");
  std::string error;
  // Failure shows as an empty path, with the reason in error.
  EXPECT_TRUE(DownloadTarget::settle(dir.file("dl/Setup.exe"), error).empty());
  EXPECT_NE(error.find("is taken"), std::string::npos) << error;
  // The finished bytes must outlive the failure, or the whole file would have to be downloaded
  // again.
  EXPECT_EQ(readWholeFile(dir.file("dl/Setup.exe.part")), "verified bytes");
  EXPECT_EQ(readWholeFile(dir.file("dl/Setup.exe")), "the user's");
}

struct RemoveCase {
  const char* label;
  std::function<void(const TempDir&)> plant;
  // Spelled as listing() gives them. An empty list means that everything planted must stay.
  std::vector<std::string> removed;  // of what was planted
};

class DownloadTargetRemoveTest : public ::testing::TestWithParam<RemoveCase> {
 protected:
  TempDir dir{"dltarget"};
};

// Every name in dl/, and for a link its target, so that a change shows.
std::vector<std::string> listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string line = entry.path().filename().string();
    // symlink_status looks at the link itself where status would follow it, so a dangling link is
    // listed too. The target is added to the line because a link replaced by a file of the same
    // name would otherwise go unnoticed.
    if (fs::is_symlink(entry.symlink_status())) line += " -> " + fs::read_symlink(entry.path()).string();
    names.push_back(line);
  }
  // A directory iterator gives no particular order, and the listings are compared as vectors.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_P(DownloadTargetRemoveTest, RemovesOnlyTheUpdatersOwn) {
  const RemoveCase& c = GetParam();
#ifdef _WIN32
  if (Selvane::Test::PlantsASymbolicLink(c.label))
    GTEST_SKIP() << "its symbolic link is a Unix one under Wine, not a Windows reparse point";
#endif
  fs::create_directories(dir.file("dl"));
  dir.write("outside", "the user's");
  c.plant(dir);
  // Taken after planting and before the removal, so a case needs to name only what goes; whatever
  // else it planted is expected to stay.
  std::vector<std::string> expected = listing(dir.file("dl"));
  // Each name must be one that was planted, because the result of find goes straight to erase,
  // which may not be given the end.
  for (const std::string& name : c.removed) expected.erase(std::find(expected.begin(), expected.end(), name));
  std::string error;
  // Finding nothing to remove is a success as well: UsersFile, Links and Folders expect true with
  // the folder unchanged.
  EXPECT_TRUE(DownloadTarget::removeOwnFiles(dir.file("dl/Setup.exe"), error)) << error;
  EXPECT_EQ(listing(dir.file("dl")), expected);
  // The listing covers only dl/, so a removal that went through a link to its target shows up
  // here.
  EXPECT_EQ(readWholeFile(dir.file("outside")), "the user's");
}

// StaleRecordBesideAFreeName shows that a record with no file at its name is the updater's to
// remove, while the same record beside a link, in Links, stays.
INSTANTIATE_TEST_SUITE_P(
    Folders, DownloadTargetRemoveTest,
    ::testing::Values(
        RemoveCase{"OwnVerified", [](const TempDir& d) { own(d, "Setup.exe"); }, {"Setup.exe", "Setup.exe.confirm"}},
        RemoveCase{"OwnPart", [](const TempDir& d) { d.write("dl/Setup.exe.part", "half"); }, {"Setup.exe.part"}},
        RemoveCase{"UsersFile", usersSetup, {}},
        RemoveCase{"StaleRecordBesideAFreeName", [](const TempDir& d) { d.write("dl/Setup.exe.confirm", "{}"); },
                   {"Setup.exe.confirm"}},
        RemoveCase{"BrowsersPartBesideItsPlaceholder",
                   [](const TempDir& d) {
                     d.write("dl/Setup.exe", "");
                     d.write("dl/Setup.exe.part", "half");
                   },
                   {}},
        RemoveCase{"Links",
                   [](const TempDir& d) {
                     fs::create_symlink(d.file("outside"), d.file("dl/Setup.exe"));
                     fs::create_symlink(d.file("outside"), d.file("dl/Setup.exe.part"));
                     // The record would vouch for a regular file of this name. Beside a link it
                     // does not, so all three entries stay, the record included.
                     d.write("dl/Setup.exe.confirm", "{}");
                   },
                   {}},
        RemoveCase{"HardLinkAtThePartName",
                   [](const TempDir& d) { fs::create_hard_link(d.file("outside"), d.file("dl/Setup.exe.part")); }, {}},
        RemoveCase{"Folders",
                   [](const TempDir& d) {
                     // Folders at both names are neither removed nor reported as an error.
                     fs::create_directories(d.file("dl/Setup.exe"));
                     fs::create_directories(d.file("dl/Setup.exe.part"));
                   },
                   {}}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace

// ---------------------------------------------------------------------------
// The record is written before the name is taken, and only for a name the
// download really takes.

namespace {

// One way the recorder passed to settle may behave, with the name settled on and the files that
// remain.
struct RecordCase {
  const char* label;
  // Called for each name the record is asked for; returns what the record
  // writer answers. May change the folder (someone takes the name).
  std::function<bool(const TempDir&, const fs::path& name)> onRecord;
  const char* settledAt;              // "" none
  std::vector<std::string> left;      // what dl/ holds afterwards
};
// Without it GoogleTest would print the bytes of the struct, which say nothing to a reader and may
// differ from run to run.
void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.label; }

class DownloadTargetRecordTest : public ::testing::TestWithParam<RecordCase> {
 protected:
  TempDir dir{"dltarget"};
};

// Like listing(), but without link targets. The order is that of the characters, and the expected
// lists must follow it: a space sorts before a dot, so Setup (1).exe comes before Setup.exe.
std::vector<std::string> names(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_P(DownloadTargetRecordTest, TheRecordComesFirstAndOnlyForTheNameTaken) {
  const RecordCase& c = GetParam();
  dir.write("dl/Setup.exe.part", "verified bytes");
  const DownloadTarget::Recorder record = [&](const fs::path& name) {
    // At this point the name is still free and the bytes still in the .part.
    EXPECT_FALSE(fs::exists(name)) << name;
    EXPECT_TRUE(fs::exists(dir.file("dl/Setup.exe.part")));
    dir.write("dl/" + name.filename().string() + ".confirm", "record");
    return c.onRecord(dir, name);
  };
  std::string error;
  const fs::path settled = DownloadTarget::settle(dir.file("dl/Setup.exe"), error, record);
  // As paths: Windows joins the name taken with its own separator.
  EXPECT_EQ(settled, fs::path(*c.settledAt ? dir.file(std::string("dl/") + c.settledAt) : "")) << error;
  EXPECT_EQ(names(dir.file("dl")), c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadTargetRecordTest,
    ::testing::Values(
        RecordCase{"Written", [](const TempDir&, const fs::path&) { return true; }, "Setup.exe",
                   {"Setup.exe", "Setup.exe.confirm"}},
        // The user's file appears between the record and the rename: the
        // record must not stay beside it.
        RecordCase{"NameTakenMeanwhile",
                   [](const TempDir& d, const fs::path& name) {
                     // Only the first call plants the file. settle then finds Setup.exe taken,
                     // drops the record written for it and asks again for Setup (1).exe, where
                     // nothing interferes. The folder ends with the user's file, the download and
                     // the one record that belongs to the download.
                     if (name.filename() == "Setup.exe") d.write("dl/Setup.exe", "the user's");
                     return true;
                   },
                   "Setup (1).exe", {"Setup (1).exe", "Setup (1).exe.confirm", "Setup.exe"}},
        RecordCase{"RecordFails",
                   [](const TempDir& d, const fs::path&) {
                     // Takes away what the test's recorder has just written, as if the writer had
                     // failed without leaving a file. After the false answer settle tries no other
                     // name, and the .part stays for a later attempt.
                     fs::remove(d.file("dl/Setup.exe.confirm"));
                     return false;
                   },
                   "", {"Setup.exe.part"}}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.label); });

// The updater's own file whose record no longer matches it.
struct ReclaimCase {
  const char* label;
  const char* file;     // at Setup.exe
  const char* part;     // at Setup.exe.part; nullptr none
  std::vector<std::string> left;
  const char* partAfter;  // its bytes; nullptr none
};
void PrintTo(const ReclaimCase& c, std::ostream* out) { *out << c.label; }

class DownloadTargetReclaimTest : public ::testing::TestWithParam<ReclaimCase> {
 protected:
  TempDir dir{"dltarget"};
};

TEST_P(DownloadTargetReclaimTest, BecomesTheDownloadToResumeOrGoes) {
  const ReclaimCase& c = GetParam();
  dir.write("dl/Setup.exe", c.file);
  // Claims 100000 bytes, far more than any of the files here has, so the record does not match. It
  // is gone in every case afterwards.
  dir.write("dl/Setup.exe.confirm", "{\"size\": \"100000\"}");
  if (c.part != nullptr) dir.write("dl/Setup.exe.part", c.part);
  std::string error;
  EXPECT_TRUE(DownloadTarget::reclaim(dir.file("dl/Setup.exe"), error)) << error;
  EXPECT_EQ(names(dir.file("dl")), c.left);
  // Empty is the case without a .part: a file of no bytes holds nothing to resume, so it is
  // removed rather than renamed.
  if (c.partAfter != nullptr) {
    EXPECT_EQ(readWholeFile(dir.file("dl/Setup.exe.part")), c.partAfter);
    // The file must have left Setup.exe for this to hold, since a .part beside an unrecorded file
    // is not taken for the updater's.
    EXPECT_EQ(DownloadTarget::locate(dir.file("dl/Setup.exe")).found, Found::Partial);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadTargetReclaimTest,
    ::testing::Values(ReclaimCase{"Shorter", "first half", nullptr, {"Setup.exe.part"}, "first half"},
                      ReclaimCase{"Empty", "", nullptr, {}, nullptr},
                      // Its .part is the newer download: it stays, the file goes.
                      ReclaimCase{"BesideItsPart", "older", "newer", {"Setup.exe.part"}, "newer"}),
    [](const ::testing::TestParamInfo<ReclaimCase>& info) { return std::string(info.param.label); });

// Names whose .part or .confirm would not fit a file name.
struct LongNameCase {
  // Length of the file name alone, extension included, without the folder.
  std::size_t bytes;
  const char* problem;  // "" none; else the suffix that does not fit
};

class DownloadTargetLongNameTest : public ::testing::TestWithParam<LongNameCase> {};

TEST_P(DownloadTargetLongNameTest, SaysWhichNameWouldNotFit) {
  const LongNameCase& c = GetParam();
  // The four characters of .exe are part of the count: 12 gives eight n and the extension. A case
  // must therefore have at least 4 bytes, or the unsigned subtraction would wrap around.
  const fs::path wanted = fs::path("/downloads") / (std::string(c.bytes - 4, 'n') + ".exe");
  const std::string problem = DownloadTarget::nameProblem(wanted);
  if (*c.problem == '\0') {
    EXPECT_EQ(problem, "");
  } else {
    // The message writes NAME in place of the long name, so only the suffix differs between cases.
    EXPECT_NE(problem.find(std::string("NAME") + c.problem + " would pass the 255 bytes"), std::string::npos)
        << problem;
    EXPECT_NE(problem.find(std::to_string(c.bytes) + " bytes long"), std::string::npos) << problem;
  }
}

// Each limit is tried from both sides. With .confirm, 8 bytes, 247 makes exactly 255 and fits,
// while 248 makes 256. With .part, 5 bytes, 250 still fits and 251 does not. From 251 on both
// suffixes are too long, and .part is the one reported.
INSTANTIATE_TEST_SUITE_P(Lengths, DownloadTargetLongNameTest,
                         ::testing::Values(LongNameCase{12, ""}, LongNameCase{247, ""}, LongNameCase{248, ".confirm"},
                                           LongNameCase{250, ".confirm"}, LongNameCase{251, ".part"},
                                           LongNameCase{255, ".part"}));

}  // namespace
