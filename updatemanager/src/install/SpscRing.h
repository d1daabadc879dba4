// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace Selvane {
namespace UpdateManager {

// A bounded single-producer single-consumer queue without locks or
// allocation. One slot always stays free to tell a full ring from an empty
// one, so it holds at most Slots - 1 values.
//
// Exactly one thread may call push() and exactly one (possibly other) thread
// may call pop(); empty() may be called by either as a snapshot. The producer
// writes the slot before it publishes the new write index (release), and the
// consumer reads the write index (acquire) before it reads the slot, so a
// popped value is always the complete value that was pushed.
template <typename T, std::size_t Slots>
class SpscRing {
  static_assert(Slots >= 2, "a ring needs at least one usable slot");

 public:
  static constexpr std::size_t kCapacity = Slots - 1;

  // Producer only. False (and nothing stored) when the ring is full.
  bool push(const T& value) {
    const std::size_t write = m_write.load(std::memory_order_relaxed);
    const std::size_t next = advance(write);
    if (next == m_read.load(std::memory_order_acquire)) return false;
    m_slots[write] = value;
    m_write.store(next, std::memory_order_release);
    return true;
  }

  // Consumer only. False (out untouched) when the ring is empty.
  bool pop(T& out) {
    const std::size_t read = m_read.load(std::memory_order_relaxed);
    if (read == m_write.load(std::memory_order_acquire)) return false;
    out = m_slots[read];
    m_read.store(advance(read), std::memory_order_release);
    return true;
  }

  bool empty() const {
    return m_read.load(std::memory_order_acquire) == m_write.load(std::memory_order_acquire);
  }

 private:
  static constexpr std::size_t advance(std::size_t index) { return index + 1 == Slots ? 0 : index + 1; }

  // The two indices have different writers; keeping them on separate cache
  // lines stops each side's stores from invalidating the other's reads.
  alignas(64) std::atomic<std::size_t> m_write{0};
  alignas(64) std::atomic<std::size_t> m_read{0};
  alignas(64) std::array<T, Slots> m_slots{};
};

}  // namespace UpdateManager
}  // namespace Selvane
