// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "CLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include "platform/Platform.h"

namespace {

// Drives the process-wide logger from its settings to its outputs: environment variables and
// switches open the filter, a threshold kept for each channel decides what passes, and a passed
// message becomes one line for the console, a file or a registered receiver. The CLogTest fixture
// drops the logger and clears both variables before a test, so the first log() or CLOG call in the
// test builds a new one. A test that needs a variable must therefore set it before that call.
// Receivers are attached by plain pointer and detached again before the fixture's members go away.
class RecordingReceiver : public CLogReceiver {
 public:
  // Takes no lock of its own. The concurrency test has four threads logging into one receiver, so
  // it also depends on the logger delivering lines one at a time.
  void receive(const std::string& line) override { lines.push_back(line); }
  std::vector<std::string> lines;
};

// Streams like a value and counts how often it was formatted.
struct CountedValue {
  // Points to a counter in the test, because the CountedValue itself is a temporary inside the
  // CLOG argument.
  int* formatted;
};
std::ostream& operator<<(std::ostream& out, const CountedValue& value) {
  // The side effect is the measurement: the count stays at 0 unless the macro really evaluates the
  // stream expression.
  ++*value.formatted;
  return out << "value";
}

// Returns a copy, since the buffer behind getenv may change once the variable is set again. An
// unset variable gives nullopt and stays distinct from one set to an empty string.
std::optional<std::string> getEnv(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void setEnv(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
  _putenv_s(name, value ? value->c_str() : "");  // empty removes it
#else
  if (value) {
    // The 1 replaces an existing value. An empty string leaves the variable set but empty here,
    // which is the state the "Empty" environment case runs with.
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
#endif
}

// Each test gets a logger built from a known environment, and the process's
// logger is rebuilt afterwards from the environment it had.
class CLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drops a logger that earlier code may have built from other settings; without this the
    // cleared variables would have no effect on it.
    CLog::teardown();
    setEnv("UPDATER_LOG", std::nullopt);
    setEnv("UPDATER_LOG_FILE", std::nullopt);
  }
  void TearDown() override {
    // receiver_ dies with the fixture, so the logger must let go of it first. If the test has
    // already torn the logger down, this call builds another one, which the next line removes.
    CLog::instance().setReceiver(nullptr);
    // Comes before the variables are restored, so that the next user of the logger builds it from
    // the restored values and not from the test's.
    CLog::teardown();
    setEnv("UPDATER_LOG", savedLog_);
    setEnv("UPDATER_LOG_FILE", savedLogFile_);
  }

  // Asks for the instance on each call. A reference kept across teardown() would point to a
  // destroyed logger.
  CLog& log() { return CLog::instance(); }

  RecordingReceiver receiver_;

 private:
  // Member initialisers run before SetUp(), so these two hold the values from before the fixture
  // clears them.
  std::optional<std::string> savedLog_ = getEnv("UPDATER_LOG");
  std::optional<std::string> savedLogFile_ = getEnv("UPDATER_LOG_FILE");
};

TEST_F(CLogTest, EverythingIsFilteredWhileTheOutputsAreOff) {
  // A receiver does not count as an output: with one attached, even the highest level is still
  // filtered.
  log().setReceiver(&receiver_);
  int formatted = 0;
  CLOG(CLog::Assert, "web", "boom " << CountedValue{&formatted});
  // Calls log() directly, without the macro's check in front, so the method has to filter by
  // itself as well.
  log().log(CLog::Assert, "description", "boom");

  EXPECT_FALSE(log().enabled(CLog::Assert, "web"));
  EXPECT_EQ(formatted, 0);
  EXPECT_TRUE(receiver_.lines.empty());
  EXPECT_EQ(log().channelCount(), 0u) << "the filter must not touch the table while the outputs are off";
}

TEST_F(CLogTest, AFilteredMessageIsNeverFormatted) {
  log().setSecondOutput(true);
  log().setReceiver(&receiver_);
  int formatted = 0;
  CLOG(CLog::Notice, "web", CountedValue{&formatted});  // below the warning threshold
  EXPECT_EQ(formatted, 0);
  EXPECT_TRUE(receiver_.lines.empty());

  // A message exactly at the threshold passes. The one formatting is also the proof that the
  // counter works, which gives the zero above its meaning.
  CLOG(CLog::Warning, "web", CountedValue{&formatted});
  EXPECT_EQ(formatted, 1);
  ASSERT_EQ(receiver_.lines.size(), 1u);
}

TEST_F(CLogTest, AChannelsThresholdIsFixedAtItsFirstUse) {
  log().setSecondOutput(true);
  // Merely asking is a first use: it enters "web" in the table with the default threshold,
  // warning, although the answer is no.
  EXPECT_FALSE(log().enabled(CLog::Notice, "web"));
  EXPECT_EQ(log().channelCount(), 1u);
  EXPECT_TRUE(log().enabled(CLog::Warning, "web"));
  EXPECT_TRUE(log().enabled(CLog::Assert, "web"));

  // Affects only channels that are not in the table yet. "web" stays at warning, while "download",
  // first seen after this line, gets debug.
  log().setDefaultThreshold(CLog::Debug);
  EXPECT_FALSE(log().enabled(CLog::Notice, "web")) << "web keeps the threshold it got first";
  EXPECT_TRUE(log().enabled(CLog::Debug, "download"));
  EXPECT_EQ(log().channelCount(), 2u);
}

struct LineCase {
  std::int64_t elapsedMs;
  std::uint64_t threadId;
  const char* channel;
  // A plain int, so that a row can pass a number outside the known levels, such as 9.
  int level;
  const char* text;
  const char* expected;
};

// Without this overload GoogleTest would show a failing parameter as raw bytes.
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.channel << " " << c.level; }

class CLogLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(CLogLineTest, FieldsArePaddedButNeverCut) {
  const LineCase& c = GetParam();
  EXPECT_EQ(CLog::formatLine(c.elapsedMs, c.threadId, c.channel, c.level, c.text), c.expected);
}

// The minimum widths are 6 for the time, 5 for the thread, 15 for the channel and 6 for the level.
// So 2500 gets two blanks of padding, while 1234567 and "warning", with seven characters each,
// push the rest of the line to the right. Level 9 has no name and prints as "?". A line break
// inside the text is kept, so one message can cover two lines.
INSTANTIATE_TEST_SUITE_P(
    CLogTest, CLogLineTest,
    ::testing::Values(
        LineCase{2500, 4242, "web", 3, "Bad reply", "[LOG] 2500   | 4242  | web             | warning | Bad reply\n"},
        LineCase{0, 7, "update_manager", 0, "", "[LOG] 0      | 7     | update_manager  | debug  | \n"},
        LineCase{1234567, 123456, "a_channel_longer_than_15", 6, "x",
                 "[LOG] 1234567 | 123456 | a_channel_longer_than_15 | assert | x\n"},
        LineCase{15, 1, "description", 1, "[CONF] productname:updater",
                 "[LOG] 15     | 1     | description     | info   | [CONF] productname:updater\n"},
        LineCase{15, 1, "init", 2, "two\nlines", "[LOG] 15     | 1     | init            | notice | two\nlines\n"},
        LineCase{15, 1, "init", 9, "odd level", "[LOG] 15     | 1     | init            | ?      | odd level\n"}));

struct ColourCase {
  int level;
  // Empty for a level without a colour; the reset sequence is expected after the line even then.
  const char* prefix;
};

void PrintTo(const ColourCase& c, std::ostream* out) { *out << CLog::levelName(c.level); }

// CLogTest already brings in the GoogleTest base class, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class CLogColourTest : public CLogTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(CLogColourTest, ConsoleLinesCarryTheLevelsColourAndAlwaysTheReset) {
  log().setConsoleOutput(true);
  // Must precede the first use of "web", or the debug and notice rows would be filtered at the
  // default threshold.
  log().setDefaultThreshold(CLog::Debug);
  log().setReceiver(&receiver_);
  ::testing::internal::CaptureStdout();
  CLOG(GetParam().level, "web", "message " << 42);
  const std::string printed = ::testing::internal::GetCapturedStdout();

  ASSERT_EQ(receiver_.lines.size(), 1u);
  // The line's own newline comes before the reset. For a warning the output is the yellow
  // sequence, the line with its newline, then the reset.
  EXPECT_EQ(printed, GetParam().prefix + receiver_.lines[0] + "\x1b[0m");
  EXPECT_NE(receiver_.lines[0].find(" | message 42\n"), std::string::npos);
  EXPECT_EQ(receiver_.lines[0].find('\x1b'), std::string::npos) << "the receiver gets the plain line";
}

INSTANTIATE_TEST_SUITE_P(CLogTest, CLogColourTest,
                         ::testing::Values(ColourCase{CLog::Debug, ""}, ColourCase{CLog::Notice, ""},
                                           ColourCase{CLog::Warning, "\x1b[1;33m"}, ColourCase{CLog::Error, "\x1b[1;31m"},
                                           ColourCase{CLog::Except, ""}, ColourCase{CLog::Assert, ""}));

TEST_F(CLogTest, TheSecondSwitchAloneLetsMessagesThroughWithoutPrinting) {
  log().setSecondOutput(true);
  ::testing::internal::CaptureStdout();
  CLOG(CLog::Error, "install", "quiet");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  log().setReceiver(&receiver_);
  CLOG(CLog::Error, "install", "heard");
  // Only "heard" is here: a line logged before the receiver was attached is not delivered later.
  ASSERT_EQ(receiver_.lines.size(), 1u);
  EXPECT_NE(receiver_.lines[0].find("| install         | error  | heard\n"), std::string::npos);
}

