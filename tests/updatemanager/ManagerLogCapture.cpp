// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ManagerLogCapture.h"

namespace Selvane::Test {

// Collects logger lines for tests to search, with one mutex guarding the list because lines may
// arrive from other threads. The constructor registers the object as receiver on a fresh logger,
// and readers get copies that later lines don't change.
ManagerLogCapture::ManagerLogCapture() {
  CLog::teardown();
  CLog& log = CLog::instance();
  log.setDefaultThreshold(CLog::Debug);
  log.setSecondOutput(true);
  log.setReceiver(this);
}

ManagerLogCapture::~ManagerLogCapture() {
  // Unregistered first, so the logger keeps no pointer to a destroyed object.
  CLog::instance().setReceiver(nullptr);
  CLog::teardown();
}

void ManagerLogCapture::receive(const std::string& line) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_lines.push_back(line);
}

std::vector<std::string> ManagerLogCapture::lines() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lines;
}

std::vector<std::string> ManagerLogCapture::matching(const std::string& text) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::string> found;
  for (const std::string& line : m_lines) {
    // A line that holds the text twice is still added once.
    if (line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

void ManagerLogCapture::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_lines.clear();
}

}  // namespace Selvane::Test
