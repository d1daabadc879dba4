// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree_fwd.hpp>

#include "EventSource.h"
#include "Events.h"
#include "ProductInfo.h"
#include "net/SSLContextInitializer.h"
#include "scanner/ProductKey.h"
#include "scanner/Scanner.h"
#include "scanner/ScannerProduct.h"

namespace Selvane {
namespace UpdateManager {

// The driver of the updater: keeps one record per product, asks the
// resources server for each product's latest release, and moves products
// through download and installation, telling its listeners on the way.
//
// Threads: every member runs on one thread, the owner's (the window's
// message thread), and every event is delivered on it, inside the call that
// causes it. The manager never blocks on a download or an installation: it
// starts them (background downloader tasks, the install thread) and looks at
// them again on the next Update / ProcessFinishedInstalls. What does block:
// the resources requests of AddProduct, RefreshProduct, ProcessProductInfo
// and ProcessFinishedInstalls (each bounded by the transfer's timeouts),
// StopDownload/CancelDownload/LaunchDownload while a running download task
// reaches its next chunk, and the destructor while an installer runs.
//
// The definition is split along one line: UpdateManager.cpp holds the
// lifecycle and the product information (the table, the resources requests,
// setting records up, download paths); UpdateManagerOrchestration.cpp holds
// the download and install orchestration that the window's timer and
// buttons drive (Update, ProcessFinishedInstalls, LaunchDownload,
// StopDownload, CancelDownload, LaunchInstaller).
//
// Subscribe through the base of the event wanted, e.g.
//   manager.EventSource<ProductChangedEvent>::AddListener(&listener);
// and unsubscribe before the listener goes away.
//
// The TLS layer is initialised by the private base for as long as the
// manager lives. Not copyable.
class UpdateManager : public EventSource<ProductListChangedEvent>,
                      public EventSource<ProductChangedEvent>,
                      public EventSource<DownloadProgressEvent>,
                      public EventSource<InstallFinishedEvent>,
                      private Poco::Selvane::SSLContextInitializer {
 public:
  using ProductTable = std::map<ProductKey, ProductInfo>;

  // LaunchDownload flag: whatever the status, delete what was downloaded and
  // start again.
  static constexpr std::int32_t kRestartDownload = 1;

  // scannerDefinitionPath: a scanner definition file, or "" for none (the
  // updater's case). A definition that cannot be loaded (also one whose
  // loading raises a CException) is logged and leaves the scanner empty.
  // server: the resources server base ("host", "host:port" or with a scheme).
  UpdateManager(const std::string& scannerDefinitionPath, const std::string& server);
  // Ends the install thread (waiting for a running installer), stops every
  // download and waits for its task, then releases the TLS layer.
  ~UpdateManager() override;

  UpdateManager(const UpdateManager&) = delete;
  UpdateManager& operator=(const UpdateManager&) = delete;

  // Header fields sent with every resources request. Replace it before the
  // first product is added.
  std::map<std::string, std::string> headers;

  // Registers the product (creating its record when needed), asks the server
  // about it and sets it up; its record then has a status (normally "update
  // needed" or "up-to-date").
  void AddProduct(const ScannerProduct& product);
  // AddProduct for several products at once: one resources request per
  // product type, then every product of the list is set up.
  void AddProducts(const std::vector<ScannerProduct>& products);
  // Re-reads the product's local fields (from the scanner when it knows the
  // product, else the record's own), asks the server again and recomputes
  // the status. False when the manager knows neither.
  bool RefreshProduct(const ProductKey& key);
  // The product's record; valid for the manager's lifetime. Throws
  // std::out_of_range ("invalid map<K, T> key") for an unknown key.
  ProductInfo& GetProduct(const ProductKey& key);
  // Merges the products into the table and asks the server about those that
  // want it (getResources), one request per product type.
  void ProcessProductInfo(const std::vector<ScannerProduct>& products);

  // Called on every timer tick: follows each product's download and hands
  // products marked for installation to the install thread, sending
  // DownloadProgressEvent and ProductChangedEvent. Costs microseconds when
  // nothing happens.
  void Update();
  // Called on every timer tick after Update: reports the install jobs that
  // the install thread has finished (ProductChangedEvent, a refresh of the
  // product, InstallFinishedEvent). A result for a product the manager does
  // not know ends the call; the rest wait for the next one.
  // An installation succeeded when its job ended in "install complete" (or
  // the refresh finds the product up to date), whatever the listeners did
  // meanwhile; an uninstallation when the product is no longer up to date.
  // A job whose installer file had vanished ends in "update needed": the
  // ProductChangedEvent shows that status, a listener may LaunchDownload
  // from it, and the refresh leaves the started download alone. An
  // exception while installing ends in "error", like a failed installer.
  void ProcessFinishedInstalls();
  // Starts (or, without kRestartDownload, resumes) the product's download in
  // the background. Stops and waits for a running download first. False, with
  // a log line, when the product is unknown, its status allows no download
  // (never while the install thread holds it), its download folder cannot be
  // created, or no component is left to fetch.
  bool LaunchDownload(const ProductKey& key, std::int32_t flags);
  // Tells the product's download to stop and waits until its task has ended;
  // the status becomes "download paused" at the next Update (at once when it
  // was "download interrupted"). False for an unknown product.
  bool StopDownload(const ProductKey& key);
  // Stops the download, deletes the downloaded files and their .confirm
  // files, and recomputes the status. False when the product is unknown,
  // the install thread holds it (its files are in use), or the installer
  // file could not be deleted.
  bool CancelDownload(const ProductKey& key);
  // Marks a product whose installer is available for installation; the
  // next Update hands it to the install thread. silent: the installer's
  // silent form; arguments: one more argument text for that run;
  // targetFolder: where archives are unpacked ("": the product's default
  // install folder). False, with a warning, when the product is unknown or
  // nothing is available to install.
  bool LaunchInstaller(const ProductKey& key, bool silent, const std::string& arguments,
                       const std::string& targetFolder);

  // Where a download from url is stored: the URL's last path segment (query
  // included) in the Downloads folder. A segment that could leave the folder
  // ("", ".", "..", or one holding a backslash) is refused with an error line
  // and gives an empty path, which the download then fails on.
  boost::filesystem::path DownloadPathFor(const std::string& url) const;
  // The Downloads folder ("" when it could not be determined).
  const std::string& DownloadFolder() const { return m_downloadFolder; }
  // Whether a scanner definition file was loaded.
  bool DefinitionLoaded() const { return m_definitionLoaded; }

 private:
  static constexpr const char* kLogChannel = "update_manager";

  // Product information (UpdateManager.cpp).
  void RequestProductInformation(const std::map<std::string, std::vector<std::string>>& idsByType,
                                 const std::string& platform);
  // Takes one reply's "resources" entries into the descriptions of the
  // products of that type.
  void TakeResourceEntries(const std::string& type, const boost::property_tree::ptree& resources);
  void UpdateProductStates(ProductTable::iterator first, ProductTable::iterator last);
  // UpdateProductStates for one record (without the closing dump and
  // notification).
  void SetUpRecord(ProductTable::iterator record);
  void BuildComponents(ProductInfo& info);
  void LogProductData();
  void ComputeStatus(ProductInfo& info);

  // Download and install orchestration (UpdateManagerOrchestration.cpp).
  // The record of key; nullptr, logged at level as "while <action>", when
  // there is none.
  ProductInfo* FindProduct(const ProductKey& key, int level, const char* action);
  bool DeleteDownloadedFiles(ProductInfo& info);
  // Moves the installed release's verified files into the updater's cache
  // (ReleaseCache); what cannot be kept stays for DeleteDownloadedFiles.
  void KeepInstalledFiles(ProductInfo& info);
  // Update's step for one record in "download in progress".
  void UpdateDownloadInProgress(const ProductKey& key, ProductInfo& info);
  // Records the finished download(s) in their .confirm files.
  void RecordDownloads(ProductInfo& info);
  // Gives item what a delta download needs when the entry has a chunk
  // index and the cache holds the release before (sku, platform, kind).
  void OfferDelta(DownloadItem& item, const std::optional<ChunksLink>& chunks, const std::string& sku,
                  const std::string& kind) const;
  void StartSingleDownload(ProductInfo& info);
  bool StartComponentDownload(ProductInfo& info);
  void LogDownloadRefused(const ProductInfo& info, ProductStatus status);
  bool CreateDownloadFolder(const boost::filesystem::path& folder);

  Scanner m_scanner;
  bool m_definitionLoaded = false;
  std::string m_server;
  ProductTable m_products;
  bool m_queryServer = true;
  std::string m_platform;
  std::string m_downloadFolder;
};

}  // namespace UpdateManager
}  // namespace Selvane
