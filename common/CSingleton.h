// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <mutex>

// Base of the process-wide objects (the logger, the configuration, the
// install thread). T derives from CSingleton<T>.
//
// instance() is safe from any thread: the first call constructs T under the
// creation lock; later calls only read an atomic flag. teardown() may be
// called only when no other thread still uses the object; the next
// instance() then constructs a fresh one.
template <typename T>
class CSingleton {
 public:
  virtual ~CSingleton() = default;

  static T& instance() {
    if (!s_created.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> lock(s_lock);
      if (!s_created.load(std::memory_order_relaxed)) {
        T* created = new T();  // if this throws, nothing is stored
        T* older = s_instance;
        s_instance = created;
        delete older;
        s_created.exchange(true, std::memory_order_acq_rel);
      }
    }
    return *s_instance;
  }

  static void teardown() {
    if (!s_created.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(s_lock);
    if (s_created.load(std::memory_order_relaxed)) {
      T* old = s_instance;
      s_instance = nullptr;
      delete old;
      s_created.exchange(false, std::memory_order_acq_rel);
    }
  }

 protected:
  CSingleton() = default;
  CSingleton(const CSingleton&) = delete;
  CSingleton& operator=(const CSingleton&) = delete;

 private:
  static inline T* s_instance = nullptr;
  static inline std::atomic<bool> s_created{false};
  static inline std::mutex s_lock;
};
