// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "resources/ReleaseChoice.h"

#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "TestReleaseKey.h"

namespace Selvane::UpdateManager {
namespace {

using boost::property_tree::ptree;
using Verdict = ReleaseChoice::Verdict;
using Clock = ReleaseChoice::Clock;

// Checks which release a product is offered: first the bucket that samples users for a staged
// rollout, then the reading of percent and expiry texts, and finally the whole decision over JSON
// entries. Small helpers build the entries as text, and the table-driven tests pass them to
// choose() and compare the verdict and, without keys, the version. Staged rows derive their
// percentages from the fixed user's own bucket, so they hold whatever number the hash gives. The
// signing key is made on first use and shared by the tests that need signatures; the code under
// test gets its public line.
const Selvane::Test::TestReleaseKey& makerKey() {
  static const Selvane::Test::TestReleaseKey key;
  return key;
}

// read_json throws on malformed text, so a badly spliced entry ends its test with an exception and
// not with a misleading verdict.
ptree json(const std::string& text) {
  std::istringstream in(text);
  ptree tree;
  boost::property_tree::read_json(in, tree);
  return tree;
}

// Takes the generator by reference so that each call goes on in the sequence and gives another id.
// The standard fixes the output of mt19937_64 for a seed, so the ids are the same on every
// platform and run.
std::string hexId(std::mt19937_64& random) {
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 32; ++i) id += kHex[random() % 16];
  return id;
}

// ---- Buckets ----

TEST(ReleaseChoiceBucket, OneIdOneReleaseAlwaysTheSameAnswer) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  const int first = ReleaseChoice::bucket(id, "sku", "00112233445566778899aabbccddeeff");
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ReleaseChoice::bucket(id, "sku", "00112233445566778899aabbccddeeff"), first);
  // Buckets run from 0 to 9999, one for each hundredth of a percent.
  EXPECT_GE(first, 0);
  EXPECT_LT(first, 10000);
}

TEST(ReleaseChoiceBucket, AnotherSaltOrSkuSamplesAfresh) {
  // Over many ids, a new salt (a new publish) or another SKU puts users in
  // other buckets: not the same 10 % again.
  std::mt19937_64 random(7);
  int sameForSalt = 0, sameForSku = 0;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = hexId(random);
    // Buckets below 1000 are the 10 % group. Two independent samples share about 1000 * 0.1 * 0.1
    // = 10 ids, while an unchanged sample would share about 100, so the limit of 30 tells the two
    // apart.
    const bool first = ReleaseChoice::bucket(id, "sku", "aa") < 1000;
    sameForSalt += first && ReleaseChoice::bucket(id, "sku", "bb") < 1000;
    sameForSku += first && ReleaseChoice::bucket(id, "sku2", "aa") < 1000;
  }
  EXPECT_LT(sameForSalt, 30);  // about 10 expected by chance
  EXPECT_LT(sameForSku, 30);
}

class ReleaseChoiceSpread : public ::testing::TestWithParam<int> {};

TEST_P(ReleaseChoiceSpread, TenThousandIdsWithinTwoPointsOfThePercent) {
  const int percent = GetParam();
  // The seed depends only on the percent, so a row passes or fails the same way on each run.
  std::mt19937_64 random(static_cast<unsigned>(percent) * 7919u);
  int inGroup = 0;
  // A percent covers the buckets below a hundred times its value: 10 takes 0 to 999, and 99 leaves
  // out only 9900 to 9999.
  for (int i = 0; i < 10000; ++i)
    if (ReleaseChoice::bucket(hexId(random), "sel-photo", "5f1e0c2d9a8b7c6d5e4f3a2b1c0d9e8f") < percent * 100)
      ++inGroup;
  // Dividing the count out of 10000 by 100 gives a percent, so 1050 ids are 10.5. Chance alone
  // strays by about half a point at 50 percent, where it strays most, so two points leave ample
  // room.
  EXPECT_NEAR(inGroup / 100.0, percent, 2.0);
}

