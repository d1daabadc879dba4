// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Delta downloads through the whole program: the real updater installs a
// release (a full download, kept in its cache with its index), then the
// patch release, which `resources-server publish` indexed, served by nginx
// or by `resources-server serve`. The patch costs the changed runs only,
// on one connection; whatever spoils the delta (the fallback table) costs
// one log line and the whole file; a killed delta resumes; a signed release
// goes the same way.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "StaticWebServer.h"
#include "TempDir.h"
#include "TempHome.h"
#include "VirtualDisplay.h"
#include "WaitUntil.h"

namespace Selvane::Test {
namespace {

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

constexpr const char* kSku = "delta-product";

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Bytes that do not compress and repeat nowhere.
std::string noise(std::size_t n, std::uint32_t seed) {
  std::string out(n, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<char>(x >> 32);
  }
  return out;
}

// The payload of release 1.0 (16 MiB: enough groups of chunks that a patch
// changes few of them) and of the patch release: three 4 KiB regions
// changed and 16 KiB inserted, all in its first quarter.
const std::string kPayload1 = noise(16u << 20, 1);
const std::string kPayload2 = [] {
  std::string bytes = kPayload1;
  for (const std::size_t at : {300000u, 1700000u, 3900000u}) bytes.replace(at, 4096, noise(4096, at));
  bytes.insert(2500000, noise(16384, 7));
  return bytes;
}();

// "N of M bytes fetched (P %) ...; C copied ...; the chunk index: I of J
// bytes fetched": N, M, C, I and J, or -1s.
struct DeltaLine {
  std::int64_t fetched = -1, size = -1, copied = -1, indexFetched = -1, indexSize = -1;
  int connections = -1;
};
DeltaLine deltaLine(const std::string& log) {
  static const std::regex line(
      R"((\d+) of (\d+) bytes fetched \([0-9.]+ %\) for [^;]*; (\d+) copied from [^;]*; \d+ requests on (\d+) connections)");
  std::smatch match;
  DeltaLine found;
  if (!std::regex_search(log, match, line)) return found;
  found.fetched = std::stoll(match[1]);
  found.size = std::stoll(match[2]);
  found.copied = std::stoll(match[3]);
  found.connections = std::stoi(match[4]);
  static const std::regex index(R"(the chunk index: (\d+) of (\d+) bytes fetched)");
  if (std::regex_search(log, match, index)) {
    found.indexFetched = std::stoll(match[1]);
    found.indexSize = std::stoll(match[2]);
  }
  return found;
}

enum class Host { Nginx, ResourcesServer };

struct Finished {
  int status = -1;
  std::string log;
};

// Public: the fallback table's cases spoil the set-up through it.
class DeltaDownloadE2E : public ::testing::Test {
 public:
  void TearDown() override {
    updater_.reset();
    server_.reset();
    web_.reset();
  }

  // The catalogue served by nginx (with fileLines for /files/) or by
  // `resources-server serve`.
  void serve(Host host, const std::string& fileLines = "location /files/ { }") {
    fs::create_directories(work_.file("catalogue"));
    if (host == Host::Nginx) {
      web_ = std::make_unique<StaticWebServer>(
          work_.file("catalogue"), "location /api/resources/ { default_type application/json; }\n" + fileLines);
      url_ = web_->url();
      return;
    }
    server_ = ChildProcess::startResourcesServer(E2E_RESOURCES_SERVER, work_.file("catalogue"), work_.file("server.out"),
                                                 work_.file("server.err"), url_);
    ASSERT_FALSE(url_.empty()) << readAll(work_.file("server.err"));
  }

  // An installer that records its version, then the payload after its exit.
  std::string installer(const std::string& tag, const std::string& version, const std::string& payload) {
    return work_.write("source/" + tag + "/setup.sh", "#!/bin/sh\necho " + version + " >> '" +
                                                          work_.file("installed") + "'\nexit 0\n" + payload);
  }

