// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "Digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using Selvane::Digest;

struct DigestCase {
  Digest::Kind kind;
  std::string text;
  std::string hex;
};

class DigestTest : public ::testing::TestWithParam<DigestCase> {};

// The published test vectors (RFC 1321, FIPS 180-2), given whole and in
// pieces of every size: the checksum must not depend on how the bytes came.
TEST_P(DigestTest, GivesTheStandardDigestHoweverTheBytesArePieced) {
  for (std::size_t piece = 1; piece <= GetParam().text.size() + 1; ++piece) {
    Digest digest(GetParam().kind);
    ASSERT_TRUE(digest.ok());
    for (std::size_t at = 0; at < GetParam().text.size(); at += piece) {
      digest.update(GetParam().text.data() + at, std::min(piece, GetParam().text.size() - at));
    }
    EXPECT_EQ(digest.hex(), GetParam().hex) << "pieces of " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, DigestTest,
    ::testing::Values(
        DigestCase{Digest::Kind::Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        DigestCase{Digest::Kind::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        DigestCase{Digest::Kind::Md5, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                   "57edf4a22be3c955ac49da2e2107b67a"},
        DigestCase{Digest::Kind::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        DigestCase{Digest::Kind::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        DigestCase{Digest::Kind::Sha256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                   "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"}));

// The digest ends with hex(): a second call must not pass off an empty or
// reused context's value as a checksum.
TEST(DigestEndTest, HexEndsTheDigest) {
  Digest digest(Digest::Kind::Md5);
  digest.update("abc", 3);
  EXPECT_EQ(digest.hex(), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_FALSE(digest.ok());
  digest.update("abc", 3);
  EXPECT_EQ(digest.hex(), "");
}

}  // namespace