INSTANTIATE_TEST_SUITE_P(Percents, ReleaseChoiceSpread, ::testing::Values(1, 10, 50, 99));

// ---- Texts of the entry ----

TEST(ReleaseChoicePercent, OnlyPlainDecimalsFromZeroToHundred) {
  // Results are in hundredths of a percent, the same scale as the buckets: 12.5 becomes 1250, and
  // 0.01 is the smallest step above zero.
  const std::vector<std::pair<std::string, int>> good{{"0", 0},      {"100", 10000}, {"12.5", 1250},
                                                      {"0.01", 1},   {"99.99", 9999}, {"7", 700}};
  for (const auto& [text, hundredths] : good) EXPECT_EQ(ReleaseChoice::percentHundredths(text), hundredths) << text;
  // Number parsers commonly accept several of these, such as the exponent, the hex form, the plus
  // sign and the leading blank. A third decimal is refused rather than rounded, and 1000000000
  // would not fit a 32-bit int once scaled by 100.
  for (const std::string bad : {"", "101", "-5", "1e9", "text", "100.01", "1.", ".5", "1.234", " 5", "5 ", "+5",
                                "1000000000", "0x10"})
    EXPECT_FALSE(ReleaseChoice::percentHundredths(bad).has_value()) << bad;
}

TEST(ReleaseChoiceExpiry, ParsesOnlyTheUtcForm) {
  const auto parsed = ReleaseChoice::parseExpiry("2026-12-16T09:44:10Z");
  ASSERT_TRUE(parsed.has_value());
  // The date is 20803 days and 35050 seconds after the epoch. The absolute count would expose a
  // local time zone slipping in, which the round trip through formatExpiry below could hide if
  // both directions shared it.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(parsed->time_since_epoch()).count(), 1797414250);
  EXPECT_EQ(ReleaseChoice::formatExpiry(*parsed), "2026-12-16T09:44:10Z");
  EXPECT_TRUE(ReleaseChoice::parseExpiry("2024-02-29T00:00:00Z").has_value());
  // Year 9999 lies far beyond 2262, where a 64-bit count of nanoseconds since the epoch ends, so
  // this checks that such a distant date is still read.
  EXPECT_TRUE(ReleaseChoice::parseExpiry("9999-12-31T23:59:59Z").has_value());
  // Some of these have the right length and still must fail: +2026-12-1T09:44:10Z has 20
  // characters like a good text but puts a sign where a digit belongs. The last one starts with a
  // full-width digit, which is no ASCII digit.
  for (const std::string bad : {"", "2026-12-16", "2026-12-16T09:44:10", "2026-12-16 09:44:10Z",
                                "2026-12-16T09:44:10+01:00", "2026-13-01T00:00:00Z", "2025-02-29T00:00:00Z",
                                "2026-12-16T24:00:00Z", "1969-12-31T23:59:59Z", "+2026-12-1T09:44:10Z",
                                "2026-12-16T09:44:60Z", "２026-12-16T09:44:10Z"})
    EXPECT_FALSE(ReleaseChoice::parseExpiry(bad).has_value()) << bad;
}

// ---- The choice ----

constexpr const char* kSku = "sel-photo";
const std::string kUser = "0123456789abcdef0123456789abcdef";
const std::string kSalt = "5f1e0c2d9a8b7c6d5e4f3a2b1c0d9e8f";

// The user's bucket for kSalt: a percent one above puts the user in the
// group, the bucket itself leaves the user out.
int userBucket() { return ReleaseChoice::bucket(kUser, kSku, kSalt); }
// Pads the second decimal: 1205 becomes 12.05, whereas without the zero it would read 12.5 and
// mean 1250.
std::string hundredthsText(int hundredths) {
  std::string text = std::to_string(hundredths / 100) + "." + (hundredths % 100 < 10 ? "0" : "") +
                     std::to_string(hundredths % 100);
  return text;
}
// If the bucket were 4217, this would be 42.18 and kOut 42.17. Both are computed during static
// initialisation, which follows the order of definition within a file, so kUser and kSalt must
// stay above them.
const std::string kIn = hundredthsText(userBucket() + 1);
const std::string kOut = hundredthsText(userBucket());

