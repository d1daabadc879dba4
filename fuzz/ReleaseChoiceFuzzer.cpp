// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// A reply's release entry, the product's installed version and the
// updater's state files, all as arbitrary text, through the release choice
// as the updater makes it (ReleaseHistory read from the state folder, then
// ReleaseChoice on the entry's "rollout", "previous", "expires" and
// "rollback" members with everything around them):
//
//   byte 0   bit 0: there is a state folder; bit 1: release keys compiled
//            in (the fuzzer's own); bit 2: the fuzzer signs the entry
//            (signed text version 2, over what was asked for); bit 3: it
//            signs the entry's "previous" too; bit 4: an offered release is
//            then recorded as installed
//   line 1   the installed version (--installed-version)
//   line 2   the rollout-id file's bytes ("": no such file)
//   line 3   the installed-version record's bytes ("": no such file)
//   then     the entry's JSON text
//
// The choice never throws and gives the same outcome twice. An offered (or
// refused) release is the entry or its "previous", alone, with the version
// the outcome names; only with keys can one be refused; with keys an
// offered release has not expired; an offered release is never older than
// the installed or remembered version unless it says "rollback", and with
// keys only when its version 2 signature covers that flag; an up-to-date
// outcome gives its reason. The history reads garbage as nothing, keeps a
// good id, gives one id on every call, never forgets a higher version and
// leaves no file in its folder but its own.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/ptree.hpp>

#include "FuzzReleaseKey.h"
#include "FuzzTempDir.h"
#include "JsonReader.h"
#include "resources/ReleaseChoice.h"
#include "resources/ReleaseHistory.h"
#include "resources/ReleaseSignature.h"
#include "scanner/VersionNumber.h"

namespace fs = boost::filesystem;
using boost::property_tree::ptree;
using Selvane::Fuzz::FuzzReleaseKey;
using Selvane::UpdateManager::ReleaseChoice;
using Selvane::UpdateManager::ReleaseHistory;
using Selvane::UpdateManager::ReleaseSignature;
using Selvane::UpdateManager::versionNumber;

namespace {

const char* const kType = "soft";
const char* const kSku = "SKU1";
const char* const kPlatform = "windows";
const char* const kRecordName = "installed_SKU1_windows.json";
// The fuzzer's clock: 2027-01-15T08:00:00Z; with a day's slack, anything
// that expires before this is refused.
const long long kNow = 1800000000;
const char* const kEarliestUnexpired = "2027-01-14T08:00:00Z";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "release choice: %s\n", what.c_str());
  std::abort();
}

const Selvane::Fuzz::FuzzTempDir& folder() {
  static const Selvane::Fuzz::FuzzTempDir dir("updater-fuzz-choice");
  return dir;
}

bool rollbackCounts(const ptree& release, bool withKeys) {
  if (release.get<std::string>("rollback", "") != "true") return false;
  if (!withKeys) return true;
  ReleaseSignature::Format format = ReleaseSignature::Format::Version1;
  return FuzzReleaseKey::verifier().check(ReleaseSignature::installerOf(release, kType, kSku, kPlatform), &format) ==
             ReleaseSignature::Result::Good &&
         format == ReleaseSignature::Format::Version2;
}

