// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The small text rules that replies, headers and files from outside pass
// through: strict decimals, UTF-8, JSON strings, file names and hex digits.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "DecimalNumber.h"
#include "FileName.h"
#include "HexText.h"
#include "JsonText.h"
#include "Utf8Text.h"

namespace {

using Selvane::DecimalNumber;
using Selvane::FileName;
using Selvane::HexText;
using Selvane::JsonText;
using Selvane::Utf8Text;

// Pins down the edges of the text helpers: which input each accepts, and how it reports the rest.
// Decimals and UTF-8 validity run from tables, while encoding, JSON quoting, file names and hex
// digits have tests of their own. Refusal shows as an empty optional, false or -1 depending on the
// helper, and the UTF-8 encoder substitutes a replacement character instead.
struct DecimalCase {
  const char* name;
  std::string text;
  std::optional<std::uint64_t> value;
  std::optional<std::int64_t> size;
};

class DecimalNumberTest : public ::testing::TestWithParam<DecimalCase> {};

// Both parsers see the same text, which shows where they part: parse() covers the unsigned 64-bit
// range, parseSize() stops at the signed maximum.
TEST_P(DecimalNumberTest, TakesDigitsOnlyAndNeverWraps) {
  EXPECT_EQ(DecimalNumber::parse(GetParam().text), GetParam().value);
  EXPECT_EQ(DecimalNumber::parseSize(GetParam().text), GetParam().size);
}

// The limits are 2^63 - 1 for a size and 2^64 - 1 for a value. One past the larger would wrap to
// 0, and the twenty nines to 7766279631452241919, so a non-zero result is no proof of a good
// parse. In the last case the literal is split so that "\0" and "2" are not read as one octal
// escape.
INSTANTIATE_TEST_SUITE_P(
    DecimalNumberTest, DecimalNumberTest,
    ::testing::Values(DecimalCase{"zero", "0", 0, 0}, DecimalCase{"leadingZeros", "007", 7, 7},
                      DecimalCase{"largestSize", "9223372036854775807", 9223372036854775807ull, 9223372036854775807ll},
                      DecimalCase{"pastSignedSize", "9223372036854775808", 9223372036854775808ull, std::nullopt},
                      DecimalCase{"largest", "18446744073709551615", 18446744073709551615ull, std::nullopt},
                      DecimalCase{"pastLargest", "18446744073709551616", std::nullopt, std::nullopt},
                      DecimalCase{"twentyNines", "99999999999999999999", std::nullopt, std::nullopt},
                      DecimalCase{"empty", "", std::nullopt, std::nullopt},
                      DecimalCase{"minus", "-1", std::nullopt, std::nullopt},
                      DecimalCase{"plus", "+1", std::nullopt, std::nullopt},
                      DecimalCase{"blank", " 1", std::nullopt, std::nullopt},
                      DecimalCase{"trailingBlank", "1 ", std::nullopt, std::nullopt},
                      DecimalCase{"hex", "0x10", std::nullopt, std::nullopt},
                      DecimalCase{"fraction", "1.5", std::nullopt, std::nullopt},
                      DecimalCase{"nul", std::string("1\0" "2", 3), std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The name becomes the test's suffix, so it is kept to letters and digits and is unique in the
// table.
struct Utf8Case {
  const char* name;
  std::string text;
  bool valid;
};

class Utf8TextTest : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8TextTest, AcceptsTheShortestFormOnly) { EXPECT_EQ(Utf8Text::isValid(GetParam().text), GetParam().valid); }

// The three overlong cases all spell '/' (0x2F) in more bytes than it needs; accepting them would
// let a slash pass a check made on bytes. ed a0 80 would be U+D800, a surrogate, and f4 90 80 80
// would be U+110000, one past the last code point. "\xc3" is split from "a" because 'a' would
// otherwise continue the hex escape.
INSTANTIATE_TEST_SUITE_P(Utf8TextTest, Utf8TextTest,
                         ::testing::Values(Utf8Case{"empty", "", true}, Utf8Case{"ascii", "plain text", true},
                                           Utf8Case{"twoBytes", "caf\xc3\xa9", true},
                                           Utf8Case{"threeBytes", "\xe2\x80\x9cquoted\xe2\x80\x9d", true},
                                           Utf8Case{"fourBytes", "\xf0\x9f\x98\x80", true},
                                           Utf8Case{"largest", "\xf4\x8f\xbf\xbf", true},
                                           Utf8Case{"latin1", "caf\xe9", false},
                                           Utf8Case{"overlongSlash", "\xc0\xaf", false},
                                           Utf8Case{"overlongThree", "\xe0\x80\xaf", false},
                                           Utf8Case{"overlongFour", "\xf0\x80\x80\xaf", false},
                                           Utf8Case{"surrogate", "\xed\xa0\x80", false},
                                           Utf8Case{"pastLargest", "\xf4\x90\x80\x80", false},
                                           Utf8Case{"truncated", "ab\xe2\x80", false},
                                           Utf8Case{"loneContinuation", "\x80", false},
                                           Utf8Case{"leadThenAscii", "\xc3" "a", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8TextTest, EncodesWhatItDecodes) {
  // The values sit around the length changes: 0x7FF is the last to take two bytes, 0x800 the first
  // with three, 0x10000 the first with four.
  for (std::uint32_t code : {0x24u, 0xE9u, 0x7FFu, 0x800u, 0x20ACu, 0xFFFDu, 0x10000u, 0x1F600u, 0x10FFFFu}) {
    std::string text;
    Utf8Text::append(text, code);
    std::size_t pos = 0;
    std::uint32_t decoded = 0;
    ASSERT_TRUE(Utf8Text::next(text, pos, decoded)) << std::hex << code;
    EXPECT_EQ(decoded, code);
    // Decoding must consume each byte that append() wrote, no more and no fewer.
    EXPECT_EQ(pos, text.size());
  }
}

TEST(Utf8TextTest, NeverEncodesASurrogateOrPastTheLastCharacter) {
  // Both ends of the surrogate range, the first value past U+10FFFF and the largest 32-bit value.
  // Each comes out as U+FFFD, bytes ef bf bd, so the output stays valid UTF-8.
  for (std::uint32_t code : {0xD800u, 0xDFFFu, 0x110000u, 0xFFFFFFFFu}) {
    std::string text;
    Utf8Text::append(text, code);
    EXPECT_EQ(text, "\xef\xbf\xbd") << std::hex << code;
  }
}

TEST(Utf8TextTest, AFailedDecodeLeavesThePositionAlone) {
  std::size_t pos = 1;
  std::uint32_t code = 42;
  // Position 1 is the lead byte e2, which calls for two more bytes where one is left. The values 1
  // and 42 would reveal a partial update.
  EXPECT_FALSE(Utf8Text::next("a\xe2\x80", pos, code));
  EXPECT_EQ(pos, 1u);
  EXPECT_EQ(code, 42u);
}

TEST(JsonTextTest, EscapesWhatWouldEndOrBreakTheString) {
  EXPECT_EQ(JsonText::quoted(""), "\"\"");
  EXPECT_EQ(JsonText::quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(JsonText::quoted("line\nfeed\r\ttab"), "\"line\\nfeed\\r\\ttab\"");
  // Control characters without a short escape take the four-digit form. The length of 3 keeps the
  // final NUL in the input.
  EXPECT_EQ(JsonText::quoted(std::string("\x01\x1f\0", 3)), "\"\\u0001\\u001f\\u0000\"");
  EXPECT_EQ(JsonText::quoted("caf\xc3\xa9 /"), "\"caf\xc3\xa9 /\"");
}

// One ordinary name: nothing Windows forbids, not dots and blanks alone.
TEST(FileNameTest, PlainNamesOnly) {
  for (const std::string name : {"Setup.exe", "setup (1).exe", "a.b.c", ".hidden", "caf\xc3\xa9.exe"}) {
    EXPECT_TRUE(FileName::isSafe(name)) << name;
  }
  // The explicit length keeps the NUL inside the last name; as a plain literal it would end at "a"
  // and be an acceptable name.
  const std::vector<std::string> unsafe = {"",    ".",   "..",  "...", " ",   ". .", "a/b",
                                           "a\\b", "C:x", "a?b", "a*b", "a|b", "a\tb", std::string("a\0b", 3)};
  for (const std::string& name : unsafe) EXPECT_FALSE(FileName::isSafe(name)) << name;
}

TEST(HexTextTest, ReadsEitherCaseAndWritesLowerCase) {
  const std::string digits = "0123456789abcdefABCDEF";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // Indexes 0 to 15 equal their digit values. The capitals follow at 16, so 'A' gives 16 - 6 =
    // 10 and 'F' 21 - 6 = 15.
    EXPECT_EQ(HexText::digitValue(digits[i]), i < 16 ? static_cast<int>(i) : static_cast<int>(i) - 6) << digits[i];
  }
  // Most of these are direct neighbours of the digit ranges in ASCII, which catches a bound that
  // is off by one; '\xff' is negative where char is signed.
  for (const char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xff'}) EXPECT_EQ(HexText::digitValue(c), -1) << c;
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(HexText::encode(bytes, sizeof bytes), "000fa5ff");
  EXPECT_EQ(HexText::encode(bytes, 0), "");
}

}  // namespace
