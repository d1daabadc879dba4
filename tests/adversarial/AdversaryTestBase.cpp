// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "AdversaryTestBase.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include "SystemFolders.h"

namespace Selvane::Test {

using namespace Selvane::UpdateManager;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {
constexpr auto kDeadline = std::chrono::seconds(30);
}

// SetUp and TearDown both build their exclusions from this list, so the two snapshots leave out
// the same folders. ownFolders_ must be filled before the first snapshot.
std::vector<std::string> AdversaryTestBase::excludedFolders() const {
  std::vector<std::string> excluded{downloads(), records()};
  excluded.insert(excluded.end(), ownFolders_.begin(), ownFolders_.end());
  return excluded;
}

void AdversaryTestBase::SetUp() {
  fs::create_directories(outside());
  fs::create_directories(records());
  fs::create_directories(root() + "/cwd");
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // snapshot below reads the tree.
  std::ofstream(precious(), std::ios::binary) << kPrecious;
  char buffer[4096];
  // savedCwd_ stays empty when getcwd fails, and TearDown then skips the change back.
  if (::getcwd(buffer, sizeof buffer) != nullptr) savedCwd_ = buffer;
  ASSERT_EQ(::chdir((root() + "/cwd").c_str()), 0);
  // The updater's own cache and state folders are its to write (its id, its
  // lock, the versions it installed, the files kept for delta downloads):
  // made here, so that only what is inside them is left out of the check.
  for (const auto kind : {Selvane::Platform::KnownFolder::UpdaterCache, Selvane::Platform::KnownFolder::UpdaterState}) {
    std::string folder;
    ASSERT_TRUE(Selvane::MakeUpdaterFolder(kind, folder));
    ownFolders_.push_back(folder);
  }
  // Taken last, so the folders and the precious file made above belong to the starting state and
  // do not count as changes.
  before_ = FolderSnapshot::take(root(), excludedFolders());
}

void AdversaryTestBase::TearDown() {
  // The manager ends its downloads and the install thread before the tree
  // is looked at again.
  manager.reset();
  std::vector<std::string> excluded = excludedFolders();
  excluded.insert(excluded.end(), allowed_.begin(), allowed_.end());
  FolderSnapshot before = before_;
  // Folders allowed after the first snapshot are left out of it too.
  FolderSnapshot after = FolderSnapshot::take(root(), excluded);
  std::vector<std::string> changes = FolderSnapshot::differences(before, after);
  // Entries below an allowed folder may appear or go.
  std::vector<std::string> unexpected;
  // before_ was taken without the allowed folders left out, so what a test already had there can
  // show up as a difference. Such lines are dropped here: the path after the two leading
  // characters is compared with the allowed folder's path relative to root().
  for (const std::string& line : changes) {
    bool inAllowed = false;
    for (const std::string& folder : allowed_) {
      const std::string relative = fs::relative(folder, root()).string();
      const std::string path = line.substr(2);
      if (path.compare(0, relative.size(), relative) == 0) inAllowed = true;
    }
    if (!inAllowed) unexpected.push_back(line);
  }
  EXPECT_TRUE(unexpected.empty()) << "written outside the Downloads and target folders:\n"
                                  << [&] {
                                       std::string text;
                                       for (const auto& line : unexpected) text += "  " + line + "\n";
                                       return text;
                                     }();
  // Checked apart from the snapshots, so it still holds when a test allows writes in outside().
  EXPECT_EQ(fileContent(precious()), kPrecious);
  // The current folder belongs to the whole process; without this the next test would start inside
  // this test's tree.
  if (!savedCwd_.empty()) {
    EXPECT_EQ(::chdir(savedCwd_.c_str()), 0);
  }
}

std::string AdversaryTestBase::installerScript(int exitCode, const std::string& extra) const {
  // The marker is appended to, so two runs leave two lines. It is written before extra runs, so it
  // is there even if extra fails; exitCode applies unless extra exits by itself. The single quotes
  // need a marker path without a single quote in it.
  return "#!/bin/sh\necho ran >> '" + ranMarker() + "'\n" + extra + "\nexit " + std::to_string(exitCode) + "\n";
}

// The size and checksum are computed from content, so they match the download only if the same
// bytes are published at url. A test can edit the returned members to make them disagree.
JsonMembers AdversaryTestBase::releaseMembers(const std::string& url, const std::string& content) {
  return {{"product_sku", quoted(kSku)},
          {"name", quoted("Adversary Product")},
          {"permalink", quoted(url)},
          {"version", quoted("2.0")},
          {"resources_site_link", quoted("http://127.0.0.1/product")},
          {"size", std::to_string(content.size())},
          {"checksum", quoted(md5(content))}};
}

std::string AdversaryTestBase::quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string AdversaryTestBase::replyJson(const JsonMembers& members) {
  std::string json = "{\"resources\":[{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Names are quoted here but values go in raw, so a text value must already have been through
    // quoted(). Members size with 3 and version with "2.0" give
    // {"resources":[{"size":3,"version":"2.0"}]}.
    json += (i ? "," : "") + quoted(members[i].first) + ":" + members[i].second;
  }
  return json + "}]}";
}

