// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/SecureHttpSession.h"

#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/X509Certificate.h>
#include <openssl/x509v3.h>

namespace Selvane {
namespace UpdateManager {

SecureHttpSession::SecureHttpSession(const std::string& host, Poco::UInt16 port)
    : Poco::Net::HTTPSClientSession(host, port) {}

void SecureHttpSession::setReceiveWait(std::chrono::milliseconds wait) {
  if (!connected()) return;
  socket().setReceiveTimeout(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(wait.count()) * 1000));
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
  Poco::Net::HTTPSClientSession::connect(address);
  bool named = false;
  try {
    Poco::Net::SecureStreamSocket secureSocket(socket());
    const Poco::Net::X509Certificate certificate = secureSocket.peerCertificate();
    named = certificateNamesHost(certificate.certificate(), getHost());
  } catch (const Poco::Exception&) {
    named = false;  // no certificate at all: nothing names the host
  }
  if (!named) {
    reset();
    throw Poco::Net::CertificateValidationException("The server's certificate is not issued for host", getHost());
  }
}

}  // namespace UpdateManager
}  // namespace Selvane