// The text in more is spliced in unescaped after the size, so it has to bring its own leading
// comma and be valid JSON members.
std::string release(const std::string& version, const std::string& more = "") {
  return R"({"product_sku":"sel-photo","permalink":"http://127.0.0.1/f/)" + version + R"(.exe","version":")" +
         version + R"(","size":10)" + more + "}";
}
// The staged release is always 3.0. The percent goes in without quotes, so a row can pass a number
// or, with quotes of its own, a string; an empty previous leaves that member out altogether.
std::string staged(const std::string& percent, const std::string& previous, const std::string& salt = kSalt) {
  return release("3.0", R"(,"rollout":{"percent":)" + percent + R"(,"salt":")" + salt + R"("})" +
                            (previous.empty() ? "" : R"(,"previous":)" + previous));
}

struct ChoiceCase {
  const char* label;
  std::string entry;
  std::string installed;   // --installed-version
  std::string remembered;  // highest installed before
  Verdict verdict;
  std::string version;     // offered, or counted as the user's
  // Last and defaulted, so that only the row about a missing user id has to mention it.
  bool withUserId = true;
};

// GoogleTest finds this by argument-dependent lookup and prints the label where it would otherwise
// dump the row's bytes.
void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.label; }

class ReleaseChoiceTest : public ::testing::TestWithParam<ChoiceCase> {
 protected:
  Selvane::Test::LogCapture log_;
};

TEST_P(ReleaseChoiceTest, OffersWhatThisUserShouldGet) {
  const ChoiceCase& c = GetParam();
  // An empty key list means that entries need no signature, which lets the rows leave it out; the
  // keyed tests further down cover the other case.
  const ReleaseSignature noKeys({});
  ReleaseChoice choice;
  choice.setKeys(noKeys);
  if (c.withUserId) choice.setUserId(kUser);
  choice.setHighestInstalled(kSku, "windows", c.remembered);
  // Another SKU's and another platform's memory do not count.
  choice.setHighestInstalled("other", "windows", "99.0");
  // 99.0 is above every release in the table, so if it were counted by mistake the rows that
  // expect an offer would turn into UpToDate.
  choice.setHighestInstalled(kSku, "linux", "99.0");
  const ReleaseChoice::Outcome outcome = choice.choose(json(c.entry), {"soft", kSku, "windows", c.installed});
  EXPECT_EQ(outcome.verdict, c.verdict) << outcome.reason << "\n" << log_.all();
  EXPECT_EQ(outcome.version, c.version) << outcome.reason;
  if (c.verdict == Verdict::Offer) {
    EXPECT_EQ(outcome.entry.get<std::string>("version"), c.version);
    // Entries of users in the rollout group still carry a previous when they go in, so it has to
    // be taken off on the way out.
    EXPECT_FALSE(outcome.entry.get_child_optional("previous")) << "the offered entry is one release";
  } else {
    EXPECT_FALSE(outcome.reason.empty());
    // The reason must reach the log exactly once: neither silently dropped nor reported again by a
    // second step.
    EXPECT_EQ(log_.count(outcome.reason), 1u) << log_.all();
  }
}

// 2.0 lies between the 1.0 that most staged rows have installed and the staged 3.0, so the outcome
// shows which of the two releases was chosen.
const std::string kPrevious = release("2.0");

