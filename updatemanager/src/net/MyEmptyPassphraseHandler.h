// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include <Poco/Net/PrivateKeyPassphraseHandler.h>

namespace Poco {
namespace Selvane {

// Answers every private-key passphrase request of the TLS layer with an
// empty text: the updater never holds an encrypted key, and must never stop
// to ask for one. Subscribes itself to the SSL manager's event on
// construction (library behaviour); owned by the SSL manager once installed.
class MyEmptyPassphraseHandler : public Poco::Net::PrivateKeyPassphraseHandler {
 public:
  explicit MyEmptyPassphraseHandler(bool onServerSide);
  ~MyEmptyPassphraseHandler() override;

  void onPrivateKeyRequested(const void* sender, std::string& privateKey) override;
};

}  // namespace Selvane
}  // namespace Poco
