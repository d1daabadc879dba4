// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogCapture.h"

#include <algorithm>

namespace Selvane::Test {

namespace {

// Splits the lines handed over by the logger into channel, level and message, and keeps them so
// tests can count them. The constructor hooks the object into the CLog singleton and the
// destructor unhooks it; in between, receive appends to m_lines. The queries take the same m_lock
// as receive, so they can run while another thread logs.
std::string trimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

LogCapture::LogCapture() {
  CLog& log = CLog::instance();
  log.setDefaultThreshold(CLog::Debug);
  log.setReceiver(this);
  log.setSecondOutput(true);
}

// Sets fixed values instead of ones saved at the start, so a default threshold other than Warning
// does not survive a capture.
LogCapture::~LogCapture() {
  CLog& log = CLog::instance();
  log.setSecondOutput(false);
  log.setReceiver(nullptr);
  log.setDefaultThreshold(CLog::Warning);
}

// "[LOG] ms | thread | channel | level | message\n": the message is
// everything after the fourth separator (it may hold " | " itself).
void LogCapture::receive(const std::string& line) {
  std::size_t pos = 0;
  std::vector<std::string> fields;
  for (int i = 0; i < 4; ++i) {
    const std::size_t sep = line.find(" | ", pos);
    // A line with fewer than four separators is dropped without a trace.
    if (sep == std::string::npos) return;
    fields.push_back(line.substr(pos, sep - pos));
    pos = sep + 3;
  }
  std::string message = line.substr(pos);
  if (!message.empty() && message.back() == '\n') message.pop_back();
  std::lock_guard<std::mutex> lock(m_lock);
  // Only channel and level lose trailing spaces, so padded columns compare equal to plain names.
  m_lines.push_back(Line{trimRight(fields[2]), trimRight(fields[3]), message});
}

std::vector<LogCapture::Line> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_lines;
}

std::size_t LogCapture::count(const std::string& channel, const std::string& level, const std::string& text) const {
  std::lock_guard<std::mutex> lock(m_lock);
  return static_cast<std::size_t>(std::count_if(m_lines.begin(), m_lines.end(), [&](const Line& l) {
    return l.channel == channel && l.level == level && l.message == text;
  }));
}

std::size_t LogCapture::countPrefix(const std::string& channel, const std::string& level,
                                    const std::string& prefix) const {
  std::lock_guard<std::mutex> lock(m_lock);
  return static_cast<std::size_t>(std::count_if(m_lines.begin(), m_lines.end(), [&](const Line& l) {
    // A message shorter than the prefix does not match, and an empty prefix matches every message.
    return l.channel == channel && l.level == level && l.message.compare(0, prefix.size(), prefix) == 0;
  }));
}

std::string LogCapture::dump() const {
  std::lock_guard<std::mutex> lock(m_lock);
  std::string out;
  for (const Line& l : m_lines) out += l.channel + " " + l.level + ": " + l.message + "\n";
  return out;
}

}  // namespace Selvane::Test
