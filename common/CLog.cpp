// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "CLog.h"

#include <chrono>
#include <cstdlib>
#include <iomanip>
#include <iostream>

#include "CTiming.h"
#include "platform/Platform.h"
#include "PathUtils.h"

namespace {

// Indexed by the CLog::Level values, so the order must follow that enum, and kLevelCount must
// equal the array's length because levelName and parseLevel use it as their bound.
const char* const kLevelNames[] = {"debug", "info", "notice", "warning", "error", "except", "assert"};
constexpr int kLevelCount = 7;

const char kYellow[] = "\x1b[1;33m";
const char kRed[] = "\x1b[1;31m";
const char kReset[] = "\x1b[0m";

}  // namespace

CLog::CLog() : m_startTicks(Selvane::CTiming::nowTicks()) {
  // A stream left in a failed state by earlier output would swallow every
  // line silently.
  std::cout.clear();
  // Complaints inside go to std::cerr, since CLOG would re-enter CSingleton::instance() while the
  // creation lock is still held.
  configureFromEnvironment();
}

CLog::~CLog() {
  // m_console would release the process's console on Windows; a POSIX
  // process has nothing to release.
}

void CLog::configureFromEnvironment() {
  if (const char* setting = std::getenv("UPDATER_LOG")) {
    std::string_view text(setting);
    // For "console:debug" find gives 7, so output is "console" and the level text starts at 8.
    // Without a colon find gives npos and output is the whole text, which the size comparison
    // below uses to tell the two forms apart.
    std::string_view output = text.substr(0, text.find(':'));
    if (output == "console") {
      int threshold = Warning;
      if (output.size() < text.size() && !parseLevel(text.substr(output.size() + 1), threshold)) {
        std::cerr << "UPDATER_LOG: unknown level in \"" << text << "\", using warning\n";
        threshold = Warning;
      }
      m_defaultThreshold = threshold;
      m_consoleOutput = true;
    } else if (!text.empty()) {
      std::cerr << "UPDATER_LOG: unknown output \"" << text << "\" (expected console or console:LEVEL)\n";
    }
  }
  if (const char* path = std::getenv("UPDATER_LOG_FILE")) {
    // An empty UPDATER_LOG_FILE counts as not set.
    if (*path != '\0' && !openLogFile(path)) {
      std::cerr << "UPDATER_LOG_FILE: cannot open \"" << path << "\" for appending\n";
    }
  }
}

bool CLog::enabled(int level, std::string_view channel) {
  if (!m_consoleOutput.load(std::memory_order_relaxed) && !m_secondOutput.load(std::memory_order_relaxed)) {
    return false;
  }
  std::lock_guard<std::mutex> lock(m_lock);
  // The map's transparent std::less<> lets the string_view be looked up directly; a std::string is
  // built only when a channel is first seen and takes the current default threshold.
  auto found = m_channels.find(channel);
  if (found == m_channels.end()) {
    found = m_channels.emplace(std::string(channel), m_defaultThreshold).first;
  }
  return level >= found->second;
}

void CLog::write(int level, const std::ostringstream& message, std::string_view channel) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Ticks last 100 nanoseconds, so 10000 make a millisecond: 25000000 ticks after construction are
  // written as 2500.
  const std::string line = formatLine((Selvane::CTiming::nowTicks() - m_startTicks) / 10000, Selvane::Platform::CurrentThreadId(),
                                      channel, level, message.str());
  // An open file gets the line whatever m_secondOutput says; that flag matters only in enabled().
  // Flushing each line hands it to the system before a later crash could lose it.
  if (m_logFile.is_open()) {
    m_logFile << line;
    m_logFile.flush();
  }
  if (m_consoleOutput.load(std::memory_order_relaxed)) {
    if (level == Warning) {
      std::cout << kYellow;
    } else if (level == Error) {
      std::cout << kRed;
    }
    std::cout << line << kReset;
    std::cout.flush();
  }
  if (m_receiver != nullptr) {
    m_receiver->receive(line);
  }
}

void CLog::log(int level, const std::string& channel, const std::string& message) {
  if (enabled(level, channel)) {
    std::ostringstream stream;
    stream << message;
    write(level, stream, channel);
  }
}

void CLog::setConsoleOutput(bool on) { m_consoleOutput = on; }

void CLog::setSecondOutput(bool on) { m_secondOutput = on; }

void CLog::setDefaultThreshold(int level) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_defaultThreshold = level;
}

bool CLog::openLogFile(const std::string& path) {
  // Opened into a local stream first, so a failure leaves the current log file in use. Binary mode
  // keeps "\n" as written.
  std::ofstream file(::Selvane::PathFromUtf8(path), std::ios::out | std::ios::app | std::ios::binary);
  if (!file.is_open()) return false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_logFile = std::move(file);
  }
  // Set only after the stream is in place, so a message let through by this flag finds the file
  // open.
  m_secondOutput = true;
  return true;
}

void CLog::setReceiver(CLogReceiver* receiver) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_receiver = receiver;
}

const char* CLog::levelName(int level) {
  return (level >= 0 && level < kLevelCount) ? kLevelNames[level] : "?";
}

bool CLog::parseLevel(std::string_view text, int& level) {
  for (int i = 0; i < kLevelCount; ++i) {
    if (text == kLevelNames[i]) {
      level = i;
      return true;
    }
  }
  // With seven levels the accepted digits are '0' to '6': "3" gives Warning, while "7" and "10"
  // are refused and level stays untouched.
  if (text.size() == 1 && text[0] >= '0' && text[0] < '0' + kLevelCount) {
    level = text[0] - '0';
    return true;
  }
  return false;
}

std::string CLog::formatLine(std::int64_t elapsedMs, std::uint64_t threadId, std::string_view channel, int level,
                             std::string_view text) {
  std::ostringstream line;
  // std::left persists but setw covers one item, hence its repetition. Widths are minimums: "web"
  // is padded to 15, while "warning" overruns its 6 and is not cut.
  line << std::left << "[LOG] " << std::setw(6) << elapsedMs << " | " << std::setw(5) << threadId << " | "
       << std::setw(15) << channel << " | " << std::setw(6) << levelName(level) << " | " << text << "\n";
  return line.str();
}

std::size_t CLog::channelCount() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_channels.size();
}
