// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdateManager.h"

#include <exception>
#include <fstream>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/ptree.hpp>

#include "CException.h"
#include "CLog.h"
#include "CTiming.h"
#include "Constants.h"
#include "FileName.h"
#include "download/DownloadFileName.h"
#include "download/DownloadTarget.h"
#include "net/HttpDownload.h"
#include "install/InstallThread.h"
#include "ProductState.h"
#include "ProductStatus.h"
#include "Resources.h"
#include "resources/ResourcesRequest.h"
#include "StlUtils.h"
#include "SystemFolders.h"
#include "net/TransferStatus.h"
#include "PathUtils.h"

namespace fs = boost::filesystem;

namespace Selvane {
namespace UpdateManager {

namespace {

// The second line of an information file, without carriage returns; "" when
// the file cannot be read or has no second line.
std::string readInstalledInfo(const fs::path& file) {
  std::ifstream in(::Selvane::PathFromUtf8(file.string()), std::ios::binary);
  if (!in) return std::string();
  std::string line;
  std::getline(in, line);  // the first line says nothing we use
  line.clear();
  std::getline(in, line);
  std::string cleaned;
  cleaned.reserve(line.size());
  for (char c : line) {
    if (c != '\r') cleaned.push_back(c);
  }
  return cleaned;
}

bool existsNoThrow(const fs::path& path) {
  boost::system::error_code error;
  return fs::exists(::Selvane::SystemPath(path), error);
}

}  // namespace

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
      m_scanner = Scanner(kPlatformName);
      m_definitionLoaded = false;
    }
  }
  CLOG(CLog::Info, kLogChannel, " Initialize UpdateManager");
  GetSystemFolder(Platform::KnownFolder::Downloads, m_downloadFolder);
}

UpdateManager::~UpdateManager() {
  CLOG(CLog::Info, kLogChannel, " Terminate UpdateManager");
  // The install thread borrows installers of our records: it must be gone
  // (its running job finished) before the records are destroyed.
  InstallThread::teardown();
}

void UpdateManager::AddProduct(const ScannerProduct& product) {
  ProcessProductInfo(std::vector<ScannerProduct>{product});
  const auto found = m_products.find(ProductKey(product.id, product.type));
  if (found != m_products.end()) UpdateProductStates(found, std::next(found));
}

void UpdateManager::AddProducts(const std::vector<ScannerProduct>& products) {
  ProcessProductInfo(products);
  // Records in table order, each once, like UpdateProductStates over a range
  // of the table; one notification of the list at the end.
  std::map<ProductKey, ProductTable::iterator> wanted;
  for (const ScannerProduct& product : products) {
    const auto found = m_products.find(ProductKey(product.id, product.type));
    if (found != m_products.end()) wanted.emplace(found->first, found);
  }
  if (wanted.empty()) return;
  for (auto it = wanted.begin(); it != wanted.end(); ++it) SetUpRecord(it->second);
  LogProductData();
  EventSource<ProductListChangedEvent>::Notify(ProductListChangedEvent{});
}

bool UpdateManager::RefreshProduct(const ProductKey& key) {
  std::vector<ScannerProduct> list;
  if (m_scanner.hasRules(key)) {
    list.push_back(m_scanner.find(key));
  } else {
    const auto found = m_products.find(key);
    if (found == m_products.end()) return false;
    list.push_back(static_cast<const ScannerProduct&>(found->second.description));
  }
  ProcessProductInfo(list);
  const auto found = m_products.find(key);
  if (found != m_products.end()) UpdateProductStates(found, std::next(found));
  return true;
}

ProductInfo& UpdateManager::GetProduct(const ProductKey& key) {
  const auto found = m_products.find(key);
  if (found == m_products.end()) throw std::out_of_range("invalid map<K, T> key");
  return found->second;
}

void UpdateManager::ProcessProductInfo(const std::vector<ScannerProduct>& products) {
  CTiming timing("ProcessProductInfo", CLog::Notice, true);
  CLOG(CLog::Info, kLogChannel, " Getting descriptions for all products");
  for (const ScannerProduct& product : products) {
    ProductInfo& info = m_products[ProductKey(product.id, product.type)];
    static_cast<ScannerProduct&>(info.description) = product;
  }
  if (!m_queryServer) return;
  std::map<std::string, std::vector<std::string>> idsByType;
  for (const ScannerProduct& product : products) {
    if (product.getResources) idsByType[product.type].push_back(product.id);
  }
  RequestProductInformation(idsByType, m_platform);
}

void UpdateManager::RequestProductInformation(const std::map<std::string, std::vector<std::string>>& idsByType,
                                              const std::string& platform) {
  // One transfer for the whole pass, so consecutive groups reuse the
  // connection.
  HttpDownload transfer;
  for (const auto& [type, ids] : idsByType) {
    const std::string url = makeResourcesUrl(m_server, type, ids, platform, "latest");
    boost::property_tree::ptree reply;
    bool received = false;
    try {
      received = getResources(transfer, url, reply, headers);
    } catch (const std::exception& error) {
      // Only an unusable server text gets here (the URL does not parse); it
      // is the same for every group, so the pass ends like a connection
      // failure instead of ending the program.
      CLOG(CLog::Error, kLogChannel, " Could not connect to resources server. (" << url << ": " << error.what() << ")");
      return;
    }
    if (!received) {
      if (transfer.status() == TransferStatus::ConnectionFailed) {
        CLOG(CLog::Error, kLogChannel, " Could not connect to resources server.");
        return;
      }
      CLOG(CLog::Error, kLogChannel,
           " Could not get product information for " << stlutils::join(ids.begin(), ids.end())
                                                      << ": invalid response (no response or invalid json format");
      continue;
    }
    const auto resources = reply.get_child_optional("resources");
    if (resources) TakeResourceEntries(type, *resources);
  }
}

