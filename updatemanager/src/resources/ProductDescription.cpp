// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "resources/ProductDescription.h"

#include <fstream>
#include <stdexcept>

#include <boost/filesystem.hpp>
#include <boost/property_tree/exceptions.hpp>

#include "CLog.h"
#include "Constants.h"
#include "DecimalNumber.h"
#include "FileName.h"
#include "Resources.h"
#include "Utf8Text.h"
#include "scanner/VersionNumber.h"
#include "PathUtils.h"

namespace Selvane {
namespace UpdateManager {

const char* const ProductDescription::kReleaseNotesStyle =
    "<style type=\"text/css\"> \n"
    "h1, h2, h3, ul, li,html,p{font-family:Arial, Helvetica, sans-serif; } \n"
    "li{font-size:18px;} \n"
    "h3{font-size:20px;}\n"
    "html{background-color:#f7f7f7;}\n"
    "p{font-size:18px;}\n"
    "</style>";

namespace {

namespace fs = boost::filesystem;
using boost::property_tree::ptree;

constexpr const char* kChannel = "description";
constexpr const char* kWhere = "Selvane::UpdateManager::ProductDescription::AddResourceServerInfo";

// Text from the reply that cannot be taken (not valid UTF-8, a version that
// versionNumber reads as 0): the entry is refused like a malformed one.
class MalformedText : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Puts straight quotes for the typographic ones. Throws MalformedText for
// anything that is not valid UTF-8 (overlong forms, surrogates, values past
// U+10FFFF, cut sequences).
std::string straightenQuotes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    std::uint32_t code = 0;
    if (!Utf8Text::next(text, i, code)) {
      throw MalformedText("release notes are not valid UTF-8 (byte " + std::to_string(start) + ")");
    }
    if (code == 0x201C || code == 0x201D) {
      out += '"';
    } else if (code == 0x2018 || code == 0x2019) {
      out += '\'';
    } else {
      out.append(text, start, i - start);
    }
  }
  return out;
}

// One entry of "components"; throws a ptree_error for a missing member or a
// size that is no unsigned number. Its signature is checked by the caller.
ResourceComponent readComponent(const ptree& node) {
  ResourceComponent component;
  component.permalink = Url::fromLink(node.get<std::string>("permalink"));
  component.checksum = node.get<std::string>("checksum");
  component.hash = node.get<std::string>("hash");
  component.kind = node.get<std::string>("kind");
  const std::string sizeText = node.get<std::string>("size");
  const std::optional<std::uint64_t> size = DecimalNumber::parse(sizeText);
  if (!size) throw boost::property_tree::ptree_bad_data("conversion of data to type \"unsigned long\" failed", sizeText);
  component.size = *size;
  component.sha256 = node.get<std::string>("sha256", "");
  component.signature = node.get<std::string>("signature", "");
  component.chunks = ChunksLink::read(node);
  return component;
}

// Whether the release runs on 64-bit systems only: said by the local scanner
// data ("64bit_only", or "first_64bit_only" at or below version), never by
// the reply.
bool only64Bit(const ptree& properties, const std::string& version) {
  const std::string only64 = properties.get<std::string>("64bit_only", "");
  const std::string first64 = properties.get<std::string>("first_64bit_only", "");
  return only64 == "true" || only64 == "1" || (!first64.empty() && versionNumber(first64) <= versionNumber(version));
}

// Writes the notes file; returns its file:// URL, or "" when none was
// written. A file-system error is logged and gives "".
std::string writeReleaseNotes(const std::string& notes, const std::string& resourcesFolder, const std::string& type,
                              const std::string& id) {
  const std::string notesFolder = resourcesFolder + "temp";
  try {
    const std::size_t separator = notesFolder.find_last_of("/\\");
    const std::string parent = separator == std::string::npos ? std::string() : notesFolder.substr(0, separator);
    if (parent.empty() || !fs::exists(fs::path(parent))) return std::string();
    if (!fs::exists(fs::path(notesFolder))) fs::create_directory(fs::path(notesFolder));
    // The record's type and id make the file name: never let them lead out
    // of the notes folder.
    if (!FileName::isSafe(type) || !FileName::isSafe(id)) return std::string();
    const std::string file = notesFolder + "/" + type + "_" + id + ".html";
    std::ofstream out(::Selvane::PathFromUtf8(file), std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out) return std::string();
    out << ProductDescription::kReleaseNotesStyle << "\n\n" << notes;
    out.close();
    if (!out) return std::string();
    std::string absolute = fs::absolute(fs::path(file)).string();
    for (char& c : absolute) {
      if (c == '\\') c = '/';
    }
    return "file://" + absolute;
  } catch (const fs::filesystem_error& error) {
    CLOG(CLog::Error, kChannel, kWhere << error.what() << "\n" << "[LOG] ## " << "dest_dir" << " = " << notesFolder);
  }
  return std::string();
}

// The release keys' verdict on one file of the entry: "" when it may be
// downloaded, else which check failed (also logged). release is built for
// what the updater asked for (type, SKU, platform), never from the entry's
// own "product_sku": a signature of another product must not verify here.
std::string signatureCheck(const ReleaseSignature& keys, const ReleaseSignature::Release& release) {
  const ReleaseSignature::Result result = keys.check(release);
  if (result == ReleaseSignature::Result::Good) return std::string();
  const std::string problem = ReleaseSignature::describe(result);
  CLOG(CLog::Error, kChannel,
       kWhere << "Release " << release.sku << " " << release.version
              << (release.kind.empty() ? std::string(" installer") : " component \"" + release.kind + "\"")
              << " refused: " << problem);
  return problem;
}

}  // namespace

