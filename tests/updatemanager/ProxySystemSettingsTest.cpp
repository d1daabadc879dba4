// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The proxy taken from the system's settings: how Windows' forms read (on
// every platform), and, on Windows, the user's real settings read back from
// the registry and a download that goes through the proxy they name.
#include "net/Proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "LogCapture.h"
#include "net/Url.h"

#ifdef _WIN32
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "ScopedEnv.h"
#include "TestHttpServer.h"
#include "net/HttpDownload.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace Selvane::UpdateManager {
namespace {

using Env = std::map<std::string, std::string>;

struct SystemCase {
  const char* label;
  const char* url;
  const char* proxy;   // lpszProxy
  const char* bypass;  // lpszProxyBypass
  const char* chosen;  // "" direct, "!" unusable, else "host:port"
  Env environment = {};
  bool autoDetect = false;
  const char* autoConfigUrl = "";
  bool readable = true;
};

std::ostream& operator<<(std::ostream& out, const SystemCase& c) { return out << c.label; }

class ProxySystemSettingsTest : public ::testing::TestWithParam<SystemCase> {};

TEST_P(ProxySystemSettingsTest, ReadsTheWindowsForms) {
  const SystemCase& c = GetParam();
  Platform::SystemProxySettings system;
  system.proxy = c.proxy;
  system.bypass = c.bypass;
  system.autoDetect = c.autoDetect;
  system.autoConfigUrl = c.autoConfigUrl;
  system.readable = c.readable;
  Selvane::Test::LogCapture log;

  const Proxy proxy = Proxy::forUrl(
      Url::parse(c.url),
      [&](const char* name) {
        const auto it = c.environment.find(name);
        return it == c.environment.end() ? std::string() : it->second;
      },
      &system);

  const std::string chosen = c.chosen;
  EXPECT_EQ(proxy.used(), !chosen.empty());
  if (chosen == "!") {
    EXPECT_FALSE(proxy.usable());
    EXPECT_FALSE(proxy.why().empty());
  } else if (!chosen.empty()) {
    ASSERT_TRUE(proxy.usable()) << proxy.why();
    EXPECT_EQ(proxy.logText(), chosen);
  }
  // Whatever the settings hold, no secret of theirs reaches the log.
  EXPECT_EQ(log.all().find("secret"), std::string::npos) << log.all();
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ProxySystemSettingsTest,
    ::testing::Values(
        SystemCase{"NothingSet", "http://h/x", "", "", ""},
        SystemCase{"OneForAll", "https://h/x", "p:3128", "", "p:3128"},
        SystemCase{"NoPortMeans80", "http://h/x", "p", "", "p:80"},
        SystemCase{"WithScheme", "http://h/x", "http://p:8080", "", "p:8080"},
        SystemCase{"PerSchemeHttps", "https://h/x", "http=a:1;https=b:2;ftp=c:3", "", "b:2"},
        SystemCase{"PerSchemeHttp", "http://h/x", "HTTP=a:1;https=b:2", "", "a:1"},
        SystemCase{"PerSchemeWithUrl", "https://h/x", "https=http://b:2", "", "b:2"},
        SystemCase{"SpacesSeparate", "https://h/x", " http=a:1  https=b:2 ", "", "b:2"},
        SystemCase{"SchemeEntryBeforePlain", "https://h/x", "p:9;https=b:2", "", "b:2"},
        SystemCase{"PlainWhenNoneForTheScheme", "https://h/x", "http=a:1;p:9", "", "p:9"},
        SystemCase{"OtherSchemesOnlyIsDirect", "https://h/x", "http=a:1;ftp=c:3", "", ""},
        SystemCase{"SocksOnlyUnusable", "https://h/x", "socks=s:1080", "", "!"},
        SystemCase{"HttpsProxyUnusable", "https://h/x", "https://p:443", "", "!"},
        SystemCase{"GarbagePortUnusable", "http://h/x", "p:port", "", "!"},
        SystemCase{"EmptySchemeEntryUnusable", "http://h/x", "=p:1", "", "!"},
        SystemCase{"EmptyValueUnusable", "https://h/x", "http=a:1;https=", "", "!"},
        SystemCase{"UnreadableTextUnusable", "http://h/x", "", "", "!", {}, false, "", false},
        SystemCase{"CredentialsNotLogged", "http://h/x", "http://al:secret@p:1", "", "p:1"},
        SystemCase{"BypassLocal", "http://intranet/x", "p:1", "<local>", ""},
        SystemCase{"LocalNotForDottedNames", "http://h.example.com/x", "p:1", "<local>", "p:1"},
        SystemCase{"BypassWildcardDomain", "http://a.b.Example.com/x", "p:1", "*.example.com", ""},
        SystemCase{"WildcardNeedsItsDot", "http://example.com/x", "p:1", "*.example.com", "p:1"},
        SystemCase{"BypassExactNameOnly", "http://a.example.com/x", "p:1", "example.com", "p:1"},
        SystemCase{"BypassAddressWildcard", "http://10.1.2.3/x", "p:1", "192.168.*; 10.*", ""},
        SystemCase{"BypassWhitespaceList", "http://b.org/x", "p:1", "a.org b.org", ""},
        SystemCase{"BypassWithScheme", "https://h.org/x", "p:1", "http://h.org", "p:1"},
        SystemCase{"BypassWithPort", "http://h.org:8080/x", "p:1", "h.org:8080", ""},
        SystemCase{"BypassOtherPort", "http://h.org:8081/x", "p:1", "h.org:8080", "p:1"},
        SystemCase{"LoopbackDirect", "http://127.0.0.1:8080/x", "p:1", "", ""},
        SystemCase{"LocalhostDirect", "http://localhost:8080/x", "p:1", "", ""},
        SystemCase{"LoopbackThroughWhenAsked", "http://127.0.0.1:8080/x", "p:1", "<-loopback>", "p:1"},
        SystemCase{"AutoDetectAloneIsDirect", "http://h/x", "", "", "", {}, true},
        SystemCase{"ScriptAloneIsDirect", "http://h/x", "", "", "", {}, false, "http://wpad/secret.pac"},
        SystemCase{"StaticBesideScript", "http://h/x", "p:1", "", "p:1", {}, true, "http://wpad/secret.pac"},
        SystemCase{"EnvironmentWins", "https://h/x", "p:1", "", "e:2", Env{{"https_proxy", "e:2"}}},
        SystemCase{"EnvironmentForOtherSchemeDoesNot", "https://h/x", "p:1", "", "p:1",
                   Env{{"http_proxy", "e:2"}}},
        SystemCase{"NoProxyCoversTheSystemProxy", "https://h/x", "p:1", "", "", Env{{"no_proxy", "*"}}}),
    [](const ::testing::TestParamInfo<SystemCase>& info) { return std::string(info.param.label); });

#ifdef _WIN32

using Selvane::Test::ScopedEnv;
using Selvane::Test::TestHttpServer;

const wchar_t kConnections[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
const wchar_t kSettingsValue[] = L"DefaultConnectionSettings";

// The flags of the settings record Internet Options writes.
constexpr DWORD kDirect = 1;
constexpr DWORD kStaticProxy = 2;
constexpr DWORD kAutoDetect = 8;

void appendDword(std::vector<BYTE>& bytes, DWORD value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>((value >> (8 * i)) & 0xFF));
}

void appendText(std::vector<BYTE>& bytes, const std::string& text) {
  appendDword(bytes, static_cast<DWORD>(text.size()));
  bytes.insert(bytes.end(), text.begin(), text.end());
}

// The binary record: version 0x46, a counter, the flags, then the proxy
// list, the exceptions and the script's address, each a length and bytes.
std::vector<BYTE> settingsRecord(DWORD flags, const std::string& proxy, const std::string& bypass,
                                 const std::string& script) {
  std::vector<BYTE> bytes;
  appendDword(bytes, 0x46);
  appendDword(bytes, 0);
  appendDword(bytes, flags);
  appendText(bytes, proxy);
  appendText(bytes, bypass);
  appendText(bytes, script);
  bytes.resize(bytes.size() + 32, 0);
  return bytes;
}

// Writes the current user's proxy settings for one test and puts back what
// was there before (or nothing) when it goes away.
class ScopedUserProxySettings {
 public:
  explicit ScopedUserProxySettings(const std::vector<BYTE>& record) {
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_,
                              nullptr),
              ERROR_SUCCESS);
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key_, kSettingsValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      std::vector<BYTE> old(size);
      if (RegQueryValueExW(key_, kSettingsValue, nullptr, &type, old.data(), &size) == ERROR_SUCCESS) {
        old.resize(size);
        old_ = std::make_pair(type, old);
      }
    }
    EXPECT_EQ(RegSetValueExW(key_, kSettingsValue, 0, REG_BINARY, record.data(), static_cast<DWORD>(record.size())),
              ERROR_SUCCESS);
  }
  ~ScopedUserProxySettings() {
    if (old_) {
      RegSetValueExW(key_, kSettingsValue, 0, old_->first, old_->second.data(),
                     static_cast<DWORD>(old_->second.size()));
    } else {
      RegDeleteValueW(key_, kSettingsValue);
    }
    RegCloseKey(key_);
  }

  ScopedUserProxySettings(const ScopedUserProxySettings&) = delete;
  ScopedUserProxySettings& operator=(const ScopedUserProxySettings&) = delete;

 private:
  HKEY key_ = nullptr;
  std::optional<std::pair<DWORD, std::vector<BYTE>>> old_;
};

