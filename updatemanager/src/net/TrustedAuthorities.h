// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace Selvane {
namespace UpdateManager {

// The certificate authorities compiled into the program (the PEM bundle named
// by the build setting UPDATER_CA_BUNDLE), one PEM block per element, in
// bundle order. Empty when the build named no bundle: then only the
// platform's CA store is trusted.
std::vector<std::string> TrustedAuthorities();

// Splits PEM text into its "-----BEGIN CERTIFICATE-----" ...
// "-----END CERTIFICATE-----" blocks; anything between blocks is dropped.
std::vector<std::string> SplitPemCertificates(const std::string& pem);

}  // namespace UpdateManager
}  // namespace Selvane
