// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The trusted root certificates of Windows' certificate stores, for OpenSSL,
// which does not read them itself. Read only; stateless; any thread; blocks
// while the stores are read.
#include "platform/Platform.h"
#include "platform/win32/WindowsApi.h"

// After windows.h, which it needs.
#include <wincrypt.h>

namespace Selvane {
namespace Platform {

std::vector<std::string> SystemRootCertificates() {
  std::vector<std::string> certificates;
  // The machine's roots and the user's own; Windows shows the first through
  // the second, Wine does not, and a root listed twice is harmless.
  for (DWORD location : {CERT_SYSTEM_STORE_LOCAL_MACHINE, CERT_SYSTEM_STORE_CURRENT_USER}) {
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                     location | CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG, L"ROOT");
    if (store == nullptr) continue;
    PCCERT_CONTEXT certificate = nullptr;
    while ((certificate = CertEnumCertificatesInStore(store, certificate)) != nullptr) {
      if (certificate->dwCertEncodingType & X509_ASN_ENCODING) {
        certificates.emplace_back(reinterpret_cast<const char*>(certificate->pbCertEncoded),
                                  certificate->cbCertEncoded);
      }
    }
    CertCloseStore(store, 0);
  }
  return certificates;
}

}  // namespace Platform
}  // namespace Selvane
