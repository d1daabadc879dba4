// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/DeltaDownload.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "Digest.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "TestBytes.h"
#include "TestHttpServer.h"
#include "WaitUntil.h"
#include "delta/CachedFileIndex.h"
#include "delta/ChunkIndexBuilder.h"
#include "delta/ChunkIndexHead.h"
#include "download/BackgroundDownloader.h"
#include "download/FileChecks.h"
#include "net/HttpDownload.h"

namespace fs = boost::filesystem;
using Selvane::Digest;
using Selvane::Test::LogCapture;
using Selvane::Test::readWholeFile;
using Selvane::Test::TempDir;
using Selvane::Test::TestBytes;
using Selvane::Test::TestHttpServer;
using Selvane::Test::waitUntil;
using namespace Selvane::UpdateManager;

namespace {

// A file's index as `publish` writes it, and what its entry says of it.
struct Published {
  std::string bytes;
  std::int64_t headSize = 0;
  std::string headSha256;
};

Published indexOf(const std::string& bytes) {
  ChunkIndexBuilder builder;
  builder.add(bytes.data(), bytes.size());
  const ChunkIndex index = *builder.finish();
  Published published;
  published.bytes = index.serialize();
  published.headSize = static_cast<std::int64_t>(index.head().size());
  published.headSha256 = TestBytes::sha256Hex(published.bytes.substr(0, static_cast<std::size_t>(published.headSize)));
  return published;
}

// Serves index at path and names it in item.
void serveIndex(TestHttpServer& server, const std::string& path, const Published& index, DownloadItem& item) {
  server.allow("GET", path, TestHttpServer::Reply::content(index.bytes));
  item.chunksUrl = Url::fromLink(server.url(path));
  item.chunksSize = index.headSize;
  item.chunksSha256 = index.headSha256;
}

// The release before (3 MiB) and the patch release: 100 KiB inserted in the
// middle, 10 KiB overwritten near the start.
const std::string kOld = TestBytes::pattern(3u << 20, 1);
const std::string kNew = [] {
  std::string bytes = kOld;
  bytes.replace(300000, 10240, TestBytes::pattern(10240, 2));
  bytes.insert(1u << 20, TestBytes::pattern(100 * 1024, 3));
  return bytes;
}();

// A server with the new release and its index, and the old release in the
// cache.
class DeltaDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.file("dl"));
    cached = dir.write("cache/old.release", kOld);
    index = indexOf(kNew);
    server.allow("GET", "/new.bin", TestHttpServer::Reply::fromFile(dir.write("srv/new.bin", kNew)));
    server.allow("GET", "/new.bin.chunks", TestHttpServer::Reply::content(index.bytes));
  }

  DeltaDownload::Source source() const {
    DeltaDownload::Source s;
    s.cachedFile = cached;
    s.indexUrl = Url::fromLink(server.url("/new.bin.chunks"));
    s.indexSize = index.headSize;
    s.indexSha256 = index.headSha256;
    return s;
  }

  std::fstream openPart(bool truncate) {
    const std::string part = dir.file("dl/new.bin.part");
    if (!fs::exists(part)) std::ofstream(part, std::ios::binary);
    std::fstream file;
    file.rdbuf()->pubsetbuf(nullptr, 0);
    file.open(part, std::ios::in | std::ios::out | std::ios::binary | (truncate ? std::ios::trunc : std::ios::openmode()));
    return file;
  }

  TempDir dir{"deltadownload"};
  TestHttpServer server;
  std::string cached;
  Published index;
};

