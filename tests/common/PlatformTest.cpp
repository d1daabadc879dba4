// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <thread>

#include "TempDir.h"

namespace {

using namespace Selvane::Platform;
using Selvane::Test::readWholeFile;
using Selvane::Test::TempDir;

// Runs real programs through the POSIX platform layer and judges them by exit code and by the
// files they write. Waiting runs go straight through RunProgramAndWait, while replacement is tried
// in a forked child, because success would end the test process itself. Small shell scripts play
// the installer and the product.
struct RunCase {
  const char* name;
  std::string program;
  // The first word is the name the program sees for itself; the file to start comes from program
  // alone.
  std::vector<std::string> argv;
  // An exit status lies between 0 and 255, so -1 is free to mean a death by signal or a failed
  // start.
  int expected;
};

void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

class PlatformRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(PlatformRunTest, GivesTheExitCodeOrMinusOne) {
  EXPECT_EQ(RunProgramAndWait(GetParam().program, GetParam().argv), GetParam().expected);
}

// In the signal cases $$ is the shell's own process id, so the shell kills itself and has no exit
// code. "sh" alone must fail although PATH would find it: the program is taken as a path.
INSTANTIATE_TEST_SUITE_P(PlatformTest, PlatformRunTest,
                         ::testing::Values(RunCase{"ExitZero", "/bin/sh", {"sh", "-c", "exit 0"}, 0},
                                           RunCase{"ExitThree", "/bin/sh", {"sh", "-c", "exit 3"}, 3},
                                           RunCase{"ExitMax", "/bin/sh", {"sh", "-c", "exit 255"}, 255},
                                           RunCase{"KilledBySignal", "/bin/sh", {"sh", "-c", "kill -KILL $$"}, -1},
                                           RunCase{"Aborted", "/bin/sh", {"sh", "-c", "kill -ABRT $$"}, -1},
                                           RunCase{"Missing", "/nonexistent/installer.exe", {"installer.exe"}, -1},
                                           RunCase{"NotSearchedInPath", "sh", {"sh", "-c", "exit 0"}, -1},
                                           RunCase{"Folder", "/tmp", {"tmp"}, -1},
                                           RunCase{"EmptyPath", "", {}, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

class PlatformTest : public ::testing::Test {
 protected:
  TempDir dir_{"platform"};
};

TEST_F(PlatformTest, ADownloadedProgramGetsItsExecuteBitAndItsArguments) {
  const std::string output = dir_.file("args.txt");
  // The script writes its own name and then its arguments, one a line, so an argument with a space
  // stays visibly one word.
  const std::string script =
      dir_.write("setup.sh", "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + output + "'\nexit 0\n");
  // Takes away any execute bit, so the run below can succeed only if the platform layer adds one.
  ASSERT_EQ(chmod(script.c_str(), 0644), 0);

  EXPECT_EQ(RunProgramAndWait(script, {"setup name", "/VERYSILENT", "/NORESTART", "a b"}), 0);
  struct stat info {};
  ASSERT_EQ(stat(script.c_str(), &info), 0);
  // 0644 with the owner's bit 0100 added is 0744; group and others gain nothing.
  EXPECT_EQ(info.st_mode & 0777, 0744u) << "only the owner's execute bit is added";
  // The first line is the script's path and not "setup name", because the kernel starts the "#!"
  // interpreter with the path and drops the given first word.
  EXPECT_EQ(readWholeFile(output), script + "\n/VERYSILENT\n/NORESTART\na b\n");
}

TEST_F(PlatformTest, AFileThatIsNoProgramCannotStart) {
  // The length of 11 is needed because the text holds zero bytes; without it the string would end
  // after "MZ".
  const std::string bogus = dir_.write("bogus.exe", std::string("MZ\0\0garbage", 11));
  EXPECT_EQ(RunProgramAndWait(bogus, {"bogus.exe"}), -1);
}

TEST_F(PlatformTest, TheChildStartsWithDefaultSignalHandling) {
  // An ignored SIGTERM would otherwise be inherited and the installer could
  // not be stopped by it.
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGTERM, &ignore, &old), 0);
  // Were SIGTERM still ignored, the kill would do nothing and the shell would go on to exit with
  // 0.
  const int code = RunProgramAndWait("/bin/sh", {"sh", "-c", "kill -TERM $$; exit 0"});
  // Restored before the check, so that later tests in this process do not run with SIGTERM
  // ignored.
  sigaction(SIGTERM, &old, nullptr);
  EXPECT_EQ(code, -1);
}

// Runs ReplaceProcess in a forked child and gives the child's exit status
// (or -1 when it did not exit normally).
int statusAfterReplace(const std::string& program, const std::vector<std::string>& argv) {
  // fork copies unwritten stdio buffers, and text left in them could come out twice.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    ReplaceProcess(program, argv);
    // _exit skips the exit handlers and buffers inherited from the test process. The tests' own
    // scripts do not use 42, so it marks a failed replacement.
    _exit(42);  // ReplaceProcess returned: it failed
  }
  int status = 0;
  // A signal can interrupt the wait before the child has ended, so EINTR means wait again.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -2;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(PlatformTest, ReplaceProcessBecomesTheProgramWithItsArguments) {
  const std::string output = dir_.file("replaced.txt");
  // With sh -c, the words after the command become $0 and the arguments, and printf repeats its
  // format for each. The 7 can come only from the new program, since a failed replacement gives
  // 42.
  EXPECT_EQ(statusAfterReplace("/bin/sh", {"sh", "-c", "printf '%s|' \"$0\" \"$@\" > '" + output + "'; exit 7",
                                           "product", "--disable-auto-update"}),
            7);
  EXPECT_EQ(readWholeFile(output), "product|--disable-auto-update|");
}

TEST_F(PlatformTest, ReplaceProcessReturnsWhenTheProgramCannotStart) {
  EXPECT_EQ(statusAfterReplace("/nonexistent/product", {"product"}), 42);
  EXPECT_EQ(statusAfterReplace("\"/bin/sh\"", {"sh"}), 42) << "quotes are the caller's to strip";
}

TEST_F(PlatformTest, ThreadIdsAreTheKernelsAndDifferPerThread) {
  // On Linux the main thread's id equals the process id, which ties the value to the kernel's
  // numbering.
  EXPECT_EQ(CurrentThreadId(), static_cast<std::uint64_t>(getpid())) << "tests run on the main thread";
  std::set<std::uint64_t> ids{CurrentThreadId()};
  std::uint64_t other = 0;
  // The join must come before other is read, or the two threads would race for it.
  std::thread([&other] { other = CurrentThreadId(); }).join();
  EXPECT_TRUE(ids.insert(other).second);
}

TEST_F(PlatformTest, TheModulePathNamesThisProgram) {
  const std::string path = GetModulePath();
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // The name is that of the test executable, so renaming its build target means changing it here
  // too.
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "common_tests");
}

}  // namespace
