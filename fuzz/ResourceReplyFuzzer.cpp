// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// A resources server's reply, as arbitrary text, through the same steps the
// manager takes: the depth-checked JSON reader, then AddResourceServerInfo
// for every entry of "resources" that names one of two known products. It
// runs on a thread with a 1 MiB stack, smaller than any thread the program
// parses on, so a reply nested deep enough to exhaust a stack shows here.
//
// The first input byte sets up the local record (bit 0: name given or not;
// bits 1-2: the 64-bit properties the scanner could have given) and the
// release keys (bit 3: the fuzzers' own key compiled in; bits 4-5: every
// entry is signed by the fuzzer, 1: as the maker of the entry's own
// "product_sku", 2: as the maker of ABC, 3: of 42); the rest is the reply.
// Release notes are written below a private resources folder, and nothing
// may appear anywhere else. With keys, a signature verifies only for the
// product it was made for: an entry of another product that a "product_id"
// matches to the record never passes (nor do its components).
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/ptree.hpp>

#include "Constants.h"
#include "FuzzReleaseKey.h"
#include "FuzzTempDir.h"
#include "JsonReader.h"
#include "resources/ChunksLink.h"
#include "resources/ProductDescription.h"
#include "resources/ReleaseSignature.h"
#include "scanner/VersionNumber.h"

namespace fs = boost::filesystem;
using Selvane::Fuzz::FuzzReleaseKey;
using Selvane::UpdateManager::ProductDescription;
using Selvane::UpdateManager::ReleaseSignature;
using Selvane::UpdateManager::versionNumber;

namespace {

constexpr std::size_t kStackBytes = 1024 * 1024;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "resource reply: %s\n", what.c_str());
  std::abort();
}

const Selvane::Fuzz::FuzzTempDir& folder() {
  static const Selvane::Fuzz::FuzzTempDir dir("updater-fuzz-reply");
  return dir;
}

ProductDescription makeRecord(const std::string& id, std::uint8_t setup) {
  ProductDescription record;
  record.id = id;
  record.type = "soft";
  if (setup & 1u) record.name = "Preset Name";
  switch ((setup >> 1) & 3u) {
    case 1: record.properties.put("64bit_only", "true"); break;
    case 2: record.properties.put("first_64bit_only", "2.0"); break;
    case 3: record.properties.put("first_64bit_only", "not a version"); break;
    default: break;
  }
  return record;
}

bool untouched(const ProductDescription& d) {
  return d.latestVersion.empty() && d.permalink.empty() && d.productPage.empty() && d.releaseNotesUrl.empty() &&
         d.platformMinVersion.empty() && d.platformMaxVersion.empty() && d.platformDisplayVersion.empty() &&
         !d.is64Bit && d.size == 0 && d.checksum.empty() && d.components.empty();
}

// Whom the fuzzer signed entry for ("" for nobody), by the setup's bits 4-5.
std::string signedFor(std::uint8_t setup, const boost::property_tree::ptree& entry) {
  switch ((setup >> 4) & 3u) {
    case 1: return entry.get<std::string>("product_sku", "");
    case 2: return "ABC";
    case 3: return "42";
    default: return std::string();
  }
}

void checkSignature(const ProductDescription& d, std::uint8_t setup, const boost::property_tree::ptree& entry) {
  if ((setup & 8u) == 0) return;
  const std::string signer = signedFor(setup, entry);
  if (d.signatureProblem.empty() && (signer.empty() || signer != d.id))
    fail("a release signed for " + (signer.empty() ? std::string("nobody") : signer) + " passed for " + d.id);
  for (const auto& component : d.components) {
    if (component.signatureProblem.empty() && !d.signatureProblem.empty())
      fail("a component passed under a release whose signature failed");
  }
}