// One setting of the user's, as Internet Options saves it.
struct RegistryCase {
  const char* label;
  DWORD flags;
  const char* proxy;   // "%p" stands for the test proxy's port
  const char* bypass;
  bool throughProxy;
};

std::ostream& operator<<(std::ostream& out, const RegistryCase& c) { return out << c.label; }

// The download's origin and a second server standing as the forward proxy:
// a request through a proxy names the whole URL on its request line, so the
// stand-in shows which way the request went, and the origin fails the test
// for any request it was not told to expect.
class ProxySystemSettingsWineTest : public ::testing::TestWithParam<RegistryCase> {
 protected:
  static std::string withPort(std::string text, std::uint16_t port) {
    const std::size_t at = text.find("%p");
    if (at != std::string::npos) text.replace(at, 2, std::to_string(port));
    return text;
  }

  // Whoever runs the tests may have a proxy in the environment, which wins.
  ScopedEnv httpProxy_{"http_proxy", std::nullopt};
  ScopedEnv httpsProxy_{"https_proxy", std::nullopt};
  ScopedEnv capitalHttpsProxy_{"HTTPS_PROXY", std::nullopt};
  ScopedEnv noProxy_{"no_proxy", std::nullopt};
  ScopedEnv capitalNoProxy_{"NO_PROXY", std::nullopt};
  Selvane::Test::LogCapture log_;
  TestHttpServer origin_;
  TestHttpServer proxy_;
};

