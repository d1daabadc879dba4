// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "CatalogueLock.h"

#include <stdexcept>
#include <thread>

namespace Selvane::Tools {

CatalogueLock::CatalogueLock(const std::string& root, std::chrono::milliseconds patience) {
  const std::string path = root + "/.publish.lock";
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    std::string error;
    switch (Platform::ProcessLock::acquire(path, m_lock, error)) {
      case Platform::ProcessLock::Result::Held:
        return;
      case Platform::ProcessLock::Result::Failed:
        throw std::runtime_error("cannot lock the catalogue (" + path + "): " + error);
      case Platform::ProcessLock::Result::Busy:
        break;
    }
    // Another publish of this catalogue is writing; they take well under a
    // second unless they copy a large file.
    if (std::chrono::steady_clock::now() >= deadline)
      throw std::runtime_error("another publish has held the catalogue (" + path + ") for too long");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

CatalogueLock::~CatalogueLock() = default;

}  // namespace Selvane::Tools
