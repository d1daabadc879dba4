// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The Win32 platform layer against the real system (run under Wine here):
// registry values written with reg.exe, real child processes (the
// platform_child program built beside this one), non-ASCII and long paths.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <set>
#include <thread>

#include "TempDir.h"
#include "platform/Platform.h"
#include "platform/win32/WideText.h"

namespace {

using namespace Selvane::Platform;
using Selvane::Test::TempDir;
namespace fs = std::filesystem;

// The platform_child program, built in the same folder as this test.
std::string childProgram() {
  const fs::path self = fs::u8path(GetModulePath());
  return (self.parent_path() / "platform_child.exe").u8string();
}

// Through the wide path: the narrow one would go through the code page.
std::string readUtf8File(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a command through the shell (reg.exe, copy) and gives its exit code.
int shell(const std::string& command) {
  return _wsystem(WideFromUtf8(command + " >NUL 2>&1").c_str());
}

// ---- UTF-8 <-> UTF-16 and quoting ----------------------------------------

struct QuoteCase {
  const char* name;
  std::wstring argument;
  std::wstring quoted;
};

void PrintTo(const QuoteCase& c, std::ostream* out) { *out << c.name; }

class PlatformQuoteTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(PlatformQuoteTest, QuotesOnlyWhatNeedsItAndCommandLineToArgvWGivesItBack) {
  EXPECT_EQ(QuoteArgument(GetParam().argument), GetParam().quoted);
  // The system's own parser is the judge: one word, exactly the argument.
  const std::wstring line = L"program.exe " + QuoteArgument(GetParam().argument);
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(words, nullptr);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(std::wstring(words[1]), GetParam().argument);
  LocalFree(words);
}

INSTANTIATE_TEST_SUITE_P(
    PlatformTest, PlatformQuoteTest,
    ::testing::Values(QuoteCase{"Plain", L"/VERYSILENT", L"/VERYSILENT"}, QuoteCase{"Empty", L"", L"\"\""},
                      QuoteCase{"Space", L"a b", L"\"a b\""}, QuoteCase{"Quote", L"say \"hi\"", L"\"say \\\"hi\\\"\""},
                      QuoteCase{"TrailingBackslash", L"C:\\Program Files\\", L"\"C:\\Program Files\\\\\""},
                      QuoteCase{"BackslashesBeforeQuote", L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
                      QuoteCase{"BackslashesAlone", L"C:\\dir\\file", L"C:\\dir\\file"},
                      QuoteCase{"Tab", L"a\tb", L"\"a\tb\""}),
    [](const auto& info) { return std::string(info.param.name); });

struct Utf8Case {
  const char* name;
  std::string utf8;
  bool valid;
};

void PrintTo(const Utf8Case& c, std::ostream* out) { *out << c.name; }

class PlatformUtf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(PlatformUtf8Test, RoundTripsValidTextAndRefusesTheRest) {
  bool ok = false;
  const std::wstring wide = WideFromUtf8(GetParam().utf8, &ok);
  EXPECT_EQ(ok, GetParam().valid);
  if (!GetParam().valid) {
    EXPECT_TRUE(wide.empty());
    return;
  }
  EXPECT_EQ(Utf8FromWide(wide, &ok), GetParam().utf8);
  EXPECT_TRUE(ok);
}

INSTANTIATE_TEST_SUITE_P(PlatformTest, PlatformUtf8Test,
                         ::testing::Values(Utf8Case{"Ascii", "Downloads", true}, Utf8Case{"Empty", "", true},
                                           Utf8Case{"Latin", "T\xc3\xa9l\xc3\xa9" "chargements", true},
                                           Utf8Case{"Cjk", "\xe6\x97\xa5\xe6\x9c\xac", true},
                                           Utf8Case{"Astral", "\xf0\x9f\x93\xa6", true},
                                           Utf8Case{"Truncated", "abc\xc3", false},
                                           Utf8Case{"Overlong", "\xc0\xaf", false},
                                           Utf8Case{"Surrogate", "\xed\xa0\x80", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlatformTest, AnUnpairedSurrogateHasNoUtf8Form) {
  bool ok = true;
  EXPECT_EQ(Utf8FromWide(std::wstring(L"a") + wchar_t(0xD800) + L"b", &ok), "");
  EXPECT_FALSE(ok);
}

// ---- the administrator's policy key --------------------------------------

// The policy key's values and its products' subkeys, each value with its
// type as the registry keeps it; a key of this process's own under HKLM.
TEST(PlatformPolicyTest, ReadsTheKeyAndItsProductsTellingStringsFromOtherTypes) {
  const std::string root = "Software\\SelvaneUpdaterTest\\" + std::to_string(GetCurrentProcessId());
  const std::string key = root + "\\Policy";
  const std::string hklm = "HKLM\\" + key;
  ASSERT_EQ(shell("reg add \"" + hklm + "\" /v updates /t REG_SZ /d off /f"), 0);
  ASSERT_EQ(shell("reg add \"" + hklm + "\" /v Number /t REG_DWORD /d 1 /f"), 0);
  ASSERT_EQ(shell("reg add \"" + hklm + "\\Products\\photo\" /v target_version_prefix /t REG_SZ /d 5. /f"), 0);
  ASSERT_EQ(shell("reg add \"" + hklm + "\\Products\\photo\" /v updates /t REG_DWORD /d 0 /f"), 0);
  ASSERT_EQ(shell("reg add \"" + hklm + "\\Products\\video\" /v updates /t REG_SZ /d on /f"), 0);
  std::vector<PolicyValue> values;
  const bool read = ReadPolicyValues(key, values);
  std::vector<PolicyValue> none;
  const bool readMissing = ReadPolicyValues(root + "\\Missing", none);
  shell("reg delete \"HKLM\\" + root + "\" /f");

  ASSERT_TRUE(read);
  EXPECT_FALSE(readMissing);
  std::set<std::string> seen;
  for (const PolicyValue& value : values) {
    seen.insert(value.sku + "|" + value.name + "|" + (value.isString ? "sz:" + value.text : std::string("other")));
  }
  EXPECT_EQ(seen, (std::set<std::string>{"|updates|sz:off", "|Number|other", "photo|target_version_prefix|sz:5.",
                                         "photo|updates|other", "video|updates|sz:on"}));
}

// ---- registry ------------------------------------------------------------

// Values under a key of this process's own, written by reg.exe, removed at
// the end.
class PlatformRegistryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = "Software\\SelvaneUpdaterTest\\" + std::to_string(GetCurrentProcessId());
    const std::string hkcu = "HKCU\\" + key_;
    const std::string hklm = "HKLM\\" + key_;
    ASSERT_EQ(shell("reg add \"" + hkcu + "\" /v Version /t REG_SZ /d 2.4.1 /f"), 0);
    ASSERT_EQ(shell("reg add \"" + hkcu + "\" /ve /t REG_SZ /d DefaultText /f"), 0);
    ASSERT_EQ(shell("reg add \"" + hkcu + "\" /v Name /t REG_SZ /d \"M\xc3\xbcller \xe6\x97\xa5\xe6\x9c\xac\" /f"), 0);
    ASSERT_EQ(shell("reg add \"" + hkcu + "\" /v Expand /t REG_EXPAND_SZ /d %TEMP% /f"), 0);
    ASSERT_EQ(shell("reg add \"" + hkcu + "\" /v Number /t REG_DWORD /d 7 /f"), 0);
    ASSERT_EQ(shell("reg add \"" + hkcu + "\" /v Multi /t REG_MULTI_SZ /d a\\0b /f"), 0);
    ASSERT_EQ(shell("reg add \"" + hkcu + "\" /v Longest /t REG_SZ /d " + std::string(2047, 'x') + " /f"), 0);
    ASSERT_EQ(shell("reg add \"" + hkcu + "\" /v TooLong /t REG_SZ /d " + std::string(2048, 'x') + " /f"), 0);
    // Only in the view a 32-bit program sees by default.
    ASSERT_EQ(shell("reg add \"" + hklm + "\" /v Only32 /t REG_SZ /d wow /f /reg:32"), 0);
  }
  // This process's key only: ctest runs each case in a process of its own,
  // side by side, and another's key may still be read.
  static void TearDownTestSuite() {
    shell("reg delete \"HKCU\\" + key_ + "\" /f");
    shell("reg delete \"HKLM\\" + key_ + "\" /f /reg:32");
  }
  static std::string key_;
};
std::string PlatformRegistryTest::key_;

struct RegistryCase {
  const char* name;
  std::string root;
  std::string value;
  bool found;
  std::string expected;
};

void PrintTo(const RegistryCase& c, std::ostream* out) { *out << c.name; }

class PlatformRegistryValueTest : public PlatformRegistryTest,
                                  public ::testing::WithParamInterface<RegistryCase> {};

TEST_P(PlatformRegistryValueTest, ReadsPlainStringsAndRefusesEverythingElse) {
  std::string out = "untouched";
  EXPECT_EQ(ReadRegistryString(GetParam().root, key_, GetParam().value, out), GetParam().found);
  EXPECT_EQ(out, GetParam().found ? GetParam().expected : std::string("untouched"));
}

INSTANTIATE_TEST_SUITE_P(
    PlatformTest, PlatformRegistryValueTest,
    ::testing::Values(
        RegistryCase{"PlainString", "HKEY_CURRENT_USER", "Version", true, "2.4.1"},
        RegistryCase{"RootInAnyCase", "hkey_current_user", "Version", true, "2.4.1"},
        RegistryCase{"DefaultValue", "HKEY_CURRENT_USER", "", true, "DefaultText"},
        RegistryCase{"NonAscii", "HKEY_CURRENT_USER", "Name", true, "M\xc3\xbcller \xe6\x97\xa5\xe6\x9c\xac"},
        RegistryCase{"Longest", "HKEY_CURRENT_USER", "Longest", true, std::string(2047, 'x')},
        RegistryCase{"TooLong", "HKEY_CURRENT_USER", "TooLong", false, ""},
        RegistryCase{"ExpandableString", "HKEY_CURRENT_USER", "Expand", false, ""},
        RegistryCase{"WrongTypeDword", "HKEY_CURRENT_USER", "Number", false, ""},
        RegistryCase{"WrongTypeMulti", "HKEY_CURRENT_USER", "Multi", false, ""},
        RegistryCase{"MissingValue", "HKEY_CURRENT_USER", "Nothing", false, ""},
        RegistryCase{"OtherRoot", "HKEY_LOCAL_MACHINE", "Version", false, ""},
        RegistryCase{"UnknownRoot", "HKEY_USERS", "Version", false, ""},
        RegistryCase{"The32BitView", "HKEY_LOCAL_MACHINE", "Only32", true, "wow"},
        RegistryCase{"InvalidUtf8Name", "HKEY_CURRENT_USER", "Ver\xffsion", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlatformRegistryTest, AMissingKeyIsAFailure) {
  std::string out = "untouched";
  EXPECT_FALSE(ReadRegistryString("HKEY_CURRENT_USER", key_ + "\\Missing", "Version", out));
  EXPECT_EQ(out, "untouched");
}

// ---- processes -----------------------------------------------------------

struct ExitCase {
  const char* name;
  std::string code;
  int expected;
};

void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }

class PlatformRunExitTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(PlatformRunExitTest, GivesTheChildsExitCode) {
  TempDir dir("platform");
  EXPECT_EQ(RunProgramAndWait(childProgram(), {"platform_child", "write", dir.file("out.txt"), GetParam().code}),
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(PlatformTest, PlatformRunExitTest,
                         ::testing::Values(ExitCase{"Zero", "0", 0}, ExitCase{"Three", "3", 3},
                                           ExitCase{"Above255", "1000", 1000},
                                           // An NTSTATUS-sized code never reads as "could not start".
                                           ExitCase{"Huge", "3221225477", INT_MAX}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CannotRunCase {
  const char* name;
  std::string program;
};

void PrintTo(const CannotRunCase& c, std::ostream* out) { *out << c.name; }

class PlatformCannotRunTest : public ::testing::TestWithParam<CannotRunCase> {};

TEST_P(PlatformCannotRunTest, IsMinusOne) { EXPECT_EQ(RunProgramAndWait(GetParam().program, {"x"}), -1); }

INSTANTIATE_TEST_SUITE_P(PlatformTest, PlatformCannotRunTest,
                         ::testing::Values(CannotRunCase{"Missing", "C:\\nonexistent\\setup.exe"},
                                           CannotRunCase{"NotSearchedInPath", "cmd.exe"},
                                           CannotRunCase{"Folder", "C:\\windows"}, CannotRunCase{"Empty", ""},
                                           CannotRunCase{"InvalidUtf8", "C:\\set\xffup.exe"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlatformTest, AFileThatIsNoProgramCannotStart) {
  TempDir dir("platform");
  EXPECT_EQ(RunProgramAndWait(dir.write("setup.exe", "MZ but not really a program"), {"setup.exe"}), -1);
}

// A console installer started from the updater, which is a windowed
// program with no console, puts no console window over the update window.
TEST(PlatformTest, AConsoleInstallerOpensNoConsoleWindow) {
  // This test process then has no console either, as the updater has none.
  FreeConsole();
  TempDir dir("platform");
  const std::string out = dir.file("console.txt");
  ASSERT_EQ(RunProgramAndWait(childProgram(), {"platform_child", "console", out}), 0);
  EXPECT_EQ(readUtf8File(out), "no window");
}

// Every word arrives as it was given, through the quoting on one side and
// CommandLineToArgvW (the updater's own entry) on the other, from and to
// folders whose names are not ASCII.
TEST(PlatformTest, ArgumentsAndPathsSurviveTheCommandLine) {
  TempDir dir("platform");
  const std::string folder = dir.file("Pr\xc3\xb6gram \xe6\x97\xa5\xe6\x9c\xac");
  fs::create_directories(fs::u8path(folder));
  const std::string program = folder + "\\setup (x64).exe";
  fs::copy_file(fs::u8path(childProgram()), fs::u8path(program));
  const std::string out = folder + "\\w\xc3\xb6rds.txt";

  const std::vector<std::string> words = {"write", out, "0", "a b", "", "say \"hi\"", "C:\\Program Files\\",
                                          "\xc3\xa9t\xc3\xa9", "/VERYSILENT"};
  std::string expected;
  for (const std::string& word : words) expected += word + "\n";
  // The program's own word, bare or already quoted (as InstallerCommand
  // gives it): the first word has rules of its own, and the rest must not
  // shift whatever form it has.
  for (const std::string& first : {std::string("setup (x64).exe"), "\"" + program + "\"", program}) {
    SCOPED_TRACE(first);
    std::vector<std::string> argv = {first};
    argv.insert(argv.end(), words.begin(), words.end());
    fs::remove(fs::u8path(out));
    ASSERT_EQ(RunProgramAndWait(program, argv), 0);
    EXPECT_EQ(readUtf8File(out), expected);
  }
}

TEST(PlatformTest, AProgramBeyondMaxPathRuns) {
  TempDir dir("platform");
  std::string folder = dir.path();
  while (folder.size() < 300) {
    folder += "\\a-rather-long-folder-name";
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + WideFromUtf8(folder)).c_str(), nullptr)) << GetLastError();
  }
  const std::string program = folder + "\\setup.exe";
  ASSERT_TRUE(CopyFileW(WideFromUtf8(childProgram()).c_str(), (L"\\\\?\\" + WideFromUtf8(program)).c_str(), TRUE));
  // Either it runs or it is a clear failure; never a crash or a wrong file.
  const std::string out = dir.file("long.txt");
  const int code = RunProgramAndWait("\\\\?\\" + program, {"setup.exe", "write", out, "0"});
  EXPECT_TRUE(code == 0 || code == -1) << code;
  if (code == 0) {
    EXPECT_EQ(readUtf8File(out), "write\n" + out + "\n0\n");
  }
}

TEST(PlatformTest, ReplaceProcessStartsTheProgramWithItsArguments) {
  TempDir dir("platform");
  const std::string out = dir.file("replaced \xc3\xbc.txt");
  // The first child replaces itself by a second, which writes the words.
  EXPECT_EQ(RunProgramAndWait(childProgram(), {"platform_child", "replace", out, "a b", "--disable-auto-update"}), 0);
  // The C runtime's exec starts the new process and ends the old one, so
  // the waiting above ends before the new process has written.
  for (int i = 0; i < 600 && !fs::exists(fs::u8path(out)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::string text;
  for (int i = 0; i < 100; ++i) {
    text = fs::exists(fs::u8path(out)) ? readUtf8File(out) : "";
    if (text.find("--disable-auto-update\n") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(text, "write\n" + out + "\n0\na b\n--disable-auto-update\n");
}

TEST(PlatformTest, ReplaceProcessReturnsWhenTheProgramCannotStart) {
  ReplaceProcess("C:\\nonexistent\\product.exe", {"product.exe"});
  SUCCEED();
}

// ---- the rest ------------------------------------------------------------

TEST(PlatformTest, TheModulePathNamesThisProgram) {
  const std::string path = GetModulePath();
  EXPECT_EQ(fs::u8path(path).filename().u8string(), "common_tests.exe");
  EXPECT_TRUE(fs::exists(fs::u8path(path)));
}

TEST(PlatformTest, ThreadIdsDifferPerThread) {
  std::set<std::uint64_t> ids{CurrentThreadId()};
  std::thread([&] { ids.insert(CurrentThreadId()); }).join();
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_EQ(CurrentThreadId(), GetCurrentThreadId());
}

class PlatformKnownFolderTest : public ::testing::TestWithParam<KnownFolder> {};

TEST_P(PlatformKnownFolderTest, IsAnAbsolutePathWithoutTrailingSeparator) {
  std::string path;
  ASSERT_TRUE(GetKnownFolder(GetParam(), path));
  ASSERT_GE(path.size(), 3u);
  EXPECT_EQ(path[1], ':') << path;
  EXPECT_NE(path.back(), '\\') << path;
}

INSTANTIATE_TEST_SUITE_P(PlatformTest, PlatformKnownFolderTest,
                         ::testing::Values(KnownFolder::ProgramData, KnownFolder::ProgramFilesX86,
                                           KnownFolder::ProgramFilesX64, KnownFolder::Desktop,
                                           KnownFolder::Downloads, KnownFolder::UserProfile,
                                           KnownFolder::Documents));

TEST(PlatformTest, UnknownKnownFolderKindsFail) {
  std::string path = "untouched";
  EXPECT_FALSE(GetKnownFolder(static_cast<KnownFolder>(6), path));
  EXPECT_FALSE(GetKnownFolder(static_cast<KnownFolder>(99), path));
  EXPECT_EQ(path, "untouched");
}

TEST(PlatformTest, TheRootStoreGivesDerCertificates) {
  const std::vector<std::string> roots = SystemRootCertificates();
  ASSERT_FALSE(roots.empty());
  for (const std::string& der : roots) {
    ASSERT_GE(der.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(der[0]), 0x30);  // an ASN.1 SEQUENCE
  }
}

}  // namespace
