// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "SystemFolders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>

#include "ScopedEnv.h"
#include "TempHome.h"

namespace {

using namespace Selvane;
using Selvane::Test::ScopedEnv;
using Selvane::Test::TempHome;

// HOME, XDG_CONFIG_HOME and SystemDrive point into a temporary folder and
// are restored afterwards.
class SystemFoldersTest : public ::testing::Test {
 protected:
  // Asks for one folder and turns the bool-and-out-parameter result into an optional, so the tests
  // can compare it in one expression. The starting text lets each failing lookup also prove that
  // out was not touched, not even cleared.
  std::optional<std::string> folder(Platform::KnownFolder kind) {
    std::string out = "unchanged";
    if (!GetSystemFolder(kind, out)) {
      EXPECT_EQ(out, "unchanged") << "a failure must leave out alone";
      return std::nullopt;
    }
    return out;
  }

  TempHome home_;
};

// These three are constants on this platform and take nothing from the temporary home.
TEST_F(SystemFoldersTest, MachineFoldersAreFixed) {
  EXPECT_EQ(folder(Platform::KnownFolder::ProgramData), "/var/lib");
  EXPECT_EQ(folder(Platform::KnownFolder::ProgramFilesX86), "/opt");
  EXPECT_EQ(folder(Platform::KnownFolder::ProgramFilesX64), "/opt");
}

TEST_F(SystemFoldersTest, UserFoldersComeFromTheUserDirsFile) {
  EXPECT_EQ(folder(Platform::KnownFolder::Downloads), home_.downloads());
  EXPECT_EQ(folder(Platform::KnownFolder::Desktop), home_.desktop());
  EXPECT_EQ(folder(Platform::KnownFolder::Documents), home_.documents());
  EXPECT_EQ(folder(Platform::KnownFolder::UserProfile), home_.home());
}

// An unset variable and a relative one must both lead to the .config folder below HOME, where the
// same user-dirs.dirs is found.
TEST_F(SystemFoldersTest, WithoutXdgConfigHomeTheFileIsReadFromDotConfig) {
  home_.setEnv("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(folder(Platform::KnownFolder::Downloads), home_.downloads());
  home_.setEnv("XDG_CONFIG_HOME", std::string("relative/config"));  // not absolute: ignored
  EXPECT_EQ(folder(Platform::KnownFolder::Downloads), home_.downloads());
}

TEST_F(SystemFoldersTest, WithoutTheFileTheFoldersFallBackToHome) {
  // An absolute folder is accepted as the configuration folder even though the file is absent
  // there, so the lookup does not go on to .config; the plain names below HOME are used instead.
  home_.setEnv("XDG_CONFIG_HOME", home_.root());  // holds no user-dirs.dirs
  EXPECT_EQ(folder(Platform::KnownFolder::Downloads), home_.home() + "/Downloads");
  EXPECT_EQ(folder(Platform::KnownFolder::Desktop), home_.home() + "/Desktop");
  EXPECT_EQ(folder(Platform::KnownFolder::Documents), home_.home() + "/Documents");
}

TEST_F(SystemFoldersTest, WithoutHomeTheProfileComesFromThePasswordDatabase) {
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  // Unset, empty and relative values of HOME are equally unusable, and each must lead to the
  // account's entry.
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>(""),
                                           std::optional<std::string>("not/absolute")}) {
    home_.setEnv("HOME", value);
    // Trailing slashes are trimmed to match the lookup's form, so "/home/u/" becomes "/home/u".
    // The size check keeps a lone "/" from becoming empty.
    std::string expected = entry->pw_dir;
    while (expected.size() > 1 && expected.back() == '/') expected.pop_back();
    EXPECT_EQ(folder(Platform::KnownFolder::UserProfile), expected);
  }
}

// One user-dirs.dirs content and the download folder it must give. The name becomes the test's
// suffix, so it has to be unique and made of letters and digits. The content is a std::string
// because one case holds a NUL byte.
struct UserDirsCase {
  const char* name;
  std::string content;
  std::string expectedBelowHome;  // relative to $HOME, or absolute when starting with '/'
};

void PrintTo(const UserDirsCase& c, std::ostream* out) { *out << c.name; }

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one inherited from SystemFoldersTest.
class SystemFoldersUserDirsTest : public SystemFoldersTest, public ::testing::WithParamInterface<UserDirsCase> {};

TEST_P(SystemFoldersUserDirsTest, ReadsTheDownloadsLine) {
  {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the lookup reads it.
    std::ofstream(home_.configHome() + "/user-dirs.dirs", std::ios::trunc) << GetParam().content;
  }
  const std::string& expected = GetParam().expectedBelowHome;
  // An empty expectation means the home folder itself, without a trailing slash. "/srv/fetched" is
  // taken as it stands, and "Fetched" becomes a path below home.
  const std::string full = expected.empty()                ? home_.home()
                           : expected.rfind('/', 0) == 0 ? expected
                                                         : home_.home() + "/" + expected;
  EXPECT_EQ(folder(Platform::KnownFolder::Downloads), full);
}