  void publish(const std::string& version, const std::string& file, bool sign = false) {
    Lines argv{"resources-server", "publish", "--root", work_.file("catalogue"), "--sku", kSku,
               "--version", version, "--base-url", url_, file};
    if (sign) argv.insert(argv.end(), {"--signing-key", E2E_RELEASE_KEY});
    ChildProcess publisher(E2E_RESOURCES_SERVER, argv, work_.file("publish.out"), work_.file("publish.err"));
    ASSERT_EQ(publisher.wait(60s), 0) << readAll(work_.file("publish.err"));
  }

  std::unique_ptr<ChildProcess> startUpdater(const std::string& installed, bool sign = false) {
    const std::string program = sign ? E2E_SIGNED_UPDATER : E2E_UPDATER;
    return std::make_unique<ChildProcess>(
        program,
        Lines{"updater", "--product-sku", kSku, "--server", url_, "--installed-version", installed, "--", E2E_PRODUCT},
        work_.file("updater.out"), work_.file("updater.err"),
        std::map<std::string, std::string>{{"DISPLAY", display_.name()},
                                           {"E2E_PRODUCT_RECORD", work_.file("product-argv")},
                                           {"UPDATER_LOG", "console:info"},
                                           {"UPDATER_LOG_FILE", ""},
                                           {"http_proxy", ""},
                                           {"https_proxy", ""},
                                           {"HTTPS_PROXY", ""}});
  }
  Finished runUpdater(const std::string& installed, bool sign = false) {
    updater_ = startUpdater(installed, sign);
    Finished run;
    run.status = updater_->wait(120s).value_or(-1);
    updater_.reset();
    run.log = readAll(work_.file("updater.out")) + readAll(work_.file("updater.err"));
    return run;
  }

  // Release 1.0 published and installed: its file is in the cache.
  void installFirstRelease(bool sign = false) {
    publish("1.0", installer("1.0", "1.0", kPayload1), sign);
    const Finished first = runUpdater("0.9", sign);
    ASSERT_EQ(first.status, 0) << first.log;
    ASSERT_EQ(readAll(work_.file("installed")), "1.0\n");
    ASSERT_EQ(count(first.log, " bytes fetched ("), 0u) << first.log;
    ASSERT_TRUE(fs::exists(cached())) << first.log;
    ASSERT_TRUE(fs::exists(cached() + ".chunks")) << first.log;
  }

  std::string cached() const {
    return home_.home() + "/.cache/selvane-updater/" + kSku + "@windows@installer.release";
  }
  std::string published(const std::string& version) const {
    return work_.file(std::string("catalogue/files/soft/") + kSku + "/" + version + "/setup.sh");
  }
  // Both places an entry is read from: the catalogue's own and the static
  // reply nginx serves.
  Lines entryFiles() const {
    return {work_.file(std::string("catalogue/resources/soft/windows/") + kSku + ".json"),
            work_.file(std::string("catalogue/api/resources/soft/") + kSku + "/windows/latest")};
  }
  // The `"chunks": {...}` member of the entry as published.
  std::string chunksMember() const {
    const std::string text = readAll(entryFiles()[0]);
    const std::size_t begin = text.find("\"chunks\"");
    const std::size_t end = text.find('}', begin);
    return begin == std::string::npos || end == std::string::npos ? std::string()
                                                                   : text.substr(begin, end - begin + 1);
  }

  // Publishes 2.0 as `indexed` and keeps its index and chunks member, then
  // publishes `served` as 2.0 and puts the kept index back in its place:
  // the entry then names an index of other bytes than the file's, its own
  // size and digest faithfully.
  void publishWithIndexOf(const std::string& indexed, const std::string& served) {
    publish("2.0", installer("indexed", "2.0", indexed));
    const std::string index = readAll(published("2.0") + ".chunks");
    const std::string member = chunksMember();
    ASSERT_FALSE(member.empty());
    publish("2.0", installer("2.0", "2.0", served));
    const std::string now = chunksMember();
    for (const std::string& file : entryFiles()) {
      const std::string text = readAll(file);
      ASSERT_NE(text.find(now), std::string::npos) << file;
      std::ofstream(file, std::ios::binary | std::ios::trunc) << replaceAll(text, now, member);
    }
    std::ofstream(published("2.0") + ".chunks", std::ios::binary | std::ios::trunc) << index;
  }

