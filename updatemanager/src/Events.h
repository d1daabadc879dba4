// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scanner/ProductKey.h"

namespace Selvane {
namespace UpdateManager {

// The update manager's notifications: plain values, copied freely.

// The product table was (re)evaluated.
struct ProductListChangedEvent {};

// A product's status changed, or a product needs the listener's attention.
struct ProductChangedEvent {
  ProductKey key;
};

// A running download moved on, stopped or finished. progress is a fraction
// (0.0 to 1.0) while it runs, and 100.0 with finished set once it is
// complete.
struct DownloadProgressEvent {
  ProductKey key;
  double progress = 0.0;
  bool finished = false;
  bool interrupted = false;
};

// An install (or uninstall) job came back from the install thread.
struct InstallFinishedEvent {
  ProductKey key;
  bool success = false;
  bool uninstall = false;
};

}  // namespace UpdateManager
}  // namespace Selvane
