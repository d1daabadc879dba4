// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "PathUtils.h"

#include <gtest/gtest.h>

namespace {

// Feeds rows of input and expected text to five path functions through one test body. All five
// take and return a string, so a row can carry the function as a pointer, and each function gets a
// suite of its own. Rows mix drive, share and POSIX paths with both kinds of separator.
struct PathCase {
  const char* function;
  std::string (*apply)(const std::string&);
  std::string input;
  std::string expected;
};

void PrintTo(const PathCase& c, std::ostream* out) { *out << c.function << "(\"" << c.input << "\")"; }

class PathUtilsTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathUtilsTest, Computes) { EXPECT_EQ(GetParam().apply(GetParam().input), GetParam().expected); }

using namespace Selvane;
// The name is used twice, as text for the failure message and as the address to call. The using
// directive above lets the rows give it unqualified.
#define CASE(function, input, expected) PathCase{#function, &function, input, expected}

// Only the end is cut, and separators further in stay as written. A path made of nothing but
// separators becomes empty, the root included.
INSTANTIATE_TEST_SUITE_P(
    TrimTrailingSeparators, PathUtilsTest,
    ::testing::Values(CASE(TrimTrailingSeparators, "C:/Data\\\\/", "C:/Data"),
                      CASE(TrimTrailingSeparators, "/var/lib/", "/var/lib"),
                      CASE(TrimTrailingSeparators, "/var/lib", "/var/lib"),
                      CASE(TrimTrailingSeparators, "\\", ""), CASE(TrimTrailingSeparators, "///", ""),
                      CASE(TrimTrailingSeparators, "", ""), CASE(TrimTrailingSeparators, "a\\b\\", "a\\b")));

// Trailing separators go first, then the last part: "/a/b//" becomes "/a/b" and then "/a". Results
// use forward slashes. "/var" keeps the root as its parent, while "/" has none. Just one separator
// is cut, so "a//b" leaves "a/".
INSTANTIATE_TEST_SUITE_P(
    GetParentFolder, PathUtilsTest,
    ::testing::Values(CASE(GetParentFolder, "C:/a/b/file.txt", "C:/a/b"),
                      CASE(GetParentFolder, "C:\\a\\b\\file.txt", "C:/a/b"),
                      CASE(GetParentFolder, "C:\\a/b\\", "C:/a"), CASE(GetParentFolder, "/a/b//", "/a"),
                      CASE(GetParentFolder, "file.txt", ""), CASE(GetParentFolder, "", ""),
                      CASE(GetParentFolder, "/", ""), CASE(GetParentFolder, "/var", "/"),
                      CASE(GetParentFolder, "a//b", "a/")));

// Unlike GetParentFolder, a trailing separator is not trimmed first, so "/a/b/" has an empty name.
INSTANTIATE_TEST_SUITE_P(GetFileName, PathUtilsTest,
                         ::testing::Values(CASE(GetFileName, "C:\\a\\b.c", "b.c"), CASE(GetFileName, "/a/b.c", "b.c"),
                                           CASE(GetFileName, "a/b\\c", "c"), CASE(GetFileName, "b.c", "b.c"),
                                           CASE(GetFileName, "/a/b/", ""), CASE(GetFileName, "", "")));

// A dot counts only after the last separator, and only the last one is cut: "b.tar.gz" gives
// "b.tar".
INSTANTIATE_TEST_SUITE_P(
    RemoveExtension, PathUtilsTest,
    ::testing::Values(CASE(RemoveExtension, "C:\\a.d\\b", "C:\\a.d\\b"), CASE(RemoveExtension, "/a.d/b", "/a.d/b"),
                      CASE(RemoveExtension, "/a/b.tar.gz", "/a/b.tar"), CASE(RemoveExtension, "C:\\a\\b", "C:\\a\\b"),
                      CASE(RemoveExtension, "updater.exe", "updater"), CASE(RemoveExtension, "name.", "name"),
                      CASE(RemoveExtension, "", ""), CASE(RemoveExtension, "/a.b/c.d/e", "/a.b/c.d/e")));

// Long enough (300 bytes) for the long form.
const std::string kLong(300, 'n');

// Windows does not normalise a path that has the long prefix, so slashes, "." and ".." must be
// resolved beforehand: in the D: row "." vanishes and "x" cancels with "..". A share gets the UNC
// form of the prefix. Short, relative, POSIX and already prefixed paths come back unchanged, as do
// those whose ".." would climb above the drive or share: in "/../../x" the first ".." uses up the
// long folder and the second has nothing left.
INSTANTIATE_TEST_SUITE_P(
    WindowsLongPath, PathUtilsTest,
    ::testing::Values(CASE(WindowsLongPath, "C:/short/path", "C:/short/path"),
                      CASE(WindowsLongPath, "C:/Users/" + kLong + "/Downloads/a b.exe",
                           "\\\\?\\C:\\Users\\" + kLong + "\\Downloads\\a b.exe"),
                      CASE(WindowsLongPath, "D:\\" + kLong + "/./x/../setup.exe.part",
                           "\\\\?\\D:\\" + kLong + "\\setup.exe.part"),
                      CASE(WindowsLongPath, "C:/" + kLong + "//Downloads/", "\\\\?\\C:\\" + kLong + "\\Downloads"),
                      CASE(WindowsLongPath, "\\\\server\\share/" + kLong, "\\\\?\\UNC\\server\\share\\" + kLong),
                      CASE(WindowsLongPath, "\\\\?\\C:\\" + kLong, "\\\\?\\C:\\" + kLong),
                      CASE(WindowsLongPath, "C:/" + kLong + "/../../x", "C:/" + kLong + "/../../x"),
                      CASE(WindowsLongPath, "\\\\server\\share\\" + kLong + "\\..\\..\\x",
                           "\\\\server\\share\\" + kLong + "\\..\\..\\x"),
                      CASE(WindowsLongPath, "relative/" + kLong, "relative/" + kLong),
                      CASE(WindowsLongPath, "/home/" + kLong, "/home/" + kLong)));

#undef CASE

}  // namespace
