// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EventSource.h"
#include "Events.h"

using namespace Selvane::UpdateManager;

namespace {

// Appends "<name>:<id>" to a shared journal for every event, so the order of
// delivery across listeners is visible; an optional action runs inside
// OnEvent.
class JournalListener : public IEventListener<ProductChangedEvent> {
 public:
  JournalListener(std::string name, std::vector<std::string>& journal) : m_name(std::move(name)), m_journal(journal) {}
  void OnEvent(const ProductChangedEvent& event) override {
    m_journal.push_back(m_name + ":" + event.key.id);
    if (action) action();
  }
  std::function<void()> action;

 private:
  std::string m_name;
  std::vector<std::string>& m_journal;
};

// Listeners kept in one array so that their pointer order is their index
// order: the set delivers by pointer value.
struct Trio {
  std::vector<std::string> journal;
  JournalListener listeners[3] = {{"a", journal}, {"b", journal}, {"c", journal}};
};

}  // namespace

TEST(EventSourceTest, DeliversOnceToEachListenerInPointerOrderWhateverTheSubscriptionOrder) {
  EventSource<ProductChangedEvent> source;
  Trio trio;
  source.AddListener(&trio.listeners[2]);
  source.AddListener(&trio.listeners[0]);
  source.AddListener(&trio.listeners[1]);
  source.AddListener(&trio.listeners[0]);  // twice: still once
  source.AddListener(nullptr);             // ignored
  EXPECT_EQ(source.ListenerCount(), 3u);

  source.Notify(ProductChangedEvent{ProductKey("P1")});
  source.Notify(ProductChangedEvent{ProductKey("P2")});
  EXPECT_EQ(trio.journal, (std::vector<std::string>{"a:P1", "b:P1", "c:P1", "a:P2", "b:P2", "c:P2"}));
}

TEST(EventSourceTest, RemovedListenerHearsNothingAndNotifyWithoutListenersDoesNothing) {
  EventSource<ProductChangedEvent> source;
  source.Notify(ProductChangedEvent{ProductKey("nobody")});

  Trio trio;
  for (auto& listener : trio.listeners) source.AddListener(&listener);
  source.RemoveListener(&trio.listeners[1]);
  source.RemoveListener(&trio.listeners[1]);  // not there any more: no effect
  source.RemoveListener(nullptr);
  source.Notify(ProductChangedEvent{ProductKey("P")});
  EXPECT_EQ(trio.journal, (std::vector<std::string>{"a:P", "c:P"}));
}

TEST(EventSourceTest, ListenerChangingTheSetDuringNotifyKeepsTheWalkSound) {
  EventSource<ProductChangedEvent> source;
  Trio trio;
  source.AddListener(&trio.listeners[0]);
  source.AddListener(&trio.listeners[1]);
  // "a" unsubscribes "b" and subscribes "c": b must not be called any more,
  // c only from the next notification on.
  trio.listeners[0].action = [&] {
    source.RemoveListener(&trio.listeners[1]);
    source.AddListener(&trio.listeners[2]);
  };
  source.Notify(ProductChangedEvent{ProductKey("1")});
  trio.listeners[0].action = nullptr;
  // A lone listener that unsubscribes itself.
  trio.listeners[2].action = [&] { source.RemoveListener(&trio.listeners[2]); };
  source.Notify(ProductChangedEvent{ProductKey("2")});
  source.Notify(ProductChangedEvent{ProductKey("3")});
  EXPECT_EQ(trio.journal, (std::vector<std::string>{"a:1", "a:2", "c:2", "a:3"}));
}
