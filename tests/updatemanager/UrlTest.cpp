// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/Url.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace Selvane::UpdateManager
