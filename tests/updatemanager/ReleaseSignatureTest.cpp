// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "resources/ReleaseSignature.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestReleaseKey.h"

using Selvane::UpdateManager::ReleaseSignature;
using Result = ReleaseSignature::Result;
using Release = ReleaseSignature::Release;

namespace {

using SigningKey = Selvane::Test::TestReleaseKey;
// Digests are computed on the test's side; checkFile() is handed the finished hex text and never
// sees the file bytes.
const auto sha256Hex = &SigningKey::sha256Hex;

// The function-local static is built on first use and then shared by the whole run. Signing and
// verifying must go through the same object, or a signature would not match the public line given
// to the verifier. The three keys must also differ from one another.
const SigningKey& makerKey() {
  static const SigningKey key;
  return key;
}
const SigningKey& rotatedKey() {
  static const SigningKey key;
  return key;
}
// Never given to a verifier, so its signatures are well formed but match no known key.
const SigningKey& strangerKey() {
  static const SigningKey key;
  return key;
}

const std::string kFile = "MZ installer bytes of release 3.2.1\n";

// Builds a release that is valid in all its fields, which a case then spoils in one place. An
// empty kind makes an installer entry, any other kind a component entry.
Release signedRelease(const std::string& kind = "", const SigningKey& key = makerKey()) {
  Release release;
  release.type = "soft";
  release.sku = "sel-photo";
  release.platform = "windows";
  release.version = "3.2.1";
  release.kind = kind;
  release.size = kFile.size();
  release.sha256 = sha256Hex(kFile);
  // Has to come last: signedText() reads the fields above, so one set afterwards would not be
  // covered by the signature.
  release.signature = key.sign(ReleaseSignature::signedText(release));
  return release;
}

// Flips the lowest bit of one decoded byte and encodes again. The text stays correct base64 of 64
// bytes, so the failure must come from verification and not from the format check. Index must be 0
// to 63.
void flipBitOfBase64(std::string& text, std::size_t index) {
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(ReleaseSignature::decodeBase64(text, 64, bytes));
  bytes[index] ^= 0x01;
  text = ReleaseSignature::encodeBase64(bytes.data(), bytes.size());
}

struct Case {
  const char* name;
  // Runs after signing, on copies that belong to the one test run.
  std::function<void(Release&, std::string& file)> change;
  Result entry;  // check() on the changed entry
  // Not looked at when entry is anything but Good; the rows then carry Result::Good as a mere
  // filler.
  Result file;   // checkFile() with the changed file's SHA-256, when the entry is good
  // The default lets installer rows leave out the last initializer.
  const char* kind = "";
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

class ReleaseSignatureTest : public ::testing::TestWithParam<Case> {};

TEST_P(ReleaseSignatureTest, VerdictOverEntryAndFile) {
  const Case& c = GetParam();
  // Two keys are accepted, as during a key change: a signature by either one is enough.
  const ReleaseSignature verifier({makerKey().publicLine(), rotatedKey().publicLine()});
  Release release = signedRelease(c.kind);
  std::string file = kFile;
  c.change(release, file);
  const Result entry = verifier.check(release);
  EXPECT_EQ(entry, c.entry) << ReleaseSignature::describe(entry);
  // checkFile() is asked only after check() succeeded, since the digest it compares with means
  // nothing until the entry itself is verified.
  if (entry == Result::Good) {
    const Result onFile = verifier.checkFile(release, sha256Hex(file));
    EXPECT_EQ(onFile, c.file) << ReleaseSignature::describe(onFile);
  }
}

auto nothing = [](Release&, std::string&) {};

// Well-formed changes to signed fields must end in NoKeyVerifies; missing or misshapen values have
// results of their own. UpperCaseSha256 also alters the signed text, so its MalformedSha256 shows
// that the shape is judged before the signature. FlippedBitInFile turns the 'i' at index 3 into
// 'm' and keeps the size, so only the digest can tell. The two signature flips hit the first and
// the last of its 64 bytes, one in each half of an Ed25519 signature.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseSignatureTest,
    ::testing::Values(
        Case{"Good", nothing, Result::Good, Result::Good},
        Case{"GoodComponent", nothing, Result::Good, Result::Good, "plugin"},
        Case{"SecondCompiledKey",
             [](Release& r, std::string&) { r.signature = rotatedKey().sign(ReleaseSignature::signedText(r)); },
             Result::Good, Result::Good},
        Case{"UnknownKey",
             [](Release& r, std::string&) { r.signature = strangerKey().sign(ReleaseSignature::signedText(r)); },
             Result::NoKeyVerifies, Result::Good},
        Case{"FlippedBitInFile", [](Release&, std::string& f) { f[3] ^= 0x04; }, Result::Good, Result::FileDiffers},
        // The server swaps the file and announces its true digest and size:
        // the signature no longer covers the text.
        Case{"SwappedFileAnnounced",
             [](Release& r, std::string& f) {
               // File, digest and size agree with each other after this change, and only the old
               // signature gives the swap away.
               f = "a file of the attacker's, longer than the real one";
               r.sha256 = sha256Hex(f);
               r.size = f.size();
             },
             Result::NoKeyVerifies, Result::Good},
        Case{"FlippedBitInSignatureStart", [](Release& r, std::string&) { flipBitOfBase64(r.signature, 0); },
             Result::NoKeyVerifies, Result::Good},
        Case{"FlippedBitInSignatureEnd", [](Release& r, std::string&) { flipBitOfBase64(r.signature, 63); },
             Result::NoKeyVerifies, Result::Good},
        Case{"FlippedBitInType", [](Release& r, std::string&) { r.type[0] ^= 0x01; }, Result::NoKeyVerifies,
             Result::Good},
        Case{"OtherSku", [](Release& r, std::string&) { r.sku = "sel-video"; }, Result::NoKeyVerifies, Result::Good},
        Case{"OtherPlatform", [](Release& r, std::string&) { r.platform = "linux"; }, Result::NoKeyVerifies,
             Result::Good},
        Case{"OlderVersion", [](Release& r, std::string&) { r.version = "3.2.0"; }, Result::NoKeyVerifies,
             Result::Good},
        Case{"FlippedBitInSize", [](Release& r, std::string&) { r.size ^= 1; }, Result::NoKeyVerifies,
             Result::Good},
        Case{"FlippedBitInSha256", [](Release& r, std::string&) { r.sha256[10] = r.sha256[10] == 'a' ? 'b' : 'a'; },
             Result::NoKeyVerifies, Result::Good},
        Case{"FlippedBitInKind", [](Release& r, std::string&) { r.kind[0] ^= 0x01; }, Result::NoKeyVerifies,
             Result::Good, "plugin"},
        // A component's signature is not an installer's, and back.
        Case{"ComponentAsInstaller", [](Release& r, std::string&) { r.kind.clear(); }, Result::NoKeyVerifies,
             Result::Good, "plugin"},
        Case{"MissingSha256", [](Release& r, std::string&) { r.sha256.clear(); }, Result::MissingSha256,
             Result::Good},
        Case{"MissingSignature", [](Release& r, std::string&) { r.signature.clear(); }, Result::MissingSignature,
             Result::Good},
        Case{"UpperCaseSha256",
             [](Release& r, std::string&) {
               // The digest keeps its value, but it is signed as text, so only one spelling is
               // accepted. The cast is needed because toupper() is undefined for negative char
               // values.
               for (char& ch : r.sha256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
             },
             Result::MalformedSha256, Result::Good},
        Case{"NonHexSha256", [](Release& r, std::string&) { r.sha256[0] = 'g'; }, Result::MalformedSha256,
             Result::Good},
        Case{"ShortSha256", [](Release& r, std::string&) { r.sha256.pop_back(); }, Result::MalformedSha256,
             Result::Good},
        Case{"BadBase64Character", [](Release& r, std::string&) { r.signature[5] = '*'; },
             Result::MalformedSignature, Result::Good},
        Case{"Base64WithBlank", [](Release& r, std::string&) { r.signature.insert(8, " "); },
             Result::MalformedSignature, Result::Good},
        Case{"NonCanonicalBase64",
             // 64 bytes end in "==": the last character before them
             // carries 4 bits that must be zero.
             [](Release& r, std::string&) {
               static const std::string alphabet =
                   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
               // 64 bytes encode to 88 characters, so this is index 85, the last one before "==".
               // 85 characters carry 510 of the 512 bits, and this one carries the remaining 2
               // plus 4 spare bits.
               char& last = r.signature[r.signature.size() - 3];
               // Sets the lowest spare bit, for example 'Q' (16) becomes 'R' (17). A lenient
               // decoder would still yield the same 64 bytes, so two texts would stand for one
               // signature.
               last = alphabet[alphabet.find(last) | 1];
             },
             Result::MalformedSignature, Result::Good},
        Case{"SignatureTooShort", [](Release& r, std::string&) { r.signature = r.signature.substr(0, 84); },
             Result::MalformedSignature, Result::Good},
        Case{"SignatureTooLong",
             [](Release& r, std::string&) {
               std::vector<unsigned char> bytes;
               ReleaseSignature::decodeBase64(r.signature, 64, bytes);
               // 65 bytes also encode to 88 characters, with one '=' in place of two. The length
               // of the text cannot reveal the extra byte; the decoded size has to.
               bytes.push_back(0);
               r.signature = ReleaseSignature::encodeBase64(bytes.data(), bytes.size());
             },
             Result::MalformedSignature, Result::Good},
        Case{"TenMegabyteSignature", [](Release& r, std::string&) { r.signature = std::string(10 << 20, 'A'); },
             Result::MalformedSignature, Result::Good},
        Case{"LineBreakInVersion",
             [](Release& r, std::string&) {
               // Fields are separated by line ends, so this version would read as version 3.2
               // followed by a further field 1. It is refused as a field, whatever the signature
               // says.
               r.version = "3.2\n1";
               r.signature = makerKey().sign("updater-release-1\nsoft\nsel-photo\nwindows\n3.2\n1\n");
             },
             Result::MalformedField, Result::Good}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Pins the exact bytes. Signatures are made over this text, so a changed separator, order or
// missing final line end would invalidate existing ones.
TEST(ReleaseSignatureText, IsTheDocumentedLines) {
  Release release;
  release.type = "soft";
  release.sku = "sel-photo";
  release.platform = "windows";
  release.version = "3.2.1";
  release.size = 1234;
  release.sha256 = std::string(64, 'a');
  EXPECT_EQ(ReleaseSignature::signedText(release, ReleaseSignature::Format::Version1),
            "updater-release-1\nsoft\nsel-photo\nwindows\n3.2.1\n1234\n" + std::string(64, 'a') + "\n");
  // A kind changes the header line and adds a line of its own between version and size, so a
  // component text can never equal an installer text.
  release.kind = "plugin";
  EXPECT_EQ(ReleaseSignature::signedText(release, ReleaseSignature::Format::Version1),
            "updater-component-1\nsoft\nsel-photo\nwindows\n3.2.1\nplugin\n1234\n" + std::string(64, 'a') + "\n");
}

TEST(ReleaseSignatureText, VersionTwoBindsExpiryRollbackAndComponents) {
  Release release;
  release.type = "soft";
  release.sku = "sel-photo";
  release.platform = "windows";
  release.version = "3.2.1";
  release.size = 1234;
  release.sha256 = std::string(64, 'a');
  const std::string a(64, 'a'), b(64, 'b');
  // After the digest come three more lines: the expiry, empty here but still present, then the
  // rollback flag 0 and the component count 0.
  EXPECT_EQ(ReleaseSignature::signedText(release, ReleaseSignature::Format::Version2),
            "updater-release-2\nsoft\nsel-photo\nwindows\n3.2.1\n1234\n" + a + "\n\n0\n0\n");
  release.expires = "2027-01-01T00:00:00Z";
  release.rollback = true;
  // Components are written in the order given, each as kind, size and digest. "data pack" shows
  // that a kind may contain a blank; the size and digest are still the last two parts of the line.
  release.components = {{"plugin", 5, b}, {"data pack", 0, a}};
  EXPECT_EQ(ReleaseSignature::signedText(release, ReleaseSignature::Format::Version2),
            "updater-release-2\nsoft\nsel-photo\nwindows\n3.2.1\n1234\n" + a +
                "\n2027-01-01T00:00:00Z\n1\n2\nplugin 5 " + b + "\ndata pack 0 " + a + "\n");
  // The two components are still set, yet a component entry ends after the rollback flag: it has
  // neither a count nor a component list.
  release.kind = "plugin";
  EXPECT_EQ(ReleaseSignature::signedText(release, ReleaseSignature::Format::Version2),
            "updater-component-2\nsoft\nsel-photo\nwindows\n3.2.1\nplugin\n1234\n" + a +
                "\n2027-01-01T00:00:00Z\n1\n");
  // A line break inside a field would shift the lines after it, so the result is empty and not an
  // ambiguous text.
  release.expires = "2027\n";
  EXPECT_EQ(ReleaseSignature::signedText(release, ReleaseSignature::Format::Version2), "");
}

// What version 2 binds that version 1 did not: each change of a signed
// version 2 entry fails; the same change to a version 1 entry is not seen,
// and check() says which version verified.
struct BindingCase {
  const char* name;
  std::function<void(Release&)> change;
  // Expected result when the entry was signed with the version 2 text.
  Result version2;
  // Expected result when the same entry was signed with the version 1 text, which has no lines for
  // these fields.
  Result version1;
};

std::ostream& operator<<(std::ostream& out, const BindingCase& c) { return out << c.name; }

class ReleaseSignatureBindingTest : public ::testing::TestWithParam<BindingCase> {};

TEST_P(ReleaseSignatureBindingTest, Verdict) {
  const BindingCase& c = GetParam();
  const ReleaseSignature verifier({makerKey().publicLine()});
  // Each pass starts from a new release, so a change made in the first does not leak into the
  // second.
  for (const auto format : {ReleaseSignature::Format::Version2, ReleaseSignature::Format::Version1}) {
    Release release = signedRelease();
    release.expires = "2027-01-01T00:00:00Z";
    release.components = {{"plugin", 5, std::string(64, 'b')}, {"data", 7, std::string(64, 'c')}};
    // Replaces the signature made by signedRelease(), which was taken before expiry and components
    // were set. From here on, the change is the only difference from what was signed.
    release.signature = makerKey().sign(ReleaseSignature::signedText(release, format));
    c.change(release);
    // Starts as Version1, so in the version 2 pass the comparison holds only if check() wrote the
    // format it found.
    ReleaseSignature::Format verified = ReleaseSignature::Format::Version1;
    const Result result = verifier.check(release, &verified);
    const bool second = format == ReleaseSignature::Format::Version2;
    EXPECT_EQ(result, second ? c.version2 : c.version1) << (second ? "version 2" : "version 1");
    // The format is compared only on success, because otherwise no version has verified.
    if (result == Result::Good) EXPECT_EQ(verified, format);
  }
}

// Reordering alone must fail too, because the order of components is part of the signed text. The
// size change is the smallest possible, from 5 to 6.
INSTANTIATE_TEST_SUITE_P(
    Changes, ReleaseSignatureBindingTest,
    ::testing::Values(
        BindingCase{"Unchanged", [](Release&) {}, Result::Good, Result::Good},
        BindingCase{"ComponentDropped", [](Release& r) { r.components.pop_back(); }, Result::NoKeyVerifies,
                    Result::Good},
        BindingCase{"ComponentsReordered", [](Release& r) { std::swap(r.components[0], r.components[1]); },
                    Result::NoKeyVerifies, Result::Good},
        BindingCase{"ComponentAdded", [](Release& r) { r.components.push_back({"extra", 1, std::string(64, 'd')}); },
                    Result::NoKeyVerifies, Result::Good},
        BindingCase{"ComponentSizeChanged", [](Release& r) { r.components[0].size = 6; }, Result::NoKeyVerifies,
                    Result::Good},
        BindingCase{"ComponentDigestChanged", [](Release& r) { r.components[1].sha256 = std::string(64, 'e'); },
                    Result::NoKeyVerifies, Result::Good},
        BindingCase{"ExpiryMoved", [](Release& r) { r.expires = "2099-01-01T00:00:00Z"; }, Result::NoKeyVerifies,
                    Result::Good},
        BindingCase{"ExpiryRemoved", [](Release& r) { r.expires.clear(); }, Result::NoKeyVerifies, Result::Good},
        BindingCase{"RollbackAdded", [](Release& r) { r.rollback = true; }, Result::NoKeyVerifies, Result::Good}),
    [](const ::testing::TestParamInfo<BindingCase>& info) { return std::string(info.param.name); });

// A verifier built without keys ignores the signature, even one that cannot be decoded, but still
// holds the file to a digest if the entry gives one.
TEST(ReleaseSignatureWithoutKeys, ChecksOnlyAGivenSha256) {
  const ReleaseSignature verifier({});
  EXPECT_FALSE(verifier.checksSignatures());
  Release release = signedRelease();
  release.signature = "not base64 at all";
  EXPECT_EQ(verifier.check(release), Result::Good);
  EXPECT_EQ(verifier.checkFile(release, sha256Hex(kFile)), Result::Good);
  EXPECT_EQ(verifier.checkFile(release, sha256Hex(kFile + "x")), Result::FileDiffers);
  // The digest's format is checked without keys as well.
  release.sha256 = "XYZ";
  EXPECT_EQ(verifier.check(release), Result::MalformedSha256);
  // With neither digest nor signature there is nothing to compare, so both calls report Good for
  // any file. With keys, a missing digest is MissingSha256 instead.
  release.sha256.clear();
  release.signature.clear();
  EXPECT_EQ(verifier.check(release), Result::Good);
  EXPECT_EQ(verifier.checkFile(release, sha256Hex(kFile)), Result::Good);
}

TEST(ReleaseSignatureKeys, RefusesKeysThatAreNotEd25519PublicKeys) {
  // An Ed25519 public key has 32 bytes. "AAAA" decodes to 3 and 44 times 'A' to 33, just one too
  // many; "not a key" contains blanks, and the last two cut or extend a real key line.
  for (const std::string& bad : {std::string("AAAA"), std::string(44, 'A'), std::string("not a key"),
                                makerKey().publicLine().substr(0, 40), makerKey().publicLine() + "AAAA"}) {
    // The bad key stands beside a good one: a single wrong entry must make the constructor throw,
    // not be skipped quietly.
    EXPECT_THROW(ReleaseSignature({makerKey().publicLine(), bad}), std::invalid_argument) << bad;
  }
  EXPECT_NO_THROW(ReleaseSignature({makerKey().publicLine()}));
}

TEST(ReleaseSignatureBase64, RoundTripsEveryLength) {
  std::string bytes;
  // At the top of each pass, bytes holds exactly length bytes. Lengths 0 to 69 cover all three
  // base64 paddings and both sides of the 64-byte signature size.
  for (int length = 0; length < 70; ++length) {
    const std::string text =
        ReleaseSignature::encodeBase64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::vector<unsigned char> back;
    if (length == 0) {
      // Empty text counts as a failed decode, not as zero bytes, so the round trip starts at
      // length 1.
      EXPECT_FALSE(ReleaseSignature::decodeBase64(text, 100, back));
    } else {
      ASSERT_TRUE(ReleaseSignature::decodeBase64(text, 100, back)) << text;
      EXPECT_EQ(std::string(back.begin(), back.end()), bytes);
      // The second argument is the largest decoded size allowed: one byte less than needed must
      // fail. At length 1 that limit is 0.
      EXPECT_EQ(ReleaseSignature::decodeBase64(text, bytes.size() - 1, back), false) << text;
    }
    // Gives 11, 48, 85, 122, 159 and so on, wrapping at 256. Values above 127 make sure that bytes
    // with the high bit set survive the signed char conversions.
    bytes.push_back(static_cast<char>(length * 37 + 11));
  }
}

}  // namespace
