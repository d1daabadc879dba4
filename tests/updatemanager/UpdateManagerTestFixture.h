// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ManagerEventRecorder.h"
#include "LogCapture.h"
#include "TempHome.h"
#include "TestHttpServer.h"
#include "UpdateManager.h"

namespace Selvane::Test {

// One release as the resources server describes it.
struct ReleaseEntry {
  std::string sku;
  std::string productId;  // "" leaves "product_id" out
  std::string permalink;
  std::string content;    // the installer's bytes: gives "size" and "checksum"
  std::string version = "2.0";
  std::string componentsJson{};  // the "components" array's text, "" for none
};

// A real manager in a temporary home (Downloads in it) that asks a real
// in-process HTTP server on 127.0.0.1, with every event and log line
// recorded.
class UpdateManagerTestBase : public ::testing::Test {
 protected:
  void TearDown() override;

  // Creates the manager (asking this fixture's server unless serverText is
  // given) and subscribes the recorder.
  void makeManager(const std::string& definitionPath = "", const std::string& serverText = "");
  UpdateManager::UpdateManager& mgr() { return *manager; }

  // Writes content to root()/relative (creating folders); returns the path.
  std::string writeFile(const std::string& relative, const std::string& content) const;
  std::string root() const { return home.root(); }
  std::string downloaded(const std::string& name) const { return home.downloads() + "/" + name; }
  static bool exists(const std::string& path);

  // A shell installer that writes its arguments, one per line, to
  // argumentsFile() and exits with exitCode; before that it runs `extra`.
  std::string installerScript(int exitCode, const std::string& extra = "") const;
  std::string argumentsFile() const { return home.root() + "/installer-arguments"; }

  static std::string md5(const std::string& content);
  static std::string entryJson(const ReleaseEntry& release);
  static std::string replyJson(const std::vector<ReleaseEntry>& releases);
  // The resources request for one type and ids (joined with ";") answers
  // with these releases, any number of times.
  void serveReleases(const std::string& type, const std::string& ids, const std::vector<ReleaseEntry>& releases);
  // The file answers GET path, any number of times.
  void serveFile(const std::string& path, const std::string& content);

  // A product as the update window registers it: installed version "0.0".
  static UpdateManager::ScannerProduct product(const std::string& id, const std::string& type = "soft");
  UpdateManager::ProductStatus status(const std::string& id, const std::string& type = "soft");

  // Calls Update (and ProcessFinishedInstalls when asked) as the window's
  // timer does, until done() holds; false when 20 s passed first.
  bool tickUntil(const std::function<bool()>& done, bool processInstalls = false);
  // Calls only ProcessFinishedInstalls until done() holds (20 s at most):
  // the install results, without the ticks' other events.
  bool finishInstallsUntil(const std::function<bool()>& done);
  bool tickUntilStatusLeaves(const std::string& id, UpdateManager::ProductStatus from);
  // Waits (without calling the manager) until the product's status is not
  // `from` any more; the install thread moves it.
  bool waitForStatusToLeave(const std::string& id, UpdateManager::ProductStatus from);

  LogCapture log;  // first: outlives everything that logs
  TempHome home;
  TestHttpServer server;
  std::unique_ptr<UpdateManager::UpdateManager> manager;
  std::unique_ptr<ManagerEventRecorder> events;
};

}  // namespace Selvane::Test
