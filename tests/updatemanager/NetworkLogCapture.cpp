// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "NetworkLogCapture.h"

namespace Selvane::Test {

// Gathers logger lines under a mutex, so that a test can count or print them while other threads
// log. The object is the logger's receiver from construction until its destructor unregisters it.
NetworkLogCapture::NetworkLogCapture() {
  CLog::teardown();
  CLog& log = CLog::instance();
  log.setDefaultThreshold(CLog::Debug);
  log.setSecondOutput(true);
  log.setReceiver(this);
}

NetworkLogCapture::~NetworkLogCapture() {
  CLog::instance().setReceiver(nullptr);
  CLog::teardown();
}

void NetworkLogCapture::receive(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(line);
}

std::size_t NetworkLogCapture::count(const std::string& text, const std::string& also) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t found = 0;
  for (const std::string& line : lines_) {
    // An empty second text sets no condition. With "a" and "b", a line holding only "a" is not
    // counted.
    if (line.find(text) != std::string::npos && (also.empty() || line.find(also) != std::string::npos)) ++found;
  }
  return found;
}

std::string NetworkLogCapture::all() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text;
  // No separator is added, as each line brings its own newline.
  for (const std::string& line : lines_) text += line;
  return text;
}

}  // namespace Selvane::Test
