// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/Proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "net/Url.h"

namespace Selvane::UpdateManager {
namespace {

// Which proxy the environment names for a URL, as curl reads it.
struct ChoiceCase {
  // Doubles as the test's name through the generator at the end of the file, so it must be unique
  // and hold only letters, digits and underscores, as gtest demands.
  const char* label;
  const char* url;
  std::map<std::string, std::string> environment;
  const char* chosen;  // "" direct, "!" unusable, else "host:port"
  // Cases that leave these two out expect a proxy without credentials: the empty defaults are
  // compared as well.
  const char* user = "";
  const char* password = "";
};

// gtest finds this by argument-dependent lookup and prints the label when a case fails, so it has
// to stay in the namespace of ChoiceCase.
std::ostream& operator<<(std::ostream& out, const ChoiceCase& c) { return out << c.label; }

class ProxyTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ProxyTest, ChoosesAsCurlDoes) {
  const ChoiceCase& c = GetParam();
  // The lookup reads the case's map in place of the process environment, so proxy variables set on
  // the machine cannot change a result. A name missing from the map yields an empty string, which
  // makes unset and empty the same to forUrl.
  const Proxy proxy = Proxy::forUrl(Url::parse(c.url), [&](const char* name) {
    const auto it = c.environment.find(name);
    return it == c.environment.end() ? std::string() : it->second;
  });

  const std::string chosen = c.chosen;
  // An unusable proxy still counts as used. For "!" used() must be true and usable() false with a
  // reason given, which keeps a bad setting apart from a direct connection, where used() is false.
  EXPECT_EQ(proxy.used(), !chosen.empty());
  if (chosen == "!") {
    EXPECT_FALSE(proxy.usable());
    EXPECT_FALSE(proxy.why().empty());
  } else if (!chosen.empty()) {
    ASSERT_TRUE(proxy.usable()) << proxy.why();
    // The log text carries host and port only: the Credentials case expects "p:8080" here, and its
    // user and password only from their own getters.
    EXPECT_EQ(proxy.logText(), chosen);
    EXPECT_EQ(proxy.user(), c.user);
    EXPECT_EQ(proxy.password(), c.password);
  }
}

using Env = std::map<std::string, std::string>;

// The less obvious rules, by case: "p" alone gets port 1080. In "al%40ice:pa%3Ass" the user is
// split from the password at the plain colon and then decoded, giving "al@ice" and "pa:ss". Host P
// comes back as p, and [::1] without its brackets. A no_proxy entry matches whole labels, so
// example.com covers a.example.com but not badexample.com. In "g, ,*.h" the blank entry matches
// nothing and "*.h" does not cover h; a "*" on its own exempts the host.
INSTANTIATE_TEST_SUITE_P(
    Environment, ProxyTest,
    ::testing::Values(
        ChoiceCase{"NothingSet", "http://h/x", Env{}, ""},
        ChoiceCase{"HttpProxy", "http://h/x", Env{{"http_proxy", "http://p:3128"}}, "p:3128"},
        ChoiceCase{"CapitalHttpProxyIgnored", "http://h/x", Env{{"HTTP_PROXY", "http://p:3128"}}, ""},
        ChoiceCase{"HttpsProxy", "https://h/x", Env{{"https_proxy", "http://p:3128"}}, "p:3128"},
        ChoiceCase{"CapitalHttpsProxy", "https://h/x", Env{{"HTTPS_PROXY", "http://P:3129"}}, "p:3129"},
        ChoiceCase{"LowerCaseWins", "https://h/x",
                   Env{{"https_proxy", "http://low:1"}, {"HTTPS_PROXY", "http://up:2"}}, "low:1"},
        ChoiceCase{"HttpProxyNotForHttps", "https://h/x", Env{{"http_proxy", "http://p:3128"}}, ""},
        ChoiceCase{"HttpsProxyNotForHttp", "http://h/x", Env{{"https_proxy", "http://p:3128"}}, ""},
        ChoiceCase{"NoSchemeNoPort", "http://h/x", Env{{"http_proxy", "p"}}, "p:1080"},
        ChoiceCase{"Credentials", "http://h/x", Env{{"http_proxy", "http://al%40ice:pa%3Ass@p:8080/"}}, "p:8080",
                   "al@ice", "pa:ss"},
        ChoiceCase{"Ipv6", "http://h/x", Env{{"http_proxy", "http://[::1]:3128"}}, "::1:3128"},
        ChoiceCase{"SocksUnusable", "http://h/x", Env{{"http_proxy", "socks5://p:1080"}}, "!"},
        ChoiceCase{"HttpsProxyUnusable", "https://h/x", Env{{"https_proxy", "https://p:443"}}, "!"},
        ChoiceCase{"GarbageUnusable", "http://h/x", Env{{"http_proxy", "http://p:port"}}, "!"},
        ChoiceCase{"NoProxyHost", "http://h.example.com/x", Env{{"http_proxy", "p:1"}, {"no_proxy", "h.example.com"}},
                   ""},
        ChoiceCase{"NoProxySuffix", "http://a.example.com/x",
                   Env{{"http_proxy", "p:1"}, {"no_proxy", "other, example.com"}}, ""},
        ChoiceCase{"NoProxyDotSuffix", "http://a.example.com/x",
                   Env{{"http_proxy", "p:1"}, {"no_proxy", ".example.com"}}, ""},
        ChoiceCase{"NoProxyDotSuffixCoversTheDomain", "http://example.com/x",
                   Env{{"http_proxy", "p:1"}, {"no_proxy", ".example.com"}}, ""},
        ChoiceCase{"NoProxyNotAPartialName", "http://badexample.com/x",
                   Env{{"http_proxy", "p:1"}, {"no_proxy", "example.com"}}, "p:1"},
        ChoiceCase{"NoProxyLetterCase", "http://H.Example.COM/x",
                   Env{{"http_proxy", "p:1"}, {"no_proxy", "h.example.com"}}, ""},
        ChoiceCase{"NoProxyAddress", "http://127.0.0.1:8080/x", Env{{"http_proxy", "p:1"}, {"no_proxy", "127.0.0.1"}},
                   ""},
        ChoiceCase{"NoProxyStar", "https://h/x", Env{{"https_proxy", "p:1"}, {"no_proxy", "*"}}, ""},
        ChoiceCase{"CapitalNoProxy", "https://h/x", Env{{"https_proxy", "p:1"}, {"NO_PROXY", "h"}}, ""},
        ChoiceCase{"LoopbackNotExemptByItself", "http://localhost:8080/x", Env{{"http_proxy", "p:1"}}, "p:1"},
        ChoiceCase{"OtherHostNotExempt", "http://h/x", Env{{"http_proxy", "p:1"}, {"no_proxy", "g, ,*.h"}}, "p:1"}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace Selvane::UpdateManager