// A chunk index link is taken only whole and usable: else the file is
// downloaded whole, as without one.
void checkChunks(const std::optional<Selvane::UpdateManager::ChunksLink>& chunks) {
  if (!chunks) return;
  if (!chunks->permalink.fetchable() || chunks->size <= 0 ||
      chunks->size > Selvane::UpdateManager::ChunksLink::kMaxIndexSize || !ReleaseSignature::isSha256Hex(chunks->sha256))
    fail("an unusable chunk index link was taken");
}

void checkTaken(const ProductDescription& d, const ProductDescription& before, const boost::property_tree::ptree& entry) {
  if (versionNumber(d.latestVersion) == 0) fail("a version read as no release was taken");
  if (d.latestVersion != entry.get<std::string>("version")) fail("latestVersion is not the entry's version");
  if (d.permalink != Selvane::UpdateManager::Url::fromLink(entry.get<std::string>("permalink"))) fail("permalink is not the entry's");
  if (!before.name.empty() && d.name != before.name) fail("a preset name was replaced");
  if (d.is64Bit && d.platformDisplayVersion.find("64") == std::string::npos) fail("64-bit without 64 in its text");
  checkChunks(d.chunks);
  for (const auto& component : d.components) {
    if (component.permalink.empty() || component.checksum.empty() || component.hash.empty() ||
        component.kind.empty() || component.kind == "orb") {
      fail("a component that must be dropped was kept");
    }
    checkChunks(component.chunks);
  }
  if (!d.releaseNotesUrl.empty()) {
    const std::string expected = "file://" + folder().file("res/temp/soft_" + d.id + ".html");
    if (d.releaseNotesUrl != expected) fail("notes URL " + d.releaseNotesUrl + " is not " + expected);
    if (!fs::is_regular_file(folder().file("res/temp/soft_" + d.id + ".html"))) fail("notes URL without its file");
  }
}

// Only res/, res/temp/ and the two products' notes files may exist.
void checkNothingElseWritten() {
  const fs::path root(folder().path());
  boost::system::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string rel = it->path().string().substr(root.string().size());
    if (rel != "/res" && rel != "/res/temp" && rel != "/res/temp/soft_ABC.html" && rel != "/res/temp/soft_42.html") {
      fail("wrote outside the notes folder: " + rel);
    }
  }
  if (ec) fail("cannot list the work folder");
}

struct Job {
  const std::string* text;
  std::uint8_t setup;
};

void* run(void* argument) {
  const Job& job = *static_cast<const Job*>(argument);
  boost::property_tree::ptree reply;
  if (!Selvane::JsonReader::parse(*job.text, reply)) return nullptr;
  const auto resources = reply.get_child_optional("resources");
  if (!resources) return nullptr;

  const std::string resourcesFolder = folder().file("res/");
  static const ReleaseSignature noKeys({});
  const ReleaseSignature& keys = (job.setup & 8u) ? FuzzReleaseKey::verifier() : noKeys;
  for (const auto& element : *resources) {
    boost::property_tree::ptree entry = element.second;
    const std::string signer = signedFor(job.setup, entry);
    if (!signer.empty()) FuzzReleaseKey::signEntry(entry, "soft", signer, Selvane::kPlatformName);
    for (const char* id : {"ABC", "42"}) {
      const ProductDescription before = makeRecord(id, job.setup);
      ProductDescription record = before;
      // Never throws, whatever the entry: an escaping exception ends the
      // fuzzer here, as it would end the program's message thread.
      const bool taken = record.AddResourceServerInfo(entry, resourcesFolder, keys);
      const bool mine = entry.get<std::string>("product_sku", "") == id || entry.get<std::string>("product_id", "") == id;
      if (!mine && (taken || !untouched(record))) fail("an entry for another product changed the record");
      if (taken) {
        checkTaken(record, before, entry);
        checkSignature(record, job.setup, entry);
      }
    }
  }
  checkNothingElseWritten();
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  Job job{&text, data[0]};
  folder().empty();
  fs::create_directory(folder().file("res"));

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kStackBytes);
  pthread_t thread;
  if (pthread_create(&thread, &attributes, run, &job) != 0) fail("cannot start the parsing thread");
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  return 0;
}
