// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "CLog.h"

namespace Selvane::Test {

// Records every line the logger writes, at every level on every channel,
// while it exists. A channel's threshold is fixed at its first use, so the
// logger is made afresh at construction (every channel passing debug) and
// torn down at destruction. Create it before anything that logs from another
// thread and destroy it after (the fixture's first member).
class NetworkLogCapture : public CLogReceiver {
 public:
  NetworkLogCapture();
  ~NetworkLogCapture() override;

  NetworkLogCapture(const NetworkLogCapture&) = delete;
  NetworkLogCapture& operator=(const NetworkLogCapture&) = delete;

  void receive(const std::string& line) override;

  // Lines (as written, "[LOG] ... | channel | level | message\n") containing
  // every one of the given texts.
  std::size_t count(const std::string& text, const std::string& also = "") const;
  // Everything recorded, for failure messages.
  std::string all() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace Selvane::Test
