// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Events.h"
#include "IEventListener.h"
#include "UpdateFlow.h"
#include "resources/AdministratorPolicy.h"
#include "scanner/ProductKey.h"

namespace Selvane {
namespace UpdateManager {
class UpdateManager;
}  // namespace UpdateManager

namespace Updater {

// The update of the one product named on the command line, as the update
// flow's hosts (the window, the unattended mode) drive it: owns the update
// manager and speaks to it for that product only. Holds no GUI, so the
// unattended mode runs it without a display.
//
// Belongs to the thread that made it (the manager checks so): every call,
// and the changed callback, which the manager fires from inside the calls
// made here (addProduct, tick, the launches).
class ProductUpdate : private UpdateManager::IEventListener<UpdateManager::ProductChangedEvent> {
 public:
  // server empty: the default resources server. affinity empty: no affinity
  // header. installedVersion: the version the product says it runs (""
  // none). policy: the administrator's, read at start. Creates the manager
  // (and with it the TLS set-up) but asks the server nothing yet.
  ProductUpdate(const std::string& sku, const std::string& server, const std::string& affinity,
                const std::string& installedVersion,
                UpdateManager::AdministratorPolicy policy = UpdateManager::AdministratorPolicy());
  // Unsubscribes, then ends the manager, which waits for a running installer.
  ~ProductUpdate() override;

  ProductUpdate(const ProductUpdate&) = delete;
  ProductUpdate& operator=(const ProductUpdate&) = delete;

  // Whether the administrator's policy lets this product be updated; when
  // not, nothing may be asked (addProduct is not called).
  bool updatesAllowed() const { return m_policy.updatesAllowed(m_sku); }

  // Registers the product (the release choice reads the updater's state
  // folder and the administrator's prefixes first), which asks the resources
  // server (blocks: bounded as a whole, see UpdateManager), then calls
  // changed on every product-changed event from now on.
  void addProduct(std::function<void()> changed);

  // One turn of the manager: Update, then ProcessFinishedInstalls.
  void tick();

  // What the update flow's host reads and does (IUpdateFlowHost).
  ProductSnapshot readProduct();
  bool launchDownload(bool restart);
  bool launchInstaller(bool silent);
  void cancelDownload();

  // After a successful update: remembers the version installed (in the
  // state folder), so that an older one is never offered again.
  void rememberInstalledVersion();

  UpdateManager::UpdateManager& manager() { return *m_manager; }
  const UpdateManager::ProductKey& productKey() const { return m_productKey; }
  const std::string& sku() const { return m_sku; }
  // The server asked: the command line's, or the default one.
  const std::string& server() const { return m_server; }

  // The server asked when the command line names none.
  static const char* defaultServer();
  // The request header that carries the affinity.
  static constexpr const char* kAffinityHeader = "X-Affinity";

 private:
  void OnEvent(const UpdateManager::ProductChangedEvent& event) override;

  std::string m_sku;
  std::string m_server;
  std::string m_installedVersion;
  UpdateManager::AdministratorPolicy m_policy;
  std::unique_ptr<UpdateManager::UpdateManager> m_manager;
  UpdateManager::ProductKey m_productKey;
  // The release the last installer was launched for.
  std::string m_installingVersion;
  std::function<void()> m_changed;
  bool m_subscribed = false;
};

}  // namespace Updater
}  // namespace Selvane
