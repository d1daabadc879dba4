// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "PeVersionReader.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "PeImageBuilder.h"
#include "TempDir.h"

namespace {

using Selvane::GetFileVersionString;
using Selvane::PeVersionReader;
using Selvane::Test::PeImageBuilder;
using Selvane::Test::TempDir;

// Exercises the version reader on real files: a test builds an executable image in memory, writes
// it into a temporary folder and passes the path to the reader. The damage tests change the image
// before that step, while the text and resource tests write their own files and go through other
// entry points. Results of read() land in the shared ms_ and ls_, so a test has to check them
// before it reads again.
class PeVersionReaderTest : public ::testing::Test {
 protected:
  // Writes image to a fresh file and reads its version; the outputs start
  // at a marker so that a failure can be seen to leave them alone.
  bool read(const std::string& image) {
    // The counter rises before use, so a second read in one test gets a new file, and count_
    // afterwards still names the file just read.
    const std::string path = dir_.write("file" + std::to_string(++count_) + ".exe", image);
    ms_ = ls_ = 0xDEADBEEF;
    return PeVersionReader::ReadFileVersion(path, ms_, ls_);
  }

  TempDir dir_{"pe-version"};
  int count_ = 0;
  std::uint32_t ms_ = 0;
  std::uint32_t ls_ = 0;
};

// Both layouts are needed because the PE32+ optional header is 16 bytes longer before its data
// directories, which moves the resource directory field and the section table.
TEST_F(PeVersionReaderTest, ReadsTheFixedFileVersionOfPe32AndPe32Plus) {
  for (bool pe32Plus : {false, true}) {
    SCOPED_TRACE(pe32Plus ? "PE32+" : "PE32");
    ASSERT_TRUE(read(PeImageBuilder::build(0x00010002, 0x00030004, pe32Plus)));
    EXPECT_EQ(ms_, 0x00010002u);
    EXPECT_EQ(ls_, 0x00030004u);
  }
}

// The reader reads the bytes itself (the same on every platform, and careful
// with damaged files); on Windows it must agree with the system's own answer.
TEST_F(PeVersionReaderTest, AgreesWithTheSystemsVersionApi) {
#ifndef _WIN32
  GTEST_SKIP() << "the version API is Windows's";
#else
  // Besides an ordinary version, all zeros and all ones show that neither value is mistaken for a
  // missing version.
  const std::pair<std::uint32_t, std::uint32_t> versions[] = {
      {0x00010002, 0x00030004}, {0, 0}, {0xFFFFFFFF, 0xFFFFFFFF}, {0x000A0000, 0x0000FFFF}};
  for (bool pe32Plus : {false, true}) {
    for (const auto& [wantedMS, wantedLS] : versions) {
      SCOPED_TRACE(std::string(pe32Plus ? "PE32+ " : "PE32 ") + std::to_string(wantedMS) + "." +
                   std::to_string(wantedLS));
      ASSERT_TRUE(read(PeImageBuilder::build(wantedMS, wantedLS, pe32Plus)));
      // Rebuilds the name that read() gave its latest file. This has to follow that call, since
      // count_ still belongs to the previous file until then.
      const std::wstring path = std::filesystem::u8path(dir_.file("file" + std::to_string(count_) + ".exe")).wstring();
      DWORD ignored = 0;
      const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
      ASSERT_GT(size, 0u) << "error " << GetLastError();
      std::vector<char> block(size);
      ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
      // VerQueryValueW points this into block instead of copying, so block must outlive its use.
      // The path "\\" selects the root block, which holds the fixed information.
      VS_FIXEDFILEINFO* fixed = nullptr;
      UINT length = 0;
      ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
      ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
      EXPECT_EQ(ms_, fixed->dwFileVersionMS);
      EXPECT_EQ(ls_, fixed->dwFileVersionLS);
      // Comparing with the wanted numbers as well keeps the test from passing when both readers
      // agree on the same wrong answer.
      EXPECT_EQ(ms_, wantedMS);
      EXPECT_EQ(ls_, wantedLS);
    }
  }
#endif
}

TEST_F(PeVersionReaderTest, AMissingFileOrAFolderIsAFailure) {
  EXPECT_FALSE(PeVersionReader::ReadFileVersion(dir_.file("missing.exe"), ms_, ls_));
  // On POSIX systems a folder can be opened for reading and fails only later, so a successful open
  // alone does not prove there is a file.
  EXPECT_FALSE(PeVersionReader::ReadFileVersion(dir_.path(), ms_, ls_));
  EXPECT_FALSE(PeVersionReader::ReadFileVersion("", ms_, ls_));
}

TEST_F(PeVersionReaderTest, AFifoIsRefusedWithoutBlocking) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no named pipes in the file system";
#else
  const std::string fifo = dir_.file("pipe.exe");
  // Opening a FIFO for reading normally waits for a writer, and none exists here, so a plain open
  // would hang the test. Mode 0600 lets the owner open it, so missing permission is not what
  // causes the refusal.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(PeVersionReader::ReadFileVersion(fifo, ms_, ls_));
#endif
}

