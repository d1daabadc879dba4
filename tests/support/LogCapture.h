// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "CLog.h"

namespace Selvane::Test {

// Records every line the logger writes, at every level on every channel,
// while it exists; tests check the texts of their failure paths against it.
//
// A channel's threshold is fixed at its first use, so the logger is torn down
// and made afresh at construction (every channel passing debug, the second
// output on so that nothing is printed) and torn down again at destruction
// (the next user gets the environment's settings). Create it before, and
// destroy it after, everything that may log from another thread (managers,
// downloaders, the install thread): the fixture's first member. One at a
// time.
class LogCapture : public CLogReceiver {
 public:
  LogCapture();
  ~LogCapture() override;

  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void receive(const std::string& line) override;

  // The lines as written: "[LOG] ms | thread | channel | level | message\n".
  std::vector<std::string> lines() const;
  // Lines that contain text, in order.
  std::vector<std::string> matching(const std::string& text) const;
  // Lines that contain text and, when given, also.
  std::size_t count(const std::string& text, const std::string& also = "") const;
  // Lines on channel at level whose message is text exactly.
  std::size_t countExact(const std::string& channel, const std::string& level, const std::string& text) const;
  // Lines on channel at level whose message starts with prefix.
  std::size_t countPrefix(const std::string& channel, const std::string& level, const std::string& prefix) const;
  // Everything recorded, as written (for failure messages).
  std::string all() const;
  // Everything recorded as "channel level: message" lines (for failure
  // messages).
  std::string dump() const;
  void clear();

 private:
  struct Line {
    std::string text;  // as written
    std::string channel;
    std::string level;
    std::string message;
  };
  template <typename Match>
  std::size_t countIf(Match match) const;

  mutable std::mutex m_mutex;
  std::vector<Line> m_lines;
};

}  // namespace Selvane::Test
