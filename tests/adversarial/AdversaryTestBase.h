// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "FolderSnapshot.h"
#include "LogCapture.h"
#include "TempHome.h"
#include "TestHttpServer.h"
#include "UpdateManager.h"

namespace Selvane::Test {

// Members of one release entry as raw JSON texts, in order; duplicates are
// kept (they are one of the things a hostile server sends).
using JsonMembers = std::vector<std::pair<std::string, std::string>>;

// A temporary home whose whole tree (outside the Downloads folder and the
// folders a test allows) is compared before and after each test, with a
// precious file outside the Downloads folder that links and names try to
// reach; the current folder is moved into the watched tree, so a relative
// path written by mistake shows too. A real manager asks a real in-process
// server (`api`) for the product's release.
class AdversaryTestBase : public ::testing::Test {
 public:
  static constexpr const char* kSku = "adv-product";
  // The release entry the server sends for content published at url.
  static JsonMembers releaseMembers(const std::string& url, const std::string& content);
  // text as a JSON string.
  static std::string quoted(const std::string& text);
  static std::string replyJson(const JsonMembers& members);
  static std::string md5(const std::string& content);

 protected:

  void SetUp() override;
  void TearDown() override;

  // Writes below this folder are expected (e.g. an unpack target).
  void allowWritesIn(const std::string& folder) { allowed_.push_back(folder); }

  std::string root() const { return home.root(); }
  std::string downloads() const { return home.downloads(); }
  std::string downloaded(const std::string& name) const { return home.downloads() + "/" + name; }
  std::string outside() const { return home.root() + "/outside"; }
  std::string precious() const { return outside() + "/precious.txt"; }
  static constexpr const char* kPrecious = "the user's own bytes, never to be touched\n";
  // Where installer scripts record that they ran (not watched).
  std::string records() const { return home.root() + "/records"; }
  std::string ranMarker() const { return records() + "/installer-ran"; }
  // A shell installer that records its run in ranMarker(), runs `extra`,
  // and exits with exitCode.
  std::string installerScript(int exitCode = 0, const std::string& extra = "") const;

  std::string resourcesPath() const;
  // The resources request answers with this text, any number of times.
  void serveReply(const std::string& json);
  void serveRelease(const std::string& url, const std::string& content) {
    serveReply(replyJson(releaseMembers(url, content)));
  }

  // A manager asking `api` (or serverText), then the product as the window
  // registers it (version "0.0", type "soft").
  void makeManager(const std::string& serverText = "");
  void addProduct();
  UpdateManager::ProductInfo& info();
  UpdateManager::ProductStatus status();
  UpdateManager::ProductKey key() const { return UpdateManager::ProductKey(kSku, "soft"); }

  // Calls Update as the window's timer does until done() holds (30 s).
  bool tickUntil(const std::function<bool()>& done);
  // LaunchDownload with flags, then ticks until the download has ended;
  // returns the status it ended in.
  UpdateManager::ProductStatus downloadWith(std::int32_t flags);
  // LaunchInstaller (silent), then Update until the install thread has
  // finished with it; returns the job's status (InstallComplete, Error,
  // UpdateNeeded), or the status LaunchInstaller left when it refused.
  UpdateManager::ProductStatus install(const std::string& targetFolder = "");

  // The names in the Downloads folder, sorted.
  std::vector<std::string> downloadsContent() const;

  LogCapture log;  // first: outlives everything that logs
  TempHome home;
  TestHttpServer api;
  std::unique_ptr<UpdateManager::UpdateManager> manager;

 private:
  std::string savedCwd_;
  std::vector<std::string> allowed_;
  // The updater's own cache and state folders, made before the first look.
  std::vector<std::string> ownFolders_;
  std::vector<std::string> excludedFolders() const;
  FolderSnapshot before_;
};

// Runs body on a fresh thread whose stack is stackBytes, and waits for it.
void runOnThreadWithStack(std::size_t stackBytes, const std::function<void()>& body);

// The whole file, "" when it cannot be read.
std::string fileContent(const std::string& path);

}  // namespace Selvane::Test