std::string AdversaryTestBase::md5(const std::string& content) {
  Poco::MD5Engine engine;
  engine.update(content.data(), content.size());
  return Poco::DigestEngine::digestToHex(engine.digest());
}

std::string AdversaryTestBase::resourcesPath() const {
  return std::string("/api/resources/soft/") + kSku + "/windows/latest";
}

void AdversaryTestBase::serveReply(const std::string& json) {
  api.allow("GET", resourcesPath(), TestHttpServer::Reply::json(json));
}

void AdversaryTestBase::makeManager(const std::string& serverText) {
  manager = std::make_unique<UpdateManager::UpdateManager>("", serverText.empty() ? api.url() : serverText);
}

// Needs makeManager first. Version 0.0 lies below the 2.0 that releaseMembers sends, so that
// release counts as newer.
void AdversaryTestBase::addProduct() {
  ScannerProduct product;
  product.id = kSku;
  product.type = "soft";
  product.name = kSku;
  product.version = "0.0";
  manager->AddProduct(product);
}

ProductInfo& AdversaryTestBase::info() { return manager->GetProduct(key()); }

ProductStatus AdversaryTestBase::status() { return info().installer.status(); }

// done() is asked only after an Update, so at least one Update runs even if the condition already
// holds. Returns false once kDeadline has passed.
bool AdversaryTestBase::tickUntil(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + kDeadline;
  while (Clock::now() < deadline) {
    manager->Update();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

ProductStatus AdversaryTestBase::downloadWith(std::int32_t flags) {
  // A refused launch has nothing to wait for, so the status is returned without a tick.
  if (!manager->LaunchDownload(key(), flags)) return status();
  EXPECT_TRUE(tickUntil([&] { return status() != ProductStatus::DownloadInProgress; }))
      << "the download did not end within the deadline";
  return status();
}

ProductStatus AdversaryTestBase::install(const std::string& targetFolder) {
  if (!manager->LaunchInstaller(key(), true, "", targetFolder)) return status();
  EXPECT_TRUE(tickUntil([&] {
    const ProductStatus now = status();
    return now != ProductStatus::InstallerStart && now != ProductStatus::InstallInProgress;
  })) << "the installation did not end within the deadline";
  // Read before ProcessFinishedInstalls, so the caller gets the status the job ended in, whatever
  // that call does to it.
  const ProductStatus result = status();
  manager->ProcessFinishedInstalls();
  return result;
}

std::vector<std::string> AdversaryTestBase::downloadsContent() const {
  std::vector<std::string> names;
  std::error_code ec;
  // With an error code given, a folder that cannot be opened yields an empty list instead of an
  // exception. The names are sorted because directory order is unspecified.
  for (const auto& entry : fs::directory_iterator(downloads(), ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void runOnThreadWithStack(std::size_t stackBytes, const std::function<void()>& body) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stackBytes);
  pthread_t thread;
  // The copy belongs to the new thread once pthread_create succeeds, and its unique_ptr frees it;
  // if creation fails, it is deleted below.
  auto* task = new std::function<void()>(body);
  const int created = pthread_create(
      &thread, &attributes,
      [](void* argument) -> void* {
        std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(argument));
        (*work)();
        return nullptr;
      },
      task);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    delete task;
    throw std::runtime_error("cannot start a thread");
  }
  // Waiting here keeps whatever body captured by reference alive until it has finished.
  pthread_join(thread, nullptr);
}

std::string fileContent(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace Selvane::Test
