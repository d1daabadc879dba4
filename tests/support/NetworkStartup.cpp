// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Windows sockets work only after WSAStartup, which a static POCO never
// calls; the updater does it in Main.cpp, and a test program here, once for
// its whole life (an uninitialize would end every socket, also a client's).
#include <Poco/Net/Net.h>

namespace {

const bool networkStarted = [] {
  Poco::Net::initializeNetwork();
  return true;
}();

}  // namespace
