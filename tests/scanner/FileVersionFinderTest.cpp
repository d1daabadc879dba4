// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "scanner/FileVersionFinder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "PeImageBuilder.h"
#include "TempDir.h"

namespace Selvane::UpdateManager {
namespace {

using Selvane::Test::PeImageBuilder;

struct FileCase {
  // Also the gtest name of the case, so unique and without spaces or punctuation.
  std::string name;
  std::string content;  // "" writes nothing; "<dir>" makes a folder
  bool found;
  bool exists;
  std::string version;  // after find; "before" when left untouched
};

std::ostream& operator<<(std::ostream& os, const FileCase& c) { return os << c.name; }

class FileVersionFinderTest : public ::testing::TestWithParam<FileCase> {
 protected:
  // Each case gets a fixture and folder of its own, so no acme.exe is left over from another and
  // Missing finds none.
  Selvane::Test::TempDir dir_{"file-version"};
};

TEST_P(FileVersionFinderTest, ReadsTheVersionResource) {
  const FileCase& c = GetParam();
  const std::string path = dir_.file("acme.exe");
  if (c.content == "<dir>") {
    boost::filesystem::create_directory(path);
  } else if (!c.content.empty()) {
    dir_.write("acme.exe", c.content);
  }
  FileVersionFinder finder(path);
  std::string version = "before";
  // Starts as the opposite of what is expected, so the check passes only if find really sets it,
  // on failure too. version starts as "before" for the reverse reason: a failed find must not
  // touch it.
  bool exists = !c.exists;
  EXPECT_EQ(finder.find(version, exists), c.found);
  EXPECT_EQ(exists, c.exists);
  EXPECT_EQ(version, c.version);
}

// Major and minor are cut to their low 8 bits: 300 becomes 44 (300 - 256) and 257 becomes 1, while
// the third number keeps all 16 bits, 65535. The truncated case keeps the first 0x210 (528) bytes
// of an image that is otherwise the one in Version. A folder counts as existing although no
// version can be found in it.
INSTANTIATE_TEST_SUITE_P(
    Files, FileVersionFinderTest,
    ::testing::ValuesIn(std::vector<FileCase>{
        {"Version", PeImageBuilder::build(PeImageBuilder::word(1, 2), PeImageBuilder::word(3, 4)), true, true, "1.2.3.4"},
        {"MajorAndMinorKeepLowEightBits",
         PeImageBuilder::build(PeImageBuilder::word(300, 257), PeImageBuilder::word(65535, 7)), true, true,
         "44.1.65535.7"},
        {"NoVersionResource", PeImageBuilder::buildWithoutVersion(), false, true, "before"},
        {"NotAnExecutable", "just text, no MZ", false, true, "before"},
        {"TruncatedExecutable",
         PeImageBuilder::build(PeImageBuilder::word(1, 2), PeImageBuilder::word(3, 4)).substr(0, 0x210), false, true,
         "before"},
        {"Folder", "<dir>", false, true, "before"},
        {"Missing", "", false, false, "before"},
    }),
    [](const ::testing::TestParamInfo<FileCase>& info) { return info.param.name; });

}  // namespace
}  // namespace Selvane::UpdateManager