INSTANTIATE_TEST_SUITE_P(
    Entries, ReleaseChoiceTest,
    ::testing::Values(
        // Plain entries, as before release control.
        ChoiceCase{"NewerOffered", release("3.0"), "2.0", "", Verdict::Offer, "3.0"},
        ChoiceCase{"WithoutInstalledVersionOffered", release("3.0"), "", "", Verdict::Offer, "3.0"},
        ChoiceCase{"ZeroZeroIsNoVersion", release("3.0"), "0.0", "", Verdict::Offer, "3.0"},
        ChoiceCase{"SameAsInstalledUpToDate", release("3.0"), "3.0", "", Verdict::UpToDate, "3.0"},
        ChoiceCase{"SameNumberOtherTextUpToDate", release("3.0"), "3.0.0.0", "", Verdict::UpToDate, "3.0.0.0"},
        ChoiceCase{"OlderThanInstalledRefused", release("2.0"), "3.0", "", Verdict::UpToDate, "3.0"},
        ChoiceCase{"OlderThanRememberedRefused", release("2.0"), "", "3.0", Verdict::UpToDate, "3.0"},
        // A product restored from a backup is brought back up.
        ChoiceCase{"SameAsRememberedInstalledAgain", release("3.0"), "2.0", "3.0", Verdict::Offer, "3.0"},
        ChoiceCase{"GarbageRememberedIsNothing", release("2.0"), "", "garbage", Verdict::Offer, "2.0"},
        ChoiceCase{"RollbackWithoutKeysOffered", release("2.0", R"(,"rollback":true)"), "3.0", "3.0",
                   Verdict::Offer, "2.0"},
        ChoiceCase{"RollbackFalseIsNoRollback", release("2.0", R"(,"rollback":false)"), "3.0", "", Verdict::UpToDate,
                   "3.0"},
        // Without keys the expiry is not the updater's business.
        ChoiceCase{"ExpiredWithoutKeysOffered", release("3.0", R"(,"expires":"2001-01-01T00:00:00Z")"), "", "",
                   Verdict::Offer, "3.0"},
        // Staged.
        ChoiceCase{"InTheGroup", staged(kIn, kPrevious), "1.0", "", Verdict::Offer, "3.0"},
        ChoiceCase{"HundredIsEveryone", staged("100", kPrevious), "1.0", "", Verdict::Offer, "3.0"},
        ChoiceCase{"HeldBackGetsPrevious", staged(kOut, kPrevious), "1.0", "", Verdict::Offer, "2.0"},
        ChoiceCase{"HaltedGetsPrevious", staged("0", kPrevious), "1.0", "", Verdict::Offer, "2.0"},
        ChoiceCase{"HeldBackWithPreviousInstalled", staged(kOut, kPrevious), "2.0", "", Verdict::UpToDate, "2.0"},
        // A held-back user is never reinstalled.
        ChoiceCase{"HeldBackWithoutVersion", staged(kOut, kPrevious), "", "", Verdict::UpToDate, "2.0"},
        // Users who have the halted release keep it.
        ChoiceCase{"HaltedAfterUpdate", staged("0", kPrevious), "3.0", "", Verdict::UpToDate, "3.0"},
        ChoiceCase{"HaltedAfterUpdateRemembered", staged("0", kPrevious), "", "3.0", Verdict::UpToDate, "3.0"},
        ChoiceCase{"HeldBackWithoutPrevious", staged(kOut, ""), "1.0", "", Verdict::UpToDate, "1.0"},
        ChoiceCase{"NoUserIdHeldBack", staged("99.99", kPrevious), "1.0", "", Verdict::Offer, "2.0", false},
        // Malformed rollouts hold everyone back.
        ChoiceCase{"Percent101", staged("101", kPrevious), "1.0", "", Verdict::Offer, "2.0"},
        ChoiceCase{"PercentNegative", staged("-5", kPrevious), "1.0", "", Verdict::Offer, "2.0"},
        ChoiceCase{"PercentHuge", staged("1e9", kPrevious), "1.0", "", Verdict::Offer, "2.0"},
        ChoiceCase{"PercentText", staged("\"all\"", kPrevious), "1.0", "", Verdict::Offer, "2.0"},
        ChoiceCase{"SaltNotHex", staged("100", kPrevious, "not hex!"), "1.0", "", Verdict::Offer, "2.0"},
        ChoiceCase{"RolloutNotAnObject", release("3.0", R"(,"rollout":"50","previous":)" + kPrevious), "1.0", "",
                   Verdict::Offer, "2.0"},
        // A previous that is no release for this user is not offered.
        ChoiceCase{"PreviousStaged", staged(kOut, staged("0", kPrevious)), "1.0", "", Verdict::UpToDate, "1.0"},
        ChoiceCase{"PreviousOfAnotherSku",
                   staged(kOut, R"({"product_sku":"sel-video","permalink":"p","version":"2.0"})"), "1.0", "",
                   Verdict::UpToDate, "1.0"},
        ChoiceCase{"PreviousMatchedByProductId",
                   staged(kOut, R"({"product_sku":"old-name","product_id":"sel-photo","permalink":"p","version":"2.0"})"),
                   "1.0", "", Verdict::Offer, "2.0"},
        ChoiceCase{"PreviousOfAnotherPlatform", staged(kOut, release("2.0", R"(,"platform":"linux")")), "1.0", "",
                   Verdict::UpToDate, "1.0"},
        ChoiceCase{"PreviousNotAnObject", staged(kOut, "\"2.0\""), "1.0", "", Verdict::UpToDate, "1.0"},
        ChoiceCase{"PreviousOlderThanRemembered", staged(kOut, kPrevious), "", "2.5", Verdict::UpToDate, "2.5"}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.label); });

