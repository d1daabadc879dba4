// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// A reply's release entry, as arbitrary text, through the release choice
// (the "rollout", "previous", "expires" and "rollback" members with
// everything around them), and what must follow:
//
//   byte 0   bits 0-1: the installed version ("", "0.0", "2.0", "9.9");
//            bit 2: the user has a rollout id; bit 3: 2.0 is remembered as
//            installed; bit 4: release keys compiled in (the fuzzer's own)
//   then     the entry's JSON text
//
// The choice never throws. An offered (or refused) release is the entry or
// its "previous", alone, with the version the outcome names; only with
// keys can one be refused; an offered release is never older than the
// installed or remembered version unless it says "rollback" (and with keys
// the flag counts only under a version 2 signature, which the fuzzer cannot
// make: so never); an up-to-date outcome gives its reason.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/property_tree/ptree.hpp>
#include <openssl/evp.h>

#include "JsonReader.h"
#include "resources/ReleaseChoice.h"
#include "resources/ReleaseSignature.h"
#include "scanner/VersionNumber.h"

using Selvane::UpdateManager::ReleaseChoice;
using Selvane::UpdateManager::ReleaseSignature;
using Selvane::UpdateManager::versionNumber;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "release choice: %s\n", what.c_str());
  std::abort();
}

// A key of the fuzzer's own: with it "compiled in", no entry is signed.
const ReleaseSignature& someKey() {
  static const ReleaseSignature* keys = [] {
    unsigned char raw[32];
    for (int i = 0; i < 32; ++i) raw[i] = static_cast<unsigned char>(i * 7 + 1);
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, raw, sizeof raw);
    unsigned char pub[32];
    std::size_t length = sizeof pub;
    EVP_PKEY_get_raw_public_key(key, pub, &length);
    EVP_PKEY_free(key);
    return new ReleaseSignature({ReleaseSignature::encodeBase64(pub, length)});
  }();
  return *keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t setup = data[0];
  static const char* const kInstalled[] = {"", "0.0", "2.0", "9.9"};
  const std::string installed = kInstalled[setup & 3u];
  const bool withId = (setup & 4u) != 0;
  const bool remembered = (setup & 8u) != 0;
  const bool withKeys = (setup & 16u) != 0;

  boost::property_tree::ptree entry;
  if (!Selvane::JsonReader::parse(std::string(reinterpret_cast<const char*>(data + 1), size - 1), entry)) return 0;

  static const ReleaseSignature noKeys({});
  ReleaseChoice choice;
  choice.setKeys(withKeys ? someKey() : noKeys);
  if (withId) choice.setUserId("0123456789abcdef0123456789abcdef");
  if (remembered) choice.setHighestInstalled("SKU1", "windows", "2.0");
  choice.setClock([] { return ReleaseChoice::Clock::time_point(std::chrono::seconds(1800000000)); });

  ReleaseChoice::Outcome outcome;
  try {
    outcome = choice.choose(entry, {"soft", "SKU1", "windows", installed});
  } catch (...) {
    fail("threw");
  }
  if (outcome.verdict == ReleaseChoice::Verdict::UpToDate) {
    if (outcome.reason.empty()) fail("up to date without a reason");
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
  const std::uint64_t offered = versionNumber(version);
  const bool rollback = !withKeys && outcome.entry.get<std::string>("rollback", "") == "true";
  if (offered != 0 && !rollback) {
    if (offered <= versionNumber(installed) && versionNumber(installed) != 0) fail("offered a release not newer");
    if (remembered && offered < versionNumber("2.0")) fail("offered a downgrade below the remembered version");
  }
  return 0;
}