bool isId(const std::string& text) {
  if (text.size() != 32) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string line(const std::string& text, std::size_t& at) {
  const std::size_t end = text.find('\n', at);
  const std::string piece = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  at = end == std::string::npos ? text.size() : end + 1;
  return piece;
}

void checkFolderHoldsOnlyItsOwn() {
  boost::system::error_code ec;
  for (fs::directory_iterator it(folder().path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name != "rollout-id" && name != kRecordName) fail("left " + name + " in the state folder");
  }
  if (ec) fail("cannot list the state folder");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t setup = data[0];
  const bool withFolder = (setup & 1u) != 0;
  const bool withKeys = (setup & 2u) != 0;
  const bool signEntry = (setup & 4u) != 0;
  const bool signPrevious = (setup & 8u) != 0;
  const bool record = (setup & 16u) != 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t at = 0;
  const std::string installed = line(text, at);
  const std::string idFile = line(text, at);
  const std::string recordFile = line(text, at);

  ptree entry;
  if (!Selvane::JsonReader::parse(text.substr(at), entry)) return 0;
  if (signPrevious && entry.get_child_optional("previous") && !entry.get_child("previous").empty())
    FuzzReleaseKey::signEntry(entry.get_child("previous"), kType, kSku, kPlatform);
  if (signEntry) FuzzReleaseKey::signEntry(entry, kType, kSku, kPlatform);

  folder().empty();
  if (!idFile.empty()) folder().write("rollout-id", idFile);
  if (!recordFile.empty()) folder().write(kRecordName, recordFile);
  const ReleaseHistory history(withFolder ? folder().path() : std::string());

  const std::string userId = history.userId();
  if (!userId.empty() && !isId(userId)) fail("a rollout id that is not 32 lower-case hex digits");
  if (history.userId() != userId) fail("another rollout id on the second call");
  std::string keptId = idFile;
  while (!keptId.empty() && (keptId.back() == '\r')) keptId.pop_back();
  if (withFolder && isId(keptId) && userId != keptId) fail("a good rollout id was replaced");
  const std::string remembered = history.highestInstalled(kSku, kPlatform);
  if (!remembered.empty() && versionNumber(remembered) == 0) fail("remembered a version that is none");

  static const ReleaseSignature noKeys({});
  ReleaseChoice choice;
  choice.setKeys(withKeys ? FuzzReleaseKey::verifier() : noKeys);
  history.applyTo(choice, kSku, kPlatform);
  choice.setClock([] { return ReleaseChoice::Clock::time_point(std::chrono::seconds(kNow)); });

  ReleaseChoice::Outcome outcome, again;
  try {
    outcome = choice.choose(entry, {kType, kSku, kPlatform, installed});
    again = choice.choose(entry, {kType, kSku, kPlatform, installed});
  } catch (...) {
    fail("threw");
  }
  if (again.verdict != outcome.verdict || again.version != outcome.version) fail("another outcome the second time");
  if (outcome.verdict == ReleaseChoice::Verdict::UpToDate) {
    if (outcome.reason.empty()) fail("up to date without a reason");
    if (withFolder) checkFolderHoldsOnlyItsOwn();
    return 0;
  }
  if (outcome.verdict == ReleaseChoice::Verdict::Refused && !withKeys) fail("refused without keys");
  if (outcome.entry.get_child_optional("rollout") || outcome.entry.get_child_optional("previous"))
    fail("the offered release still carries release control");
  const std::string version = outcome.entry.get<std::string>("version", "");
  if (version != outcome.version) fail("the outcome names another version than its entry");
  const bool fromEntry = version == entry.get<std::string>("version", "");
  const bool fromPrevious = entry.get_child_optional("previous") &&
                            version == entry.get<std::string>("previous.version", "");
  if (!fromEntry && !fromPrevious) fail("offered a version the entry does not hold");
  if (outcome.verdict != ReleaseChoice::Verdict::Offer) return 0;

  const std::string expires = outcome.entry.get<std::string>("expires", "");
  // The form sorts as the time it names.
  if (withKeys && !expires.empty() && (expires.size() != 20 || expires < kEarliestUnexpired))
    fail("offered a release that expired at " + expires);
  const std::uint64_t offered = versionNumber(version);
  if (offered != 0 && !rollbackCounts(outcome.entry, withKeys)) {
    if (offered <= versionNumber(installed) && versionNumber(installed) != 0) fail("offered a release not newer");
    if (offered < versionNumber(remembered)) fail("offered a downgrade below the remembered version");
  }

  if (record && withFolder) {
    const bool kept = history.recordInstalled(kSku, kPlatform, version);
    const std::string now = history.highestInstalled(kSku, kPlatform);
    if (offered != 0 && !kept) fail("an installed version could not be kept in a writable folder");
    if (versionNumber(now) < versionNumber(remembered)) fail("a higher remembered version was lost");
    if (offered != 0 && versionNumber(now) < offered) fail("the installed version was not remembered");
  }
  if (withFolder) checkFolderHoldsOnlyItsOwn();
  return 0;
}
