// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <thread>

#include "CSingleton.h"
#include "install/SpscRing.h"

namespace Selvane {
namespace UpdateManager {

class Installer;

// The one background worker that runs installations, one after another in
// the order they were handed over.
//
// The message thread is the only producer of requests (push) and the only
// consumer of results (takeFinished); the worker is the other side of both
// rings. The queues hold borrowed pointers: an installer must outlive its
// job and must not be changed by the message thread (only its status and
// progress read) until it comes back from takeFinished().
//
// When idle the worker looks for work every 500 ms, which is also how long
// a new request may wait and how long destroying an idle thread takes.
class InstallThread : public CSingleton<InstallThread> {
 public:
  static constexpr std::size_t kQueueSlots = 129;  // 128 usable
  static constexpr int kIdlePollMs = 500;

  // Starts the worker; throws std::system_error when the thread cannot be
  // created. Use instance(), not this, outside tests.
  InstallThread();
  // Asks the worker to stop and waits for it, including a job that is
  // running (an installer process is never cut short; a job waiting for
  // another installation to finish gives up at once, as a failure). Must not be called
  // from the worker itself.
  ~InstallThread() override;

  // Message thread only. Hands installer over; false for a null pointer or
  // when 128 requests are already waiting (logged on "install").
  bool push(Installer* installer);
  // Message thread only. The oldest finished installer, or null when none.
  // A finished job is not reported when 128 results are already waiting.
  Installer* takeFinished();

 private:
  void run();
  void work(Installer& installer);

  std::atomic<bool> m_stopRequested{false};
  SpscRing<Installer*, kQueueSlots> m_requests;
  SpscRing<Installer*, kQueueSlots> m_results;
  std::thread m_worker;
};

}  // namespace UpdateManager
}  // namespace Selvane
