// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree_fwd.hpp>

#include "EventSource.h"
#include "Events.h"
#include "ProductInfo.h"
#include "net/Url.h"
#include "net/SSLContextInitializer.h"
#include "ThreadChecker.h"
#include "resources/ResourcesExchange.h"
#include "resources/ResourcesReply.h"
#include "resources/ReleaseChoice.h"
#include "scanner/ProductKey.h"
#include "scanner/Scanner.h"
#include "scanner/ScannerProduct.h"

namespace Selvane {
namespace UpdateManager {

// The driver of the updater: keeps one record per product, asks the
// resources server for each product's latest release, and moves products
// through download and installation, telling its listeners on the way.
//
// Threads: every member runs on one thread, the owner's (the one that made
// the manager: the window's message thread), and every event is delivered
// on it, inside the call that causes it. Each public operation checks this
// (ThreadChecker): a call from another thread is an error line, and an
// assertion failure in a debug build. The one piece that may run elsewhere
// is the ResourcesExchange that BeginRefresh hands out. The manager never
// blocks on a download or an installation: it starts them (background
// downloader tasks, the install thread) and looks at them again on the next
// Update / ProcessFinishedInstalls. What does block: the resources exchanges
// of AddProduct, RefreshProduct, ProcessProductInfo, ProcessFinishedInstalls
// (which refreshes the installed product) and of the Update that finds a
// finished download whose release changed meanwhile (each bounded as a
// whole, see SetResourcesTimeLimit), StopDownload/CancelDownload/LaunchDownload while a
// running download task reaches its next chunk, and the destructor while an
// installer runs.
//
// The definition is split along one line: UpdateManager.cpp holds the
// lifecycle and the product information (the table, taking the resources
// exchange's reply into it, setting records up); UpdateManagerOrchestration.cpp holds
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
  // The most one exchange with the resources server may take as a whole
  // (ResourcesExchange::kTimeLimit unless set); a longer one is a failed
  // request. For tests, which cannot wait a minute.
  void SetResourcesTimeLimit(std::chrono::milliseconds limit);

  // Which release of an entry is offered to this user (staged rollouts, no
  // downgrade, expiry): applied to every entry of every reply. Replace it
  // before the first product is added.
  ReleaseChoice releaseChoice;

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
  // RefreshProduct in two halves, for a caller that must not wait on the
  // network. BeginRefresh re-reads the product's local fields as
  // RefreshProduct does and returns the exchange that asks the server about
  // it (one without requests when the product is not asked about), to be
  // run on any thread; nullptr when the manager knows the product not.
  // FinishRefresh, given what the exchange's run() returned, takes it into
  // the records and re-evaluates the product: the same outcome, events and
  // log lines as RefreshProduct (but the timing line). The exchange touches
  // no record; other operations may run in between, and FinishRefresh
  // re-evaluates the record as it then is.
  std::shared_ptr<ResourcesExchange> BeginRefresh(const ProductKey& key);
  bool FinishRefresh(const ProductKey& key, const ResourcesReply& reply);
  // The product's record; valid for the manager's lifetime. Throws
  // std::out_of_range ("invalid map<K, T> key") for an unknown key.
  ProductInfo& GetProduct(const ProductKey& key);
  // Merges the products into the table and asks the server about those that
  // want it (getResources), one request per product type.
  void ProcessProductInfo(const std::vector<ScannerProduct>& products);

  // Called on every timer tick: follows each product's download and hands
  // products marked for installation to the install thread, sending
  // DownloadProgressEvent and ProductChangedEvent. Costs microseconds when
  // nothing happens; asks the server again (RefreshProduct) when a download
  // finished for a release that has changed since it started.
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

  // Where a download from url is stored: the name its path gives
  // (DownloadFileName) in the Downloads folder, or the first free
  // "NAME (k).EXT" when a file of the user's has it (DownloadTarget; DownloadPath::forUrl). A name
  // that could leave the folder ("", ".", "..") or a link that gives none
  // is refused with an error line and gives an empty path, which the
  // download then fails on.
  boost::filesystem::path DownloadPathFor(const Url& url) const;
  // The Downloads folder ("" when it could not be determined).
  const std::string& DownloadFolder() const;
  // Whether a scanner definition file was loaded.
  bool DefinitionLoaded() const;

 private:
  static constexpr const char* kLogChannel = "update_manager";

  // Reports a call off the owner's thread (see ThreadChecker).
  void CheckThread(const char* operation) const { m_thread.check(kLogChannel, operation); }

  // Product information (UpdateManager.cpp).
  // ProcessProductInfo's first half: the products' local fields into their
  // records; the groups to ask about (none when the server is not asked).
  ResourcesExchange::IdsByType TakeLocalFields(const std::vector<ScannerProduct>& products);
  std::shared_ptr<ResourcesExchange> MakeExchange(ResourcesExchange::IdsByType idsByType) const;
  // The local fields RefreshProduct starts from; false for an unknown key.
  bool LocalFieldsOf(const ProductKey& key, ScannerProduct& product);
  void RequestProductInformation(const std::map<std::string, std::vector<std::string>>& idsByType,
                                 const std::string& platform);
  // Takes an exchange's reply into the records, with the log lines of a
  // failed request.
  void TakeResourcesReply(const ResourcesReply& reply);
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
  // The installed version the status is computed from.
  static std::string VersionForStatus(const ProductDescription& description);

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

  ThreadChecker m_thread;
  Scanner m_scanner;
  bool m_definitionLoaded = false;
  std::string m_server;
  ProductTable m_products;
  // Whether ProcessProductInfo asks the resources server. Nothing clears
  // it: a manager working from its scanner alone would.
  bool m_queryServer = true;
  std::chrono::milliseconds m_resourcesTimeLimit = ResourcesExchange::kTimeLimit;
  std::string m_platform;
  std::string m_downloadFolder;
};

}  // namespace UpdateManager
}  // namespace Selvane
