// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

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
  void setConsoleOutput(bool on);
  void setSecondOutput(bool on);
  void setDefaultThreshold(int level);
  bool openLogFile(const std::string& path);
  // Not owned; null to remove. Set while no other thread logs.
  void setReceiver(CLogReceiver* receiver);

  // The level's name as written in lines ("debug" ... "assert").
  static const char* levelName(int level);
  // The complete line for a message at elapsedMs, as write() builds it.
  static std::string formatLine(std::int64_t elapsedMs, std::uint64_t threadId,
                                std::string_view channel, int level, std::string_view text);
  // Number of channels in the table (tests).
  std::size_t channelCount();

 private:
  bool m_console = false;  // release the console on destruction (Windows only)
  CLogReceiver* m_receiver = nullptr;
  std::map<std::string, int, std::less<>> m_channels;
  bool m_consoleOutput = false;
  bool m_secondOutput = false;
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