TEST_P(ProxySystemSettingsWineTest, DownloadGoesWhereTheUsersSettingsSay) {
  const RegistryCase& c = GetParam();
  const ScopedUserProxySettings settings(
      settingsRecord(c.flags, withPort(c.proxy, proxy_.port()), withPort(c.bypass, proxy_.port()), ""));
  const std::string body = "installer bytes";
  if (c.throughProxy) {
    proxy_.expect("GET", origin_.url("/dl/setup.exe"), TestHttpServer::Reply::content(body));
  } else {
    origin_.expect("GET", "/dl/setup.exe", TestHttpServer::Reply::content(body));
  }

  HttpDownload transfer;
  transfer.request(origin_.url("/dl/setup.exe"));

  ASSERT_TRUE(transfer.ok()) << log_.all();
  std::ostringstream out;
  while (transfer.hasMore()) transfer.readChunk(out);
  EXPECT_EQ(out.str(), body);
  EXPECT_EQ(proxy_.requestCount(), c.throughProxy ? 1U : 0U);
  EXPECT_EQ(origin_.requestCount(), c.throughProxy ? 0U : 1U);
}

INSTANTIATE_TEST_SUITE_P(
    Registry, ProxySystemSettingsWineTest,
    ::testing::Values(
        // Loopback is direct unless the exceptions ask otherwise, as in
        // Windows; the test servers are on loopback.
        RegistryCase{"StaticProxy", kStaticProxy, "127.0.0.1:%p", "<-loopback>", true},
        RegistryCase{"PerSchemeProxy", kStaticProxy | kAutoDetect, "https=127.0.0.1:1;http=127.0.0.1:%p",
                     "<-loopback>", true},
        RegistryCase{"LoopbackDirectByDefault", kStaticProxy, "127.0.0.1:%p", "", false},
        RegistryCase{"Exception", kStaticProxy, "127.0.0.1:%p", "<-loopback>;127.0.0.*", false},
        RegistryCase{"ProxyOff", kDirect, "127.0.0.1:%p", "<-loopback>", false},
        RegistryCase{"AutoDetectOnly", kDirect | kAutoDetect, "", "", false}),
    [](const ::testing::TestParamInfo<RegistryCase>& info) { return std::string(info.param.label); });

// A proxy the user set that cannot be used fails the download; it never
// goes out directly.
TEST(ProxySystemSettingsWineFailureTest, UnusableSettingFailsTheDownload) {
  const ScopedEnv httpProxy("http_proxy", std::nullopt);
  const ScopedEnv noProxy("no_proxy", std::nullopt);
  const ScopedEnv capitalNoProxy("NO_PROXY", std::nullopt);
  Selvane::Test::LogCapture log;
  TestHttpServer origin;
  const ScopedUserProxySettings settings(settingsRecord(kStaticProxy, "socks=127.0.0.1:1080", "<-loopback>", ""));

  HttpDownload transfer;
  transfer.request(origin.url("/dl/setup.exe"));

  EXPECT_FALSE(transfer.ok());
  EXPECT_EQ(origin.requestCount(), 0U);
  EXPECT_NE(log.all().find("system's proxy settings"), std::string::npos) << log.all();
}

#endif

}  // namespace
}  // namespace Selvane::UpdateManager
