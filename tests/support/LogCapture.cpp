// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogCapture.h"

#include <algorithm>

namespace Selvane::Test {

namespace {

// Takes each log line as the logger hands it over, splits it into channel, level and message, and
// keeps the pieces beside the raw text. The queries then work on that list: some search the raw
// text, others compare the split fields, which is why the fields lose their trailing blanks here.
// Writers and readers may be on different threads, so one mutex guards the list, and queries
// return copies or counts.
std::string trimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

LogCapture::LogCapture() {
  CLog::teardown();
  CLog& log = CLog::instance();
  log.setDefaultThreshold(CLog::Debug);
  log.setSecondOutput(true);
  // Registered last, so the threshold and second output are already set when lines begin to
  // arrive.
  log.setReceiver(this);
}

LogCapture::~LogCapture() {
  // Detached before the teardown, so the logger no longer points at this object when it goes away.
  CLog::instance().setReceiver(nullptr);
  CLog::teardown();
}

// "[LOG] ms | thread | channel | level | message\n": the message is
// everything after the fourth separator (it may hold " | " itself).
void LogCapture::receive(const std::string& text) {
  // A line with fewer than four separators is still kept, with only its text set: count() and
  // matching() can find it, while the field queries see empty strings.
  Line line{text, "", "", ""};
  std::size_t pos = 0;
  std::vector<std::string> fields;
  for (int i = 0; i < 4; ++i) {
    const std::size_t separator = text.find(" | ", pos);
    if (separator == std::string::npos) break;
    fields.push_back(text.substr(pos, separator - pos));
    // Steps over the three characters of " | ". For "[LOG] 5 | 7 | net | info | a | b\n" the loop
    // stops after "info", and the message becomes "a | b".
    pos = separator + 3;
  }
  if (fields.size() == 4) {
    line.channel = trimRight(fields[2]);
    line.level = trimRight(fields[3]);
    line.message = text.substr(pos);
    if (!line.message.empty() && line.message.back() == '\n') line.message.pop_back();
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_lines.push_back(std::move(line));
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::string> texts;
  for (const Line& line : m_lines) texts.push_back(line.text);
  return texts;
}

std::vector<std::string> LogCapture::matching(const std::string& text) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::string> found;
  for (const Line& line : m_lines) {
    if (line.text.find(text) != std::string::npos) found.push_back(line.text);
  }
  return found;
}

// Runs match with the mutex held; the mutex is not recursive, so match must not call back into
// this object's locking methods.
template <typename Match>
std::size_t LogCapture::countIf(Match match) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<std::size_t>(std::count_if(m_lines.begin(), m_lines.end(), match));
}

std::size_t LogCapture::count(const std::string& text, const std::string& also) const {
  return countIf([&](const Line& line) {
    return line.text.find(text) != std::string::npos && (also.empty() || line.text.find(also) != std::string::npos);
  });
}

std::size_t LogCapture::countExact(const std::string& channel, const std::string& level,
                                   const std::string& text) const {
  return countIf([&](const Line& line) {
    return line.channel == channel && line.level == level && line.message == text;
  });
}

std::size_t LogCapture::countPrefix(const std::string& channel, const std::string& level,
                                    const std::string& prefix) const {
  return countIf([&](const Line& line) {
    // A message shorter than the prefix simply compares unequal, and an empty prefix accepts every
    // message.
    return line.channel == channel && line.level == level && line.message.compare(0, prefix.size(), prefix) == 0;
  });
}

std::string LogCapture::all() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::string text;
  for (const Line& line : m_lines) text += line.text;
  return text;
}

std::string LogCapture::dump() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::string out;
  for (const Line& line : m_lines) out += line.channel + " " + line.level + ": " + line.message + "\n";
  return out;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_lines.clear();
}

}  // namespace Selvane::Test
