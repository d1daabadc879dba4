// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "UpdateManager.h"

namespace Selvane::Test {

// Subscribes to all four events of a manager for its lifetime and writes
// each event down as one text, in order of delivery, so a test compares the
// whole sequence at once:
//   "list"                                    ProductListChangedEvent
//   "changed <id>: <status>"                  ProductChangedEvent, with the
//                                             product's status at delivery
//   "progress <id>"                           download running
//   "progress <id> paused" / "... interrupted" / "... finished"
//   "install <id> ok" / "install <id> failed" InstallFinishedEvent
//   ("uninstall" instead of "install" for uninstallations)
// The progress values of the running-download events are kept apart.
//
// Runs on the manager's thread, like the manager. Destroy it before the
// manager.
class ManagerEventRecorder : public UpdateManager::IEventListener<UpdateManager::ProductListChangedEvent>,
                             public UpdateManager::IEventListener<UpdateManager::ProductChangedEvent>,
                             public UpdateManager::IEventListener<UpdateManager::DownloadProgressEvent>,
                             public UpdateManager::IEventListener<UpdateManager::InstallFinishedEvent> {
 public:
  explicit ManagerEventRecorder(UpdateManager::UpdateManager& manager);
  ~ManagerEventRecorder() override;

  ManagerEventRecorder(const ManagerEventRecorder&) = delete;
  ManagerEventRecorder& operator=(const ManagerEventRecorder&) = delete;

  void OnEvent(const UpdateManager::ProductListChangedEvent& event) override;
  void OnEvent(const UpdateManager::ProductChangedEvent& event) override;
  void OnEvent(const UpdateManager::DownloadProgressEvent& event) override;
  void OnEvent(const UpdateManager::InstallFinishedEvent& event) override;

  // Everything, in order.
  const std::vector<std::string>& all() const { return m_events; }
  // Everything but the "progress <id>" events of a running download, whose
  // number depends on how fast the download goes.
  std::vector<std::string> steps() const;
  // The progress values of the running-download events, in order.
  const std::vector<double>& runningProgress() const { return m_running; }
  // Number of events equal to text.
  std::size_t count(const std::string& text) const;
  void clear();

 private:
  UpdateManager::UpdateManager& m_manager;
  std::vector<std::string> m_events;
  std::vector<double> m_running;
};

}  // namespace Selvane::Test
