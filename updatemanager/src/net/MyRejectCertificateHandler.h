// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include <Poco/Net/InvalidCertificateHandler.h>

namespace Poco {
namespace Selvane {

// Called by the TLS layer for every certificate that fails verification:
// logs its details (debug, channel "init") and rejects it, so the handshake
// fails. Never ignores an error. Runs on the thread doing the handshake;
// owned by the SSL manager once installed.
class MyRejectCertificateHandler : public Poco::Net::InvalidCertificateHandler {
 public:
  explicit MyRejectCertificateHandler(bool handleErrorsOnServerSide);
  ~MyRejectCertificateHandler() override;

  void onInvalidCertificate(const void* sender, Poco::Net::VerificationErrorArgs& errorCert) override;

  // The debug line written for an invalid certificate. Reading the validity
  // raises Poco::NotImplementedException ("Unsupported date/time format in
  // notBefore") for a time in neither ASN.1 form.
  static std::string describe(const Poco::Net::VerificationErrorArgs& errorCert);
};

}  // namespace Selvane
}  // namespace Poco
