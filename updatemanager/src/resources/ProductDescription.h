// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "net/Url.h"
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
  std::string latestVersion;  // as the entry gives it; one versionNumber reads as 0 is refused
  Url permalink;              // the installer's download link, as the entry gives it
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
  std::vector<ResourceComponent> components;
  // What the release choice (ReleaseChoice) decided for this user: false
  // when no release is offered (up to date, held back from a staged
  // release, a downgrade refused); the release fields then keep what they
  // held. offerNote says why none is offered, or why the offered one was
  // refused.
  bool offered = true;
  std::string offerNote;
  // Not offered: the version the user counts as having (installed, else
  // remembered, else the release considered), as --check reports it.
  std::string userVersion;

  // Marks the release taken as one that must not be installed (why: the
  // reason, also given to each component), so that its download fails.
  void refuse(const std::string& why);

  // Takes over one entry of the resources server's reply ("resources"[i]).
  // Returns false, changing nothing and logging nothing, when the entry's
  // "product_sku" and "product_id" both differ from id. Returns false with an
  // error line on "description" when the entry is malformed: a required
  // member missing, a component "size" that is no unsigned number, release
  // notes that are not valid UTF-8, a "version" that versionNumber reads as
  // 0 (no release to install: "7", "0.0", "v2.0"). A property-tree failure part-way leaves the platform fields,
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
