// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "install/ConfirmFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "download/FileChecks.h"
#include "InstallerFixtures.h"
#include "TempDir.h"

namespace fs = boost::filesystem;
using Selvane::Test::fileExists;
using Selvane::Test::readOrMissing;
using Selvane::Test::TempDir;
using Selvane::UpdateManager::ConfirmFile;

namespace {

// Spells out the stored text by hand, with the size as a quoted string, so the format is pinned
// independently of write(). Nothing is escaped here, so pass only texts that JSON leaves as they
// are.
std::string confirmText(const std::string& size, const std::string& checksum, const std::string& extension) {
  return "{\n    \"size\": \"" + size + "\",\n    \"checksum\": \"" + checksum + "\",\n    \"extension\": \"" +
         extension + "\"\n}\n";
}

class ConfirmFileTest : public ::testing::Test {
 protected:
  TempDir dir{"confirm-file"};
};

// Follows one record through write(), the raw bytes on disk and every reader. The size is the
// file's real one, 12345, because verify() compares the two, and the extension .zip differs from
// the file's .exe to show that the record wins.
TEST_F(ConfirmFileTest, WritesTheStoredFormatAndReadsItBack) {
  const std::string file = dir.write("setup.exe", std::string(12345, 's'));
  ASSERT_TRUE(ConfirmFile::write(file, {12345, "0123456789abcdef0123456789abcdef", ".zip"}));
  // Byte for byte what earlier versions wrote and what stored files hold.
  EXPECT_EQ(readOrMissing(file + ".confirm"), confirmText("12345", "0123456789abcdef0123456789abcdef", ".zip"));
  EXPECT_EQ(ConfirmFile::pathOf(file).string(), file + ".confirm");
  ConfirmFile::Record record;
  std::string error;
  ASSERT_EQ(ConfirmFile::read(ConfirmFile::pathOf(file), record, error), ConfirmFile::ReadResult::Ok);
  EXPECT_EQ(record.size, 12345);
  EXPECT_EQ(ConfirmFile::recordedChecksum(file), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(ConfirmFile::effectiveExtension(file), ".zip");
  EXPECT_TRUE(ConfirmFile::verify(file, ConfirmFile::pathOf(file)));

  // Texts that JSON must escape come back unchanged.
  ASSERT_TRUE(ConfirmFile::write(file, {1, "a\"b\\c\n\x01", ""}));
  // This second write replaces the first record. Its size of 1 does not match the file, yet the
  // checksum is returned: reading a recorded value does not involve the size check that verify()
  // makes.
  EXPECT_EQ(ConfirmFile::recordedChecksum(file), "a\"b\\c\n\x01");
  EXPECT_EQ(ConfirmFile::effectiveExtension(file), ".exe") << "no recorded extension: the file's own";
}

// Writing through the link would overwrite a file elsewhere that belongs to the user. The link
// itself must give way to a regular file, and its target must keep its text.
TEST_F(ConfirmFileTest, APlantedLinkIsReplacedAndItsTargetKept) {
#ifdef _WIN32
  GTEST_SKIP() << "its symbolic link is a Unix one under Wine, not a Windows reparse point";
#endif
  const std::string file = dir.write("setup.exe", "abc");
  const std::string target = dir.write("user-file.txt", "the user's");
  fs::create_symlink(target, file + ".confirm");
  ASSERT_TRUE(ConfirmFile::write(file, {3, "", ".exe"}));
  EXPECT_FALSE(fs::is_symlink(file + ".confirm"));
  EXPECT_EQ(readOrMissing(target), "the user's");
}

TEST_F(ConfirmFileTest, FileLargerThanTwoGibibytesIsAccepted) {
  const std::string file = dir.file("big.exe");
  { std::ofstream(file, std::ios::binary); }
  // 2147495993 bytes, above 2147483647, the largest signed 32-bit value, so a size narrowed to 32
  // bits anywhere on the way would no longer match.
  const std::uint64_t size = (std::uint64_t{1} << 31) + 12345;
  fs::resize_file(file, size);  // sparse: takes no space
  // The checksum is left empty, and verify() must still accept the file on its size alone.
  dir.write("big.exe.confirm", confirmText(std::to_string(size), "", ".exe"));
  EXPECT_TRUE(ConfirmFile::verify(file, file + ".confirm"));
}

struct DamagedCase {
  const char* label;
  std::string text;  // "<none>": no .confirm file at all
  // Also tells whether the .confirm file must still exist after verify(), since a refused one is
  // deleted.
  bool accepted;
};

class ConfirmFileDamagedTest : public ::testing::TestWithParam<DamagedCase> {
 protected:
  TempDir dir{"confirm-damaged"};
};

// The file always has 1000 bytes, so a record is good only if it is complete JSON and gives
// exactly that size.
TEST_P(ConfirmFileDamagedTest, OnlyAMatchingSizeIsAccepted) {
  const std::string file = dir.write("setup.exe", std::string(1000, 'x'));
  if (GetParam().text != "<none>") dir.write("setup.exe.confirm", GetParam().text);
  EXPECT_EQ(ConfirmFile::verify(file, file + ".confirm"), GetParam().accepted);
  EXPECT_EQ(fileExists(file + ".confirm"), GetParam().accepted) << "a refused .confirm must be deleted";
  // Holds for refused and accepted records alike: none of these texts records a usable extension,
  // so the file's own is taken.
  EXPECT_EQ(ConfirmFile::effectiveExtension(file), ".exe");
}

// A size may be a number or a string of plain digits: "1e3" is refused although it equals 1000,
// and the overflowing value does not fit in 64 bits. The 100000 nested brackets would exhaust the
// stack of a parser that recurses without a limit. The binary text needs its explicit length of 4,
// as it begins with a zero byte and would otherwise be empty.
INSTANTIATE_TEST_SUITE_P(
    Forms, ConfirmFileDamagedTest,
    ::testing::Values(DamagedCase{"SizeAsString", R"({"size": "1000"})", true},
                      DamagedCase{"SizeAsNumber", R"({"size": 1000, "extension": ""})", true},
                      DamagedCase{"Missing", "<none>", false}, DamagedCase{"Empty", "", false},
                      DamagedCase{"CutShort", R"({"size": "1000", "chec)", false},
                      DamagedCase{"Array", R"(["1000"])", false}, DamagedCase{"NoSize", R"({"checksum": "x"})", false},
                      DamagedCase{"WrongSize", R"({"size": "999"})", false},
                      DamagedCase{"NotANumber", R"({"size": "1e3"})", false},
                      DamagedCase{"Negative", R"({"size": "-1000"})", false},
                      DamagedCase{"Overflowing", R"({"size": "99999999999999999999999"})", false},
                      DamagedCase{"DeeplyNested", std::string(100000, '[') + std::string(100000, ']'), false},
                      DamagedCase{"Binary", std::string("\0\xff\xfe{", 4), false}),
    [](const ::testing::TestParamInfo<DamagedCase>& info) { return std::string(info.param.label); });

// The folders users really have: spaces, letters outside ASCII (a Windows
// user name with an accent; the user's code page cannot hold them all), and
// paths longer than the old 260-character limit.
struct FolderCase {
  // Names the test, so the folder's own spaces and accents must stay out of it.
  const char* label;
  std::string relative;
};

// Uses a fresh folder for each case; the relative path may contain subfolders, which are created
// below it.
class ConfirmFileFolderTest : public ::testing::TestWithParam<FolderCase> {
 protected:
  TempDir dir{"confirm-folder"};
};

TEST_P(ConfirmFileFolderTest, WritesReadsAndVerifiesUnderAnyFolderName) {
  const std::string content(4321, 'p');
  const std::string file = dir.write(GetParam().relative, content);
  // The same content under a plain name gives the reference checksum, so any difference below
  // comes from the path and not from the bytes.
  const std::string md5 = Selvane::UpdateManager::fileMd5(dir.write("plain.bin", content));
  // Without this, two failed reads returning the same empty text would pass as equal checksums.
  ASSERT_EQ(md5.size(), 32u);
  EXPECT_EQ(Selvane::UpdateManager::fileMd5(file), md5);
  EXPECT_EQ(Selvane::UpdateManager::fileSizeOrZero(file), 4321);

  ASSERT_TRUE(ConfirmFile::write(file, {4321, md5, ".exe"}));
  EXPECT_TRUE(fileExists(file + ".confirm"));
  EXPECT_EQ(ConfirmFile::pathOf(file).string(), file + ".confirm");
  EXPECT_EQ(ConfirmFile::recordedChecksum(file), md5);
  // Runs last because it needs the record written above, whose size of 4321 is that of the
  // content.
  EXPECT_TRUE(ConfirmFile::verify(file, ConfirmFile::pathOf(file)));
}

// The long path has 120 + 1 + 120 + 1 + 40 + 1 + 9 = 292 characters even before the temporary
// folder and ".confirm" are added. It is split into several folders because file systems commonly
// limit a single name to 255.
INSTANTIATE_TEST_SUITE_P(
    Names, ConfirmFileFolderTest,
    ::testing::Values(FolderCase{"Spaces", "My Downloads/Setup File 2.exe"},
                      FolderCase{"NonAscii", "Jos\u00e9 M\u00fcller \u65e5\u672c/\u00dcber Setup \U0001F680.exe"},
                      FolderCase{"LongerThan260", std::string(120, 'a') + "/" + std::string(120, 'b') + "/" +
                                                       std::string(40, 'c') + "/setup.exe"}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.label); });

}  // namespace
