// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "download/BackgroundDownloader.h"
#include "install/Installer.h"
#include "resources/ProductDescription.h"

namespace Selvane {
namespace UpdateManager {

// What the update manager knows of one product: what the server says of its
// latest release (the description, which begins with the local
// ScannerProduct fields), how far its update has come (the installer, which
// holds the product's status) and its background download.
//
// Records live in the manager's table and never move. Who writes what:
// - description: the message thread only (the manager's set-up and
//   refreshes).
// - installer: the message thread, except while the install thread holds it
//   (from its hand-over until it is taken back as finished): then that
//   thread writes it and others only read installer.status() and
//   installer.progress() (Installer says which fields).
// - downloader: driven by the message thread; its own task thread writes
//   its state and progress (atomics).
// Copying a record copies the description and the installer but shares the
// downloader.
struct ProductInfo {
  // An empty description, an installer not yet set up (status Error,
  // progress -1.0) and a new idle downloader.
  ProductInfo();

  ProductDescription description;
  Installer installer;
  // Never empty. Its destructor stops a running download and waits for it.
  std::shared_ptr<BackgroundDownloader> downloader;

  // The product's status (installer.status).
  ProductStatus status() const { return installer.status(); }
};

}  // namespace UpdateManager
}  // namespace Selvane
