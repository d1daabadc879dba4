// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "CLog.h"

namespace Selvane::Test {

// Records the logger's lines while it exists: switches the second output on
// (so lines pass the filter without being printed), makes channels first
// used from now on pass every level, and registers itself as the receiver.
// Restores the switches and removes itself when it goes away. One at a time.
class LogCapture : public CLogReceiver {
 public:
  struct Line {
    std::string channel;
    std::string level;
    std::string message;
  };

  LogCapture();
  ~LogCapture() override;
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void receive(const std::string& line) override;

  std::vector<Line> lines() const;
  // Lines with this channel and level whose message equals text exactly.
  std::size_t count(const std::string& channel, const std::string& level, const std::string& text) const;
  // Lines with this channel and level whose message starts with prefix.
  std::size_t countPrefix(const std::string& channel, const std::string& level, const std::string& prefix) const;
  // Every recorded line as "channel level: message" (for failure output).
  std::string dump() const;

 private:
  mutable std::mutex m_lock;
  std::vector<Line> m_lines;
};

}  // namespace Selvane::Test