TEST_F(CLogTest, EveryLineNamesItsThreadAndStaysWholeUnderConcurrency) {
  log().setSecondOutput(true);
  log().setReceiver(&receiver_);
  constexpr int kThreads = 4;
  constexpr int kMessages = 200;
  // Sized in advance, so each thread writes its own element and nothing is reallocated while they
  // run.
  std::vector<std::uint64_t> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &ids] {
      ids[t] = Selvane::Platform::CurrentThreadId();
      for (int i = 0; i < kMessages; ++i) {
        // A fresh channel per thread and message exercises the table insertion.
        CLOG(CLog::Error, "channel" + std::to_string(t) + "_" + std::to_string(i % 10), "thread " << t << " #" << i);
      }
    });
  }
  // The lines and ids are read without a lock below, which is sound only after all writers have
  // ended.
  for (std::thread& thread : threads) thread.join();

  ASSERT_EQ(receiver_.lines.size(), static_cast<std::size_t>(kThreads * kMessages));
  // The message number modulo 10 gives each thread ten channel names, channel0_0 to channel3_9 in
  // all: 40 entries for 800 messages.
  EXPECT_EQ(log().channelCount(), static_cast<std::size_t>(kThreads * 10));
  // Group 1 is the thread id from the prefix and group 2 the thread's index from the text. The
  // match must cover the entire line, so two interleaved messages would fail it.
  const std::regex shape(R"(\[LOG\] \d+ +\| (\d+) +\| channel\d_\d +\| error  \| thread (\d) #\d+\n)");
  for (const std::string& line : receiver_.lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
    EXPECT_EQ(std::stoull(match[1]), ids[std::stoi(match[2])]) << line;
  }
}

// The two flags bracket the threshold: true and true means info or lower, false and true means
// warning. Two false values mean either a threshold above warning or no output at all, as in the
// "ConsoleError" and "UnknownOutput" rows.
struct EnvironmentCase {
  const char* name;
  const char* setting;
  bool infoPasses;
  bool warningPasses;
};

void PrintTo(const EnvironmentCase& c, std::ostream* out) { *out << c.name; }

class CLogEnvironmentTest : public CLogTest, public ::testing::WithParamInterface<EnvironmentCase> {};

TEST_P(CLogEnvironmentTest, UpdaterLogChoosesTheConsoleAndItsThreshold) {
  // Has to come before the first log() call below, which builds the logger from this value.
  setEnv("UPDATER_LOG", std::string(GetParam().setting));
  ::testing::internal::CaptureStderr();  // complaints about bad settings
  EXPECT_EQ(log().enabled(CLog::Info, "web"), GetParam().infoPasses);
  EXPECT_EQ(log().enabled(CLog::Warning, "web"), GetParam().warningPasses);
  ::testing::internal::GetCapturedStderr();
}

// A level may be given by name or by digit, 1 being info. An unknown level still turns the console
// on and leaves the threshold at warning, while an unknown output turns nothing on.
INSTANTIATE_TEST_SUITE_P(CLogTest, CLogEnvironmentTest,
                         ::testing::Values(EnvironmentCase{"Console", "console", false, true},
                                           EnvironmentCase{"ConsoleDebug", "console:debug", true, true},
                                           EnvironmentCase{"ConsoleInfo", "console:info", true, true},
                                           EnvironmentCase{"ConsoleError", "console:error", false, false},
                                           EnvironmentCase{"ConsoleDigit", "console:1", true, true},
                                           EnvironmentCase{"UnknownLevel", "console:loud", false, true},
                                           EnvironmentCase{"UnknownOutput", "syslog", false, false},
                                           EnvironmentCase{"Empty", "", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CLogTest, ALogFileReceivesTheLinesAppendedAndUncoloured) {
  // mkstemp writes the chosen name over the X characters, so this must be a writable array.
  char pattern[] = "/tmp/clogtest-XXXXXX";
  int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string path = pattern;
  {
    // The temporary stream closes at the end of the statement, so the line is in the file before
    // the logger opens it.
    std::ofstream(path) << "earlier\n";
  }
  setEnv("UPDATER_LOG_FILE", path);
  ::testing::internal::CaptureStdout();
  CLOG(CLog::Error, "download", "to the file");
  CLOG(CLog::Info, "download", "filtered");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "the file alone does not print";
  CLog::teardown();  // closes the file

  std::ifstream in(path);
  std::string first, second, third;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(first, "earlier");
  EXPECT_TRUE(std::regex_match(second, std::regex(R"(\[LOG\] \d+ +\| \d+ +\| download +\| error  \| to the file)")))
      << second;
  // The end of the file here shows that the info message was filtered and that no colour reset was
  // written.
  EXPECT_FALSE(std::getline(in, third));
  std::remove(path.c_str());
}

TEST_F(CLogTest, AnUnopenableLogFileLeavesTheOutputsOff) {
  setEnv("UPDATER_LOG_FILE", std::string("/nonexistent-folder/updater.log"));
  ::testing::internal::CaptureStderr();
  // This first call builds the logger and tries to open the file, so it has to run while stderr is
  // captured.
  EXPECT_FALSE(log().enabled(CLog::Assert, "web"));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("UPDATER_LOG_FILE"), std::string::npos);
}

}  // namespace