TEST_F(DeltaDownloadTest, PatchReleaseFetchesOnlyTheChangedRunsInSingleRanges) {
  HttpDownload transfer;
  std::int64_t lastProgress = 0;
  DeltaDownload delta(transfer, [] { return true; }, [&](std::int64_t written) { lastProgress = written; });
  std::fstream file = openPart(true);
  ASSERT_EQ(delta.run(Url::fromLink(server.url("/new.bin")), static_cast<std::int64_t>(kNew.size()), source(), file, 0),
            DeltaDownload::Outcome::Complete)
      << delta.why();
  file.close();
  EXPECT_TRUE(readWholeFile(dir.file("dl/new.bin.part")) == kNew);
  EXPECT_EQ(delta.md5(), TestBytes::md5Hex(kNew));
  EXPECT_EQ(delta.sha256(), TestBytes::sha256Hex(kNew));
  EXPECT_EQ(lastProgress, static_cast<std::int64_t>(kNew.size()));
  // The changed bytes and at most a chunk either side of each change, and
  // of the index its head and the lists of the groups that changed.
  EXPECT_LE(delta.fetched(), delta.indexFetched() + 110 * 1024 + 4 * ChunkParameters::kDefaultMax);
  EXPECT_EQ(delta.fetched() + delta.copied(), static_cast<std::int64_t>(kNew.size()) + delta.indexFetched());
  EXPECT_GT(delta.indexFetched(), index.headSize);
  EXPECT_LT(delta.indexFetched(), static_cast<std::int64_t>(index.bytes.size()));
  // The index's head, then its lists, then the file's runs, each a single
  // range, all on one connection.
  const auto requests = server.requests();
  ASSERT_GE(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, "/new.bin.chunks");
  EXPECT_EQ(requests[0].header("Range"), "bytes=0-" + std::to_string(index.headSize - 1));
  std::size_t lists = 0;
  while (lists + 1 < requests.size() && requests[lists + 1].target == "/new.bin.chunks") ++lists;
  EXPECT_GE(lists, 1u);
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].target, i <= lists ? "/new.bin.chunks" : "/new.bin") << i;
    EXPECT_EQ(requests[i].client, requests[0].client) << i;
    const std::string range = requests[i].header("Range");
    EXPECT_EQ(range.rfind("bytes=", 0), 0u) << range;
    EXPECT_EQ(range.find(','), std::string::npos) << range;
    EXPECT_NE(range.back(), '-') << range;
  }
  // The transfer is left as a whole download expects it.
  EXPECT_EQ(transfer.rangeEnd(), -1);
  EXPECT_EQ(transfer.offset(), 0);
  EXPECT_FALSE(transfer.keepAlive());
}

// The cached file is read through once, by whichever comes first (the
// cache when it kept the file, or the first delta); later runs take its
// stored index.
TEST_F(DeltaDownloadTest, LaterRunsTakeTheCachedFilesStoredIndex) {
  LogCapture log;
  for (const char* expected : {"was made now", "was stored"}) {
    HttpDownload transfer;
    DeltaDownload delta(transfer, [] { return true; }, [](std::int64_t) {});
    std::fstream file = openPart(true);
    ASSERT_EQ(delta.run(Url::fromLink(server.url("/new.bin")), static_cast<std::int64_t>(kNew.size()), source(), file, 0),
              DeltaDownload::Outcome::Complete)
        << delta.why();
    file.close();
    EXPECT_TRUE(readWholeFile(dir.file("dl/new.bin.part")) == kNew);
    EXPECT_EQ(log.count(std::string("the cached file's index ") + expected), 1u) << log.dump();
  }
  EXPECT_EQ(log.count("indexing the file"), 1u) << log.dump();
}

// A stop halfway keeps what was written; the next run goes on from there
// (back from the .part's end, as a resumed download does) and the file's
// digests cover the bytes of both runs.
TEST_F(DeltaDownloadTest, StoppedDeltaResumesFromThePart) {
  HttpDownload transfer;
  std::int64_t written = 0;
  DeltaDownload first(transfer, [&] { return written < (1 << 20); }, [&](std::int64_t at) { written = at; });
  std::fstream file = openPart(true);
  ASSERT_EQ(first.run(Url::fromLink(server.url("/new.bin")), static_cast<std::int64_t>(kNew.size()), source(), file, 0),
            DeltaDownload::Outcome::Paused);
  file.close();
  const auto kept = static_cast<std::int64_t>(fs::file_size(dir.file("dl/new.bin.part")));
  ASSERT_GT(kept, 32768);
  ASSERT_LT(kept, static_cast<std::int64_t>(kNew.size()));

  DeltaDownload second(transfer, [] { return true; }, [](std::int64_t) {});
  file = openPart(false);
  ASSERT_EQ(second.run(Url::fromLink(server.url("/new.bin")), static_cast<std::int64_t>(kNew.size()), source(), file, kept - 32768),
            DeltaDownload::Outcome::Complete)
      << second.why();
  file.close();
  EXPECT_TRUE(readWholeFile(dir.file("dl/new.bin.part")) == kNew);
  EXPECT_EQ(second.md5(), TestBytes::md5Hex(kNew));
  EXPECT_EQ(second.sha256(), TestBytes::sha256Hex(kNew));
  // Only the bytes from the resume point on were copied or fetched again.
  EXPECT_EQ(second.copied() + second.fetched(),
            static_cast<std::int64_t>(kNew.size()) - (kept - 32768) + second.indexFetched());
}