void ProductDescription::refuse(const std::string& why) {
  signatureProblem = why;
  for (ResourceComponent& component : components) component.signatureProblem = why;
}

bool ProductDescription::AddResourceServerInfo(const boost::property_tree::ptree& entry) {
  return AddResourceServerInfo(entry, Resources::instance().GetResourcesFolder());
}

bool ProductDescription::AddResourceServerInfo(const boost::property_tree::ptree& entry,
                                               const std::string& resourcesFolder) {
  return AddResourceServerInfo(entry, resourcesFolder, ReleaseSignature::compiledIn());
}

bool ProductDescription::AddResourceServerInfo(const boost::property_tree::ptree& entry,
                                               const std::string& resourcesFolder,
                                               const ReleaseSignature& releaseKeys) {
  try {
    const std::string sku = entry.get<std::string>("product_sku");
    const std::string productId = entry.get<std::string>("product_id", "");
    if (sku != id && productId != id) return false;

    const std::string newName = name.empty() ? entry.get<std::string>("name") : name;
    const Url newPermalink = Url::fromLink(entry.get<std::string>("permalink"));
    const std::string newVersion = entry.get<std::string>("version");
    // Checked here, before anything is stored, so that a refused entry
    // leaves the description as it was. The rule is the one every version
    // comparison uses: a text it reads as 0 is no release to install.
    if (versionNumber(newVersion) == 0) {
      throw MalformedText("version \"" + newVersion + "\" is not 2 to 4 dotted numbers, each at most 65535");
    }

    std::string newProductPage = entry.get<std::string>("links.product_page.href", "");
    const std::string newFaqPage = entry.get<std::string>("links.faq_page.href", "");
    const std::string newBuyPage = entry.get<std::string>("links.buy.href", "");
    const std::string newResourcesPage = entry.get<std::string>("links.product_resources.href", "");
    if (newProductPage.empty()) newProductPage = entry.get<std::string>("resources_site_link");

    std::string newNotesUrl;
    const std::string notes = straightenQuotes(entry.get<std::string>("release_notes_html", ""));
    if (!notes.empty()) newNotesUrl = writeReleaseNotes(notes, resourcesFolder, type, id);

    platformMinVersion = entry.get<std::string>("platform_min_version", "");
    platformMaxVersion = entry.get<std::string>("platform_max_version", "");
    platformDisplayVersion = entry.get<std::string>("platform_display_version", "");

    is64Bit = only64Bit(properties, newVersion);
    if (is64Bit && platformDisplayVersion.find("64") == std::string::npos) platformDisplayVersion += " 64 bit";

    size = DecimalNumber::parse(entry.get<std::string>("size", "")).value_or(0);
    checksum = entry.get<std::string>("checksum", "");
    sha256 = entry.get<std::string>("sha256", "");
    signature = entry.get<std::string>("signature", "");
    chunks = ChunksLink::read(entry);

    name = newName;
    permalink = newPermalink;
    latestVersion = newVersion;
    productPage = newProductPage;
    faqPage = newFaqPage;
    buyPage = newBuyPage;
    resourcesPage = newResourcesPage;
    releaseNotesUrl = newNotesUrl;
    // The signed text names what was asked for: this record's type and id
    // (which the entry matched by "product_sku" or "product_id") and the
    // platform asked for.
    const ReleaseSignature::Release release = ReleaseSignature::installerOf(entry, type, id, kPlatformName);
    signatureProblem = signatureCheck(releaseKeys, release);

    components.clear();
    if (const auto list = entry.get_child_optional("components")) {
      for (const auto& element : *list) {
        ResourceComponent component = readComponent(element.second);
        ReleaseSignature::Release part = release;
        part.components.clear();
        part.kind = component.kind;
        part.size = component.size;
        part.sha256 = component.sha256;
        part.signature = component.signature;
        component.signatureProblem = signatureCheck(releaseKeys, part);
        // A release whose own signature fails vouches for none of its
        // components: one dropped from (or added to) a signed list must
        // not leave the rest installable.
        if (component.signatureProblem.empty() && !signatureProblem.empty() && releaseKeys.checksSignatures())
          component.signatureProblem = "the release's signature failed: " + signatureProblem;
        if (component.accepted()) components.push_back(component);
      }
    }
    return true;
  } catch (const boost::property_tree::ptree_error& error) {
    CLOG(CLog::Error, kChannel, kWhere << "Parse error: " << error.what());
  } catch (const MalformedText& error) {
    CLOG(CLog::Error, kChannel, kWhere << "Invalid text: " << error.what());
  }
  return false;
}

}  // namespace UpdateManager
}  // namespace Selvane
