// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdateManager.h"

#include <exception>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/ptree.hpp>

#include "CException.h"
#include "CLog.h"
#include "CTiming.h"
#include "Constants.h"
#include "download/DownloadPath.h"
#include "install/ComponentBuilder.h"
#include "install/InstallThread.h"
#include "ProductState.h"
#include "ProductStatus.h"
#include "Resources.h"
#include "resources/ResourcesExchange.h"
#include "StlUtils.h"
#include "SystemFolders.h"

namespace fs = boost::filesystem;

namespace Selvane {
namespace UpdateManager {

// An empty path skips the load, and the scanner stays as constructed for the platform. The manager
// then works with the products handed to AddProduct and AddProducts.
UpdateManager::UpdateManager(const std::string& scannerDefinitionPath, const std::string& server)
    : m_scanner(kPlatformName), m_server(server), m_platform(kPlatformName) {
  const fs::path definition(scannerDefinitionPath);
  if (!definition.empty()) {
    try {
      m_definitionLoaded = m_scanner.load(definition.string());
    } catch (const std::exception& error) {
      // A broken definition file must not end the program: the manager goes
      // on without a scanner, as if none had been given.
      CLOG(CLog::Error, kLogChannel,
           " Could not load scanner definition " << scannerDefinitionPath << ": " << error.what());
      // A load that threw may have left some of its rules behind. A fresh scanner ensures that
      // LocalFieldsOf does not find a half-read definition.
      m_scanner = Scanner(kPlatformName);
      m_definitionLoaded = false;
    }
  }
  CLOG(CLog::Info, kLogChannel, " Initialize UpdateManager");
  // DownloadPathFor needs this folder for each installer and component path, so it is set before a
  // product can be added.
  GetSystemFolder(Platform::KnownFolder::Downloads, m_downloadFolder);
}

UpdateManager::~UpdateManager() {
  CheckThread("~UpdateManager");
  CLOG(CLog::Info, kLogChannel, " Terminate UpdateManager");
  // The install thread borrows installers of our records: it must be gone
  // (its running job finished) before the records are destroyed.
  InstallThread::teardown();
}

// Waits for the server's reply when one is requested. The record is created and described first,
// because its status is computed from the description. The range passed on is half-open and holds
// just this record.
void UpdateManager::AddProduct(const ScannerProduct& product) {
  CheckThread("AddProduct");
  ProcessProductInfo(std::vector<ScannerProduct>{product});
  const auto found = m_products.find(ProductKey(product.id, product.type));
  if (found != m_products.end()) UpdateProductStates(found, std::next(found));
}

// The products share one pass of requests, grouped by type, instead of one pass per product as
// repeated AddProduct calls would make.
void UpdateManager::AddProducts(const std::vector<ScannerProduct>& products) {
  CheckThread("AddProducts");
  ProcessProductInfo(products);
  // Records in table order, each once, like UpdateProductStates over a range
  // of the table; one notification of the list at the end.
  std::map<ProductKey, ProductTable::iterator> wanted;
  // The map drops repeats: a product listed twice is set up once.
  for (const ScannerProduct& product : products) {
    const auto found = m_products.find(ProductKey(product.id, product.type));
    if (found != m_products.end()) wanted.emplace(found->first, found);
  }
  if (wanted.empty()) return;
  for (auto it = wanted.begin(); it != wanted.end(); ++it) SetUpRecord(it->second);
  LogProductData();
  EventSource<ProductListChangedEvent>::Notify(ProductListChangedEvent{});
}

// True means that the product is known, not that the server answered: a failed request is only
// logged, and the status is then computed from the description already held. Blocks for the
// request; BeginRefresh and FinishRefresh split the same work around it.
bool UpdateManager::RefreshProduct(const ProductKey& key) {
  CheckThread("RefreshProduct");
  ScannerProduct product;
  if (!LocalFieldsOf(key, product)) return false;
  ProcessProductInfo(std::vector<ScannerProduct>{product});
  const auto found = m_products.find(key);
  if (found != m_products.end()) UpdateProductStates(found, std::next(found));
  return true;
}

// First half of a refresh: the caller runs the returned exchange and gives its reply to
// FinishRefresh. The local fields are stored now because the reply is matched against the table
// and weighed against the local version. Null means an unknown product. With server queries off,
// the exchange is still returned, but with no ids in it.
std::shared_ptr<ResourcesExchange> UpdateManager::BeginRefresh(const ProductKey& key) {
  CheckThread("BeginRefresh");
  ScannerProduct product;
  if (!LocalFieldsOf(key, product)) return nullptr;
  CLOG(CLog::Info, kLogChannel, " Getting descriptions for all products");
  return MakeExchange(TakeLocalFields(std::vector<ScannerProduct>{product}));
}

// The reply is taken before the lookup, so its entries reach the table even when false is
// returned. Only the record of the given key has its status computed again.
bool UpdateManager::FinishRefresh(const ProductKey& key, const ResourcesReply& reply) {
  CheckThread("FinishRefresh");
  TakeResourcesReply(reply);
  const auto found = m_products.find(key);
  if (found == m_products.end()) return false;
  UpdateProductStates(found, std::next(found));
  return true;
}

// The scanner's result wins over the stored fields. A product without rules, such as one added by
// the caller, falls back to its record. On false, the output is left untouched.
bool UpdateManager::LocalFieldsOf(const ProductKey& key, ScannerProduct& product) {
  if (m_scanner.hasRules(key)) {
    product = m_scanner.find(key);
    return true;
  }
  const auto found = m_products.find(key);
  if (found == m_products.end()) return false;
  // The cast copies only the local part of the description; the server's fields stay behind.
  product = static_cast<const ScannerProduct&>(found->second.description);
  return true;
}

// Throws for an unknown key instead of creating an empty record, as the table's operator[] would.
// The reference points into the table, so changes made through it change the record.
ProductInfo& UpdateManager::GetProduct(const ProductKey& key) {
  CheckThread("GetProduct");
  const auto found = m_products.find(key);
  if (found == m_products.end()) throw std::out_of_range("invalid map<K, T> key");
  return found->second;
}

void UpdateManager::ProcessProductInfo(const std::vector<ScannerProduct>& products) {
  CheckThread("ProcessProductInfo");
  CTiming timing("ProcessProductInfo", CLog::Notice, true);
  CLOG(CLog::Info, kLogChannel, " Getting descriptions for all products");
  ResourcesExchange::IdsByType idsByType = TakeLocalFields(products);
  // Without server queries, the local fields are still updated and the server's fields keep their
  // earlier values.
  if (!m_queryServer) return;
  RequestProductInformation(idsByType, m_platform);
}

// Creates missing records, stores the local fields and returns the ids to ask for, grouped by
// type. Of products a and b of one type, where only a has getResources set, both get records but
// the result lists a alone. This must run before a reply is taken, since entries without a record
// are rejected.
ResourcesExchange::IdsByType UpdateManager::TakeLocalFields(const std::vector<ScannerProduct>& products) {
  for (const ScannerProduct& product : products) {
    ProductInfo& info = m_products[ProductKey(product.id, product.type)];
    // Assigns only the base part, so an existing record keeps its server fields, installer and
    // downloader until a reply replaces what it covers.
    static_cast<ScannerProduct&>(info.description) = product;
  }
  ResourcesExchange::IdsByType idsByType;
  if (!m_queryServer) return idsByType;
  for (const ScannerProduct& product : products) {
    if (product.getResources) idsByType[product.type].push_back(product.id);
  }
  return idsByType;
}

std::shared_ptr<ResourcesExchange> UpdateManager::MakeExchange(ResourcesExchange::IdsByType idsByType) const {
  return std::make_shared<ResourcesExchange>(m_server, m_platform, headers, std::move(idsByType),
                                             m_resourcesTimeLimit);
}

void UpdateManager::SetResourcesTimeLimit(std::chrono::milliseconds limit) {
  CheckThread("SetResourcesTimeLimit");
  m_resourcesTimeLimit = limit;
}

// The synchronous way to ask: run() delivers the whole reply before anything is written to the
// table.
void UpdateManager::RequestProductInformation(const std::map<std::string, std::vector<std::string>>& idsByType,
                                              const std::string& platform) {
  ResourcesExchange exchange(m_server, platform, headers, idsByType, m_resourcesTimeLimit);
  TakeResourcesReply(exchange.run());
}

// Groups are taken in order, and those before a failure keep their effect. Received, Failed,
// Received takes the first and third; Received, TimedOut, Received takes only the first, because a
// timeout or a missing connection ends the walk. Products of a failed group keep the description
// they had. The caller gets no result, only the log lines.
void UpdateManager::TakeResourcesReply(const ResourcesReply& reply) {
  for (const ResourcesReply::Group& group : reply.groups) {
    switch (group.outcome) {
      case ResourcesReply::Outcome::Received:
        if (group.hasResources) TakeResourceEntries(group.type, group.resources);
        break;
      case ResourcesReply::Outcome::BadServer:
        CLOG(CLog::Error, kLogChannel,
             " Could not connect to resources server. (" << group.url << ": " << group.error << ")");
        return;
      case ResourcesReply::Outcome::ConnectionFailed:
        CLOG(CLog::Error, kLogChannel, " Could not connect to resources server.");
        return;
      case ResourcesReply::Outcome::TimedOut:
        // A failed request; the later groups cannot be asked in the time
        // that is left.
        CLOG(CLog::Error, kLogChannel,
             " Could not get product information for " << stlutils::join(group.ids.begin(), group.ids.end())
                                                        << ": invalid response (no response or invalid json format");
        return;
      case ResourcesReply::Outcome::Failed:
        CLOG(CLog::Error, kLogChannel,
             " Could not get product information for " << stlutils::join(group.ids.begin(), group.ids.end())
                                                        << ": invalid response (no response or invalid json format");
        break;
    }
  }
}

// Matches each entry to a record by product_id first, then by sku, both within the given type.
// With product_id 12 and sku ab, and only ab in the table, the first lookup misses and the second
// finds it. A rejected entry does not stop the ones after it.
void UpdateManager::TakeResourceEntries(const std::string& type, const boost::property_tree::ptree& resources) {
  for (const auto& element : resources) {
    const boost::property_tree::ptree& entry = element.second;
    const std::string sku = entry.get<std::string>("product_sku", "");
    const std::string id = entry.get<std::string>("product_id", "");
    // With neither id there is nothing to look up, so the entry is passed over without a log line.
    if (sku.empty() && id.empty()) continue;
    auto found = id.empty() ? m_products.end() : m_products.find(ProductKey(id, type));
    if (found == m_products.end() && !sku.empty()) found = m_products.find(ProductKey(sku, type));
    if (found == m_products.end()) {
      CLOG(CLog::Error, kLogChannel,
           "Server gave an unknown sku/product_id: \n[LOG] ## sku = " << sku << "\n[LOG] ## product_id = " << id);
      continue;
    }
    ProductDescription& description = found->second.description;
    bool taken = false;
    try {
      // The choice weighs the installed version held in the description, which is why the local
      // fields must be stored before the reply is taken.
      const ReleaseChoice::Outcome outcome =
          releaseChoice.choose(entry, ReleaseChoice::Request{type, description.id, m_platform, description.version});
      // Also a release not offered is taken (the record knows what the
      // server has); the status then says "up-to-date" (ComputeStatus).
      taken = description.AddResourceServerInfo(outcome.entry);
      // Every verdict except UpToDate counts as offered, Refused included. For UpToDate, offered
      // is false and userVersion holds the version chosen; otherwise userVersion is empty.
      // VersionForStatus and ComputeStatus later act on offered.
      description.offered = outcome.verdict != ReleaseChoice::Verdict::UpToDate;
      description.offerNote = outcome.reason;
      description.userVersion = description.offered ? std::string() : outcome.version;
      if (taken && outcome.verdict == ReleaseChoice::Verdict::Refused) description.refuse(outcome.reason);
    } catch (const std::exception&) {
      // A text the description cannot convert (bad UTF-8, a version that
      // does not begin with a number): the entry is rejected like any other
      // malformed one.
      taken = false;
    }
    if (!taken) {
      CLOG(CLog::Warning, kLogChannel,
           " Could not get product information for " << description.id << ": invalid description data");
    }
  }
}

// All records of the half-open range are set up before the single list notification, so listeners
// see the finished range. An empty range still notifies.
void UpdateManager::UpdateProductStates(ProductTable::iterator first, ProductTable::iterator last) {
  for (auto it = first; it != last; ++it) SetUpRecord(it);
  LogProductData();
  EventSource<ProductListChangedEvent>::Notify(ProductListChangedEvent{});
}

// The first call for a record initializes its installer and announces the product. Later calls
// keep the installer, give it the new link where its status allows, and compute the status again.
void UpdateManager::SetUpRecord(ProductTable::iterator record) {
  const ProductKey& key = record->first;
  ProductInfo& info = record->second;
  ProductDescription& description = info.description;
  Installer& installer = info.installer;
  if (!installer.initialized) {
    const fs::path downloadPath = DownloadPathFor(description.permalink);
    fs::path uninstallerPath;
    if (!description.uninstallers.empty()) {
      const std::int32_t index = description.uninstallerIndex;
      // An index outside the list falls back to the first entry: with two uninstallers, 1 picks
      // the second, while -1 and 5 both pick the first. The sign is tested before the conversion
      // to an unsigned size.
      const bool inRange = index >= 0 && static_cast<std::size_t>(index) < description.uninstallers.size();
      uninstallerPath = fs::path(description.uninstallers[inRange ? static_cast<std::size_t>(index) : 0]);
    }
    installer.init(description.permalink, downloadPath, uninstallerPath, VersionForStatus(description),
                   description.latestVersion, key);
    // Without an offer the versions do not decide, so this finding replaces the status that init
    // left.
    if (!description.offered) installer.apply(ProductEvent::FoundUpToDate);
    BuildComponents(info);
    EventSource<ProductChangedEvent>::Notify(ProductChangedEvent{key});
    return;
  }
  BuildComponents(info);
  const fs::path newPath = DownloadPathFor(description.permalink);
  if (installer.url != description.permalink || installer.installerPath != newPath) {
    // A running or paused download, or an installation, keeps the file it
    // works on.
    switch (installer.status()) {
      case ProductStatus::DownloadInProgress:
      case ProductStatus::DownloadPaused:
      case ProductStatus::DownloadInterrupted:
      case ProductStatus::InstallerStart:
      case ProductStatus::InstallInProgress:
        break;
      default:
        // The link and the path change as a pair, before ComputeStatus, so the status is worked
        // out for the new release's file. A product that was InstallerAvailable for an old link is
        // judged again, while a paused download keeps both old values.
        installer.url = description.permalink;
        installer.installerPath = newPath;
    }
  }
  ComputeStatus(info);
}

void UpdateManager::BuildComponents(ProductInfo& info) {
  Installer& installer = info.installer;
  installer.components.clear();
  const ComponentBuilder builder(fs::path(info.description.prefsPath).parent_path(),
                                 fs::path(Resources::instance().ProgramDataPath()) / "Selvane" / "Shared");
  for (const ResourceComponent& component : info.description.components) {
    InstallerComponent built = builder.build(component, DownloadPathFor(component.permalink));
    // The state is filled in before the move, because the built component must not be relied on
    // afterwards.
    installer.initComponentState(built);
    installer.components.push_back(std::move(built));
  }
}

// SetUpRecord compares this result with the stored installer path, so one url has to give the same
// path on each call.
fs::path UpdateManager::DownloadPathFor(const Url& url) const {
  CheckThread("DownloadPathFor");
  return DownloadPath::forUrl(m_downloadFolder, url);
}

const std::string& UpdateManager::DownloadFolder() const {
  CheckThread("DownloadFolder");
  return m_downloadFolder;
}

bool UpdateManager::DefinitionLoaded() const {
  CheckThread("DefinitionLoaded");
  return m_definitionLoaded;
}

// The early return saves walking the table and formatting every record when debug lines are off.
void UpdateManager::LogProductData() {
  if (!CLog::instance().enabled(CLog::Debug, kLogChannel)) return;
  CLOG(CLog::Debug, kLogChannel, "  Local computed data:");
  for (const auto& [key, info] : m_products) {
    const ProductDescription& description = info.description;
    CLOG(CLog::Debug, kLogChannel,
         "Data for " << description.name << ":"
                     << "\n  URL:            " << description.permalink.logText() << "\n  SKU:            " << description.id
                     << "\n  Type:           " << description.type << "\n  Local version:  " << description.version
                     << "\n  Latest Version: " << description.latestVersion
                     << "\n  Installer File: " << info.installer.installerPath.string()
                     << "\n  Status:         " << StatusName(info.installer.status()));
  }
}

std::string UpdateManager::VersionForStatus(const ProductDescription& description) {
  // The release choice has already weighed the installed version against
  // the offered one: an offered release is to be installed, also when it
  // is a rollback to an older one.
  return description.offered ? std::string("0.0") : description.version;
}

void UpdateManager::ComputeStatus(ProductInfo& info) {
  info.installer.computeStatus(VersionForStatus(info.description), info.description.latestVersion);
  // No release is offered to this user: nothing to fetch, whatever the
  // versions say (a held-back product that gave no version, say).
  const ProductStatus now = info.installer.status();
  // The tested states are the three from which ProductState refuses FoundUpToDate, so the event is
  // applied only where it is allowed. A running download or job keeps its status even when its
  // release is no longer offered.
  if (!info.description.offered && now != ProductStatus::DownloadInProgress && !ProductState::heldByInstallThread(now))
    info.installer.apply(ProductEvent::FoundUpToDate);
}

}  // namespace UpdateManager
}  // namespace Selvane