  TempHome home_;
  TempDir work_{"delta-e2e"};
  VirtualDisplay display_{E2E_INTERN_ATOMS};
  std::unique_ptr<StaticWebServer> web_;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> updater_;
  std::string url_;
};

struct PatchCase {
  const char* label;
  Host host;
  bool sign;
};

class DeltaDownloadE2ETest : public DeltaDownloadE2E, public ::testing::WithParamInterface<PatchCase> {};

TEST_P(DeltaDownloadE2ETest, PatchReleaseFetchesOnlyTheChangedRunsOnOneConnection) {
  const bool sign = GetParam().sign;
  serve(GetParam().host);
  installFirstRelease(sign);
  publish("2.0", installer("2.0", "2.0", kPayload2), sign);

  const Finished patch = runUpdater("1.0", sign);
  ASSERT_EQ(patch.status, 0) << patch.log;
  EXPECT_EQ(readAll(work_.file("installed")), "1.0\n2.0\n");
  EXPECT_EQ(count(patch.log, "downloading the whole file"), 0u) << patch.log;
  const DeltaLine delta = deltaLine(patch.log);
  ASSERT_GT(delta.size, 0) << patch.log;
  // The changed regions, a chunk either side of each, and the index: well
  // under 5 % of the file.
  EXPECT_LT(delta.fetched, delta.size / 20) << patch.log;
  EXPECT_EQ(delta.connections, 1) << patch.log;
  // Of the index, its head and the lists of the groups that changed: a
  // small part of it.
  ASSERT_GT(delta.indexSize, 0) << patch.log;
  EXPECT_LT(delta.indexFetched, delta.indexSize / 3) << patch.log;
  // The file and its index only in ranges.
  if (web_) {
    const std::string file = std::string("GET /files/soft/") + kSku + "/2.0/setup.sh";
    const std::string access = web_->accessLog();
    EXPECT_EQ(count(access, "200 " + file + "\n"), 0u) << access;
    EXPECT_GE(count(access, "206 " + file + "\n"), 1u) << access;
    EXPECT_EQ(count(access, "200 " + file + ".chunks\n"), 0u) << access;
    EXPECT_GE(count(access, "206 " + file + ".chunks\n"), 2u) << access;
  }
  // The patch release took the first one's place in the cache, and
  // Downloads ends empty.
  EXPECT_TRUE(readAll(cached()) == readAll(published("2.0")));
  EXPECT_TRUE(fs::is_empty(home_.downloads()));
}

INSTANTIATE_TEST_SUITE_P(Hosts, DeltaDownloadE2ETest,
                         ::testing::Values(PatchCase{"Nginx", Host::Nginx, false},
                                           PatchCase{"ResourcesServer", Host::ResourcesServer, false},
                                           PatchCase{"NginxSigned", Host::Nginx, true},
                                           PatchCase{"ResourcesServerSigned", Host::ResourcesServer, true}),
                         [](const ::testing::TestParamInfo<PatchCase>& info) { return std::string(info.param.label); });

// Each way the delta path can fail, through nginx: one log line saying why,
// then the whole file, installed.
struct FallbackCase {
  const char* label;
  const char* fileLines;  // nginx's lines for /files/
  std::function<void(DeltaDownloadE2E&)> spoil;  // publishes 2.0, spoilt
  const char* why;
  // Whole replies of the file nginx sends: the download's, and a range
  // answered whole.
  std::size_t wholeReplies = 1;
};

class DeltaDownloadE2EFallbackTest : public DeltaDownloadE2E, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(DeltaDownloadE2EFallbackTest, OneLogLineThenTheWholeFile) {
  serve(Host::Nginx, GetParam().fileLines);
  installFirstRelease();
  GetParam().spoil(*this);
  if (HasFatalFailure()) return;

