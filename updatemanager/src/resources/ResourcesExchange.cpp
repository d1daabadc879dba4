// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "resources/ResourcesExchange.h"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "CLog.h"
#include "resources/ResourcesRequest.h"

namespace Selvane {
namespace UpdateManager {

// Asks the resources server for one group of ids after another over a single transfer, while a
// second thread enforces a time limit and cancellation. run() starts watch() on that thread, calls
// ask() on its own, then marks the work finished and joins. The two threads and cancel() share
// m_finished, m_cancelled and m_stop, guarded by m_mutex and signalled through m_wake.
ResourcesExchange::ResourcesExchange(std::string server, std::string platform, HttpDownload::Headers headers,
                                     IdsByType idsByType, std::chrono::milliseconds timeLimit)
    : m_server(std::move(server)),
      m_platform(std::move(platform)),
      m_headers(std::move(headers)),
      m_idsByType(std::move(idsByType)),
      m_timeLimit(timeLimit) {}

void ResourcesExchange::cancel() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelled = true;
  }
  m_wake.notify_all();
}

void ResourcesExchange::watch(HttpDownload& transfer, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The predicate catches a finish or cancel that came before the wait began, as well as spurious
  // wake-ups. The result is false only when the deadline passed with neither set.
  const bool woken = m_wake.wait_until(lock, deadline, [this] { return m_finished || m_cancelled; });
  if (woken && m_finished) return;
  // The reason is stored before the interrupt, so ask() finds it once it sees the transfer
  // interrupted. The lock is released first, so it is not held during that call.
  m_stop = m_cancelled ? Stop::Cancelled : Stop::TimeLimit;
  lock.unlock();
  transfer.interrupt();
}

ResourcesReply ResourcesExchange::run() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Clears what an earlier run left behind. m_cancelled is kept, so a cancel() made before run()
    // still counts.
    m_finished = false;
    m_stop = Stop::None;
  }
  if (m_idsByType.empty()) return ResourcesReply{};
  HttpDownload transfer;
  const auto deadline = std::chrono::steady_clock::now() + m_timeLimit;
  std::thread watcher;
  try {
    watcher = std::thread([this, &transfer, deadline] { watch(transfer, deadline); });
  } catch (const std::system_error& error) {
    // Without a thread the exchange still runs, bounded by its steps'
    // timeouts alone.
    CLOG(CLog::Warning, "web", "No thread to bound the resources exchange: " << error.what());
  }
  ResourcesReply reply = ask(transfer);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set under the lock so that watch() cannot miss it between testing its predicate and going to
    // sleep.
    m_finished = true;
  }
  m_wake.notify_all();
  // The watcher holds a reference to the local transfer, so it must end before this function
  // returns. It is not joinable when the thread could not be started.
  if (watcher.joinable()) watcher.join();
  return reply;
}

ResourcesReply ResourcesExchange::ask(HttpDownload& transfer) {
  ResourcesReply reply;
  for (const auto& [type, ids] : m_idsByType) {
    ResourcesReply::Group group;
    group.type = type;
    group.ids = ids;
    group.url = makeResourcesUrl(m_server, type, ids, m_platform, "latest");
    boost::property_tree::ptree tree;
    bool received = false;
    try {
      received = getResources(transfer, group.url, tree, m_headers);
    } catch (const std::exception& error) {
      // Only an unusable server text gets here (the URL does not parse); it
      // is the same for every group, so the exchange ends like a connection
      // failure instead of ending the program.
      group.outcome = ResourcesReply::Outcome::BadServer;
      group.error = error.what();
      // Added here because the break skips the push at the end of the loop.
      reply.groups.push_back(std::move(group));
      break;
    }
    if (received) {
      group.outcome = ResourcesReply::Outcome::Received;
      if (auto resources = tree.get_child_optional("resources")) {
        // hasResources tells an empty list from a reply without one. The swap takes the subtree
        // without copying it, as tree is dropped after this pass.
        group.hasResources = true;
        group.resources.swap(*resources);
      }
    } else if (transfer.interrupted()) {
      group.outcome = ResourcesReply::Outcome::TimedOut;
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_stop == Stop::TimeLimit) {
        CLOG(CLog::Error, "web",
             "The resources exchange took longer than " << m_timeLimit.count() << " ms; it is given up.");
      }
    } else if (transfer.status() == TransferStatus::ConnectionFailed) {
      group.outcome = ResourcesReply::Outcome::ConnectionFailed;
    } else {
      group.outcome = ResourcesReply::Outcome::Failed;
    }
    // Worked out before group is moved from. A plain Failed does not stop the loop: the next type
    // is still asked.
    const bool stop = group.outcome == ResourcesReply::Outcome::ConnectionFailed ||
                      group.outcome == ResourcesReply::Outcome::TimedOut;
    reply.groups.push_back(std::move(group));
    if (stop) break;
  }
  return reply;
}

}  // namespace UpdateManager
}  // namespace Selvane
