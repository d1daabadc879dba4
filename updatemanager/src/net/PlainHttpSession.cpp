// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/PlainHttpSession.h"

namespace Selvane {
namespace UpdateManager {

PlainHttpSession::PlainHttpSession(const std::string& host, Poco::UInt16 port)
    : Poco::Net::HTTPClientSession(host, port) {}

int PlainHttpSession::readBody(char* buffer, std::size_t length) {
  return read(buffer, static_cast<std::streamsize>(length));
}

}  // namespace UpdateManager
}  // namespace Selvane
