// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The manager's life and how it gathers product information: construction,
// the resources requests and the matching of their replies, the set-up of
// the products and their download paths.
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <Poco/URI.h>
#include <gtest/gtest.h>

#include "RawTcpServer.h"
#include "UpdateManagerTestFixture.h"
#include "WaitUntil.h"
#include "resources/ResourcesExchange.h"

using namespace Selvane::UpdateManager;
using namespace Selvane::Test;

namespace {

class UpdateManagerTest : public UpdateManagerTestBase {};

constexpr bool IsDebugBuild() {
#ifdef NDEBUG
  return false;
#else
  return true;
#endif
}

std::string decoded(const std::string& target) {
  std::string text;
  Poco::URI::decode(target, text);
  return text;
}

}  // namespace

TEST_F(UpdateManagerTest, AddProductAsksTheServerSetsTheProductUpAndTellsListeners) {
  serveReleases("soft", "P1", {{"P1", "", server.url("/files/Setup.exe"), "installer bytes"}});
  makeManager();
  manager->AddProduct(product("P1"));

  const ProductInfo& info = manager->GetProduct(ProductKey("P1"));
  EXPECT_TRUE(info.installer.initialized);
  EXPECT_EQ(info.description.latestVersion, "2.0");
  EXPECT_EQ(info.installer.url.text(), server.url("/files/Setup.exe"));
  EXPECT_EQ(info.installer.installerPath.string(), downloaded("Setup.exe"));
  EXPECT_EQ(info.installer.status(), ProductStatus::UpdateNeeded);
  EXPECT_EQ(events->all(), (std::vector<std::string>{"changed P1: update needed", "list"}));
  EXPECT_EQ(log.count(" Initialize UpdateManager"), 1u);
  EXPECT_EQ(log.count("Data for P1:\n  URL:            " + server.url("/files/Setup.exe") +
                      "\n  SKU:            P1\n  Type:           soft\n  Local version:  0.0\n  Latest Version: 2.0"
                      "\n  Installer File: " + downloaded("Setup.exe") + "\n  Status:         update needed"),
            1u);
  EXPECT_EQ(log.count("ProcessProductInfo"), 1u);  // the scope timer's report

  // A second set-up of the same product only re-evaluates it.
  events->clear();
  EXPECT_TRUE(manager->RefreshProduct(ProductKey("P1")));
  EXPECT_EQ(events->all(), (std::vector<std::string>{"list"}));
  EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(UpdateManagerTest, OneRequestPerTypeWithTheIdsJoinedAndProductsThatWantNoResourcesLeftOut) {
  server.allow("GET", "/api/resources/soft/*",
               TestHttpServer::Reply::json(replyJson({{"A", "", server.url("/a.exe"), "a", "1.5"},
                                                      {"B", "", server.url("/b.exe"), "b", "2.5"}})));
  server.allow("GET", "/api/resources/font/*",
               TestHttpServer::Reply::json(replyJson({{"F", "", server.url("/f.exe"), "f", "3.5"}})));
  makeManager();
  ScannerProduct quiet = product("C");
  quiet.getResources = false;
  manager->ProcessProductInfo({product("A"), product("F", "font"), quiet, product("B")});

  std::vector<std::string> targets;
  for (const auto& request : server.requests()) targets.push_back(decoded(request.target));
  EXPECT_EQ(targets, (std::vector<std::string>{"/api/resources/font/F/windows/latest",
                                               "/api/resources/soft/A;B/windows/latest"}));
  EXPECT_EQ(manager->GetProduct(ProductKey("A")).description.latestVersion, "1.5");
  EXPECT_EQ(manager->GetProduct(ProductKey("B")).description.latestVersion, "2.5");
  EXPECT_EQ(manager->GetProduct(ProductKey("F", "font")).description.latestVersion, "3.5");
  // Registered, but neither asked about nor set up.
  const ProductInfo& c = manager->GetProduct(ProductKey("C"));
  EXPECT_EQ(c.description.latestVersion, "");
  EXPECT_FALSE(c.installer.initialized);
  EXPECT_EQ(c.installer.status(), ProductStatus::Error);
}

TEST_F(UpdateManagerTest, ReplyEntriesAreMatchedByIdBeforeSkuAndBadEntriesAreSkipped) {
  const std::string reply =
      "{\"resources\":["
      // product_id names record 100, product_sku names record SKU1: the id wins.
      + entryJson({"SKU1", "100", server.url("/hundred.exe"), "x", "3.0"}) +
      // Names no record.
      ",{\"product_sku\":\"Z9\",\"product_id\":\"77\",\"version\":\"1.0\"}"
      // Neither identity: skipped without a word.
      ",{\"version\":\"9.9\"}"
      // A version whose first piece is no number: the description cannot
      // take it, which is a rejected entry, not an end of the pass.
      + "," + entryJson({"BAD", "", server.url("/bad.exe"), "y", "x.1"}) +
      // A required member missing: rejected.
      ",{\"product_sku\":\"NOLINK\",\"version\":\"1.0\"}"
      "," + entryJson({"LAST", "", server.url("/last.exe"), "z", "4.0"}) + "]}";
  server.allow("GET", "/api/resources/soft/*", TestHttpServer::Reply::json(reply));
  makeManager();
  manager->ProcessProductInfo({product("100"), product("SKU1"), product("BAD"), product("NOLINK"), product("LAST")});

  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(manager->GetProduct(ProductKey("100")).description.latestVersion, "3.0");
  EXPECT_EQ(manager->GetProduct(ProductKey("100")).description.permalink.text(), server.url("/hundred.exe"));
  EXPECT_EQ(manager->GetProduct(ProductKey("SKU1")).description.latestVersion, "");
  EXPECT_EQ(manager->GetProduct(ProductKey("LAST")).description.latestVersion, "4.0");
  EXPECT_EQ(log.count("Server gave an unknown sku/product_id: \n[LOG] ## sku = Z9\n[LOG] ## product_id = 77"), 1u);
  EXPECT_EQ(log.count("Server gave an unknown sku/product_id"), 1u);
  EXPECT_EQ(log.count(" Could not get product information for BAD: invalid description data"), 1u);
  EXPECT_EQ(log.count(" Could not get product information for NOLINK: invalid description data"), 1u);
}

TEST_F(UpdateManagerTest, ABadReplyForOneTypeDoesNotStopTheNextType) {
  server.allow("GET", "/api/resources/alpha/A1/windows/latest", TestHttpServer::Reply::json("{\"resources\": [ nope"));
  server.allow("GET", "/api/resources/beta/B1/windows/latest",
               TestHttpServer::Reply::json(replyJson({{"B1", "", server.url("/b.exe"), "b", "5.0"}})));
  makeManager();
  manager->ProcessProductInfo({product("A1", "alpha"), product("B1", "beta")});

  EXPECT_EQ(server.requestCount(), 2u);
  EXPECT_EQ(manager->GetProduct(ProductKey("B1", "beta")).description.latestVersion, "5.0");
  EXPECT_EQ(log.count(" Could not get product information for A1: invalid response (no response or invalid json format"),
            1u);
  EXPECT_EQ(log.count(" Could not connect to resources server."), 0u);
}

TEST_F(UpdateManagerTest, AConnectionFailureStopsTheRequestsForLaterTypes) {
  // The only connection the server takes is reset before any reply; a
  // second connection (the next type) would fail the test.
  RawTcpServer broken({RawTcpServer::Script{"", RawTcpServer::End::Reset}});
  makeManager("", broken.url());
  manager->ProcessProductInfo({product("A1", "alpha"), product("B1", "beta")});

  EXPECT_TRUE(broken.waitForConnections(1));
  EXPECT_EQ(broken.connectionCount(), 1u);
  EXPECT_EQ(log.count(" Could not connect to resources server."), 1u);
  EXPECT_EQ(manager->GetProduct(ProductKey("B1", "beta")).description.latestVersion, "");
}

TEST_F(UpdateManagerTest, AnUnusableServerTextIsAFailedPassNotACrash) {
  makeManager("", "http://127.0.0.1:99999999/");
  EXPECT_NO_THROW(manager->AddProduct(product("P1")));
  EXPECT_EQ(status("P1"), ProductStatus::Unknown);  // no latest version known
  EXPECT_EQ(log.count(" Could not connect to resources server."), 1u);
}

// A server that trickles its reply meets no step's timeout; the exchange as
// a whole is bounded, and the pass fails as any failed request does.
TEST_F(UpdateManagerTest, ATrickledReplyIsAFailedRequestAtTheTimeLimit) {
  RawTcpServer::Script script;
  script.trickle = RawTcpServer::head(200, {}, "OK") + "{\"resources\":[],\"pad\":\"" + std::string(400, 'x') + "\"}";
  script.trickleEvery = std::chrono::milliseconds(100);
  RawTcpServer slow({script});
  makeManager("", slow.url());
  manager->SetResourcesTimeLimit(std::chrono::milliseconds(500));

  // On the manager's own thread (another thread's call is a fault of the
  // caller); without the bound this waits for the whole 40 s trickle.
  manager->AddProduct(product("P1"));

  EXPECT_EQ(log.count("The resources exchange took longer than 500 ms; it is given up."), 1u) << log.dump();
  EXPECT_EQ(log.count(" Could not get product information for P1: invalid response (no response or invalid json format"),
            1u);
}

// The manager belongs to the thread that made it; another thread's call is
// reported where it happens, not found later as a corrupted record.
TEST_F(UpdateManagerTest, AnOperationOnAnotherThreadIsReported) {
  serveReleases("soft", "P1", {{"P1", "", server.url("/files/Setup.exe"), "installer bytes"}});
  makeManager();
  manager->AddProduct(product("P1"));
  const auto updateElsewhere = [this] { std::thread([this] { manager->Update(); }).join(); };
#ifdef NDEBUG
  updateElsewhere();
  EXPECT_EQ(log.count("Update called on a thread that is not its owner's"), 1u) << log.dump();
#else
  // The manager has threads of its own by now: the child re-runs the test
  // instead of forking them (which ThreadSanitizer refuses).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(updateElsewhere(), "owner");
#endif
  // The owner's own calls say nothing.
  manager->Update();
  EXPECT_EQ(log.count("not its owner's"), IsDebugBuild() ? 0u : 1u);
}

// What "Launch Installer" does: only the exchange with the server runs on
// another thread; the records change when the owner takes its reply in.
TEST_F(UpdateManagerTest, ARefreshInTwoHalvesChangesTheRecordsOnlyOnTheOwnersThread) {
  const std::string path = "/api/resources/soft/P1/windows/latest";
  server.expect("GET", path, TestHttpServer::Reply::json(replyJson({{"P1", "", server.url("/a/Setup.exe"), "a", "2.0"}})));
  server.allow("GET", path, TestHttpServer::Reply::json(replyJson({{"P1", "", server.url("/b/Setup.exe"), "b", "3.0"}})));
  makeManager();
  manager->AddProduct(product("P1"));
  events->clear();

  const std::shared_ptr<ResourcesExchange> exchange = manager->BeginRefresh(ProductKey("P1"));
  ASSERT_NE(exchange, nullptr);
  ResourcesReply reply;
  std::thread([&] { reply = exchange->run(); }).join();
  // The reply is a value: the record is as it was until it is taken in.
  EXPECT_EQ(manager->GetProduct(ProductKey("P1")).description.latestVersion, "2.0");
  EXPECT_TRUE(events->all().empty());

  EXPECT_TRUE(manager->FinishRefresh(ProductKey("P1"), reply));
  const ProductInfo& info = manager->GetProduct(ProductKey("P1"));
  EXPECT_EQ(info.description.latestVersion, "3.0");
  EXPECT_EQ(info.installer.url.text(), server.url("/b/Setup.exe"));
  EXPECT_EQ(events->all(), (std::vector<std::string>{"list"}));
  EXPECT_EQ(log.count("not its owner's"), 0u) << log.dump();
  EXPECT_EQ(manager->BeginRefresh(ProductKey("ghost")), nullptr);
}

TEST_F(UpdateManagerTest, AReplyWithoutResourcesChangesNothing) {
  server.allow("GET", "/api/resources/soft/P1/windows/latest", TestHttpServer::Reply::json("{\"other\": 1}"));
  makeManager();
  manager->AddProduct(product("P1"));
  EXPECT_EQ(manager->GetProduct(ProductKey("P1")).description.latestVersion, "");
  EXPECT_EQ(status("P1"), ProductStatus::Unknown);
  for (const std::string& line : log.lines()) {
    // The TLS set-up of the first manager in a process asks for the (always
    // empty) resources folder and says so; that is not about the reply.
    if (line.find("Resources Folder not yet defined") != std::string::npos) continue;
    EXPECT_EQ(line.find("| error "), std::string::npos) << line;
    EXPECT_EQ(line.find("| warning "), std::string::npos) << line;
  }
}

TEST_F(UpdateManagerTest, UnknownProductsAreRefusedByEveryOperation) {
  makeManager();
  const ProductKey ghost("ghost");
  try {
    manager->GetProduct(ghost);
    ADD_FAILURE() << "no exception";
  } catch (const std::out_of_range& error) {
    EXPECT_STREQ(error.what(), "invalid map<K, T> key");
  }
  EXPECT_FALSE(manager->RefreshProduct(ghost));
  EXPECT_FALSE(manager->LaunchDownload(ghost, UpdateManager::UpdateManager::kRestartDownload));
  EXPECT_FALSE(manager->StopDownload(ghost));
  EXPECT_FALSE(manager->CancelDownload(ghost));
  EXPECT_FALSE(manager->LaunchInstaller(ghost, true, "", ""));
  EXPECT_EQ(log.count("Could not find product info for ghost while launching download"), 1u);
  // CancelDownload stops first, so its refusal is StopDownload's.
  EXPECT_EQ(log.count("Could not find product info for ghost while stopping download"), 2u);
  EXPECT_EQ(log.count("Could not find product info for ghost while launching install"), 1u);
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_TRUE(events->all().empty());
}

struct DefinitionCase {
  const char* name;
  const char* content;  // nullptr: no definition path at all
  bool loaded;
  const char* logged;   // a line that must be there, "" for none
};

class UpdateManagerDefinitionTest : public UpdateManagerTestBase, public ::testing::WithParamInterface<DefinitionCase> {};

TEST_P(UpdateManagerDefinitionTest, ABrokenDefinitionNeverEndsTheProgram) {
  const DefinitionCase& c = GetParam();
  const std::string path = c.content ? writeFile("scanner.json", c.content) : "";
  ASSERT_NO_THROW(makeManager(path));
  EXPECT_EQ(manager->DefinitionLoaded(), c.loaded);
  if (*c.logged) {
    EXPECT_EQ(log.count(c.logged), 1u) << c.logged;
  }
  // Without rules for it, a product is refreshed from its own record.
  serveReleases("soft", "P1", {{"P1", "", server.url("/Setup.exe"), "x"}});
  manager->AddProduct(product("P1"));
  EXPECT_TRUE(manager->RefreshProduct(ProductKey("P1")));
  EXPECT_EQ(manager->GetProduct(ProductKey("P1")).description.version, "0.0");
}

INSTANTIATE_TEST_SUITE_P(
    Definitions, UpdateManagerDefinitionTest,
    ::testing::Values(DefinitionCase{"none", nullptr, false, ""},
                      DefinitionCase{"valid", "{\"scanner\":[{\"sku\":\"OTHER\",\"name\":\"Other\"}]}", true, ""},
                      DefinitionCase{"not_json", "{ nope", false, " Caught exception while parsing json file"},
                      DefinitionCase{"unknown_macro",
                                     "{\"scanner\":[{\"sku\":\"P2\",\"name\":\"x\",\"macro\":\"missing\"}]}", false,
                                     " Could not load scanner definition"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PathCase {
  const char* name;
  const char* url;
  const char* file;  // under the Downloads folder; "" means refused
};

class UpdateManagerDownloadPathTest : public UpdateManagerTestBase, public ::testing::WithParamInterface<PathCase> {};

TEST_P(UpdateManagerDownloadPathTest, TheLastUrlSegmentNamesAFileInsideTheDownloadsFolder) {
  makeManager();
  const PathCase& c = GetParam();
  const std::string path = manager->DownloadPathFor(Url::fromLink(c.url)).string();
  if (*c.file) {
    EXPECT_EQ(path, home.downloads() + "/" + c.file);
  } else {
    EXPECT_EQ(path, "");
    // An empty link is a product the server has not described, no fault.
    EXPECT_EQ(log.count(" Refused download file name"), *c.url ? 1u : 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Urls, UpdateManagerDownloadPathTest,
    ::testing::Values(PathCase{"plain", "https://cdn.example/r/2.0/Setup.exe", "Setup.exe"},
                      PathCase{"query_dropped", "http://h/get?file=a.exe", "get"},
                      PathCase{"signed_link", "https://cdn/r/Setup.exe?Expires=2030-01-01T00:00:00Z&Signature=a", "Setup.exe"},
                      PathCase{"no_slash", "Setup.exe", ""},  // a host name, no path
                      PathCase{"ends_in_slash", "http://h/releases/", ""},
                      PathCase{"dot_dot", "http://h/a/..", ""},
                      PathCase{"dot", "http://h/a/.", ""},
                      PathCase{"backslash", "http://h/..%5C..%5Cevil.exe", ".._.._evil.exe"},
                      PathCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateManagerTest, AddProductsSetsSeveralProductsUpWithOneRequestPerType) {
  server.allow("GET", "/api/resources/soft/*",
               TestHttpServer::Reply::json(replyJson({{"A", "", server.url("/a.exe"), "a"},
                                                      {"B", "", server.url("/b.exe"), "b", "0.5"}})));
  makeManager();
  ScannerProduct b = product("B");
  b.version = "1.0";
  manager->AddProducts({product("A"), b});
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(status("A"), ProductStatus::UpdateNeeded);
  EXPECT_EQ(status("B"), ProductStatus::UpToDate);
  EXPECT_EQ(events->all(), (std::vector<std::string>{"changed A: update needed", "changed B: up-to-date", "list"}));
}