void UpdateManager::TakeResourceEntries(const std::string& type, const boost::property_tree::ptree& resources) {
  for (const auto& element : resources) {
    const boost::property_tree::ptree& entry = element.second;
    const std::string sku = entry.get<std::string>("product_sku", "");
    const std::string id = entry.get<std::string>("product_id", "");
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
      const ReleaseChoice::Outcome outcome =
          releaseChoice.choose(entry, ReleaseChoice::Request{type, description.id, m_platform, description.version});
      // Also a release not offered is taken (the record knows what the
      // server has); the status then says "up-to-date" (ComputeStatus).
      taken = description.AddResourceServerInfo(outcome.entry);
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

void UpdateManager::UpdateProductStates(ProductTable::iterator first, ProductTable::iterator last) {
  for (auto it = first; it != last; ++it) SetUpRecord(it);
  LogProductData();
  EventSource<ProductListChangedEvent>::Notify(ProductListChangedEvent{});
}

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
      const bool inRange = index >= 0 && static_cast<std::size_t>(index) < description.uninstallers.size();
      uninstallerPath = fs::path(description.uninstallers[inRange ? static_cast<std::size_t>(index) : 0]);
    }
    installer.init(description.permalink, downloadPath, uninstallerPath, VersionForStatus(description),
                   description.latestVersion, key);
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
        installer.url = description.permalink;
        installer.installerPath = newPath;
    }
  }
  ComputeStatus(info);
}

void UpdateManager::BuildComponents(ProductInfo& info) {
  Installer& installer = info.installer;
  installer.components.clear();
  const fs::path productFolder = fs::path(info.description.prefsPath).parent_path();
  const fs::path sharedFolder = fs::path(Resources::instance().ProgramDataPath()) / "Selvane" / "Shared";
  for (const ResourceComponent& component : info.description.components) {
    const fs::path infoName = fs::path("Install") / (component.kind + ".info");
    fs::path infoFile;
    bool sharedOnly = false;
    // Without a product folder there is nothing beside the product: a
    // relative name would read whatever the current folder holds.
    if (!productFolder.empty()) infoFile = productFolder / infoName;
    if (infoFile.empty() || !existsNoThrow(infoFile)) {
      infoFile = sharedFolder / infoName;
      sharedOnly = existsNoThrow(infoFile);
    }
    InstallerComponent built;
    built.url = component.permalink;
    built.path = DownloadPathFor(component.permalink);
    built.state = ProductStatus::Unknown;
    built.installedInfo = readInstalledInfo(infoFile);
    built.hash = component.hash;
    built.sharedOnly = sharedOnly;
    installer.initComponentState(built);
    installer.components.push_back(std::move(built));
  }
}

fs::path UpdateManager::DownloadPathFor(const std::string& url) const {
  const std::string part = DownloadFileName::fromUrl(url);
  // The name comes from the server: it must name a file inside the Downloads
  // folder, never the folder itself, its parent or anything below another
  // folder. The empty path makes the download fail (a download error).
  if (!FileName::isSafe(part)) {
    // No link at all is no fault: the server has not described the product.
    if (url.empty()) return fs::path();
    CLOG(CLog::Error, kLogChannel,
         " Refused download file name '" << part << "' of " << url << ": it does not name a file in the download folder.");
    return fs::path();
  }
  const std::string& folder = m_downloadFolder;
  fs::path wanted(part);
  if (!folder.empty()) {
    const char last = folder.back();
    wanted = (last == '/' || last == '\\' || last == ':') ? fs::path(folder + part) : fs::path(folder + "/" + part);
  }
  // The user's own file of that name is never the download's.
  const DownloadTarget::Place place = DownloadTarget::locate(wanted);
  if (place.file.empty()) {
    CLOG(CLog::Error, kLogChannel, " No free name for the download " << wanted << " in its folder.");
  } else if (place.file != wanted) {
    CLOG(CLog::Info, kLogChannel,
         " The name " << wanted << " is taken by a file that is not the updater's; the download is " << place.file);
  }
  return place.file;
}

void UpdateManager::LogProductData() {
  if (!CLog::instance().enabled(CLog::Debug, kLogChannel)) return;
  CLOG(CLog::Debug, kLogChannel, "  Local computed data:");
  for (const auto& [key, info] : m_products) {
    const ProductDescription& description = info.description;
    CLOG(CLog::Debug, kLogChannel,
         "Data for " << description.name << ":"
                     << "\n  URL:            " << description.permalink << "\n  SKU:            " << description.id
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
  if (!info.description.offered && now != ProductStatus::DownloadInProgress && !ProductState::heldByInstallThread(now))
    info.installer.apply(ProductEvent::FoundUpToDate);
}

}  // namespace UpdateManager
}  // namespace Selvane