// What may go wrong on the delta path, seen through the whole download: the
// file is fetched whole once, with one log line saying why, and ends
// verified.
struct FallbackCase {
  const char* label;
  // Spoils the set-up: the served file, the item, the cache.
  std::function<void(TempDir&, TestHttpServer&, DownloadItem&)> spoil;
  const char* why;  // in the log line; nullptr: no fallback, the delta still builds the file
  bool indexDropped = false;  // the cached file's stored index is gone after it
};

class BackgroundDownloaderDeltaTest : public DeltaDownloadTest, public ::testing::WithParamInterface<FallbackCase> {
 protected:
  LogCapture log;
};

TEST_P(BackgroundDownloaderDeltaTest, EndsInTheVerifiedFile) {
  DownloadItem item;
  item.url = Url::fromLink(server.url("/new.bin"));
  item.path = dir.file("dl/new.bin");
  item.checksum = TestBytes::md5Hex(kNew);
  item.sha256 = TestBytes::sha256Hex(kNew);
  item.size = static_cast<std::int64_t>(kNew.size());
  item.chunksUrl = source().indexUrl;
  item.chunksSize = source().indexSize;
  item.chunksSha256 = source().indexSha256;
  item.cachedFile = cached;
  GetParam().spoil(dir, server, item);
  const std::string served = readWholeFile(dir.file("srv/new.bin"));
  item.checksum = TestBytes::md5Hex(served);
  item.sha256 = TestBytes::sha256Hex(served);
  item.size = static_cast<std::int64_t>(served.size());

  BackgroundDownloader downloader;
  downloader.launch(item, true);
  ASSERT_TRUE(waitUntil([&] {
    const DownloadState s = downloader.state();
    return s == DownloadState::Complete || s == DownloadState::Failed || s == DownloadState::Interrupted;
  }, std::chrono::seconds(60)));
  ASSERT_EQ(downloader.state(), DownloadState::Complete) << log.dump();
  EXPECT_TRUE(readWholeFile(downloader.result().path) == served);
  // A stored index that proved wrong is not used again.
  if (GetParam().indexDropped) {
    EXPECT_FALSE(fs::exists(CachedFileIndex::pathFor(cached)));
  }
  const std::size_t fallbacks = log.count("downloading the whole file");
  if (GetParam().why == nullptr) {
    EXPECT_EQ(fallbacks, 0u) << log.dump();
    EXPECT_EQ(log.count(" bytes fetched ("), 1u) << log.dump();
  } else {
    EXPECT_EQ(fallbacks, 1u) << log.dump();
    EXPECT_EQ(log.count("downloading the whole file", GetParam().why), 1u) << log.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, BackgroundDownloaderDeltaTest,
    ::testing::Values(
        FallbackCase{"PatchRelease", [](TempDir&, TestHttpServer&, DownloadItem&) {}, nullptr},
        FallbackCase{"NoIndex",
                     [](TempDir&, TestHttpServer& s, DownloadItem& i) {
                       s.allow("GET", "/none.chunks", TestHttpServer::Reply::withStatus(404));
                       i.chunksUrl = Url::fromLink(s.url("/none.chunks"));
                     },
                     "could not be fetched"},
        FallbackCase{"IndexDigestWrong",
                     [](TempDir&, TestHttpServer&, DownloadItem& i) { i.chunksSha256 = std::string(64, '0'); },
                     "not the one the release entry names"},
        FallbackCase{"StaleIndex",
                     [](TempDir&, TestHttpServer& s, DownloadItem& i) {
                       // The previous release's index, named faithfully by the entry.
                       serveIndex(s, "/stale.chunks", indexOf(kOld), i);
                     },
                     "describes"},
        FallbackCase{"IndexListsChunksBeyondTheFile",
                     [](TempDir&, TestHttpServer& s, DownloadItem& i) {
                       serveIndex(s, "/longer.chunks", indexOf(kNew + TestBytes::pattern(100000, 8)), i);
                     },
                     "describes"},
        // The head as the entry names it, every list after it changed (an
        // index replaced on the server after the head was fetched).
        FallbackCase{"GroupListChangedAfterTheHead",
                     [](TempDir&, TestHttpServer& s, DownloadItem& i) {
                       Published changed = indexOf(kNew);
                       for (std::size_t at = static_cast<std::size_t>(changed.headSize) + 1; at < changed.bytes.size();
                            at += 17)
                         changed.bytes[at] ^= 0x55;
                       serveIndex(s, "/changed.chunks", changed, i);
                     },
                     "differs from its digest in the head"},
        FallbackCase{"IndexServerIgnoresRanges",
                     [](TempDir&, TestHttpServer& s, DownloadItem& i) {
                       const Published published = indexOf(kNew);
                       TestHttpServer::Reply whole = TestHttpServer::Reply::content(published.bytes);
                       whole.ranges = false;
                       s.allow("GET", "/whole.chunks", whole);
                       i.chunksUrl = Url::fromLink(s.url("/whole.chunks"));
                       i.chunksSize = published.headSize;
                       i.chunksSha256 = published.headSha256;
                     },
                     "to a range request for the chunk index"},
        FallbackCase{"IndexOfGarbage",
                     [](TempDir&, TestHttpServer& s, DownloadItem& i) {
                       const std::string garbage = TestBytes::pattern(5000, 9);
                       s.allow("GET", "/garbage.chunks", TestHttpServer::Reply::content(garbage));
                       i.chunksUrl = Url::fromLink(s.url("/garbage.chunks"));
                       i.chunksSize = 5000;
                       i.chunksSha256 = TestBytes::sha256Hex(garbage);
                     },
                     "unusable"},
        FallbackCase{"ServerIgnoresRanges",
                     [](TempDir& d, TestHttpServer& s, DownloadItem& i) {
                       TestHttpServer::Reply whole = TestHttpServer::Reply::fromFile(d.file("srv/new.bin"));
                       whole.ranges = false;
                       s.allow("GET", "/plain/new.bin", whole);
                       i.url = Url::fromLink(s.url("/plain/new.bin"));
                     },
                     "does not serve ranges"},
        FallbackCase{"ChunkChangedOnTheServer",
                     [](TempDir& d, TestHttpServer&, DownloadItem&) {
                       // Inside the inserted run, which the delta fetches.
                       std::string changed = kNew;
                       changed[(1u << 20) + 5000] ^= 0x55;
                       d.write("srv/new.bin", changed);
                     },
                     "changed on the server"},
        FallbackCase{"CachedFileGone",
                     [](TempDir& d, TestHttpServer&, DownloadItem&) { fs::remove(d.file("cache/old.release")); },
                     "cached file"},
        // A cached file changed in place under its stored index, its time
        // kept: the copied bytes give it away, and the index goes.
        FallbackCase{"CachedFileChangedUnderItsStoredIndex",
                     [](TempDir& d, TestHttpServer&, DownloadItem&) {
                       const std::string cachedFile = d.file("cache/old.release");
                       std::string error;
                       ASSERT_TRUE(CachedFileIndex::store(cachedFile, ChunkParameters(), error)) << error;
                       // To the nanosecond: boost's times are whole seconds.
                       const auto time = std::filesystem::last_write_time(cachedFile);
                       std::string spoilt = kOld;
                       spoilt[50000] ^= 0x55;
                       d.write("cache/old.release", spoilt);
                       std::filesystem::last_write_time(cachedFile, time);
                     },
                     "copied bytes", true},
        // Spoilt chunks of the cache are not found there and so are fetched.
        FallbackCase{"CachedFileCorrupted",
                     [](TempDir& d, TestHttpServer&, DownloadItem&) {
                       std::string spoilt = kOld;
                       for (std::size_t at = 0; at < spoilt.size(); at += 200000) spoilt[at] ^= 0x55;
                       d.write("cache/old.release", spoilt);
                     },
                     nullptr}),
    [](const ::testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.label); });

}  // namespace