// One damage to an otherwise valid image; every one must give false, leave
// the outputs alone and never read past the file.
struct DamageCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  // Edits the image in place and may change its length.
  std::function<void(std::string&)> damage;
};

// Takes WithParamInterface and not TestWithParam, because the base fixture already derives from
// ::testing::Test and a second copy of it would be ambiguous.
class PeVersionReaderDamageTest : public PeVersionReaderTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(PeVersionReaderDamageTest, DamagedFilesGiveFalse) {
  // The table asks for its field offsets with false, meaning PE32, so this image must keep that
  // layout or the damage would hit other bytes.
  std::string image = PeImageBuilder::build(0x00010002, 0x00030004);
  GetParam().damage(image);
  EXPECT_FALSE(read(image));
  EXPECT_EQ(ms_, 0xDEADBEEFu);
  EXPECT_EQ(ls_, 0xDEADBEEFu);
}

using B = PeImageBuilder;

// The size has to be below the image's own, because resize would otherwise append zero bytes
// instead of cutting.
void truncateTo(std::string& image, std::size_t size) { image.resize(size); }

// The cases run from the file's start inwards: DOS header, PE headers, sections, resource tree,
// data entry, version block. Huge offsets probe 32-bit sums that wrap: 0xFFFFFFFF + 4 would become
// 3 and look valid. In a directory entry the top bit marks a subdirectory and the rest is its
// offset in the tree, so 0x80000000 leads to the root. A data size of 40 cannot hold even the 52
// bytes of the fixed information.
INSTANTIATE_TEST_SUITE_P(
    PeVersionReaderTest, PeVersionReaderDamageTest,
    ::testing::Values(
        DamageCase{"Empty", [](std::string& i) { truncateTo(i, 0); }},
        DamageCase{"TruncatedInDosHeader", [](std::string& i) { truncateTo(i, 40); }},
        DamageCase{"TruncatedInHeaders", [](std::string& i) { truncateTo(i, 0x100); }},
        DamageCase{"TruncatedInResourceTree", [](std::string& i) { truncateTo(i, B::kSectionOffset + 0x20); }},
        DamageCase{"TruncatedInFixedInfo", [](std::string& i) { truncateTo(i, B::kFixedInfo + 10); }},
        DamageCase{"NotMz", [](std::string& i) { i[0] = 'X'; }},
        DamageCase{"TextFile", [](std::string& i) { i = "#!/bin/sh\necho this is no executable\n"; }},
        DamageCase{"NoPeSignature", [](std::string& i) { i[B::kPeHeaderOffset] = 'N'; }},
        DamageCase{"PeHeaderPastTheEnd", [](std::string& i) { B::put32(i, B::kNewHeaderOffsetField, 0x7FFFFFF0); }},
        DamageCase{"PeHeaderAtTheLastOffset", [](std::string& i) { B::put32(i, B::kNewHeaderOffsetField, 0xFFFFFFFF); }},
        DamageCase{"UnknownOptionalMagic", [](std::string& i) { B::put16(i, B::kPeHeaderOffset + 24, 0x107); }},
        DamageCase{"NoResourceDirectory", [](std::string& i) { B::put32(i, B::resourceDirectoryField(false), 0); }},
        DamageCase{"ResourceRvaOutsideEverySection",
                   [](std::string& i) { B::put32(i, B::resourceDirectoryField(false), 0x7FFF0000); }},
        DamageCase{"SectionDataPastTheEnd",
                   [](std::string& i) { B::put32(i, B::sectionRawPointerField(false), 0xFFFFFF00); }},
        DamageCase{"EntryCountPastTheEnd",
                   [](std::string& i) {
                     // A resource directory keeps its count of named entries at offset 12 and of
                     // numbered ones at 14. Both at 0xFFFF claim 131070 entries of 8 bytes, about
                     // 1 MB, far more than the file holds.
                     B::put16(i, B::kTypeDirectory + 12, 0xFFFF);
                     B::put16(i, B::kTypeDirectory + 14, 0xFFFF);
                   }},
        DamageCase{"NoVersionType", [](std::string& i) { B::put32(i, B::kTypeDirectory + 16, 3); }},
        DamageCase{"TypeEntryPastTheEnd", [](std::string& i) { B::put32(i, B::kTypeEntryTarget, 0xFFFFFFFF); }},
        // Each directory's entry leads back to the tree's root: the walk must
        // still end.
        DamageCase{"TypeDirectoryLoopsOntoItself",
                   [](std::string& i) { B::put32(i, B::kTypeEntryTarget, 0x80000000u); }},
        DamageCase{"LanguageDirectoryLoopsOntoItself",
                   [](std::string& i) { B::put32(i, B::kLanguageEntryTarget, 0x80000000u | 0x30); }},
        DamageCase{"DataRvaPastTheEnd", [](std::string& i) { B::put32(i, B::kDataEntry, 0xFFFFFFF0); }},
        DamageCase{"DataTooSmall", [](std::string& i) { B::put32(i, B::kDataEntry + 4, 40); }},
        DamageCase{"NoFixedInfo", [](std::string& i) { B::put16(i, B::kVersionBlock + 2, 0); }},
        DamageCase{"WrongKey", [](std::string& i) { i[B::kVersionBlock + 6] = 'X'; }},
        DamageCase{"WrongSignature", [](std::string& i) { B::put32(i, B::kFixedInfo, 0xFEEF04BC); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The two halves of a version and the text expected for them. The high word of ms comes first,
// then its low word, then the same for ls.
struct VersionCase {
  std::uint32_t ms;
  std::uint32_t ls;
  const char* expected;
};

// GoogleTest finds this by its name and shows the version text in its output instead of the
// struct's raw bytes.
void PrintTo(const VersionCase& c, std::ostream* out) { *out << c.expected; }

class PeVersionStringTest : public PeVersionReaderTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(PeVersionStringTest, FormatsTheFileVersion) {
  // A fixed file name is enough, since each test has its own fixture object and with it its own
  // folder.
  const std::string path = dir_.write("product.exe", PeImageBuilder::build(GetParam().ms, GetParam().ls));
  std::string out;
  ASSERT_TRUE(GetFileVersionString(path, out));
  EXPECT_EQ(out, GetParam().expected);
}

// The first two parts keep just the low byte of their word, the last two the whole word. So
// 0x012C, which is 300, gives 44, and 0x0136, which is 310, gives 54, while 0xFFFF gives 255 in
// front and 65535 at the back.
INSTANTIATE_TEST_SUITE_P(PeVersionReaderTest, PeVersionStringTest,
                         ::testing::Values(VersionCase{0x00010002, 0x00030004, "1.2.3.4"},
                                           VersionCase{0x012C0002, 0x00030004, "44.2.3.4"},
                                           VersionCase{0x00020136, 0x00000000, "2.54.0.0"},
                                           VersionCase{0xFFFFFFFF, 0xFFFFFFFF, "255.255.65535.65535"},
                                           VersionCase{0, 0, "0.0.0.0"}));

TEST_F(PeVersionReaderTest, AFileWithoutVersionLeavesTheTextAlone) {
  const std::string path = dir_.write("plain.txt", "no executable");
  // One string serves both failures, so the final check covers a file that is no executable as
  // well as a missing one.
  std::string out = "unchanged";
  EXPECT_FALSE(GetFileVersionString(path, out));
  EXPECT_FALSE(GetFileVersionString(dir_.path() + "/missing.exe", out));
  EXPECT_EQ(out, "unchanged");
}

// A resource is read whole by its type; one of another type, or one larger
// than the caller's bound, is not there.
TEST_F(PeVersionReaderTest, ReadsAResourceByItsTypeWithinABound) {
  const std::string image = PeImageBuilder::build(0x00020004, 0x000402D5);
  const std::string path = dir_.write("resources.exe", image);
  std::string bytes = "unchanged";
  ASSERT_TRUE(PeVersionReader::ReadResource(path, PeVersionReader::kVersionResource, bytes));
  // Takes the expected size from the data entry, whose size field follows the 4-byte address. It
  // joins the two low bytes, low one first, which suffices below 65536. The unsigned char casts
  // stop a byte such as 0x80 from being sign-extended and setting the higher bits.
  const std::uint32_t size = static_cast<std::uint32_t>(static_cast<unsigned char>(image[PeImageBuilder::kDataEntry + 4])) |
                             static_cast<std::uint32_t>(static_cast<unsigned char>(image[PeImageBuilder::kDataEntry + 5])) << 8;
  ASSERT_EQ(bytes.size(), size);
  EXPECT_EQ(bytes, image.substr(PeImageBuilder::kVersionBlock, size));

  std::string other = "unchanged";
  EXPECT_FALSE(PeVersionReader::ReadResource(path, PeVersionReader::kManifestResource, other));
  // A bound one byte below the size must refuse the resource whole, not return a shortened one.
  EXPECT_FALSE(PeVersionReader::ReadResource(path, PeVersionReader::kVersionResource, other, size - 1));
  EXPECT_FALSE(PeVersionReader::ReadResource(dir_.write("none.exe", PeImageBuilder::buildWithoutVersion()),
                                             PeVersionReader::kVersionResource, other));
  EXPECT_EQ(other, "unchanged");
}

}  // namespace
