// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdateManagerTestFixture.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

namespace Selvane::Test {

using namespace Selvane::UpdateManager;
using Clock = std::chrono::steady_clock;

namespace {
// Each waiting helper below starts its own deadline from this, so a test that waits twice may take
// up to twice as long before it fails.
constexpr auto kDeadline = std::chrono::seconds(20);
}

void UpdateManagerTestBase::TearDown() {
  events.reset();
  // Destroyed before the log is counted, so a refusal logged while the manager shuts down still
  // fails the test.
  manager.reset();
  // No operation of the manager may attempt a move its state table forbids.
  EXPECT_EQ(log.count("Refused state change"), 0u);
}

void UpdateManagerTestBase::makeManager(const std::string& definitionPath, const std::string& serverText) {
  // The recorder leaves the manager it listens to before that one goes.
  events.reset();
  // On a second call the new manager is built before the assignment destroys the old one, so for a
  // moment both exist.
  manager = std::make_unique<UpdateManager::UpdateManager>(definitionPath,
                                                           serverText.empty() ? server.url() : serverText);
  events = std::make_unique<ManagerEventRecorder>(*manager);
}

std::string UpdateManagerTestBase::writeFile(const std::string& relative, const std::string& content) const {
  // An absolute path given as relative would replace the root here instead of being appended to
  // it, so callers strip the leading slash.
  const std::filesystem::path path = std::filesystem::path(home.root()) / relative;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return path.string();
}

bool UpdateManagerTestBase::exists(const std::string& path) { return std::filesystem::exists(path); }

// The arguments are recorded after extra has run, so a script that leaves early in extra writes no
// arguments file. The shell's printf reuses its format for each argument: /VERYSILENT /NORESTART
// gives two lines.
std::string UpdateManagerTestBase::installerScript(int exitCode, const std::string& extra) const {
  return "#!/bin/sh\n" + extra + "\nprintf '%s\\n' \"$@\" > '" + argumentsFile() + "'\nexit " +
         std::to_string(exitCode) + "\n";
}

std::string UpdateManagerTestBase::md5(const std::string& content) {
  Poco::MD5Engine engine;
  engine.update(content.data(), content.size());
  return Poco::DigestEngine::digestToHex(engine.digest());
}

// Values are pasted in unescaped, so they must not hold quotes or backslashes. The size and
// checksum come from content, so the file served under the permalink needs the same bytes to match
// them.
std::string UpdateManagerTestBase::entryJson(const ReleaseEntry& release) {
  std::string json = "{\"product_sku\":\"" + release.sku + "\",";
  if (!release.productId.empty()) json += "\"product_id\":\"" + release.productId + "\",";
  json += "\"name\":\"" + release.sku + "\",\"permalink\":\"" + release.permalink + "\",\"version\":\"" +
          release.version + "\",\"resources_site_link\":\"http://127.0.0.1/product\",\"size\":" +
          std::to_string(release.content.size()) + ",\"checksum\":\"" + md5(release.content) + "\"";
  if (!release.componentsJson.empty()) json += ",\"components\":" + release.componentsJson;
  return json + "}";
}

std::string UpdateManagerTestBase::replyJson(const std::vector<ReleaseEntry>& releases) {
  std::string json = "{\"resources\":[";
  for (std::size_t i = 0; i < releases.size(); ++i) json += (i ? "," : "") + entryJson(releases[i]);
  // A reply with releases ends in "}]}". The delta test inserts its "chunks" member three
  // characters before the end, inside the last entry, and relies on this exact tail.
  return json + "]}";
}

void UpdateManagerTestBase::serveReleases(const std::string& type, const std::string& ids,
                                          const std::vector<ReleaseEntry>& releases) {
  server.allow("GET", "/api/resources/" + type + "/" + ids + "/windows/latest",
               TestHttpServer::Reply::json(replyJson(releases)));
}

void UpdateManagerTestBase::serveFile(const std::string& path, const std::string& content) {
  server.allow("GET", path, TestHttpServer::Reply::content(content));
}

ScannerProduct UpdateManagerTestBase::product(const std::string& id, const std::string& type) {
  ScannerProduct product;
  product.id = id;
  product.type = type;
  product.name = id;
  // Lower than a release's default "2.0", so a served release counts as an update.
  product.version = "0.0";
  return product;
}

ProductStatus UpdateManagerTestBase::status(const std::string& id, const std::string& type) {
  return manager->GetProduct(ProductKey(id, type)).installer.status();
}

bool UpdateManagerTestBase::tickUntil(const std::function<bool()>& done, bool processInstalls) {
  const auto deadline = Clock::now() + kDeadline;
  while (Clock::now() < deadline) {
    // The tick comes before the first look at done(), so at least one runs even when the condition
    // already holds.
    manager->Update();
    if (processInstalls) manager->ProcessFinishedInstalls();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

bool UpdateManagerTestBase::finishInstallsUntil(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + kDeadline;
  while (Clock::now() < deadline) {
    manager->ProcessFinishedInstalls();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

bool UpdateManagerTestBase::tickUntilStatusLeaves(const std::string& id, ProductStatus from) {
  // Any other status ends the wait, an error included, so callers check which one was reached.
  return tickUntil([&] { return status(id) != from; });
}

bool UpdateManagerTestBase::waitForStatusToLeave(const std::string& id, ProductStatus from) {
  const auto deadline = Clock::now() + kDeadline;
  while (Clock::now() < deadline) {
    // Looks before sleeping and sends no tick, so waiting adds no manager events. The status must
    // already be `from`: waiting on InstallInProgress before Update has handed the job over would
    // see InstallerStart and return true at once.
    if (status(id) != from) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace Selvane::Test
