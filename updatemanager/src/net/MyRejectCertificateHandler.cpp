// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/MyRejectCertificateHandler.h"

#include <sstream>

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/Net/VerificationErrorArgs.h>
#include <Poco/Net/X509Certificate.h>

#include "CLog.h"

namespace Poco {
namespace Selvane {

MyRejectCertificateHandler::MyRejectCertificateHandler(bool handleErrorsOnServerSide)
    : Poco::Net::InvalidCertificateHandler(handleErrorsOnServerSide) {}

MyRejectCertificateHandler::~MyRejectCertificateHandler() = default;

std::string MyRejectCertificateHandler::describe(const Poco::Net::VerificationErrorArgs& errorCert) {
  const Poco::Net::X509Certificate& certificate = errorCert.certificate();
  // validFrom/expiresOn read the ASN.1 short ("%y%m%d%H%M%S") or long
  // ("%Y%m%d%H%M%S") form and raise the not-implemented error otherwise.
  const Poco::DateTime from = certificate.validFrom();
  const Poco::DateTime until = certificate.expiresOn();
  const std::string format = Poco::DateTimeFormat::SORTABLE_FORMAT;
  std::ostringstream text;
  text << "Invalid certificate at " << Poco::DateTimeFormatter::format(Poco::DateTime(), format)
       << ": valid from " << Poco::DateTimeFormatter::format(from, format) << " until "
       << Poco::DateTimeFormatter::format(until, format) << ", subject \"" << certificate.subjectName()
       << "\", issuer \"" << certificate.issuerName() << "\", depth " << errorCert.errorDepth() << ", error "
       << errorCert.errorNumber() << ": " << errorCert.errorMessage();
  return text.str();
}

void MyRejectCertificateHandler::onInvalidCertificate(const void*, Poco::Net::VerificationErrorArgs& errorCert) {
  // Rejected first: whatever the details do, the error is never ignored.
  errorCert.setIgnoreError(false);
  // This runs inside OpenSSL's verification callback: nothing may be thrown
  // through it, so an unreadable validity is logged instead.
  try {
    CLOG(CLog::Debug, "init", describe(errorCert));
  } catch (const Poco::Exception& error) {
    CLOG(CLog::Debug, "init",
         "Invalid certificate (" << errorCert.errorMessage() << "), details unreadable: " << error.displayText());
  } catch (const std::exception& error) {
    CLOG(CLog::Debug, "init", "Invalid certificate (" << errorCert.errorMessage() << "): " << error.what());
  }
}

}  // namespace Selvane
}  // namespace Poco
