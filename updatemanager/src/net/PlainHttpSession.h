// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include <Poco/Net/HTTPClientSession.h>

#include "net/BodySource.h"

namespace Selvane {
namespace UpdateManager {

// A plain-HTTP client session whose response bodies an HttpBodyReader reads
// straight from the socket. Owned by HttpDownload; one thread at a time.
class PlainHttpSession : public Poco::Net::HTTPClientSession, public BodySource {
 public:
  PlainHttpSession(const std::string& host, Poco::UInt16 port);

  int readBody(char* buffer, std::size_t length) override;
};

}  // namespace UpdateManager
}  // namespace Selvane