// Cases that expect "Downloads" are those where no line is usable and the fallback applies: wrong
// key, comment, relative path, missing quotes or empty value. XDG_DOWNLOAD_DIRX and $HOMEX guard
// against matching by prefix alone. The binary case gives its length, 9, because the text starts
// with a NUL; the good line after the garbage must still be found.
INSTANTIATE_TEST_SUITE_P(
    SystemFoldersTest, SystemFoldersUserDirsTest,
    ::testing::Values(
        UserDirsCase{"HomeRelative", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", "Fetched"},
        UserDirsCase{"Absolute", "XDG_DOWNLOAD_DIR=\"/srv/fetched/\"\n", "/srv/fetched"},
        UserDirsCase{"HomeItself", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", ""},
        UserDirsCase{"SpacesAndEscapes", "  XDG_DOWNLOAD_DIR = \"$HOME/My \\\"Files\\\"\"  \n", "My \"Files\""},
        UserDirsCase{"LastLineWins", "XDG_DOWNLOAD_DIR=\"$HOME/A\"\nXDG_DOWNLOAD_DIR=\"$HOME/B\"\n", "B"},
        UserDirsCase{"OtherKeysOnly", "XDG_DESKTOP_DIR=\"$HOME/D\"\nXDG_DOWNLOAD_DIRX=\"$HOME/X\"\n", "Downloads"},
        UserDirsCase{"Commented", "# XDG_DOWNLOAD_DIR=\"$HOME/X\"\n", "Downloads"},
        UserDirsCase{"Relative", "XDG_DOWNLOAD_DIR=\"Fetched\"\n", "Downloads"},
        UserDirsCase{"NotHomeVariable", "XDG_DOWNLOAD_DIR=\"$HOMEX/Fetched\"\n", "Downloads"},
        UserDirsCase{"Unquoted", "XDG_DOWNLOAD_DIR=$HOME/Fetched\n", "Downloads"},
        UserDirsCase{"Unterminated", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\n", "Downloads"},
        UserDirsCase{"Empty", "XDG_DOWNLOAD_DIR=\"\"\n", "Downloads"},
        UserDirsCase{"Binary", std::string("\0\xff\xfe=\"\n\"\"\\", 9) + "\nXDG_DOWNLOAD_DIR=\"$HOME/Ok\"", "Ok"},
        UserDirsCase{"NoLineEnd", "XDG_DOWNLOAD_DIR=\"$HOME/Ok\"", "Ok"}),
    [](const auto& info) { return std::string(info.param.name); });

// Reading has to stay bounded in size and must not wait on something that is no regular file. Both
// halves expect the fallback below home.
TEST_F(SystemFoldersTest, OnlyTheStartOfAnOddUserDirsFileIsRead) {
  const std::string file = home_.configHome() + "/user-dirs.dirs";
  {
    std::ofstream out(file, std::ios::trunc);
    // The valid line starts after 1,048,576 filler bytes and a line end. A lookup that read the
    // whole file would return Far.
    out << std::string(1 << 20, '#') << "\nXDG_DOWNLOAD_DIR=\"$HOME/Far\"\n";
  }
  EXPECT_EQ(folder(Platform::KnownFolder::Downloads), home_.home() + "/Downloads");

  // A FIFO in the file's place would block whoever opens it.
  ASSERT_EQ(std::remove(file.c_str()), 0);
  // mkfifo fails on an existing name, hence the removal first. A lookup that waited here would
  // hang the test rather than fail it.
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(folder(Platform::KnownFolder::Downloads), home_.home() + "/Downloads");
}

// "C:" gains a slash and becomes "C:/", while an empty variable counts as unset. The inner blocks
// end each override before the next begins.
TEST_F(SystemFoldersTest, SystemDriveIsTheVariableWithOneSeparator) {
  {
    ScopedEnv drive("SystemDrive", std::string("C:"));
    EXPECT_EQ(folder(Platform::KnownFolder::SystemDrive), "C:/");
  }
  {
    ScopedEnv drive("SystemDrive", std::string(""));
    EXPECT_EQ(folder(Platform::KnownFolder::SystemDrive), std::nullopt);
  }
  ScopedEnv drive("SystemDrive", std::nullopt);
  EXPECT_EQ(folder(Platform::KnownFolder::SystemDrive), std::nullopt);
}

TEST_F(SystemFoldersTest, UnknownKindsFail) {
  // Numbers with no enumerator behind them must be refused. If KnownFolder grows to include 11,
  // this list has to change with it.
  for (int kind : {-1, 11, 1000}) EXPECT_EQ(folder(static_cast<Platform::KnownFolder>(kind)), std::nullopt) << kind;
}

// One XDG variable setting and the updater folder it must give. A leading '@' in value stands for
// the temporary root, which is not known until the test runs; other values are set unchanged, so
// "rel/c" really is relative.
struct OwnFolderCase {
  const char* name;
  Platform::KnownFolder kind;
  const char* variable;
  std::optional<std::string> value;  // relative to the temporary home when not absolute
  std::string expected;              // under the temporary home
};

// A class of its own because a parameterised suite has a single parameter type, and this one takes
// OwnFolderCase.
class UpdaterFolderTest : public SystemFoldersTest, public ::testing::WithParamInterface<OwnFolderCase> {};

// The updater's own folders follow the XDG base directories, and a relative
// value is ignored as the XDG rules say.
TEST_P(UpdaterFolderTest, FollowsTheXdgBaseDirectory) {
  const OwnFolderCase& c = GetParam();
  std::optional<std::string> value = c.value;
  // With "@/c/" the variable becomes the root followed by "/c/". The empty check comes before
  // front(), which is undefined on an empty string.
  if (value && !value->empty() && value->front() == '@') value = home_.root() + value->substr(1);
  home_.setEnv(c.variable, value);
  EXPECT_EQ(folder(c.kind), home_.root() + c.expected);
}

// Unset, empty and relative values all give the default below home. "@/c/" ends in a slash, yet
// the result must hold a single separator before selvane-updater. The log cases set
// XDG_STATE_HOME, since the logs folder lies inside the state folder.
INSTANTIATE_TEST_SUITE_P(
    Folders, UpdaterFolderTest,
    ::testing::Values(
        OwnFolderCase{"CacheDefault", Platform::KnownFolder::UpdaterCache, "XDG_CACHE_HOME", std::nullopt,
                      "/home/.cache/selvane-updater"},
        OwnFolderCase{"CacheSet", Platform::KnownFolder::UpdaterCache, "XDG_CACHE_HOME", std::string("@/c/"),
                      "/c/selvane-updater"},
        OwnFolderCase{"CacheRelative", Platform::KnownFolder::UpdaterCache, "XDG_CACHE_HOME",
                      std::string("rel/c"), "/home/.cache/selvane-updater"},
        OwnFolderCase{"StateDefault", Platform::KnownFolder::UpdaterState, "XDG_STATE_HOME", std::nullopt,
                      "/home/.local/state/selvane-updater"},
        OwnFolderCase{"StateSet", Platform::KnownFolder::UpdaterState, "XDG_STATE_HOME", std::string("@/s"),
                      "/s/selvane-updater"},
        OwnFolderCase{"StateEmpty", Platform::KnownFolder::UpdaterState, "XDG_STATE_HOME", std::string(""),
                      "/home/.local/state/selvane-updater"},
        // The logs live with the state, as the XDG rules would have them.
        OwnFolderCase{"LogsDefault", Platform::KnownFolder::UpdaterLogs, "XDG_STATE_HOME", std::nullopt,
                      "/home/.local/state/selvane-updater/logs"},
        OwnFolderCase{"LogsSet", Platform::KnownFolder::UpdaterLogs, "XDG_STATE_HOME", std::string("@/s"),
                      "/s/selvane-updater/logs"}),
    [](const ::testing::TestParamInfo<OwnFolderCase>& info) { return info.param.name; });

TEST_F(SystemFoldersTest, AnUpdaterFolderIsMadeOnUseOrRefusedCleanly) {
  std::string made = "unchanged";
  // Unlike the plain lookup, this call must also create the folder, with its missing parents; the
  // stat below confirms that a directory is really there.
  ASSERT_TRUE(MakeUpdaterFolder(Platform::KnownFolder::UpdaterState, made));
  EXPECT_EQ(made, home_.home() + "/.local/state/selvane-updater");
  struct stat info {};
  EXPECT_EQ(stat(made.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));

  // A file where a parent folder should be: no folder, no exception.
  { std::ofstream(home_.root() + "/blocker") << "x"; }
  // The path runs through a regular file, so no directory can be created below it.
  home_.setEnv("XDG_CACHE_HOME", home_.root() + "/blocker/cache");
  std::string out = "unchanged";
  EXPECT_FALSE(MakeUpdaterFolder(Platform::KnownFolder::UpdaterCache, out));
  EXPECT_EQ(out, "unchanged");
  // Downloads belongs to the user and not to the updater, so the call refuses to make it.
  EXPECT_FALSE(MakeUpdaterFolder(Platform::KnownFolder::Downloads, out));
}

TEST_F(SystemFoldersTest, TheModulePathIsThisProgram) {
  const std::string path = GetDyLibFullPath();
  // Stops the test here on an empty path, because front() below needs at least one character.
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  // Ties the test to the executable's file name: renaming the test program means changing this
  // text.
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "common_tests");
}

}  // namespace
