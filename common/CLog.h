// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

#include "CSingleton.h"

// Receives every line the logger writes (tests, a log window).
class CLogReceiver {
 public:
  virtual ~CLogReceiver() = default;
  // Called with the finished line (ending in "\n") while the logger's lock is
  // held: must not log itself, must not block.
  virtual void receive(const std::string& line) = 0;
};

// The process-wide channel-and-level logger.
//
// Outputs are off unless the environment asks for them when the logger is
// first used: UPDATER_LOG=console (threshold warning), UPDATER_LOG=console:LEVEL
// (debug, info, notice, warning, error, except, assert) and
// UPDATER_LOG_FILE=PATH (lines appended uncoloured). With every output off,
// enabled() is two flag reads and nothing is formatted.
//
// Thread-safe: the enabled test's table insertion and the write are
// serialised by the logger's lock.
class CLog : public CSingleton<CLog> {
 public:
  enum Level { Debug = 0, Info = 1, Notice = 2, Warning = 3, Error = 4, Except = 5, Assert = 6 };

  CLog();
  ~CLog() override;

  // True when a message of this level on this channel would be written. Call
  // it before building the message (use CLOG). A channel's threshold is fixed
  // at its first use.
  bool enabled(int level, std::string_view channel);
  // Formats the line from message's text and sends it to the outputs. Only
  // after enabled() passed.
  void write(int level, const std::ostringstream& message, std::string_view channel);

  // Convenience entry points: enabled test, then write.
  void log(int level, const std::string& channel, const std::string& message);

  // Switches (normally set from the environment at construction).
  // Console: messages pass the filter and go to standard output, coloured.
  void setConsoleOutput(bool on);
  // Messages pass the filter without being printed (for the receiver or the
  // log file).
  void setSecondOutput(bool on);
  // Threshold given to channels at their first use from now on (warning by
  // default); channels already in the table keep theirs.
  void setDefaultThreshold(int level);
  // Opens path for appending and switches the second output on; every line
  // written afterwards goes to the file too, uncoloured. False (and nothing
  // changed) when the file cannot be opened.
  bool openLogFile(const std::string& path);
  // Not owned; null to remove. The receiver must outlive its registration.
  void setReceiver(CLogReceiver* receiver);

  // The level's name as written in lines ("debug" ... "assert"); "?" for a
  // number outside 0..6.
  static const char* levelName(int level);
  // The level of a name ("debug" ... "assert") or a digit 0..6; false when
  // the text is neither.
  static bool parseLevel(std::string_view text, int& level);
  // The complete line for a message at elapsedMs, as write() builds it.
  static std::string formatLine(std::int64_t elapsedMs, std::uint64_t threadId,
                                std::string_view channel, int level, std::string_view text);
  // Number of channels in the table (tests).
  std::size_t channelCount();

 private:
  // Reads the UPDATER_LOG / UPDATER_LOG_FILE settings (construction only).
  void configureFromEnvironment();

  bool m_console = false;  // release the console on destruction (Windows only)
  CLogReceiver* m_receiver = nullptr;
  std::map<std::string, int, std::less<>> m_channels;
  // Atomic so that the filter's fast path (both off) needs no lock even when
  // a test or a setting switches an output while others log.
  std::atomic<bool> m_consoleOutput{false};
  // Lets messages through without the console; the log file uses it.
  std::atomic<bool> m_secondOutput{false};
  std::ofstream m_logFile;
  std::int64_t m_startTicks;  // 100-nanosecond ticks
  int m_defaultThreshold = Warning;
  std::mutex m_lock;
};

// The call-site pattern: the message is built only when the test passes.
//   CLOG(CLog::Warning, "web", "Bad header: " << value);
#define CLOG(level, channel, streamed)                          \
  do {                                                          \
    CLog& clog_instance_ = CLog::instance();                    \
    if (clog_instance_.enabled((level), (channel))) {           \
      std::ostringstream clog_stream_;                          \
      clog_stream_ << streamed;                                 \
      clog_instance_.write((level), clog_stream_, (channel));   \
    }                                                           \
  } while (0)
