// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <ostream>

namespace Selvane {
namespace UpdateManager {

// How far a BackgroundDownloader has come. The numbers are stored and
// compared by callers.
enum class DownloadState : std::int32_t {
  Idle = 0,         // nothing running, or a task that has not begun
  InProgress = 1,   // a transfer runs, or the next item is about to start
  Interrupted = 2,  // broke off (the connection, a stall, too slow), or no server; the partial file stays
  Paused = 3,       // stopped by the owner; the partial file stays
  Complete = 4,     // every file downloaded, of the item's size and the right MD5
  Failed = 5,       // broke off too early to resume, refused, unwritable, or failed verification; its .part is deleted
};

inline const char* DownloadStateName(DownloadState state) {
  switch (state) {
    case DownloadState::Idle: return "Idle";
    case DownloadState::InProgress: return "InProgress";
    case DownloadState::Interrupted: return "Interrupted";
    case DownloadState::Paused: return "Paused";
    case DownloadState::Complete: return "Complete";
    case DownloadState::Failed: return "Failed";
  }
  return "?";
}

inline std::ostream& operator<<(std::ostream& out, DownloadState state) { return out << DownloadStateName(state); }

}  // namespace UpdateManager
}  // namespace Selvane
