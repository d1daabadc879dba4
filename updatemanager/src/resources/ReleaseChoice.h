// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "resources/ReleaseSignature.h"

namespace Selvane {
namespace UpdateManager {

// Which release, if any, the catalogue's entry offers to this user: the one
// rule behind both "should the product start the updater?" (--check) and
// the update itself. It reads the entry's release-control members:
//
// - "rollout": {"percent": P, "salt": S} stages the release: a user whose
//   bucket (a hash of the user's random id, the SKU and S, in hundredths
//   of a percent) is below P gets it; the others get "previous" (the
//   release it replaces) when that is newer than the installed version, and
//   nothing otherwise. Without an id, or with a malformed rollout, a user is
//   held back (with a log line): a staged release reaches nobody by
//   accident.
// - No downgrade: a release older than the installed version (or than the
//   highest one this updater installed for the SKU and platform) is not
//   offered, unless it carries "rollback": true; with release keys compiled
//   in, only when its signature (version 2) covers that flag. The installed
//   version itself is not offered again ("up to date").
// - "expires": with release keys compiled in, a release past its expiry
//   (one day's clock slack) or with a malformed one is refused.
// - The administrator's target version prefixes (AdministratorPolicy): a
//   release outside any of them is not offered; the entry's "previous"
//   is, when it fits them all (and, as for a staged release, only to a
//   product that says which version it runs); otherwise nothing is.
//
// A value: copy it freely. choose() is const and touches no file, so any
// thread may call it; the setters are for whoever builds it. Further rules
// (an administrator's policy, say) go into choose() as steps of their own.
class ReleaseChoice {
 public:
  using Clock = std::chrono::system_clock;

  // What was asked for: the product's identity as the request named it, and
  // the version the product says it runs ("" or "0.0": none given).
  struct Request {
    std::string type;
    std::string sku;
    std::string platform;
    std::string installedVersion;
  };

  enum class Verdict {
    Offer,     // entry is the release to take
    UpToDate,  // nothing is offered to this user; not a failure
    Refused,   // entry may not be installed (expired): a failed update
  };

  struct Outcome {
    Verdict verdict = Verdict::UpToDate;
    // The release entry concerned (the entry itself or its "previous"),
    // alone, without "rollout" and "previous": the one to take (Offer), the
    // one refused (Refused), or the one considered and not offered
    // (UpToDate).
    boost::property_tree::ptree entry;
    // Offer, Refused: that release's version. UpToDate: the version the user
    // counts as having (installed, else remembered, else what was held back
    // or offered).
    std::string version;
    // UpToDate, Refused: why, as the log line says it.
    std::string reason;
  };

  // No user id (held back from every staged release), nothing remembered,
  // the system clock, the compiled-in release keys.
  ReleaseChoice();

  // The user's rollout id; "" for none.
  void setUserId(std::string userId) { m_userId = std::move(userId); }
  // The highest version this updater installed for sku on platform.
  void setHighestInstalled(const std::string& sku, const std::string& platform, const std::string& version);
  void setClock(std::function<Clock::time_point()> now) { m_now = std::move(now); }
  // The prefixes every release of sku must fit ("5." any 5.x); none: any.
  void setVersionPrefixes(const std::string& sku, std::vector<std::string> prefixes);
  // keys must outlive the choice.
  void setKeys(const ReleaseSignature& keys) { m_keys = &keys; }

  // The decision for one entry of the resources reply (one line on
  // "update_manager" says it). Never throws for any entry.
  Outcome choose(const boost::property_tree::ptree& entry, const Request& request) const;

  // The user's bucket for a staged release: 0 to 9999, in hundredths of a
  // percent. The same id, SKU and salt always give the same bucket; another
  // salt (another publish) samples the users afresh.
  static int bucket(const std::string& userId, const std::string& sku, const std::string& salt);
  // A rollout percent (0 to 100, at most two decimals, plain decimal digits)
  // in hundredths; nothing for anything else.
  static std::optional<int> percentHundredths(const std::string& text);
  // "YYYY-MM-DDTHH:MM:SSZ" (UTC, years 1970 to 9999); nothing for anything else.
  static std::optional<Clock::time_point> parseExpiry(const std::string& text);
  // The same form for a time.
  static std::string formatExpiry(Clock::time_point time);

  // How late a clock may be before an expired release is refused.
  static constexpr std::chrono::hours kClockSlack{24};

 private:
  // Why the user is held back from the staged entry; "" when in the group.
  std::string heldBackBecause(const boost::property_tree::ptree& rollout, const std::string& sku) const;
  std::string highestFor(const std::string& sku, const std::string& platform) const;
  // The first of sku's prefixes that version does not fit; "" when it fits
  // them all.
  std::string prefixMissed(const std::string& sku, const std::string& version) const;

  std::string m_userId;
  std::map<std::pair<std::string, std::string>, std::string> m_highest;
  std::map<std::string, std::vector<std::string>> m_prefixes;
  std::function<Clock::time_point()> m_now;
  const ReleaseSignature* m_keys;
};

}  // namespace UpdateManager
}  // namespace Selvane
