// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConsoleProgress.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using Selvane::Updater::ConsoleProgress;
using namespace std::chrono_literals;

namespace {

// 64 bits wide so that 4096 * kMiB in the table, 4294967296 bytes, does not overflow an int.
constexpr std::int64_t kMiB = 1024 * 1024;

// One row holds the arguments of progressText in call order, then the exact text they must give.
struct TextCase {
  const char* label;
  std::int64_t done;
  // Zero or less leaves out the "of ..." part, as rows with 0 and -1 show.
  std::int64_t total;
  // The percentage comes from this and not from done / total: 0.5 reads 50% even with a total of
  // 0. It is cut, not rounded, so 0.9999999 reads 99%, and -0.5 is held at 0%.
  double fraction;
  // Bytes per second; -1.0 means not measured and drops both the speed and the time left.
  double rate;
  std::string text;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TextCase.
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.label; }

class ConsoleProgressTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ConsoleProgressTextTest, Reads) {
  const TextCase& c = GetParam();
  EXPECT_EQ(ConsoleProgress::progressText(c.done, c.total, c.fraction, c.rate), c.text);
}

// Hours: 4095 MiB at 100 KiB/s takes 41932.8 s, rounded up to 41933, which is 11:38:53. NextUnit:
// 1048575 bytes would round to 1024.0 KiB, so the text moves on to 1.0 MiB.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleProgressTextTest,
    ::testing::Values(
        TextCase{"RateNotYetKnown", 0, 10 * kMiB, 0.0, -1.0, "0%  0 B of 10.0 MiB"},
        TextCase{"Measured", 3 * kMiB, 10 * kMiB, 0.3, 1.0 * kMiB, "30%  3.0 MiB of 10.0 MiB  1.0 MiB/s  0:07 left"},
        // Time left is rounded up: 0:00 only at the end.
        TextCase{"LastBytes", 10 * kMiB - 1, 10 * kMiB, 0.9999999, 1.0 * kMiB,
                 "99%  10.0 MiB of 10.0 MiB  1.0 MiB/s  0:01 left"},
        TextCase{"Whole", 10 * kMiB, 10 * kMiB, 1.0, 1.0 * kMiB, "100%  10.0 MiB of 10.0 MiB  1.0 MiB/s"},
        TextCase{"Hours", kMiB, 4096 * kMiB, 0.0, 100.0 * 1024, "0%  1.0 MiB of 4.0 GiB  100.0 KiB/s  11:38:53 left"},
        TextCase{"Stalled", kMiB, 4096 * kMiB, 0.0, 1.0, "0%  1.0 MiB of 4.0 GiB  1 B/s  more than a day left"},
        TextCase{"TotalUnknown", 1536, 0, 0.5, -1.0, "50%  1.5 KiB"},
        TextCase{"NextUnit", 1024 * 1024 - 1, 0, 0.0, -1.0, "0%  1.0 MiB"},
        TextCase{"Negative", -5, -1, -0.5, -1.0, "0%  0 B"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.label); });

class ConsoleProgressTest : public ::testing::Test {
 protected:
  // Each download call is handed its time, so the tests choose the intervals exactly and never
  // sleep.
  ConsoleProgress::Clock::time_point at(std::chrono::milliseconds ms) const { return start_ + ms; }
  std::ostringstream out_;
  ConsoleProgress::Clock::time_point start_ = ConsoleProgress::Clock::now();
};

TEST_F(ConsoleProgressTest, TerminalRedrawsOneLineAtMostFiveTimesASecond) {
  ConsoleProgress progress(out_, ConsoleProgress::Mode::Terminal);
  progress.step("Downloading latest version...");
  progress.download(0, 10 * kMiB, 0.0, at(0ms));
  progress.download(kMiB, 10 * kMiB, 0.1, at(100ms));  // too soon: not drawn
  // One second after the first call: 2 MiB in 1 s is 2.0 MiB/s, and the 8 MiB left take 0:04.
  progress.download(2 * kMiB, 10 * kMiB, 0.2, at(1000ms));
  // The rate is the average since the first call, 10 MiB in 1.05 s or 9.5 MiB/s, not the 8 MiB of
  // the last 50 ms. The text is 37 characters after one of 46, hence nine spaces.
  progress.download(10 * kMiB, 10 * kMiB, 1.0, at(1050ms));  // the end is always drawn
  progress.step("Install in progress...");
  EXPECT_EQ(out_.str(),
            "Downloading latest version...\n"
            "\r0%  0 B of 10.0 MiB"
            "\r20%  2.0 MiB of 10.0 MiB  2.0 MiB/s  0:04 left"
            // Shorter than the line before: spaces cover the rest.
            "\r100%  10.0 MiB of 10.0 MiB  9.5 MiB/s         "
            "\nInstall in progress...\n");
}

TEST_F(ConsoleProgressTest, LinesWriteEachTenthOnceAndNeverARedraw) {
  ConsoleProgress progress(out_, ConsoleProgress::Mode::Lines);
  progress.step("Downloading latest version...");
  progress.download(0, 100, 0.0, at(0ms));
  progress.download(9, 100, 0.09, at(10ms));
  progress.download(10, 100, 0.10, at(20ms));
  // Still in the tenth that 10% has already written, so no line.
  progress.download(15, 100, 0.15, at(30ms));
  // A jump past several tenths writes one line, with what it reached.
  progress.download(47, 100, 0.47, at(40ms));
  progress.download(100, 100, 1.0, at(50ms));
  progress.notice("Update installed. Restart your computer to complete it.");
  EXPECT_EQ(out_.str(),
            "Downloading latest version...\n"
            "10%  10 B of 100 B\n"
            "47%  47 B of 100 B\n"
            "100%  100 B of 100 B\n"
            "updater: Update installed. Restart your computer to complete it.\n");
}

TEST_F(ConsoleProgressTest, QuietWritesOnlyNotices) {
  ConsoleProgress progress(out_, ConsoleProgress::Mode::Quiet);
  progress.step("Downloading latest version...");
  progress.download(50, 100, 0.5, at(0ms));
  // Even the end, which the other modes always write, stays silent here.
  progress.download(100, 100, 1.0, at(1000ms));
  progress.notice("Update failed.");
  EXPECT_EQ(out_.str(), "updater: Update failed.\n");
}

TEST_F(ConsoleProgressTest, ANoticeEndsTheTerminalLineAndARestartMeasuresAfresh) {
  ConsoleProgress progress(out_, ConsoleProgress::Mode::Terminal);
  progress.download(8 * kMiB, 10 * kMiB, 0.8, at(0ms));
  // Restarted from nothing: the bytes before are no rate.
  progress.download(0, 10 * kMiB, 0.0, at(1000ms));
  // Measured from the restart at 1000ms: 1 MiB in 1 s, with 9 MiB left, gives 0:09. Counting from
  // the first call would make it 7 MiB fewer than at the start.
  progress.download(kMiB, 10 * kMiB, 0.1, at(2000ms));
  progress.notice("Update failed.");
  EXPECT_EQ(out_.str(),
            "\r80%  8.0 MiB of 10.0 MiB"
            "\r0%  0 B of 10.0 MiB     "
            "\r10%  1.0 MiB of 10.0 MiB  1.0 MiB/s  0:09 left"
            "\nupdater: Update failed.\n");
}

}  // namespace