// ---- The administrator's target version prefix ----

std::string withPrevious(const std::string& version, const std::string& previous) {
  // There is no rollout here, so the newest release is open to everyone and only a prefix can make
  // the choice fall back to the previous one.
  return release(version, R"(,"previous":)" + previous);
}

// These rows have no remembered version: what counts as the user's own is the installed one or,
// where none is named, the previous release.
struct PrefixCase {
  const char* label;
  std::vector<std::string> prefixes;
  std::string entry;
  std::string installed;
  Verdict verdict;
  std::string version;
};

void PrintTo(const PrefixCase& c, std::ostream* out) { *out << c.label; }

class ReleaseChoicePrefixTest : public ::testing::TestWithParam<PrefixCase> {
 protected:
  Selvane::Test::LogCapture log_;
};

TEST_P(ReleaseChoicePrefixTest, OffersOnlyWhatFitsEveryPrefix) {
  const PrefixCase& c = GetParam();
  const ReleaseSignature noKeys({});
  ReleaseChoice choice;
  choice.setKeys(noKeys);
  // Needed for the staged rows: without an id the user would be held back even at kIn, and
  // InGroupOutsidePreviousFits would no longer test the prefix.
  choice.setUserId(kUser);
  choice.setVersionPrefixes(kSku, c.prefixes);
  // Another product's pin is not this one's.
  choice.setVersionPrefixes("other", {"1."});
  const ReleaseChoice::Outcome outcome = choice.choose(json(c.entry), {"soft", kSku, "windows", c.installed});
  EXPECT_EQ(outcome.verdict, c.verdict) << outcome.reason << "\n" << log_.all();
  EXPECT_EQ(outcome.version, c.version) << outcome.reason;
  if (c.verdict == Verdict::UpToDate) EXPECT_EQ(log_.count(outcome.reason), 1u) << log_.all();
}

