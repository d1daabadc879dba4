// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "install/InstallThread.h"

#include <chrono>

#include "CLog.h"
#include "install/Installer.h"

namespace Selvane {
namespace UpdateManager {

InstallThread::InstallThread() : m_worker([this] { run(); }) {}

InstallThread::~InstallThread() {
  m_stopRequested.store(true);
  if (m_worker.joinable()) m_worker.join();
}

bool InstallThread::push(Installer* installer) {
  if (installer == nullptr) return false;
  if (!m_requests.push(installer)) {
    CLOG(CLog::Error, "install",
         "Installer command for " << installer->installerPath.string() << " failed to be pushed in the queue.");
    return false;
  }
  return true;
}

Installer* InstallThread::takeFinished() {
  Installer* installer = nullptr;
  return m_results.pop(installer) ? installer : nullptr;
}

void InstallThread::run() {
  CLOG(CLog::Info, "install", "Start install thread");
  while (!m_stopRequested.load()) {
    Installer* installer = nullptr;
    if (!m_requests.pop(installer)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kIdlePollMs));
      continue;
    }
    if (installer == nullptr) continue;
    installer->beginJob(&m_stopRequested);
    work(*installer);
    // A full result queue drops the report; the installer's status still
    // holds the outcome.
    m_results.push(installer);
  }
}

void InstallThread::work(Installer& installer) {
  switch (installer.status()) {
    case ProductStatus::InstallInProgress:
      if (installer.usesComponents()) {
        installer.installComponents();
      } else {
        installer.installSingle();
      }
      break;
    case ProductStatus::UninstallInProgress:
      // A failed uninstallation stays "uninstall in progress".
      if (installer.runUninstaller(installer.uninstallerPath, installer.silent)) {
        installer.apply(ProductEvent::UninstallSucceeded);
      }
      break;
    default:
      break;
  }
}

}  // namespace UpdateManager
}  // namespace Selvane
