// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/FileChecks.h"

#include <gtest/gtest.h>

#include <string>

#include <boost/filesystem/operations.hpp>

#include "TempDir.h"

using Selvane::Test::TempDir;
using namespace Selvane::UpdateManager;

namespace {

struct Md5Case {
  // Becomes the suffix of the test's name, so it must be unique in the list and use only letters,
  // digits and underscores.
  const char* label;
  std::string content;
  // Compared as text, so the hex digits must be in lower case.
  const char* md5;
};

class FileChecksTest : public ::testing::TestWithParam<Md5Case> {
 protected:
  TempDir dir{"filechecks"};
};

TEST_P(FileChecksTest, Md5AndSizeOfAFile) {
  const std::string path = dir.write("f.bin", GetParam().content);
  EXPECT_EQ(fileMd5(path), GetParam().md5);
  // The size is cast because size() is unsigned. For the "Empty" case it is 0, the same as for a
  // missing file; only the MD5 tells the two apart: "d41d8cd9..." here, "" there.
  EXPECT_EQ(fileSizeOrZero(path), static_cast<std::int64_t>(GetParam().content.size()));
}

// RFC 1321 test suite, and lengths around the 1 MiB read block.
INSTANTIATE_TEST_SUITE_P(
    Contents, FileChecksTest,
    ::testing::Values(Md5Case{"Empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
                      Md5Case{"Abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
                      Md5Case{"Digits", [] { std::string s; for (int i = 0; i < 8; ++i) s += "1234567890"; return s; }(),
                              "57edf4a22be3c955ac49da2e2107b67a"},
                      Md5Case{"OneMebibyte", std::string(1 << 20, 'a'), "7202826a7791073fe2787f0c94603278"},
                      Md5Case{"OneMebibytePlusOne", std::string((1 << 20) + 1, 'a'),
                              "6f0555ac53cecbf068d354c08863805a"}),
    [](const ::testing::TestParamInfo<Md5Case>& info) { return std::string(info.param.label); });

// Failure is reported through the return value, "" or 0, not by an exception, which would fail
// this test.
TEST(FileChecksMissingTest, MissingFileOrFolderGivesNothing) {
  TempDir dir{"filechecks"};
  EXPECT_EQ(fileMd5(dir.file("none")), "");
  EXPECT_EQ(fileSizeOrZero(dir.file("none")), 0);
  // The folder does exist, so checking for existence alone would not be enough to give "" and 0
  // here.
  EXPECT_EQ(fileMd5(dir.path()), "");
  EXPECT_EQ(fileSizeOrZero(dir.path()), 0);
}

}  // namespace
