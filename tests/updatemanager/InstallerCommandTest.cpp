// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "install/InstallerCommand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Selvane::UpdateManager::InstallerCommand;

namespace {

using Words = std::vector<std::string>;

// One row: the inputs path, silent and extra, and in argv the exact words expected back. The
// program is the first word and keeps its quotes; the words split from extra have lost theirs.
struct ArgumentsCase {
  const char* label;
  std::string path;
  bool silent;
  std::string extra;
  Words argv;
};

// GoogleTest finds this overload through the namespace of its argument, so it has to stay beside
// the struct. Without it a failing case would be printed as the raw bytes of the object.
void PrintTo(const ArgumentsCase& c, std::ostream* out) { *out << c.label; }

class InstallerCommandTest : public ::testing::TestWithParam<ArgumentsCase> {};

// Whole vectors are compared, so a missing, surplus or reordered word fails as surely as a wrong
// one.
TEST_P(InstallerCommandTest, BuildsTheArgumentsTheProgramWouldSplit) {
  const ArgumentsCase& c = GetParam();
  EXPECT_EQ(InstallerCommand::arguments(c.path, c.silent, c.extra), c.argv);
}

// Quotes in extra group and then vanish: /DIR="C:\My Dir" /LOG gives the two words /DIR=C:\My Dir
// and /LOG. A run of blanks or tabs yields no empty word, but an explicit "" does. The path ends
// up with exactly one quote on each side, whether it came with none, one or two. Labels become
// part of the test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerCommandTest,
    ::testing::Values(
        ArgumentsCase{"Interactive", "/d/my setup.exe", false, "", {"\"/d/my setup.exe\""}},
        ArgumentsCase{"Silent", "/d/setup.exe", true, "", {"\"/d/setup.exe\"", "/VERYSILENT", "/NORESTART"}},
        ArgumentsCase{"AlreadyQuoted", "\"/d/setup.exe\"", false, "", {"\"/d/setup.exe\""}},
        ArgumentsCase{"HalfQuoted", "\"/d/setup.exe", false, "", {"\"/d/setup.exe\""}},
        ArgumentsCase{"LoneQuote", "\"", false, "", {"\"\""}},
        ArgumentsCase{"QuotesGroupAndAreDropped", "/s", true, "/DIR=\"C:\\My Dir\" /LOG",
                      {"\"/s\"", "/VERYSILENT", "/NORESTART", "/DIR=C:\\My Dir", "/LOG"}},
        ArgumentsCase{"BlanksAndTabsSeparateOnce", "/s", false, "  a\t\tb  ", {"\"/s\"", "a", "b"}},
        ArgumentsCase{"EmptyQuotesAreAnArgument", "/s", false, "\"\" x", {"\"/s\"", "", "x"}},
        ArgumentsCase{"UnclosedQuoteRunsToTheEnd", "/s", false, "a \"b c", {"\"/s\"", "a", "b c"}},
        ArgumentsCase{"ShellCharactersStayText", "/s", false, "; rm -rf $HOME `x`",
                      {"\"/s\"", ";", "rm", "-rf", "$HOME", "`x`"}}),
    [](const ::testing::TestParamInfo<ArgumentsCase>& info) { return std::string(info.param.label); });

// An empty log means no log is asked for: the expected words then lack both /l*v and the path
// after it.
struct WindowsInstallerCase {
  const char* label;
  std::string log;
  bool silent;
  std::string extra;
  Words argv;
};

void PrintTo(const WindowsInstallerCase& c, std::ostream* out) { *out << c.label; }

class InstallerCommandWindowsInstallerTest : public ::testing::TestWithParam<WindowsInstallerCase> {};

// A package path with blanks stays one word: the platform quotes it on the
// command line as any argument.
TEST_P(InstallerCommandWindowsInstallerTest, OpensThePackageWithMsiexec) {
  const WindowsInstallerCase& c = GetParam();
  EXPECT_EQ(InstallerCommand::windowsInstallerArguments("C:\\Windows\\system32\\msiexec.exe",
                                                        "C:\\Users\\A B\\Downloads\\App 2.msi", c.log, c.silent,
                                                        c.extra),
            c.argv);
}

// Quoted here although the test passes the path bare: the program word gains quotes, while the
// package and log words stay as given.
const std::string kMsiexec = "\"C:\\Windows\\system32\\msiexec.exe\"";
// Must stay equal to the package literal in the test body above, or every row fails.
const std::string kPackage = "C:\\Users\\A B\\Downloads\\App 2.msi";
const std::string kLog = "C:\\Users\\A B\\AppData\\Local\\Selvane\\Updater\\Logs\\P7.msiexec.log";

// Silent adds /qn and /norestart, a log adds its pair independently of that, and the extra words
// follow last, split and stripped of their quotes.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerCommandWindowsInstallerTest,
    ::testing::Values(
        WindowsInstallerCase{"SilentWithLog", kLog, true, "",
                             {kMsiexec, "/i", kPackage, "/qn", "/norestart", "/l*v", kLog}},
        WindowsInstallerCase{"InteractiveKeepsItsWindowAndRestartChoice", kLog, false, "",
                             {kMsiexec, "/i", kPackage, "/l*v", kLog}},
        WindowsInstallerCase{"NoLogFolder", "", true, "", {kMsiexec, "/i", kPackage, "/qn", "/norestart"}},
        WindowsInstallerCase{"MakersArgumentsLast", kLog, true, "INSTALLDIR=\"C:\\My App\" ALLUSERS=1",
                             {kMsiexec, "/i", kPackage, "/qn", "/norestart", "/l*v", kLog,
                              "INSTALLDIR=C:\\My App", "ALLUSERS=1"}}),
    [](const ::testing::TestParamInfo<WindowsInstallerCase>& info) { return std::string(info.param.label); });

// The unnamed namespace keeps this type apart from the different PathCase in
// InstallerExitCodeTest.cpp.
struct PathCase {
  const char* label;
  std::string first;
  std::string program;
};

void PrintTo(const PathCase& c, std::ostream* out) { *out << c.label; }

// The relaunch of the product and the installers share this rule.
class InstallerCommandProgramPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(InstallerCommandProgramPathTest, StripsOneQuoteEachSide) {
  EXPECT_EQ(InstallerCommand::programPath(GetParam().first), GetParam().program);
}

// At most one quote goes from each end, so ""/opt/p"" becomes "/opt/p" and not /opt/p. A lone
// quote is both first and last character, yet can be removed only once, which leaves an empty
// path.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerCommandProgramPathTest,
    ::testing::Values(PathCase{"Plain", "/opt/p", "/opt/p"}, PathCase{"Quoted", "\"/opt/p\"", "/opt/p"},
                      PathCase{"LeadingOnly", "\"/opt/p", "/opt/p"}, PathCase{"TrailingOnly", "/opt/p\"", "/opt/p"},
                      PathCase{"DoubleQuotedLosesOneEachSide", "\"\"/opt/p\"\"", "\"/opt/p\""},
                      PathCase{"LoneQuote", "\"", ""}, PathCase{"Empty", "", ""},
                      PathCase{"InnerQuotesKept", "/opt/a\"b", "/opt/a\"b"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.label); });

}  // namespace
