// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "resources/ReleaseChoice.h"

#include <cstdio>

#include "CLog.h"
#include "Digest.h"
#include "resources/AdministratorPolicy.h"
#include "scanner/VersionNumber.h"

namespace Selvane {
namespace UpdateManager {

namespace {

using boost::property_tree::ptree;
// Decides which release a user gets from one catalogue entry, and supplies the hashing, percent
// and date arithmetic behind that decision. choose() narrows the entry step by step: rollout
// group, administrator's prefixes, expiry, rollback flag, then version comparison. The first two
// steps may swap the entry for its "previous", and the later steps judge whichever of the two is
// left. A step that rules the release out returns at once with a reason, so the order of the steps
// decides which reason is reported. The setters must have run before choose(), which only reads
// what they stored.
constexpr const char* kChannel = "update_manager";

// Counts in years that begin in March, so that a leap day is the last day of its year and shifts
// no month after it. For 1970-01-01 that gives y = 1969, era 4, yoe 369, doy 306 and doe 135080,
// and 4 * 146097 + 135080 - 719468 = 0.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
  // algorithm): no timegm, which Windows' C library lacks.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. Division truncates towards zero, so a negative year is
  // moved down by 399 first to land in the era that contains it.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Months count from March = 0 here; (153 * month + 2) / 5 yields the days before each one: 0,
  // 31, 61, 92 and so on.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Reads count plain decimal digits from at, with no sign or space accepted. The caller must have
// checked that the range lies inside text. A count of 0 succeeds with value 0, which
// percentHundredths relies on for a percent without a fraction; after a failure value holds only
// the digits read so far.
bool digitsAt(const std::string& text, std::size_t at, std::size_t count, unsigned& value) {
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

// An empty text passes, so heldBackBecause tests for an empty salt itself.
bool isLowerHex(const std::string& text) {
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Whether a "previous" may be offered in place of the staged release: a
// whole release of the same product, not staged itself.
std::string previousProblem(const ptree& previous, const ReleaseChoice::Request& request) {
  // A tree without children is a plain value or an empty object, so it cannot hold a release's
  // members.
  if (previous.empty()) return "its \"previous\" is no release entry";
  // A nested rollout or "previous" would need a second round of choosing, and choose() goes back
  // one step only.
  if (previous.get_child_optional("rollout")) return "its \"previous\" is itself staged";
  if (previous.get_child_optional("previous")) return "its \"previous\" has a \"previous\" of its own";
  const std::string sku = previous.get<std::string>("product_sku", "");
  const std::string id = previous.get<std::string>("product_id", "");
  // A match on either member is enough, since the requested SKU may stand in "product_sku" or in
  // "product_id".
  if (sku != request.sku && id != request.sku) return "its \"previous\" names another product (" + sku + ")";
  // A missing platform counts as the requested one; only a platform that is given and differs is a
  // problem.
  const std::string platform = previous.get<std::string>("platform", request.platform);
  if (platform != request.platform) return "its \"previous\" names another platform (" + platform + ")";
  if (versionNumber(previous.get<std::string>("version", "")) == 0) return "its \"previous\" has no version";
  return std::string();
}

}  // namespace

ReleaseChoice::ReleaseChoice() : m_now([] { return Clock::now(); }), m_keys(&ReleaseSignature::compiledIn()) {}

void ReleaseChoice::setHighestInstalled(const std::string& sku, const std::string& platform,
                                        const std::string& version) {
  m_highest[{sku, platform}] = version;
}

void ReleaseChoice::setVersionPrefixes(const std::string& sku, std::vector<std::string> prefixes) {
  if (prefixes.empty())
    m_prefixes.erase(sku);
  else
    m_prefixes[sku] = std::move(prefixes);
}

// The empty result means both that no prefixes are set for the SKU and that all of them fit;
// choose() treats the two alike.
std::string ReleaseChoice::prefixMissed(const std::string& sku, const std::string& version) const {
  const auto found = m_prefixes.find(sku);
  if (found == m_prefixes.end()) return std::string();
  for (const std::string& prefix : found->second)
    if (!AdministratorPolicy::fitsPrefix(version, prefix)) return prefix;
  return std::string();
}

// An empty result reads as version number 0 in choose(), and no offered version is below 0, so a
// pair with no record blocks nothing.
std::string ReleaseChoice::highestFor(const std::string& sku, const std::string& platform) const {
  const auto found = m_highest.find({sku, platform});
  return found == m_highest.end() ? std::string() : found->second;
}

int ReleaseChoice::bucket(const std::string& userId, const std::string& sku, const std::string& salt) {
  Digest digest(Digest::Kind::Sha256);
  // Line feeds keep ("ab", "c") and ("a", "bc") apart.
  const std::string text = userId + "\n" + sku + "\n" + salt;
  digest.update(text.data(), text.size());
  const std::string hex = digest.hex();
  std::uint64_t value = 0;
  // Sixteen hexadecimal digits are 64 bits and fill value exactly; a further digit would push the
  // first ones out.
  for (std::size_t i = 0; i < 16 && i < hex.size(); ++i) {
    const char c = hex[i];
    value = value * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  // The result stays below 10000, so a percent of 100 (10000 hundredths) takes in everyone and a
  // percent of 0 nobody.
  return static_cast<int>(value % 10000);
}

// Works on digits rather than floating point, so the comparison with a bucket is exact. "12.5"
// gives 12 * 100 + 50 = 1250, "12.05" gives 1205, and "100.01" gives 10001 and is refused.
std::optional<int> ReleaseChoice::percentHundredths(const std::string& text) {
  const std::size_t dot = text.find('.');
  const std::string whole = text.substr(0, dot);
  const std::string fraction = dot == std::string::npos ? std::string() : text.substr(dot + 1);
  // Refuses "", ".5" and "5.", as well as a third decimal. The length limits also keep the sums
  // far from overflow.
  if (whole.empty() || whole.size() > 3 || (dot != std::string::npos && (fraction.empty() || fraction.size() > 2)))
    return std::nullopt;
  unsigned wholeValue = 0, fractionValue = 0;
  if (!digitsAt(whole, 0, whole.size(), wholeValue) || !digitsAt(fraction, 0, fraction.size(), fractionValue))
    return std::nullopt;
  // A single decimal stands for tenths: the 5 of "12.5" is 50 hundredths, not 5.
  if (fraction.size() == 1) fractionValue *= 10;
  const unsigned hundredths = wholeValue * 100 + fractionValue;
  if (hundredths > 10000) return std::nullopt;
  return static_cast<int>(hundredths);
}

// The fixed length and separators are checked first, so that the digit reads below stay inside the
// text.
std::optional<ReleaseChoice::Clock::time_point> ReleaseChoice::parseExpiry(const std::string& text) {
  // 2026-12-16T09:44:10Z
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z')
    return std::nullopt;
  unsigned year, month, day, hour, minute, second;
  if (!digitsAt(text, 0, 4, year) || !digitsAt(text, 5, 2, month) || !digitsAt(text, 8, 2, day) ||
      !digitsAt(text, 11, 2, hour) || !digitsAt(text, 14, 2, minute) || !digitsAt(text, 17, 2, second))
    return std::nullopt;
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month is tested before it indexes kDays, and the short-circuit keeps 0 or 13 from reaching
  // the table. A leap second (60) is refused.
  if (year < 1970 || month < 1 || month > 12 || day < 1 ||
      day > kDays[month - 1] + (month == 2 && leap ? 1u : 0u) || hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  // For 2026-12-16T09:44:10Z this is 20803 days * 86400 + 35050 = 1797414250. The 64-bit day count
  // keeps the sum from overflowing in late years.
  const std::int64_t seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  // The clock's ticks may not reach the year 9999 (nanoseconds end in
  // 2262): a later time is the clock's last one, still "not expired".
  const auto limit = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max().time_since_epoch());
  // The two days left below the clock's maximum give choose() room to add kClockSlack; at the
  // maximum itself that addition would overflow.
  if (seconds >= limit.count() - 2 * 86400) return Clock::time_point::max() - std::chrono::hours(48);
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(seconds)));
}

std::string ReleaseChoice::formatExpiry(Clock::time_point time) {
  std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  // Times before 1970 are written as 1970-01-01T00:00:00Z, which keeps the divisions below free of
  // negative values.
  if (seconds < 0) seconds = 0;
  std::int64_t days = seconds / 86400;
  const std::int64_t rest = seconds % 86400;
  // The inverse of daysFromCivil.
  days += 719468;
  const std::int64_t era = days / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  // The three corrections take out the leap days, leaving years of 365 days. For day 0, doe is
  // 135080 and this gives (135080 - 92 + 3 - 0) / 365 = 369.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March = 0; 10 and 11 are January and February, which belong to the next
  // calendar year, hence the added 1 in year.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2);
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<long long>(year), month, day,
                static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                static_cast<long long>(rest % 60));
  return text;
}

// Each malformed part is itself a reason to hold back, so a broken rollout never widens the group.
// The checks run before bucket(), which would hash an empty id or salt without complaint.
std::string ReleaseChoice::heldBackBecause(const ptree& rollout, const std::string& sku) const {
  const std::string percentText = rollout.get<std::string>("percent", "");
  const std::optional<int> percent = percentHundredths(percentText);
  if (!percent) return "its rollout percent \"" + percentText + "\" is no number from 0 to 100";
  const std::string salt = rollout.get<std::string>("salt", "");
  if (salt.empty() || salt.size() > 64 || !isLowerHex(salt)) return "its rollout salt is malformed";
  if (m_userId.empty()) return "this user has no rollout id";
  const int userBucket = bucket(m_userId, sku, salt);
  // Buckets count from 0, so equality is already outside: 25 percent is 2500 and admits buckets 0
  // to 2499.
  if (userBucket >= *percent)
    return "this user's bucket " + std::to_string(userBucket) + " is not below " + std::to_string(*percent) +
           " (hundredths of a percent)";
  return std::string();
}

ReleaseChoice::Outcome ReleaseChoice::choose(const ptree& entry, const Request& request) const {
  Outcome outcome;
  const std::uint64_t installed = versionNumber(request.installedVersion);
  const std::string remembered = highestFor(request.sku, request.platform);
  const std::uint64_t rememberedNumber = versionNumber(remembered);
  const std::string label = request.sku + " (" + request.platform + ")";
  // Fills the shared outcome and returns a copy, so each caller leaves choose() with it directly.
  // The release passed in may differ from the one chosen so far, as when the pin also rules out
  // "previous".
  auto upToDate = [&](const ptree& release, const std::string& why) {
    const std::string considered = release.get<std::string>("version", "");
    outcome.verdict = Verdict::UpToDate;
    outcome.entry = release;
    outcome.entry.erase("rollout");
    outcome.entry.erase("previous");
    // Prefers what the product says it runs, then what was remembered, and names the release
    // considered only when neither is known.
    outcome.version = installed != 0 ? request.installedVersion : rememberedNumber != 0 ? remembered : considered;
    outcome.reason = why;
    CLOG(CLog::Info, kChannel, "No release offered for " << label << ": " << why);
    return outcome;
  };

  // Points at entry or at its "previous" child. Both belong to the caller's tree, which stays
  // unchanged during the call, so the pointer outlives the optional it was taken from.
  const ptree* release = &entry;
  const std::string newest = entry.get<std::string>("version", "");
  if (const auto rollout = entry.get_child_optional("rollout")) {
    const std::string heldBack = heldBackBecause(*rollout, request.sku);
    if (!heldBack.empty()) {
      const auto previous = entry.get_child_optional("previous");
      if (!previous) return upToDate(entry, newest + " is staged and " + heldBack + "; there is no \"previous\"");
      const std::string problem = previousProblem(*previous, request);
      if (!problem.empty()) return upToDate(entry, newest + " is staged and " + heldBack + "; " + problem);
      release = &*previous;
      const std::string older = release->get<std::string>("version", "");
      // "previous" is a step back, and without an installed version nothing tells whether it would
      // replace something newer or the same.
      if (installed == 0)
        return upToDate(*release, newest + " is staged and " + heldBack + "; without an installed version " + older +
                                   " is not installed again");
      CLOG(CLog::Info, kChannel,
           "Release " << newest << " of " << label << " is staged and " << heldBack << "; " << older
                      << " is the one for this user");
    }
  }

  // The administrator's pin: outside it, the release it replaces may do.
  {
    const std::string considered = release->get<std::string>("version", "");
    const std::string missed = prefixMissed(request.sku, considered);
    if (!missed.empty()) {
      const std::string why = considered + " is outside the administrator's target version prefix \"" + missed + "\"";
      const auto previous = entry.get_child_optional("previous");
      // When the rollout has already led to "previous" there is nothing further back to try, so a
      // miss ends here.
      if (release != &entry || !previous) return upToDate(*release, why);
      const std::string problem = previousProblem(*previous, request);
      if (!problem.empty()) return upToDate(*release, why + "; " + problem);
      const std::string older = previous->get<std::string>("version", "");
      // The replacement must fit all the prefixes too, not just the one that the newer release
      // missed.
      const std::string missedToo = prefixMissed(request.sku, older);
      if (!missedToo.empty())
        return upToDate(*previous, why + "; so is its \"previous\" " + older);
      if (installed == 0)
        return upToDate(*previous, why + "; without an installed version " + older + " is not installed again");
      CLOG(CLog::Info, kChannel, "Release " << why << "; " << older << " is the one for " << label);
      release = &*previous;
    }
  }

  const std::string version = release->get<std::string>("version", "");
  const std::uint64_t offered = versionNumber(version);
  const bool keys = m_keys->checksSignatures();
  ReleaseSignature::Format format = ReleaseSignature::Format::Version1;
  // The operands' order matters: check() runs only with keys present, and format is looked at only
  // after a Good result. The signature is checked on the chosen release, so a "previous" needs its
  // own.
  const bool signedV2 =
      keys && m_keys->check(ReleaseSignature::installerOf(*release, request.type, request.sku, request.platform),
                            &format) == ReleaseSignature::Result::Good &&
      format == ReleaseSignature::Format::Version2;

  const std::string expires = release->get<std::string>("expires", "");
  if (keys && !expires.empty()) {
    // The slack is added to the expiry, so a release that expires at 09:44:10 is refused only
    // after 09:44:10 on the following day. A text that cannot be read is refused as well, not
    // taken as "no expiry".
    const std::optional<Clock::time_point> until = parseExpiry(expires);
    std::string why;
    if (!until)
      why = "its \"expires\" \"" + expires + "\" is no UTC time YYYY-MM-DDTHH:MM:SSZ";
    else if (m_now() > *until + kClockSlack)
      why = "it expired at " + expires;
    if (!why.empty()) {
      outcome.verdict = Verdict::Refused;
      outcome.entry = *release;
      outcome.entry.erase("rollout");
      outcome.entry.erase("previous");
      outcome.version = version;
      outcome.reason = "Release " + version + " of " + label + " refused: " + why;
      CLOG(CLog::Error, kChannel, outcome.reason);
      return outcome;
    }
  }

  // The property tree keeps a JSON true as the text "true", so this comparison accepts the flag
  // with or without quotes.
  bool rollback = release->get<std::string>("rollback", "") == "true";
  // Only the flag is dropped, not the release: it goes on as an ordinary one and is still offered
  // if it is no downgrade.
  if (rollback && keys && !signedV2) {
    CLOG(CLog::Warning, kChannel,
         "Release " << version << " of " << label << " says \"rollback\" but its signature does not cover it");
    rollback = false;
  }
  // A version that reads as 0 cannot be compared and would look like a downgrade from anything, so
  // it skips these checks.
  if (offered != 0) {
    // Comes before the rollback flag is considered, so a rollback already carried out is not
    // offered again.
    if (installed != 0 && offered == installed)
      return upToDate(*release, request.installedVersion + " is installed, the latest release for this user");
    if (offered < installed && !rollback)
      return upToDate(*release, "refused the downgrade from the installed version " + request.installedVersion +
                                   " to " + version);
    // Covers what the first comparison cannot see: with 5.2 installed, 5.4 remembered and 5.3
    // offered, the installed version alone would let 5.3 through. It is also the only downgrade
    // check when no installed version is given.
    if (offered < rememberedNumber && !rollback)
      return upToDate(*release, "refused the downgrade from " + remembered + ", installed before, to " + version);
  }
  outcome.verdict = Verdict::Offer;
  outcome.entry = *release;
  // The release alone: what it was chosen from stays here.
  outcome.entry.erase("rollout");
  outcome.entry.erase("previous");
  outcome.version = version;
  if (rollback && (offered < installed || offered < rememberedNumber))
    CLOG(CLog::Info, kChannel, "Release " << version << " of " << label << " is a rollback: offered");
  return outcome;
}

}  // namespace UpdateManager
}  // namespace Selvane
