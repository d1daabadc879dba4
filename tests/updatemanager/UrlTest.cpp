// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/Url.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace Selvane::UpdateManager {
namespace {

// A link as a release entry gives it, and what the updater makes of it.
struct LinkCase {
  const char* label;
  const char* link;
  bool fetchable;
  const char* scheme;
  const char* lastSegment;
  const char* problem;  // a text the reason holds; "" when fetchable
};

std::ostream& operator<<(std::ostream& out, const LinkCase& c) { return out << c.label; }

class UrlTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(UrlTest, KeepsAnyLinkAndSaysWhetherItCanBeFetched) {
  const LinkCase& c = GetParam();
  const Url url = Url::fromLink(c.link);
  EXPECT_EQ(url.fetchable(), c.fetchable);
  EXPECT_EQ(url.scheme(), c.scheme);
  EXPECT_EQ(url.lastSegment(), c.lastSegment);
  EXPECT_NE(url.problem().find(c.problem), std::string::npos) << url.problem();
  EXPECT_EQ(url.problem().empty(), c.fetchable);
  EXPECT_FALSE(url.empty());
  // What parse() accepts is exactly what is fetchable.
  bool parsed = true;
  try {
    EXPECT_EQ(Url::parse(c.link), url);
  } catch (const std::exception&) {
    parsed = false;
  }
  EXPECT_EQ(parsed, c.fetchable);
}

INSTANTIATE_TEST_SUITE_P(
    Links, UrlTest,
    ::testing::Values(
        LinkCase{"Https", "https://cdn.example/a/Setup.exe", true, "https", "Setup.exe", ""},
        LinkCase{"NoSchemeIsHttp", "cdn.example:8080/a/Setup.exe", true, "http", "Setup.exe", ""},
        // A host's name says nothing of the transfer.
        LinkCase{"HostCalledFtp", "http://ftp.example.com/files/Setup.exe", true, "http", "Setup.exe", ""},
        LinkCase{"HostCalledFtpNoScheme", "ftp.example.com/files/Setup.exe", true, "http", "Setup.exe", ""},
        LinkCase{"SignedLink", "https://cdn.example/pkg.zip?Expires=1&Signature=a.zip", true, "https", "pkg.zip",
                 ""},
        LinkCase{"Ftp", "ftp://files.example/Setup.exe", false, "ftp", "", "scheme 'ftp'"},
        LinkCase{"FtpInCapitals", "FTP://files.example/Setup.exe", false, "ftp", "", "scheme 'ftp'"},
        LinkCase{"OtherScheme", "gopher://files.example/Setup.exe", false, "gopher", "", "scheme 'gopher'"},
        LinkCase{"HttpsThatIsNoUri", "https://cdn.example:notaport/Setup.exe", false, "https", "", "no URL"}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.label); });

TEST(UrlEmptyTest, NoLinkIsEmptyAndNotFetchable) {
  EXPECT_TRUE(Url().empty());
  EXPECT_FALSE(Url().fetchable());
  EXPECT_TRUE(Url::fromLink("").empty());
  EXPECT_EQ(Url::fromLink(""), Url());
  EXPECT_NE(Url::fromLink("http://a/x"), Url::fromLink("http://a/y"));
}

// Where a redirect leads: every form of reference a Location may hold,
// resolved against one link with credentials, a path and a query.
struct ResolveCase {
  const char* label;
  const char* base;
  const char* location;
  const char* resolved;  // logText() of the result
  const char* target;
  bool credentials;
};

std::ostream& operator<<(std::ostream& out, const ResolveCase& c) { return out << c.label; }

class UrlResolveTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(UrlResolveTest, ResolvesAsRfc3986) {
  const ResolveCase& c = GetParam();
  const Url base = Url::parse(c.base);
  Url next = base;
  std::string why;

  ASSERT_TRUE(base.redirect(c.location, next, why)) << why;

  EXPECT_EQ(next.logText(), c.resolved);
  EXPECT_EQ(next.target(), c.target);
  EXPECT_EQ(next.hasCredentials(), c.credentials);
}

constexpr const char* kBase = "http://alice:pw@127.0.0.1:8080/dir/sub/Setup.exe?old=1";

