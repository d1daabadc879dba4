// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace Selvane {
namespace UpdateManager {

// Receives the events of type E from an EventSource<E> it has subscribed to.
// OnEvent runs synchronously on the thread that sends the event (the
// manager's thread, inside the manager's call); it must not block for long.
template <typename E>
class IEventListener {
 public:
  virtual ~IEventListener() = default;
  virtual void OnEvent(const E& event) = 0;
};

}  // namespace UpdateManager
}  // namespace Selvane
