// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "install/ArchiveExtractor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <Poco/Zip/Compress.h>
#include <boost/filesystem/operations.hpp>

#include "InstallerFixtures.h"
#include "TempDir.h"
#include "ZipBuilder.h"

namespace fs = boost::filesystem;
using Selvane::Test::fileExists;
using Selvane::Test::readOrMissing;
using Selvane::Test::TempDir;
using Selvane::Test::ZipBuilder;
using Selvane::UpdateManager::ArchiveExtractor;

namespace {

// The tests work inside one temporary folder: the archive lies at its root, dest() receives the
// files, and outside() is a sibling of dest(), so an entry named "../outside/x" would land there.
class ArchiveExtractorTest : public ::testing::Test {
 protected:
  // SetUp leaves this folder uncreated, so a test that needs old content makes it first and the
  // others unpack into a folder that is not there yet.
  std::string dest() const { return dir.file("dest"); }
  std::string outside() const { return dir.file("outside"); }
  // Has to exist beforehand: a write escaping into a missing folder would fail by itself, and the
  // checks for an escaped file would pass for the wrong reason.
  void SetUp() override { fs::create_directories(outside()); }
  TempDir dir{"archive"};
};

TEST_F(ArchiveExtractorTest, UnpacksFoldersAndReplacesFiles) {
  // A real deflated archive, made by POCO's writer.
  const std::string source = dir.file("source");
  fs::create_directories(source + "/app/lib");
  dir.write("source/app/readme.txt", "fresh readme");
  // The marker after 200000 equal bytes shows an output that was cut short or ended early.
  dir.write("source/app/lib/data.bin", std::string(200000, '\x7f') + "tail");
  const std::string archive = dir.file("pkg.zip");
  {
    // The inner block closes the stream, so the archive is flushed to disk before extract() opens
    // it.
    std::ofstream out(archive, std::ios::binary);
    Poco::Zip::Compress compress(out, true);
    // The last argument leaves the root folder out, so entry names begin with app/ and not with
    // source/.
    compress.addRecursive(Poco::Path(source + "/"), Poco::Zip::ZipCommon::CL_MAXIMUM, true);
    // Writes the central directory, without which the zip is incomplete.
    compress.close();
  }
  fs::create_directories(dest() + "/app");
  // 35 bytes against the 12 of "fresh readme": writing over the file without truncating it would
  // leave a visible tail.
  dir.write("dest/app/readme.txt", "old readme, longer than the new one");

  const ArchiveExtractor::Result result = ArchiveExtractor::extract(archive, dest());
  EXPECT_TRUE(result.opened);
  // Counts the two files; the folders app and app/lib do not add to it.
  EXPECT_EQ(result.extracted, 2u);
  EXPECT_EQ(result.skipped, 0u);
  EXPECT_EQ(readOrMissing(dest() + "/app/readme.txt"), "fresh readme");
  // Compared inside EXPECT_TRUE so that a failure does not print 200 KB.
  EXPECT_TRUE(readOrMissing(dest() + "/app/lib/data.bin") == std::string(200000, '\x7f') + "tail");
}

// One hostile entry among good ones: it is skipped, the others land.
struct HostileCase {
  // Becomes part of the test name, so it has to be unique and made of letters, digits or
  // underscores.
  const char* label;
  ZipBuilder::Entry entry;  // "{OUT}" in the name stands for the outside folder
  const char* escapee;      // a path below the outside folder that must not appear
};

class ArchiveExtractorHostileTest : public ArchiveExtractorTest,
                                    public ::testing::WithParamInterface<HostileCase> {};

TEST_P(ArchiveExtractorHostileTest, SkipsTheEntryAndUnpacksTheRest) {
  // A copy, because the parameter is const and the real outside path is known only at run time.
  ZipBuilder::Entry hostile = GetParam().entry;
  const auto at = hostile.name.find("{OUT}");
  if (at != std::string::npos) hostile.name.replace(at, 5, outside());
  // The order matters: "link/inside.txt" follows the hostile entry, so a link unpacked as such
  // would already redirect it, and zafter.txt shows that unpacking went on.
  const std::string archive = dir.write("pkg.zip", ZipBuilder()
                                                       .file("before.txt", "before")
                                                       .add(hostile)
                                                       .file("link/inside.txt", "inside")
                                                       .file("zafter.txt", "after")
                                                       .bytes());
  const ArchiveExtractor::Result result = ArchiveExtractor::extract(archive, dest());
  EXPECT_TRUE(result.opened);
  EXPECT_EQ(result.skipped, 1u);
  EXPECT_EQ(readOrMissing(dest() + "/before.txt"), "before");
  EXPECT_EQ(readOrMissing(dest() + "/zafter.txt"), "after");
  EXPECT_FALSE(fileExists(outside() + "/" + GetParam().escapee));
  // Also looks one level above dest, where a name resolved against the wrong folder could land.
  EXPECT_FALSE(fileExists(dir.file(GetParam().escapee)));
  // Whatever "link" was meant to be, it is an ordinary folder below dest.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(dest() + "/link")));
  // Found here, the file was written below dest and not through a link.
  EXPECT_EQ(readOrMissing(dest() + "/link/inside.txt"), "inside");
}

// The climbing names resolve from dest to outside/escape.txt. In the modes, 0120777 is the Unix
// type for a symbolic link with permissions 0777, and 0100644 is a regular file; the fourth field
// asks for a wrong checksum.
INSTANTIATE_TEST_SUITE_P(
    Entries, ArchiveExtractorHostileTest,
    ::testing::Values(
        HostileCase{"ClimbsOut", {"../outside/escape.txt", "x"}, "escape.txt"},
        HostileCase{"ClimbsOutFromAFolder", {"a/../../outside/escape.txt", "x"}, "escape.txt"},
        HostileCase{"ClimbsOutWithBackslashes", {"..\\outside\\escape.txt", "x"}, "escape.txt"},
        HostileCase{"Absolute", {"{OUT}/escape.txt", "x"}, "escape.txt"},
        HostileCase{"DriveLetter", {"C:escape.txt", "x"}, "escape.txt"},
        HostileCase{"SymbolicLink", {"link", "{OUT}", 0120777}, "inside.txt"},
        HostileCase{"WrongCrc", {"bad.txt", "corrupted", 0100644, true}, "bad.txt"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.label); });

TEST_F(ArchiveExtractorTest, SymbolicLinkInTheDestinationIsNotFollowed) {
#ifdef _WIN32
  GTEST_SKIP() << "its symbolic link is a Unix one under Wine, not a Windows reparse point";
#endif
  // The folder must exist before a link can be planted in it.
  fs::create_directories(dest());
  fs::create_directory_symlink(outside(), dest() + "/planted");
  const std::string archive =
      dir.write("pkg.zip", ZipBuilder().file("planted/escape.txt", "x").file("ok.txt", "ok").bytes());
  const ArchiveExtractor::Result result = ArchiveExtractor::extract(archive, dest());
  EXPECT_EQ(result.skipped, 1u);
  EXPECT_FALSE(fileExists(outside() + "/escape.txt"));
  EXPECT_EQ(readOrMissing(dest() + "/ok.txt"), "ok");
}

// A CRC is known to be wrong only once the content has been read, so the old file may be replaced
// only after that check.
TEST_F(ArchiveExtractorTest, CorruptEntryLeavesTheOldFileInPlace) {
  fs::create_directories(dest());
  dir.write("dest/bad.txt", "the good old content");
  ZipBuilder::Entry bad{"bad.txt", "new but damaged", 0100644, true};
  const std::string archive = dir.write("pkg.zip", ZipBuilder().add(bad).bytes());
  // One damaged entry does not make the whole archive unreadable.
  EXPECT_TRUE(ArchiveExtractor::extract(archive, dest()).opened);
  EXPECT_EQ(readOrMissing(dest() + "/bad.txt"), "the good old content");
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dest()), fs::directory_iterator()), 1);
}

