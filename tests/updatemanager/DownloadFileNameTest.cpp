// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/DownloadFileName.h"

#include <gtest/gtest.h>

#include <string>

using Selvane::UpdateManager::DownloadFileName;

namespace {

// One URL with the name and the verdict expected for it; in the table an empty name and a false
// verdict go together. The URL is a std::string because the last row holds a NUL and passes its
// length, 13; a C string would end at the NUL.
struct NameCase {
  std::string url;
  std::string name;
  bool safe;
};

// The instantiation gives no name function, so GoogleTest numbers the rows in order, and a row
// added in the middle shifts the numbers of those after it.
class DownloadFileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(DownloadFileNameTest, NameAndVerdict) {
  // One underscore stands for each forbidden character and runs are not joined: %3E%22 decodes to
  // two characters, hence the two underscores between b and c in a_b__c__d__.exe.
  EXPECT_EQ(DownloadFileName::fromUrl(GetParam().url), GetParam().name);
  // Asked with the URL again, not with the name found above, so each row holds both functions to
  // the same reading of it.
  EXPECT_EQ(DownloadFileName::isSafeUrl(GetParam().url), GetParam().safe);
}

// The name is the decoded last path segment; what Windows forbids becomes
// "_"; what would name the folder (or nothing) is refused.
INSTANTIATE_TEST_SUITE_P(
    Urls, DownloadFileNameTest,
    ::testing::Values(
        NameCase{"https://h/dl/Setup.exe", "Setup.exe", true},
        NameCase{"https://cdn.example/r/Setup.exe?Expires=2030-01-01T00:00:00Z&Signature=a/b:c", "Setup.exe", true},
        NameCase{"https://h/dl/pkg.zip#part", "pkg.zip", true},
        NameCase{"https://h/get?id=5&f=a/b.zip", "get", true},
        NameCase{"h/dl/Setup.exe", "Setup.exe", true},  // no scheme: http
        NameCase{"HTTPS://h/dl/My%20Setup%201.2.exe", "My Setup 1.2.exe", true},
        NameCase{"https://h/dl/%E2%82%AC.exe", "\xE2\x82\xAC.exe", true},
        NameCase{"https://h/dl/Setup.exe/", "", false},
        NameCase{"https://h/dl/a%2Fb.exe", "a_b.exe", true},
        NameCase{"https://h/dl/..%5C..%5Cevil.exe", ".._.._evil.exe", true},
        NameCase{"https://h/dl/..\\..\\evil.exe", ".._.._evil.exe", true},
        NameCase{"https://h/C:evil.exe", "C_evil.exe", true},
        NameCase{"https://h/dl/a%3Cb%3E%22c%22%7Cd%3F%2A.exe", "a_b__c__d__.exe", true},
        NameCase{"https://h/dl/a%00b%0A.exe", "a_b_.exe", true},
        NameCase{"https://h/dl/100%25.exe", "100%.exe", true},
        NameCase{"https://h/dl/bad%zz.exe", "", false},  // no URL at all
        NameCase{"https://h/dl/", "", false},
        NameCase{"https://h/dl/..", "", false},
        NameCase{"https://h/dl/.", "", false},
        NameCase{"https://h/dl/%2E%2E", "", false},
        NameCase{"https://h/dl/...", "", false},
        NameCase{"https://h/dl/.%20.", "", false},
        NameCase{"https://h:8080", "", false},
        NameCase{"https://h/?name=Setup.exe", "", false},
        NameCase{"Setup.exe", "", false},  // a host, no path
        NameCase{"ftp://h/Setup.exe", "", false},
        NameCase{"http://h:notaport/Setup.exe", "", false},
        NameCase{std::string("https://h/a\0b", 13), "a_b", true}));

}  // namespace