  const Finished patch = runUpdater("1.0");
  ASSERT_EQ(patch.status, 0) << patch.log;
  EXPECT_EQ(readAll(work_.file("installed")), "1.0\n2.0\n");
  EXPECT_EQ(count(patch.log, "downloading the whole file"), 1u) << patch.log;
  const std::size_t line = patch.log.find("downloading the whole file");
  const std::size_t lineStart = patch.log.rfind('\n', line);
  EXPECT_NE(patch.log.substr(lineStart, line - lineStart).find(GetParam().why), std::string::npos) << patch.log;
  EXPECT_EQ(count(patch.log, " bytes fetched ("), 0u) << patch.log;
  EXPECT_EQ(count(web_->accessLog(), std::string("200 GET /files/soft/") + kSku + "/2.0/setup.sh\n"),
            GetParam().wholeReplies)
      << web_->accessLog();
  EXPECT_TRUE(readAll(cached()) == readAll(published("2.0")));
  EXPECT_TRUE(fs::is_empty(home_.downloads()));
}

void publishPatch(DeltaDownloadE2E& t) { t.publish("2.0", t.installer("2.0", "2.0", kPayload2)); }

INSTANTIATE_TEST_SUITE_P(
    Table, DeltaDownloadE2EFallbackTest,
    ::testing::Values(
        FallbackCase{"NoIndex", "location /files/ { }",
                     [](DeltaDownloadE2E& t) {
                       publishPatch(t);
                       fs::remove(t.published("2.0") + ".chunks");
                     },
                     "the chunk index could not be fetched (HTTP 404)"},
        // The index of the release before, under the new entry's name and
        // digest: what a host that kept an old index would serve.
        FallbackCase{"StaleIndex", "location /files/ { }",
                     [](DeltaDownloadE2E& t) {
                       t.publishWithIndexOf(kPayload1, kPayload2);
                     },
                     "the chunk index describes"},
        // Ranges of the index served, of the file not.
        FallbackCase{"ServerAnswers200ToRange",
                     "location /files/ { max_ranges 0; location ~ \\.chunks$ { max_ranges 1; } }", publishPatch,
                     "answered HTTP 200 to a range request: it does not serve ranges", 2},
        FallbackCase{"ServerAnswers200ToTheIndexRange", "location /files/ { max_ranges 0; }", publishPatch,
                     "answered HTTP 200 to a range request for the chunk index"},
        // The head that the entry names, the lists behind it changed (the
        // index replaced on the host after the head was fetched).
        FallbackCase{"GroupListChangedAfterTheHead", "location /files/ { }",
                     [](DeltaDownloadE2E& t) {
                       publishPatch(t);
                       std::smatch size;
                       const std::string member = t.chunksMember();
                       ASSERT_TRUE(std::regex_search(member, size, std::regex(R"("size": "?(\d+))"))) << member;
                       const std::string path = t.published("2.0") + ".chunks";
                       std::string index = readAll(path);
                       for (std::size_t at = std::stoul(size[1]) + 1; at < index.size(); at += 17) index[at] ^= 0x5A;
                       std::ofstream(path, std::ios::binary | std::ios::trunc) << index;
                     },
                     "differs from its digest in the head"},
        // Changed in place under its stored index, its time kept (a disk
        // that rots, a hand that hides its traces).
        FallbackCase{"CorruptedCachedFile", "location /files/ { }",
                     [](DeltaDownloadE2E& t) {
                       publishPatch(t);
                       const std::filesystem::path file = t.cached();
                       const auto time = std::filesystem::last_write_time(file);
                       std::string bytes = readAll(file.string());
                       bytes[1000000] ^= 0x5A;
                       std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
                       std::filesystem::last_write_time(file, time);
                     },
                     "the copied bytes"},
        FallbackCase{"ChunkChangedAfterIndexing", "location /files/ { }",
                     [](DeltaDownloadE2E& t) {
                       std::string changed = kPayload2;
                       changed[2500000 + 100] ^= 0x5A;  // inside the insertion, which is fetched
                       t.publishWithIndexOf(kPayload2, changed);
                     },
                     "changed on the server after its index was written"},
        // A release that shares nothing with the one installed (a solid
        // archive made afresh): the index's head, then the whole file.
        FallbackCase{"NothingToReuse", "location /files/ { }",
                     [](DeltaDownloadE2E& t) { t.publish("2.0", t.installer("2.0", "2.0", noise(4u << 20, 99))); },
                     "skipped: none of its"},
        FallbackCase{"IndexListsChunksBeyondTheFile", "location /files/ { }",
                     [](DeltaDownloadE2E& t) {
                       t.publishWithIndexOf(kPayload2 + noise(100000, 9),
                                                                                        kPayload2);
                     },
                     "the chunk index describes"}),
    [](const ::testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.label); });

// The connection breaks in the middle of a range (nginx, which sends the
// patch release slowly, is killed and started again on its port): the
// updater's retry resumes the .part by the delta path, from a little before
// its end, and installs.
TEST_F(DeltaDownloadE2E, InterruptedDeltaResumesFromItsPart) {
  const std::string lines =
      std::string("location /files/ { }\nlocation /files/soft/") + kSku + "/2.0/ { limit_rate 64k; }";
  serve(Host::Nginx, lines);
  installFirstRelease();
  // One long run to fetch (256 KiB inserted at 2 MiB): a break inside it is
  // certain once the .part has passed its start.
  std::string payload = kPayload1;
  payload.insert(2u << 20, noise(256 * 1024, 11));
  publish("2.0", installer("2.0", "2.0", payload));
  const std::string part = home_.downloads() + "/setup.sh.part";

  updater_ = startUpdater("1.0");
  ASSERT_TRUE(waitUntil(
      [&] {
        boost::system::error_code ec;
        const auto size = fs::file_size(part, ec);
        return !ec && size > (2u << 20) + 100 * 1024;
      },
      60s))
      << readAll(work_.file("updater.out"));
  const std::uint16_t port = web_->port();
  web_.reset();
  web_ = std::make_unique<StaticWebServer>(
      work_.file("catalogue"), "location /api/resources/ { default_type application/json; }\n" + lines, port);

  const auto status = updater_->wait(120s);
  updater_.reset();
  const std::string log = readAll(work_.file("updater.out")) + readAll(work_.file("updater.err"));
  ASSERT_EQ(status, std::optional<int>(0)) << log;
  EXPECT_EQ(readAll(work_.file("installed")), "1.0\n2.0\n");
  EXPECT_EQ(count(log, "downloading the whole file"), 0u) << log;
  std::smatch resumed;
  ASSERT_TRUE(std::regex_search(log, resumed, std::regex(R"(Resuming "[^"]*setup\.sh\.part" from byte (\d+))")))
      << log;
  const std::int64_t from = std::stoll(resumed[1]);
  const DeltaLine delta = deltaLine(log);
  ASSERT_GT(delta.size, 0) << log;
  EXPECT_GT(from, std::int64_t{2} << 20);
  // Only the bytes from there on were copied or fetched again, besides the
  // index's head and changed lists.
  ASSERT_GT(delta.indexFetched, 0) << log;
  EXPECT_EQ(delta.copied + delta.fetched, delta.size - from + delta.indexFetched) << log;
  EXPECT_TRUE(readAll(cached()) == readAll(published("2.0")));
}

}  // namespace
}  // namespace Selvane::Test