// Prefixes compare whole pieces of a version: 5.10 begins with the text 5.1, but its second piece
// is 10, so it misses. In PinBelowInstalled, 6.1 misses the prefix 5. and the previous 5.3 fits
// it, yet 5.3 is older than the installed 6.0, so nothing is offered. In
// InGroupOutsidePreviousFits the user may have 3.0, but the prefix 2. rules it out and the
// previous 2.0 is offered.
INSTANTIATE_TEST_SUITE_P(
    Prefixes, ReleaseChoicePrefixTest,
    ::testing::Values(
        PrefixCase{"NoPrefixAnyRelease", {}, release("6.0"), "5.1", Verdict::Offer, "6.0"},
        PrefixCase{"InsideOffered", {"5."}, release("5.2"), "5.1", Verdict::Offer, "5.2"},
        PrefixCase{"WithoutTheDotTheSame", {"5"}, release("5.2"), "5.1", Verdict::Offer, "5.2"},
        PrefixCase{"WholePiecesOnly", {"5."}, release("50.1"), "5.1", Verdict::UpToDate, "5.1"},
        PrefixCase{"TwoPieces", {"5.1"}, release("5.1.7"), "5.1.2", Verdict::Offer, "5.1.7"},
        PrefixCase{"TwoPiecesNotTheTenth", {"5.1"}, release("5.10"), "5.1.2", Verdict::UpToDate, "5.1.2"},
        PrefixCase{"OutsideWithoutPrevious", {"5."}, release("6.0"), "5.1", Verdict::UpToDate, "5.1"},
        PrefixCase{"OutsidePreviousFits", {"5."}, withPrevious("6.0", release("5.3")), "5.1", Verdict::Offer, "5.3"},
        // As for a staged release: a product that names no version is not
        // given the previous release again.
        PrefixCase{"OutsidePreviousFitsNoVersion", {"5."}, withPrevious("6.0", release("5.3")), "",
                   Verdict::UpToDate, "5.3"},
        PrefixCase{"OutsidePreviousInstalled", {"5."}, withPrevious("6.0", release("5.3")), "5.3", Verdict::UpToDate,
                   "5.3"},
        PrefixCase{"OutsidePreviousOutsideToo", {"5."}, withPrevious("7.0", release("6.0")), "5.1",
                   Verdict::UpToDate, "5.1"},
        // The pin is no way back: an older release stays a downgrade.
        PrefixCase{"PinBelowInstalled", {"5."}, withPrevious("6.1", release("5.3")), "6.0", Verdict::UpToDate, "6.0"},
        // Every prefix counts (the machine's and another source's).
        PrefixCase{"TwoPrefixesBothFit", {"5.", "5.3"}, release("5.3.1"), "5.1", Verdict::Offer, "5.3.1"},
        PrefixCase{"TwoPrefixesOneMissed", {"5.", "5.2"}, release("5.3"), "5.1", Verdict::UpToDate, "5.1"},
        // A staged release's previous is held to the pin as well.
        PrefixCase{"HeldBackPreviousOutside", {"1."}, staged(kOut, kPrevious), "1.0", Verdict::UpToDate, "1.0"},
        PrefixCase{"InGroupOutsidePreviousFits", {"2."}, staged(kIn, kPrevious), "1.0", Verdict::Offer, "2.0"},
        PrefixCase{"UnreadableVersionNeverFits", {"5."}, release("five"), "5.1", Verdict::UpToDate, "5.1"}),
    [](const ::testing::TestParamInfo<PrefixCase>& info) { return std::string(info.param.label); });

// ---- With release keys: expiry and rollback must be signed ----

struct KeyedCase {
  const char* label;
  std::string expires;  // "" none
  // The entry offers 2.0 over an installed 3.0, so a row can expect an offer only where this flag
  // is set and honoured.
  bool rollback;
  bool signV2;          // false: a version 1 signature
  int hoursPast;        // where the clock stands: the expiry (or now) plus these hours
  Verdict verdict;
};

void PrintTo(const KeyedCase& c, std::ostream* out) { *out << c.label; }

class ReleaseChoiceKeyedTest : public ::testing::TestWithParam<KeyedCase> {
 protected:
  Selvane::Test::LogCapture log_;
};