INSTANTIATE_TEST_SUITE_P(
    References, UrlResolveTest,
    ::testing::Values(
        // A network-path reference keeps the scheme and replaces the
        // authority; credentials stay with the first host.
        ResolveCase{"NetworkPathToAnotherPort", kBase, "//127.0.0.1:9090/f/Setup.exe",
                    "http://127.0.0.1:9090/f/Setup.exe", "/f/Setup.exe", false},
        ResolveCase{"NetworkPathToTheSameHost", kBase, "//127.0.0.1:8080/f/Setup.exe",
                    "http://alice:***@127.0.0.1:8080/f/Setup.exe", "/f/Setup.exe", true},
        ResolveCase{"NetworkPathWithItsOwnCredentials", kBase, "//mallory:x@127.0.0.1:9090/f",
                    "http://127.0.0.1:9090/f", "/f", false},
        ResolveCase{"NetworkPathKeepsHttps", "https://localhost:8443/a/b", "//localhost:9443/x",
                    "https://localhost:9443/x", "/x", false},
        ResolveCase{"AbsolutePath", kBase, "/x", "http://alice:***@127.0.0.1:8080/x", "/x", true},
        ResolveCase{"RelativePath", kBase, "x", "http://alice:***@127.0.0.1:8080/dir/sub/x", "/dir/sub/x", true},
        ResolveCase{"ParentPath", kBase, "../x", "http://alice:***@127.0.0.1:8080/dir/x", "/dir/x", true},
        ResolveCase{"AboveTheRoot", kBase, "../../../x?y=1", "http://alice:***@127.0.0.1:8080/x?y=1", "/x?y=1", true},
        ResolveCase{"QueryOnly", kBase, "?q", "http://alice:***@127.0.0.1:8080/dir/sub/Setup.exe?q",
                    "/dir/sub/Setup.exe?q", true},
        ResolveCase{"FragmentOnly", kBase, "#f", "http://alice:***@127.0.0.1:8080/dir/sub/Setup.exe?old=1#f",
                    "/dir/sub/Setup.exe?old=1", true},
        ResolveCase{"AbsoluteUrlInCapitals", kBase, "HTTP://127.0.0.1:9090/y", "http://127.0.0.1:9090/y", "/y",
                    false},
        ResolveCase{"HttpToHttps", kBase, "https://localhost:9443/z", "https://localhost:9443/z", "/z", false},
        ResolveCase{"DotSegmentsOfAnAbsoluteUrl", kBase, "http://127.0.0.1:9090/a/./b/../c",
                    "http://127.0.0.1:9090/a/c", "/a/c", false},
        // Escapes are never separators nor steps up the tree.
        ResolveCase{"EncodedSlashesStay", kBase, "a%2F..%2F..%2Fx.exe",
                    "http://alice:***@127.0.0.1:8080/dir/sub/a%2F..%2F..%2Fx.exe", "/dir/sub/a%2F..%2F..%2Fx.exe",
                    true},
        ResolveCase{"EncodedDotsStay", kBase, "./%2E%2E/x", "http://alice:***@127.0.0.1:8080/dir/sub/%2E%2E/x",
                    "/dir/sub/%2E%2E/x", true}),
    [](const ::testing::TestParamInfo<ResolveCase>& info) { return std::string(info.param.label); });

// Locations that lead nowhere the updater may go.
struct RefusedCase {
  const char* label;
  const char* base;
  const char* location;
  const char* why;
};

std::ostream& operator<<(std::ostream& out, const RefusedCase& c) { return out << c.label; }

class UrlRefusedRedirectTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(UrlRefusedRedirectTest, SaysWhy) {
  const RefusedCase& c = GetParam();
  const Url base = Url::parse(c.base);
  Url next = base;
  std::string why;

  EXPECT_FALSE(base.redirect(c.location, next, why));

  EXPECT_EQ(why, c.why);
  EXPECT_EQ(next.logText(), base.logText());
}

INSTANTIATE_TEST_SUITE_P(
    Locations, UrlRefusedRedirectTest,
    ::testing::Values(RefusedCase{"SchemeWithoutAuthority", "http://h/a", "http:x", "the Location names no host"},
                      RefusedCase{"EmptyAuthority", "http://h/a", "///x", "the Location names no host"},
                      RefusedCase{"OtherScheme", "http://h/a", "ftp://h/x",
                                  "the Location's scheme 'ftp' is neither http nor https"},
                      RefusedCase{"HttpsToHttp", "https://h/a", "http://h/x",
                                  "an https link may not lead to plain http"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.label); });

// What goes on the request line for a link's path.
struct TargetCase {
  const char* label;
  const char* link;
  const char* target;
};

std::ostream& operator<<(std::ostream& out, const TargetCase& c) { return out << c.label; }

class UrlTargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(UrlTargetTest, PathAsWritten) {
  const TargetCase& c = GetParam();
  EXPECT_EQ(Url::parse(c.link).target(), c.target);
}

INSTANTIATE_TEST_SUITE_P(
    Links, UrlTargetTest,
    ::testing::Values(TargetCase{"EncodedSlashAndQuestionMark", "http://h/f/a%2Fb%3Fc.exe", "/f/a%2Fb%3Fc.exe"},
                      TargetCase{"EncodedClimb", "http://h/f/a%2F..%2F..%2Fx.exe", "/f/a%2F..%2F..%2Fx.exe"},
                      TargetCase{"LowerCaseEscape", "http://h/f/a%2fb", "/f/a%2fb"},
                      TargetCase{"Blank", "http://h/my file.exe", "/my%20file.exe"},
                      TargetCase{"NonAscii", "http://h/caf\xc3\xa9.exe", "/caf%C3%A9.exe"},
                      TargetCase{"SemicolonAndComma", "http://h/a;b,c", "/a%3Bb%2Cc"},
                      TargetCase{"SubDelimitersStay", "http://h/a(1)!$&'*+=:@.exe", "/a(1)!$&'*+=:@.exe"},
                      TargetCase{"Brackets", "http://h/a[1]", "/a%5B1%5D"},
                      TargetCase{"EmptyPath", "http://h", "/"},
                      TargetCase{"EmptyPathWithQuery", "http://h?q=1", "/?q=1"},
                      TargetCase{"QueryAsWritten", "http://h/x?q=a%26b&r=%2F", "/x?q=a%26b&r=%2F"},
                      TargetCase{"FragmentNotSent", "http://h/x#part", "/x"}),
    [](const ::testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace Selvane::UpdateManager
