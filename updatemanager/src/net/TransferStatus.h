// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <ostream>

namespace Selvane {
namespace UpdateManager {

// The result of one HttpDownload transfer. The numbers are stored and
// compared by callers; 2 is deliberately unused.
enum class TransferStatus : std::int32_t {
  None = 0,              // request() has started; nothing decided yet
  Complete = 1,          // the body was read to its end (or to contentLength)
  Failed = 3,            // response refused, unreadable Content-Range, or the
                         // body broke when no length was known / after it all came
  Interrupted = 4,       // the body broke before contentLength bytes arrived
  ConnectionFailed = 5,  // no connection, no usable response, or an error while
                         // connecting, sending or receiving the header
};

// "None", "Complete", ... ("?" for any other number). For logs and tests.
inline const char* TransferStatusName(TransferStatus status) {
  switch (status) {
    case TransferStatus::None: return "None";
    case TransferStatus::Complete: return "Complete";
    case TransferStatus::Failed: return "Failed";
    case TransferStatus::Interrupted: return "Interrupted";
    case TransferStatus::ConnectionFailed: return "ConnectionFailed";
  }
  return "?";
}

inline std::ostream& operator<<(std::ostream& out, TransferStatus status) {
  return out << TransferStatusName(status);
}

}  // namespace UpdateManager
}  // namespace Selvane
