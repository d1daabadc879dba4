// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/SecureHttpSession.h"

#include <string>
#include <utility>

#include <Poco/Exception.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/X509Certificate.h>
#include <openssl/x509v3.h>

#include "net/SSLContextInitializer.h"

namespace Selvane {
namespace UpdateManager {

SecureHttpSession::SecureHttpSession(const std::string& host, Poco::UInt16 port)
    : SecureHttpSession(host, port, Poco::Net::SSLManager::instance().defaultClientContext()) {}

SecureHttpSession::SecureHttpSession(const std::string& host, Poco::UInt16 port, Poco::Net::Context::Ptr context)
    : Poco::Net::HTTPSClientSession(host, port, context), context_(std::move(context)) {}

void SecureHttpSession::setReceiveWait(std::chrono::milliseconds wait) {
  if (!connected()) return;
  socket().setReceiveTimeout(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(wait.count()) * 1000));
}

bool SecureHttpSession::reusable() const {
  return getKeepAlive() && connected() && !mustReconnect() && buffered() == 0;
}

int SecureHttpSession::readBody(char* buffer, std::size_t length) {
  return read(buffer, static_cast<std::streamsize>(length));
}

bool SecureHttpSession::certificateNamesHost(const void* x509, const std::string& host) {
  X509* cert = const_cast<X509*>(static_cast<const X509*>(x509));
  if (cert == nullptr || host.empty()) return false;
  Poco::Net::IPAddress address;
  if (Poco::Net::IPAddress::tryParse(host, address)) {
    return X509_check_ip_asc(cert, address.toString().c_str(), 0) == 1;
  }
  return X509_check_host(cert, host.data(), host.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
}

void SecureHttpSession::connect(const Poco::Net::SocketAddress& address) {
  // The system's roots join the context here, on the requesting thread, and
  // not when the TLS layer is set up, at the window's start.
  if (context_) Poco::Selvane::SSLContextInitializer::trustSystemRoots(*context_);
  Poco::Net::HTTPSClientSession::connect(address);
  Poco::Net::SecureStreamSocket secureSocket(socket());
  // A handshake whose answer did not come within the receive timeout ends
  // without an error from the TLS layer, and without the server's
  // certificate: that is a silent peer, not a certificate to blame.
  if (!secureSocket.havePeerCertificate()) {
    reset();
    if (!getProxyHost().empty()) {
      throw Poco::TimeoutException("no answer to the TLS handshake through the tunnel of the proxy " +
                                   getProxyHost() + ":" + std::to_string(getProxyPort()));
    }
    throw Poco::TimeoutException("no answer to the TLS handshake from " + getHost());
  }
  bool named = false;
  try {
    const Poco::Net::X509Certificate certificate = secureSocket.peerCertificate();
    named = certificateNamesHost(certificate.certificate(), getHost());
  } catch (const Poco::Exception&) {
    named = false;  // a certificate that cannot be read names nothing
  }
  if (!named) {
    reset();
    throw Poco::Net::CertificateValidationException("The server's certificate is not issued for host", getHost());
  }
}

}  // namespace UpdateManager
}  // namespace Selvane
