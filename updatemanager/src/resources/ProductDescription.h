// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "resources/ChunksLink.h"
#include "resources/ReleaseSignature.h"
#include "resources/ResourceComponent.h"
#include "scanner/ScannerProduct.h"

namespace Selvane {
namespace UpdateManager {

// A product as the update manager knows it: the local record (ScannerProduct)
// followed by what the resources server says of its latest release. A plain
// record, copied by value; changed only on the manager's thread.
struct ProductDescription : public ScannerProduct {
  std::string latestVersion;  // dotted numbers
  std::string permalink;      // the installer's download link
  std::string productPage;
  std::string faqPage;
  std::string buyPage;
  std::string resourcesPage;
  // "file://" URL of the local release-notes file; empty when there are no
  // notes or no file was written.
  std::string releaseNotesUrl;
  std::string platformMinVersion;
  std::string platformMaxVersion;
  std::string platformDisplayVersion;
  bool is64Bit = false;
  std::uint64_t size = 0;  // installer size in bytes, 0 when unknown
  std::string checksum;    // installer MD5, lower-case hexadecimal
  std::string sha256;      // installer SHA-256 as the entry gives it; "" when it gives none
  std::string signature;   // the maker's signature of the installer, base64; "" when none
  std::optional<ChunksLink> chunks;  // the installer's chunk index, for a delta download
  // Why the installer must not be downloaded (the release signature check
  // that failed, see ReleaseSignature); "" when it may.
  std::string signatureProblem;
  // The reply's "product_sku" and the leading number of latestVersion.
  std::pair<std::string, std::int32_t> latestMajor{std::string(), 0};
  std::vector<ResourceComponent> components;

  // Takes over one entry of the resources server's reply ("resources"[i]).
  // Returns false, changing nothing and logging nothing, when the entry's
  // "product_sku" and "product_id" both differ from id. Returns false with an
  // error line on "description" when the entry is malformed: a required
  // member missing, a component "size" that is no unsigned number, release
  // notes that are not valid UTF-8, a "version" without a leading decimal
  // number. A property-tree failure part-way leaves the platform fields,
  // is64Bit, size, checksum and the components read so far stored; a
  // malformed text is found before anything is stored. Never throws for any
  // entry. With a resources folder defined, writes the release notes to
  // <folder>temp/<type>_<id>.html (blocking file I/O).
  bool AddResourceServerInfo(const boost::property_tree::ptree& entry);

  // The same with the resources folder given instead of Resources' (the
  // folder text the notes folder name "temp" is appended to; "" means none).
  bool AddResourceServerInfo(const boost::property_tree::ptree& entry, const std::string& resourcesFolder);

  // The same with the release keys given instead of the compiled-in ones.
  // The installer's and each component's "sha256" and "signature" are
  // checked against them (type, id, this platform, the version, size and
  // kind signed): a failed check does not refuse the entry but is kept in
  // signatureProblem, with an error line on "description", so that the
  // download fails.
  bool AddResourceServerInfo(const boost::property_tree::ptree& entry, const std::string& resourcesFolder,
                             const ReleaseSignature& releaseKeys);

  // The style header that precedes the release notes in their file.
  static const char* const kReleaseNotesStyle;
};

}  // namespace UpdateManager
}  // namespace Selvane
