// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPSClientSession.h>

#include "net/BodySource.h"

namespace Selvane {
namespace UpdateManager {

// An HTTPS client session on the TLS layer's default client context, whose
// response bodies an HttpBodyReader reads straight from the TLS stream.
//
// Right after every TLS handshake, before a byte of the request is sent, the
// server's certificate must name the host the session was made for (DNS name
// or IP address, RFC 6125 rules via OpenSSL); otherwise the connection is
// closed and Poco::Net::CertificateValidationException raised. POCO's own
// check is skipped for loopback addresses and falls back to resolving the
// certificate's names; this one is neither. A handshake that got no answer
// within the receive timeout (a silent server, or a proxy that opened the
// tunnel and passes nothing on) closes the connection with
// Poco::TimeoutException, whose text names the proxy when there is one.
//
// Before the first handshake on its context, the system's root certificates
// join that context (SSLContextInitializer::trustSystemRoots), on the
// thread that connects.
//
// Construction throws when the TLS layer has no default client context.
// Owned by HttpDownload; one thread at a time.
class SecureHttpSession : public Poco::Net::HTTPSClientSession, public BodySource {
 public:
  SecureHttpSession(const std::string& host, Poco::UInt16 port);

  int readBody(char* buffer, std::size_t length) override;
  void setReceiveWait(std::chrono::milliseconds wait) override;
  bool reusable() const override;

  // Whether the certificate (an OpenSSL X509*) names host. Exposed for tests.
  static bool certificateNamesHost(const void* x509, const std::string& host);

 protected:
  void connect(const Poco::Net::SocketAddress& address) override;

 private:
  SecureHttpSession(const std::string& host, Poco::UInt16 port, Poco::Net::Context::Ptr context);

  // The one the base was made with, which it does not show.
  Poco::Net::Context::Ptr context_;
};

}  // namespace UpdateManager
}  // namespace Selvane
