// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Release packages (.zip) whose entries try to leave the target folder, hide
// behind symbolic links, repeat a name, fail their CRC, or whose archive was
// cut short. Through the whole flow (download, verify, unpack): only the
// target folder changes, and only with entries that are sound.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "AdversaryTestBase.h"
#include "ZipBuilder.h"

namespace Selvane::Test {
namespace {

namespace fs = std::filesystem;
using UpdateManager::ProductStatus;

struct ArchiveCase {
  const char* name;
  // The archive's bytes; outsideFolder is where hostile entries aim.
  std::function<std::string(const std::string& outsideFolder)> archive;
  ProductStatus afterInstall;
  std::map<std::string, std::string> unpacked;  // what the target folder then holds (files only)
};
void PrintTo(const ArchiveCase& c, std::ostream* out) { *out << c.name; }

class HostileArchiveTest : public AdversaryTestBase, public ::testing::WithParamInterface<ArchiveCase> {
 protected:
  std::string target() const { return root() + "/target"; }

  std::map<std::string, std::string> targetFiles() const {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(target(), ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_symlink()) {
        files[fs::relative(it->path(), target()).string()] = "<link>";
      } else if (it->is_regular_file()) {
        files[fs::relative(it->path(), target()).string()] = fileContent(it->path().string());
      }
    }
    return files;
  }
};

TEST_P(HostileArchiveTest, UnpacksOnlySoundEntriesInsideTheTarget) {
  const ArchiveCase& c = GetParam();
  allowWritesIn(target());
  const std::string bytes = c.archive(outside());
  api.allow("GET", "/files/release.zip", TestHttpServer::Reply::content(bytes));
  serveRelease(api.url("/files/release.zip"), bytes);
  makeManager();
  addProduct();
  ASSERT_EQ(downloadWith(UpdateManager::UpdateManager::kRestartDownload), ProductStatus::InstallerAvailable);
  EXPECT_EQ(install(target()), c.afterInstall);
  EXPECT_EQ(targetFiles(), c.unpacked);
  EXPECT_EQ(downloadsContent(), (std::vector<std::string>{"release.zip", "release.zip.confirm"}));
  // No half-written entry is left behind under a temporary name.
  for (const auto& [name, content] : targetFiles()) EXPECT_EQ(name.find(".unpacking"), std::string::npos) << name;
}

std::string withGood(ZipBuilder zip) { return zip.file("good.txt", "sound entry").bytes(); }
const std::map<std::string, std::string> kGoodOnly{{"good.txt", "sound entry"}};

INSTANTIATE_TEST_SUITE_P(
    Archives, HostileArchiveTest,
    ::testing::Values(
        ArchiveCase{"ParentFolder", [](const std::string&) { return withGood(ZipBuilder().file("../x", "escaped")); },
                    ProductStatus::InstallComplete, kGoodOnly},
        ArchiveCase{"AbsoluteName",
                    [](const std::string& out) { return withGood(ZipBuilder().file(out + "/abs.txt", "escaped")); },
                    ProductStatus::InstallComplete, kGoodOnly},
        ArchiveCase{"ClimbsThroughAFolder",
                    [](const std::string&) { return withGood(ZipBuilder().file("a/../../x", "escaped")); },
                    ProductStatus::InstallComplete, kGoodOnly},
        ArchiveCase{"ClimbsWithBackslashes",
                    [](const std::string&) { return withGood(ZipBuilder().file("a\\..\\..\\x", "escaped")); },
                    ProductStatus::InstallComplete, kGoodOnly},
        ArchiveCase{"DriveName", [](const std::string&) { return withGood(ZipBuilder().file("C:x", "escaped")); },
                    ProductStatus::InstallComplete, kGoodOnly},
        ArchiveCase{"EmptyName", [](const std::string&) { return withGood(ZipBuilder().file("", "nameless")); },
                    ProductStatus::InstallComplete, kGoodOnly},
        ArchiveCase{"LinkThenEntryThroughIt",
                    [](const std::string& out) {
                      return withGood(
                          ZipBuilder().add({"lnk", out, 0120777, false}).file("lnk/x", "through the link"));
                    },
                    // The link is left out, so "lnk" becomes a real folder
                    // inside the target.
                    ProductStatus::InstallComplete, {{"good.txt", "sound entry"}, {"lnk/x", "through the link"}}},
        ArchiveCase{"LinkToAFileOutside",
                    [](const std::string& out) {
                      return withGood(ZipBuilder().add({"precious.txt", out + "/precious.txt", 0120777, false}));
                    },
                    ProductStatus::InstallComplete, kGoodOnly},
        // A name listed twice makes the directory disagree with the entries:
        // the archive is refused as damaged, nothing is unpacked.
        ArchiveCase{"DuplicateNames",
                    [](const std::string&) {
                      return ZipBuilder().file("dup.txt", "first").file("dup.txt", "second, longer").bytes();
                    },
                    ProductStatus::Error, {}},
        ArchiveCase{"CrcError",
                    [](const std::string&) {
                      return withGood(ZipBuilder().add({"bad.txt", "damaged data", 0100644, true}));
                    },
                    ProductStatus::InstallComplete, kGoodOnly},
        ArchiveCase{"Truncated",
                    [](const std::string&) {
                      const std::string whole = withGood(ZipBuilder().file("first.txt", std::string(2000, 'f')));
                      return whole.substr(0, whole.size() / 2);
                    },
                    ProductStatus::Error, {}},
        // Found by fuzzing: a zip64 end record first, whose size field asks
        // the zip library for petabytes. The allocation fails and the archive
        // is refused as damaged.
        ArchiveCase{"Zip64RecordClaimingPetabytes",
                    [](const std::string&) {
                      return std::string(
                          "\x50\x4b\x06\x06\x06\x06\x06\x06\x06\x06\x06\x06\x06\x06\x06\x06\x06\x06\x06\x06\x06\x06\x06\x03"
                          "\x01\x00\x50\x4b\x01\x02\x00\x00\xff\x6c\x6e\x6b\xd3\xd3\xd3\xd7\x03\xa3\xfc\xd2\x92\xe2\xcc\x94"
                          "\x54\x00\x00\x00\x1b\x00\x00\x01\x00\x6f\x2e\x74\x78\x74\x32\x01\x00\x50\x4b\x01\x02\x00\x00\xff"
                          "\xff\xff\xff\xff\xff\x84\x20\xcb\x9b\x0e\x70\x50\x4b\x05\x06\x00\x00\x00\x00\x04\x00\x04\x00\xff"
                          "\xff\xff\xff\xff\x84\x20\xcb\x9b\x0e\x70\x50\x4b\x05\x06\x00\x00\x00\x00\x04\x00\x04\x00\xc6\x00"
                          "\x00\x00\xa3\x02\x00\x00\x00\x00",
                          128);
                    },
                    ProductStatus::Error, {}},
        ArchiveCase{"NoArchiveAtAll", [](const std::string&) { return std::string("PK\x03\x04 not really", 17); },
                    ProductStatus::Error, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Selvane::Test