struct DamagedCase {
  const char* label;
  // The whole archive file, not one entry.
  std::string bytes;
};

class ArchiveExtractorDamagedTest : public ArchiveExtractorTest,
                                    public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(ArchiveExtractorDamagedTest, IsAFailedUnpack) {
  const std::string archive = dir.write("pkg.zip", GetParam().bytes);
  // Unlike a bad entry, which is counted in skipped, a file unusable as an archive is reported
  // through opened.
  EXPECT_FALSE(ArchiveExtractor::extract(archive, dest()).opened);
}

// Defined above the suite that cuts it, since objects at namespace scope in one source file are
// initialised in order.
const std::string kGood = ZipBuilder().file("a.txt", std::string(5000, 'a')).file("b.txt", "b").bytes();

// A zip is found through the record at its end, so dropping the last 60 bytes damages that even
// though the entries before it are whole. "PK\x03\x04" is the signature that opens a local file
// header, here with nothing behind it.
INSTANTIATE_TEST_SUITE_P(
    Forms, ArchiveExtractorDamagedTest,
    ::testing::Values(DamagedCase{"Empty", ""}, DamagedCase{"Text", "this is not an archive at all\n"},
                      DamagedCase{"CutInTheFirstEntry", kGood.substr(0, 2000)},
                      DamagedCase{"CutBeforeTheDirectory", kGood.substr(0, kGood.size() - 60)},
                      DamagedCase{"HeaderOnly", std::string("PK\x03\x04", 4)},
                      DamagedCase{"Zeros", std::string(4096, '\0')}),
    [](const ::testing::TestParamInfo<DamagedCase>& info) { return std::string(info.param.label); });

TEST_F(ArchiveExtractorTest, MissingArchiveIsAFailedUnpack) {
  EXPECT_FALSE(ArchiveExtractor::extract(dir.file("none.zip"), dest()).opened);
}

}  // namespace
