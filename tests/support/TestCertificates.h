// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "ScopedEnv.h"
#include "TempDir.h"

namespace Selvane::Test {

// Throwaway TLS material made at construction in a private temporary folder
// (removed with the object): a certificate authority and, signed by it unless
// said otherwise, certificates for the refusal tests. Keys are EC P-256, made
// in-process with OpenSSL (a few milliseconds). All server certificates share
// one private key.
//
// The client trusts the authority only while a trust() scope is alive AND its
// TLS context is created inside that scope: OpenSSL reads SSL_CERT_FILE when
// the context loads its default verify paths, not per connection.
class TestCertificates {
 public:
  // A certificate with its private key, both PEM files.
  struct Identity {
    std::string certFile;
    std::string keyFile;
  };

  // Throws std::runtime_error when OpenSSL fails.
  TestCertificates();
  ~TestCertificates();

  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  // The authority's certificate (PEM): what a client must trust.
  const std::string& caFile() const { return caFile_; }
  // For "localhost" and 127.0.0.1 (subjectAltName DNS and IP), signed by the CA.
  const Identity& server() const { return server_; }
  // For "wrong.host.test" only, signed by the CA: fails host-name checks
  // against localhost/127.0.0.1. Beware: POCO skips the host-name check for
  // loopback addresses unless the client context is VERIFY_STRICT, so a
  // VERIFY_RELAXED client accepts this certificate on 127.0.0.1.
  const Identity& otherHost() const { return otherHost_; }
  // For localhost/127.0.0.1, signed by the CA, validity ended yesterday.
  const Identity& expired() const { return expired_; }
  // For localhost/127.0.0.1, signed by itself: no trusted chain.
  const Identity& selfSigned() const { return selfSigned_; }

  // Sets SSL_CERT_FILE to caFile() until the returned scope ends.
  [[nodiscard]] ScopedEnv trust() const { return ScopedEnv("SSL_CERT_FILE", caFile_); }

 private:
  TempDir dir_;
  std::string caFile_;
  Identity server_, otherHost_, expired_, selfSigned_;
};

}  // namespace Selvane::Test
