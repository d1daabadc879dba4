// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/DownloadFileName.h"

#include <gtest/gtest.h>

#include <string>

using Selvane::UpdateManager::DownloadFileName;

namespace {

struct NameCase {
  std::string url;
  std::string name;
  bool safe;
};

class DownloadFileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(DownloadFileNameTest, NameAndVerdict) {
  EXPECT_EQ(DownloadFileName::fromUrl(GetParam().url), GetParam().name);
  EXPECT_EQ(DownloadFileName::isSafeUrl(GetParam().url), GetParam().safe);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, DownloadFileNameTest,
    ::testing::Values(NameCase{"https://h/dl/Setup.exe", "Setup.exe", true},
                      NameCase{"https://h/get?id=5&f=a/b.zip", "b.zip", true},
                      NameCase{"Setup.exe", "Setup.exe", true}, NameCase{"https://h/dl/", "", false},
                      NameCase{"https://h/dl/..", "..", false}, NameCase{"https://h/dl/.", ".", false},
                      NameCase{"https://h/dl/..\\..\\evil.exe", "..\\..\\evil.exe", false},
                      NameCase{"https://h/C:evil.exe", "C:evil.exe", false},
                      NameCase{"https://h:8080", "h:8080", false},
                      NameCase{std::string("https://h/a\0b", 13), std::string("a\0b", 3), false}));

}  // namespace
