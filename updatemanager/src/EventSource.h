// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <set>
#include <vector>

#include "IEventListener.h"

namespace Selvane {
namespace UpdateManager {

// Delivers events of type E to its listeners, synchronously, in the order of
// the listener set (by pointer value).
//
// The source does not own its listeners: a listener must unsubscribe before
// it is destroyed. Not thread-safe: subscribe, unsubscribe and notify on one
// thread (the manager's).
//
// A listener may unsubscribe itself or another listener from inside OnEvent:
// a listener removed during a notification is not called afterwards by it,
// and one added during it is first called by the next notification.
template <typename E>
class EventSource {
 public:
  virtual ~EventSource() = default;

  // A null pointer is ignored; a listener already subscribed is not added
  // twice.
  void AddListener(IEventListener<E>* listener) {
    if (listener != nullptr) m_listeners.insert(listener);
  }

  // Removes the listener when it is subscribed.
  void RemoveListener(IEventListener<E>* listener) { m_listeners.erase(listener); }

  // Calls OnEvent on every listener and returns when the last one has
  // returned. Exceptions from a listener pass through to the caller.
  void Notify(const E& event) {
    if (m_listeners.empty()) return;
    if (m_listeners.size() == 1) {
      // The common case (one window): nothing to snapshot.
      (*m_listeners.begin())->OnEvent(event);
      return;
    }
    // A snapshot keeps the walk valid when a listener changes the set; the
    // membership test skips listeners that were removed meanwhile.
    const std::vector<IEventListener<E>*> snapshot(m_listeners.begin(), m_listeners.end());
    for (IEventListener<E>* listener : snapshot) {
      if (m_listeners.count(listener) != 0) listener->OnEvent(event);
    }
  }

  // Number of subscribed listeners.
  std::size_t ListenerCount() const { return m_listeners.size(); }

 private:
  std::set<IEventListener<E>*> m_listeners;
};

}  // namespace UpdateManager
}  // namespace Selvane
