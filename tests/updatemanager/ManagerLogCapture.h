// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "CLog.h"

namespace Selvane::Test {

// Captures every log line, at every level and on every channel, for the
// lifetime of the object; the failure tables' texts are checked against it.
//
// A channel's threshold is fixed at its first use, so the logger is torn down
// and made afresh at construction (channels start at debug) and torn down
// again at destruction (the next user gets the environment's settings).
// Create it before, and destroy it after, every object that may log from
// another thread (managers, downloaders, the install thread): declare it as
// the fixture's first member.
class ManagerLogCapture : public CLogReceiver {
 public:
  ManagerLogCapture();
  ~ManagerLogCapture() override;

  ManagerLogCapture(const ManagerLogCapture&) = delete;
  ManagerLogCapture& operator=(const ManagerLogCapture&) = delete;

  void receive(const std::string& line) override;

  std::vector<std::string> lines() const;
  // Lines that contain text, in order.
  std::vector<std::string> matching(const std::string& text) const;
  // Number of lines that contain text.
  std::size_t count(const std::string& text) const { return matching(text).size(); }
  void clear();

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

}  // namespace Selvane::Test
