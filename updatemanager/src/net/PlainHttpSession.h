// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include <Poco/Net/HTTPClientSession.h>

#include "net/BodySource.h"

namespace Selvane {
namespace UpdateManager {

// A plain-HTTP client session whose response bodies an HttpBodyReader reads
// straight from the socket. Owned by HttpDownload; one thread at a time.
//
// Body bytes are received in pieces of up to 64 KiB and handed out from
// there: a transfer takes 8 KiB at a time, and one receive per 8 KiB costs a
// system call each, which over loopback or a fast link is what limits the
// throughput. Whatever one response left unread there is dropped when the
// next request is sent.
class PlainHttpSession : public Poco::Net::HTTPClientSession, public BodySource {
 public:
  static constexpr std::size_t kReceiveSize = 64 * 1024;

  PlainHttpSession(const std::string& host, Poco::UInt16 port);

  int readBody(char* buffer, std::size_t length) override;
  void setReceiveWait(std::chrono::milliseconds wait) override;
  std::ostream& sendRequest(Poco::Net::HTTPRequest& request) override;
  bool reusable() const override;

 private:
  std::unique_ptr<char[]> received_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace UpdateManager
}  // namespace Selvane
