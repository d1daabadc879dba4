// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ManagerEventRecorder.h"

#include <algorithm>
#include <stdexcept>

namespace Selvane::Test {

using namespace Selvane::UpdateManager;

// Turns manager events into texts that a test can compare as one sequence. The constructor
// registers the object once per event type, and the destructor removes the same four registrations
// through the stored reference, so the manager must still exist then. Each handler appends one
// text, and some ask the manager for the product's status while the event is being delivered.
ManagerEventRecorder::ManagerEventRecorder(UpdateManager::UpdateManager& manager) : m_manager(manager) {
  m_manager.EventSource<ProductListChangedEvent>::AddListener(this);
  m_manager.EventSource<ProductChangedEvent>::AddListener(this);
  m_manager.EventSource<DownloadProgressEvent>::AddListener(this);
  m_manager.EventSource<InstallFinishedEvent>::AddListener(this);
}

ManagerEventRecorder::~ManagerEventRecorder() {
  m_manager.EventSource<ProductListChangedEvent>::RemoveListener(this);
  m_manager.EventSource<ProductChangedEvent>::RemoveListener(this);
  m_manager.EventSource<DownloadProgressEvent>::RemoveListener(this);
  m_manager.EventSource<InstallFinishedEvent>::RemoveListener(this);
}

void ManagerEventRecorder::OnEvent(const ProductListChangedEvent&) { m_events.push_back("list"); }

void ManagerEventRecorder::OnEvent(const ProductChangedEvent& event) {
  std::string status;
  // A product that the manager can't find still leaves an entry, and the exception stays out of
  // the event delivery.
  try {
    status = StatusName(m_manager.GetProduct(event.key).installer.status());
  } catch (const std::out_of_range&) {
    status = "(no record)";
  }
  m_events.push_back("changed " + event.key.id + ": " + status);
}

void ManagerEventRecorder::OnEvent(const DownloadProgressEvent& event) {
  std::string text = "progress " + event.key.id;
  // The flags come first, so the status is looked up only when neither is set.
  if (event.finished) {
    text += " finished";
  } else if (event.interrupted) {
    text += " interrupted";
  } else if (m_manager.GetProduct(event.key).installer.status() == ProductStatus::DownloadPaused) {
    text += " paused";
  } else {
    m_running.push_back(event.progress);
  }
  m_events.push_back(text);
}

void ManagerEventRecorder::OnEvent(const InstallFinishedEvent& event) {
  m_events.push_back(std::string(event.uninstall ? "uninstall " : "install ") + event.key.id +
                     (event.success ? " ok" : " failed"));
}

std::vector<std::string> ManagerEventRecorder::steps() const {
  std::vector<std::string> kept;
  for (const std::string& event : m_events) {
    // The id starts at index 9, after "progress ". "progress p1" has no later space and is
    // dropped; "progress p1 paused" has one at index 11 and is kept. This relies on ids without
    // spaces.
    const bool running = event.rfind("progress ", 0) == 0 && event.find(' ', 9) == std::string::npos;
    if (!running) kept.push_back(event);
  }
  return kept;
}

std::size_t ManagerEventRecorder::count(const std::string& text) const {
  return static_cast<std::size_t>(std::count(m_events.begin(), m_events.end(), text));
}

// Empties both lists together, so the progress values keep matching the recorded events.
void ManagerEventRecorder::clear() {
  m_events.clear();
  m_running.clear();
}

}  // namespace Selvane::Test
