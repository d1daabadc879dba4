// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "net/HttpDownload.h"
#include "resources/ResourcesReply.h"

namespace Selvane {
namespace UpdateManager {

// One exchange with the resources server: one request per product type
// (makeResourcesUrl, getResources), each reply parsed into the value that
// run() returns. It knows no product record: the manager takes the reply
// into its records afterwards, on its own thread.
//
// The exchange is bounded as a whole: every network step has its own
// timeout (HttpDownload), but a server that trickles its reply a byte at a
// time meets none of them, so the whole run() is given up after a time
// limit (kTimeLimit unless given), with an error line on "web"; the group
// being asked then ends TimedOut and no later one is asked.
//
// Threads: build it on any thread, then run() it on one thread (the
// manager's, or a worker's while the manager goes on); cancel() from any
// thread. run() starts a watch thread of its own for the limit and joins it
// before returning. The HTTPS client context of the TLS layer must exist
// while it runs.
class ResourcesExchange {
 public:
  using IdsByType = std::map<std::string, std::vector<std::string>>;

  static constexpr std::chrono::milliseconds kTimeLimit{60 * 1000};

  // server: the resources server base; headers go with every request.
  // timeLimit: the most the whole run() may take (a connection being made
  // when it passes still ends within its own 10 s).
  ResourcesExchange(std::string server, std::string platform, HttpDownload::Headers headers, IdsByType idsByType,
                    std::chrono::milliseconds timeLimit = kTimeLimit);

  ResourcesExchange(const ResourcesExchange&) = delete;
  ResourcesExchange& operator=(const ResourcesExchange&) = delete;

  // Asks for every group in the order of their types, over one transfer (so
  // consecutive groups reuse the connection). A group that cannot connect,
  // whose URL does not parse, or that the time limit or cancel() cut short
  // ends the exchange. Blocks on the network, at most about the time limit.
  ResourcesReply run();

  // Any thread: ends a running run() soon (its current group ends TimedOut,
  // without the time limit's line), or makes the next run() ask nothing.
  void cancel();

 private:
  enum class Stop { None, TimeLimit, Cancelled };
  // The watch thread: waits until run() ends, the limit passes or cancel()
  // comes, and interrupts the transfer in the last two cases.
  void watch(HttpDownload& transfer, std::chrono::steady_clock::time_point deadline);
  ResourcesReply ask(HttpDownload& transfer);

  std::string m_server;
  std::string m_platform;
  HttpDownload::Headers m_headers;
  IdsByType m_idsByType;
  std::chrono::milliseconds m_timeLimit;

  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_finished = false;
  bool m_cancelled = false;
  Stop m_stop = Stop::None;
};

}  // namespace UpdateManager
}  // namespace Selvane