TEST_P(ReleaseChoiceKeyedTest, ExpiryAndRollbackCount) {
  const KeyedCase& c = GetParam();
  // These values have to agree with the entry text and with the product given to choose(): version
  // 2.0, and the size of 10 that release() writes. A difference would break the signature and hide
  // what the row is about.
  ReleaseSignature::Release signedFields{"soft", kSku, "windows", "2.0", "", 10, std::string(64, 'a'), ""};
  signedFields.expires = c.expires;
  signedFields.rollback = c.rollback;
  // Signing comes after expires and rollback are filled in, since a version 2 signature covers
  // them and would otherwise be made over their defaults.
  signedFields.signature = makerKey().sign(ReleaseSignature::signedText(
      signedFields, c.signV2 ? ReleaseSignature::Format::Version2 : ReleaseSignature::Format::Version1));
  // The flag and the expiry go into the entry whichever signature format was used, so the version
  // 1 row carries a rollback that its signature does not vouch for.
  const std::string entry = release("2.0", R"(,"sha256":")" + signedFields.sha256 + R"(","signature":")" +
                                               signedFields.signature + "\"" +
                                               (c.expires.empty() ? "" : R"(,"expires":")" + c.expires + "\"") +
                                               (c.rollback ? R"(,"rollback":true)" : ""));
  const ReleaseSignature keys({makerKey().publicLine()});
  ReleaseChoice choice;
  choice.setKeys(keys);
  // An empty or malformed expiry gives no time, and the clock then starts from now. The malformed
  // row must therefore be refused for its text, not for where the clock stands.
  const auto expiry = ReleaseChoice::parseExpiry(c.expires);
  const Clock::time_point at =
      (expiry ? *expiry : Clock::now()) + std::chrono::hours(c.hoursPast);
  // The clock is frozen at one captured time, so the distance to the expiry does not shift while
  // the test runs.
  choice.setClock([at] { return at; });
  const auto outcome = choice.choose(json(entry), {"soft", kSku, "windows", "3.0"});
  EXPECT_EQ(outcome.verdict, c.verdict) << outcome.reason << "\n" << log_.all();
}

// The two rows around the slack set its bounds: 23 hours past the expiry still counts as valid, 25
// hours does not. In FarInThePastRefused, 480000 hours are 20000 days, which puts the clock in
// October 2024 for an expiry in January 1970.
INSTANTIATE_TEST_SUITE_P(
    Entries, ReleaseChoiceKeyedTest,
    ::testing::Values(
        KeyedCase{"SignedRollbackOffered", "", true, true, 0, Verdict::Offer},
        // A version 1 signature does not cover the flag: no downgrade.
        KeyedCase{"RollbackUnderVersion1Refused", "", true, false, 0, Verdict::UpToDate},
        KeyedCase{"NotExpiredYet", "2030-01-01T00:00:00Z", true, true, -72, Verdict::Offer},
        KeyedCase{"WithinTheClockSlack", "2030-01-01T00:00:00Z", true, true, 23, Verdict::Offer},
        KeyedCase{"ExpiredPastTheSlack", "2030-01-01T00:00:00Z", true, true, 25, Verdict::Refused},
        KeyedCase{"FarInThePastRefused", "1970-01-02T00:00:00Z", true, true, 480000, Verdict::Refused},
        KeyedCase{"FarInTheFutureSigned", "9999-12-31T23:59:59Z", true, true, -24, Verdict::Offer},
        KeyedCase{"MalformedExpiryRefused", "2030-01-01", true, true, 0, Verdict::Refused}),
    [](const ::testing::TestParamInfo<KeyedCase>& info) { return std::string(info.param.label); });

TEST(ReleaseChoiceKeyed, UnsignedRollbackFlagAddedToASignedEntryIsRefused) {
  Selvane::Test::LogCapture log;
  ReleaseSignature::Release signedFields{"soft", kSku, "windows", "2.0", "", 10, std::string(64, 'a'), ""};
  // The rollback field is still at its default when the signature is made; the flag appears only
  // in the entry text below.
  makerKey().sign(signedFields);
  const std::string entry = release("2.0", R"(,"sha256":")" + signedFields.sha256 + R"(","signature":")" +
                                               signedFields.signature + R"(","rollback":true)");
  const ReleaseSignature keys({makerKey().publicLine()});
  ReleaseChoice choice;
  choice.setKeys(keys);
  const auto outcome = choice.choose(json(entry), {"soft", kSku, "windows", "3.0"});
  // The verdict is UpToDate and not Refused: the uncovered flag simply does not count, and 2.0 is
  // then an ordinary older release next to the installed 3.0.
  EXPECT_EQ(outcome.verdict, Verdict::UpToDate);
  // An older release without the flag would give the same verdict, so only this message shows that
  // the flag was seen and turned down.
  EXPECT_EQ(log.count("says \"rollback\" but its signature does not cover it"), 1u) << log.all();
}

}  // namespace
}  // namespace Selvane::UpdateManager
