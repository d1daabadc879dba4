// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProductState.h"

#include <initializer_list>

namespace Selvane {
namespace UpdateManager {

namespace {

using S = ProductStatus;
using E = ProductEvent;

// The braced list at a call site lives until the call has returned, so the scan can read it in
// place and nothing is allocated.
bool oneOf(S status, std::initializer_list<S> states) {
  for (S state : states) {
    if (state == status) return true;
  }
  return false;
}

}  // namespace

// An empty result is the only refusal. The returned state may equal the old one: FoundUpToDate
// from UpToDate gives UpToDate. Callers must therefore test whether there is a value, not whether
// the state changed. Nothing is stored here; the caller writes the new state.
std::optional<ProductStatus> ProductState::transition(ProductStatus from, ProductEvent event) {
  const auto only = [from](std::initializer_list<S> states, S to) -> std::optional<S> {
    if (oneOf(from, states)) return to;
    return std::nullopt;
  };
  // Findings are refused in three states: DownloadInProgress and the two held by the install
  // thread. FoundVerified from InstallComplete gives InstallerAvailable, but from
  // DownloadInProgress it gives nothing, so a recomputation cannot end a running download.
  const auto computed = [from](S to) -> std::optional<S> {
    if (from == S::DownloadInProgress || ProductState::heldByInstallThread(from)) return std::nullopt;
    return to;
  };
  // Each case returns and there is no default label, so a compiler can warn about an enumerator
  // that has no case. The return after the switch is reached only by a value outside the
  // enumeration.
  switch (event) {
    case E::FoundVersionUnknown: return computed(S::Unknown);
    case E::FoundUpToDate: return computed(S::UpToDate);
    case E::FoundNothing: return computed(S::UpdateNeeded);
    // An interrupted download keeps saying so: the window retries it.
    case E::FoundPartial: return computed(from == S::DownloadInterrupted ? S::DownloadInterrupted : S::DownloadPaused);
    case E::FoundVerified: return computed(S::InstallerAvailable);

    case E::StartDownload:
      return only({S::UpdateNeeded, S::WaitingForOtherDownloads, S::DownloadPaused, S::DownloadInterrupted,
                   S::DownloadError},
                  S::DownloadInProgress);
    // Wider than StartDownload: a product that is UpToDate, InstallerAvailable or already
    // DownloadInProgress may restart too.
    case E::RestartDownload:
      if (ProductState::heldByInstallThread(from)) return std::nullopt;
      return S::DownloadInProgress;
    case E::DownloadBroke: return only({S::DownloadInProgress}, S::DownloadInterrupted);
    case E::DownloadHalted: return only({S::DownloadInProgress}, S::DownloadPaused);
    case E::DownloadDone: return only({S::DownloadInProgress}, S::InstallerAvailable);
    case E::DownloadFailed: return only({S::DownloadInProgress}, S::DownloadError);
    case E::StopDownload: return only({S::DownloadInterrupted}, S::DownloadPaused);

    case E::RequestInstall: return only({S::InstallerAvailable}, S::InstallerStart);
    case E::HandOverInstall: return only({S::InstallerStart}, S::InstallInProgress);
    // Undoes HandOverInstall: InstallerStart to InstallInProgress and back, so the same product
    // can be handed over again later.
    case E::InstallQueueFull: return only({S::InstallInProgress}, S::InstallerStart);
    case E::InstallSucceeded: return only({S::InstallInProgress}, S::InstallComplete);
    // StartDownload and RequestInstall are both refused in Error. A failed product leaves it
    // through RestartDownload or a new finding of the status computation.
    case E::InstallFailed: return only({S::InstallInProgress}, S::Error);
    case E::InstallerMissing: return only({S::InstallInProgress}, S::UpdateNeeded);
    case E::UninstallSucceeded: return only({S::UninstallInProgress}, S::UninstallComplete);
  }
  return std::nullopt;
}

// The strings are literals: they stay valid for the whole run and must not be freed.
const char* ProductState::EventName(ProductEvent event) {
  switch (event) {
    case E::FoundVersionUnknown: return "FoundVersionUnknown";
    case E::FoundUpToDate: return "FoundUpToDate";
    case E::FoundNothing: return "FoundNothing";
    case E::FoundPartial: return "FoundPartial";
    case E::FoundVerified: return "FoundVerified";
    case E::StartDownload: return "StartDownload";
    case E::RestartDownload: return "RestartDownload";
    case E::DownloadBroke: return "DownloadBroke";
    case E::DownloadHalted: return "DownloadHalted";
    case E::DownloadDone: return "DownloadDone";
    case E::DownloadFailed: return "DownloadFailed";
    case E::StopDownload: return "StopDownload";
    case E::RequestInstall: return "RequestInstall";
    case E::HandOverInstall: return "HandOverInstall";
    case E::InstallQueueFull: return "InstallQueueFull";
    case E::InstallSucceeded: return "InstallSucceeded";
    case E::InstallFailed: return "InstallFailed";
    case E::InstallerMissing: return "InstallerMissing";
    case E::UninstallSucceeded: return "UninstallSucceeded";
  }
  return "<unknown event>";
}

}  // namespace UpdateManager
}  // namespace Selvane
