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

  // The new release as the downloader gets it, with its index and the
  // cached file.
  DownloadItem deltaItem() const {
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
    return item;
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
  ASSERT_EQ(delta.run(Url::fromLink(server.url("/new.bin")), static_cast<std::int64_t>(kNew.size()), source(), file, dir.file("dl/new.bin.part"), 0),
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
    ASSERT_EQ(delta.run(Url::fromLink(server.url("/new.bin")), static_cast<std::int64_t>(kNew.size()), source(), file, dir.file("dl/new.bin.part"), 0),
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
  ASSERT_EQ(first.run(Url::fromLink(server.url("/new.bin")), static_cast<std::int64_t>(kNew.size()), source(), file, dir.file("dl/new.bin.part"), 0),
            DeltaDownload::Outcome::Paused);
  file.close();
  const auto kept = static_cast<std::int64_t>(fs::file_size(dir.file("dl/new.bin.part")));
  ASSERT_GT(kept, 32768);
  ASSERT_LT(kept, static_cast<std::int64_t>(kNew.size()));

  DeltaDownload second(transfer, [] { return true; }, [](std::int64_t) {});
  file = openPart(false);
  ASSERT_EQ(second.run(Url::fromLink(server.url("/new.bin")), static_cast<std::int64_t>(kNew.size()), source(), file, dir.file("dl/new.bin.part"), kept - 32768),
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

// A cached file that holds none of the new one: the index is all the delta
// costs, the .part is left as it was, for the whole download.
TEST_F(DeltaDownloadTest, CachedFileWithNothingToReuseCostsOnlyTheIndex) {
  dir.write("cache/old.release", TestBytes::pattern(3u << 20, 77));
  HttpDownload transfer;
  DeltaDownload delta(transfer, [] { return true; }, [](std::int64_t) {});
  std::fstream file = openPart(true);
  ASSERT_EQ(delta.run(Url::fromLink(server.url("/new.bin")), static_cast<std::int64_t>(kNew.size()), source(), file,
                      dir.file("dl/new.bin.part"), 0),
            DeltaDownload::Outcome::NothingToReuse);
  file.close();
  EXPECT_NE(delta.why().find("only 0 of its " + std::to_string(kNew.size()) + " bytes (0 %) are in the cached file"),
            std::string::npos)
      << delta.why();
  EXPECT_EQ(fs::file_size(dir.file("dl/new.bin.part")), 0u);
  // No group of the cached file's is the new file's: the head and every
  // list, and nothing of the file itself.
  EXPECT_EQ(delta.fetched(), static_cast<std::int64_t>(index.bytes.size()));
  ASSERT_FALSE(server.requests().empty());
  for (const auto& request : server.requests()) EXPECT_EQ(request.target, "/new.bin.chunks");
  EXPECT_EQ(transfer.rangeEnd(), -1);
  EXPECT_EQ(transfer.offset(), 0);
  EXPECT_FALSE(transfer.keepAlive());
}

// Threads of this process; 0 where the system does not tell (Windows: a
// drive of Wine's would show the Linux threads behind it).
std::size_t threadCount() {
#ifdef _WIN32
  return 0;
#else
  std::error_code ec;
  std::size_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return ec ? 0 : n;
#endif
}

// A run broken off in the middle (stopped while copying or while fetching,
// its connection shut down under it as another thread may do): it ends as
// asked, the .part holds the new file's first
// bytes only, and the digest thread is gone with the run.
struct EarlyEnd {
  const char* label;
  // Called after every piece with the bytes written; false stops the run.
  std::function<bool(HttpDownload&, std::int64_t)> keepGoing;
  DeltaDownload::Outcome outcome;
};

class DeltaDownloadEndTest : public DeltaDownloadTest, public ::testing::WithParamInterface<EarlyEnd> {};

// Inside the fetched run that holds the insertion at 1 MiB (copied runs
// come in 1 MiB pieces, fetched ones in at most 8 KiB).
bool fetching(std::int64_t written) { return written > (1 << 20) + 16384 && written < (1 << 20) + 90000; }

TEST_P(DeltaDownloadEndTest, EndsAsAskedWithTheFilesFirstBytesAndNoThreadLeft) {
  HttpDownload transfer;
  // A whole run first: the server's threads for this connection exist.
  {
    DeltaDownload warm(transfer, [] { return true; }, [](std::int64_t) {});
    std::fstream file = openPart(true);
    ASSERT_EQ(warm.run(Url::fromLink(server.url("/new.bin")), static_cast<std::int64_t>(kNew.size()), source(), file,
                       dir.file("dl/new.bin.part"), 0),
              DeltaDownload::Outcome::Complete)
        << warm.why();
  }
  const std::size_t threadsBefore = threadCount();
  std::int64_t written = 0;
  DeltaDownload delta(
      transfer, [&] { return GetParam().keepGoing(transfer, written); }, [&](std::int64_t at) { written = at; });
  std::fstream file = openPart(true);
  EXPECT_EQ(delta.run(Url::fromLink(server.url("/new.bin")), static_cast<std::int64_t>(kNew.size()), source(), file,
                      dir.file("dl/new.bin.part"), 0),
            GetParam().outcome)
      << delta.why();
  file.close();
  EXPECT_EQ(threadCount(), threadsBefore);
  const std::string part = readWholeFile(dir.file("dl/new.bin.part"));
  EXPECT_GT(part.size(), 0u);
  EXPECT_LT(part.size(), kNew.size());
  EXPECT_TRUE(part == kNew.substr(0, part.size()));
  EXPECT_FALSE(transfer.keepAlive());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, DeltaDownloadEndTest,
    ::testing::Values(
        EarlyEnd{"StoppedWhileCopying", [](HttpDownload&, std::int64_t written) { return written < (1 << 19); },
                 DeltaDownload::Outcome::Paused},
        EarlyEnd{"StoppedWhileFetching", [](HttpDownload&, std::int64_t written) { return !fetching(written); },
                 DeltaDownload::Outcome::Paused},
        EarlyEnd{"TransferInterruptedWhileFetching",
                 [](HttpDownload& transfer, std::int64_t written) {
                   if (fetching(written)) transfer.interrupt();
                   return true;
                 },
                 DeltaDownload::Outcome::Interrupted}),
    [](const ::testing::TestParamInfo<EarlyEnd>& info) { return std::string(info.param.label); });

// What may go wrong on the delta path, seen through the whole download: the
// file is fetched whole once, with one log line saying why, and ends
// verified.
// Launches the download and waits for it to end (60 s at most): its state
// then, InProgress when it did not end.
DownloadState downloadToTheEnd(BackgroundDownloader& downloader, const DownloadItem& item) {
  downloader.launch(item, true);
  waitUntil([&] {
    const DownloadState s = downloader.state();
    return s == DownloadState::Complete || s == DownloadState::Failed || s == DownloadState::Interrupted;
  }, std::chrono::seconds(60));
  return downloader.state();
}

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
  DownloadItem item = deltaItem();
  GetParam().spoil(dir, server, item);
  const std::string served = readWholeFile(dir.file("srv/new.bin"));
  item.checksum = TestBytes::md5Hex(served);
  item.sha256 = TestBytes::sha256Hex(served);
  item.size = static_cast<std::int64_t>(served.size());

  BackgroundDownloader downloader;
  ASSERT_EQ(downloadToTheEnd(downloader, item), DownloadState::Complete) << log.dump();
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

// A file whose digest is not the entry's fails by the delta path and by
// the whole download alike: nothing is left in Downloads.
class BackgroundDownloaderDeltaDigestTest : public DeltaDownloadTest, public ::testing::WithParamInterface<const char*> {
 protected:
  LogCapture log;
};

TEST_P(BackgroundDownloaderDeltaDigestTest, WrongDigestFailsBothWays) {
  DownloadItem item = deltaItem();
  // The digest of the release before: what a stale entry would give.
  if (std::string(GetParam()) == "Md5") {
    item.checksum = TestBytes::md5Hex(kOld);
  } else {
    item.sha256 = TestBytes::sha256Hex(kOld);
  }

  BackgroundDownloader downloader;
  EXPECT_EQ(downloadToTheEnd(downloader, item), DownloadState::Failed) << log.dump();
  EXPECT_EQ(log.count(" bytes fetched ("), 1u) << log.dump();
  EXPECT_EQ(log.count("failed its checks; downloading the whole file"), 1u) << log.dump();
  EXPECT_TRUE(fs::is_empty(dir.file("dl"))) << log.dump();
}

// A .part left by an earlier run, and a cache with nothing of the new
// file: the whole download resumes the .part instead of starting afresh.
class BackgroundDownloaderDeltaResumeTest : public DeltaDownloadTest {
 protected:
  LogCapture log;
};

TEST_F(BackgroundDownloaderDeltaResumeTest, NothingToReuseResumesThePart) {
  dir.write("cache/old.release", TestBytes::pattern(3u << 20, 77));
  const std::int64_t kept = 1 << 20;
  dir.write("dl/new.bin.part", kNew.substr(0, static_cast<std::size_t>(kept)));
  DownloadItem item = deltaItem();
  item.partialSize = kept;

  BackgroundDownloader downloader;
  ASSERT_EQ(downloadToTheEnd(downloader, item), DownloadState::Complete) << log.dump();
  EXPECT_TRUE(readWholeFile(downloader.result().path) == kNew);
  EXPECT_EQ(log.count("skipped: only 0 of"), 1u) << log.dump();
  // The index (its head, then its lists), then the rest of the file.
  const auto requests = server.requests();
  ASSERT_GE(requests.size(), 2u);
  for (std::size_t i = 0; i + 1 < requests.size(); ++i) EXPECT_EQ(requests[i].target, "/new.bin.chunks");
  EXPECT_EQ(requests.back().target, "/new.bin");
  EXPECT_EQ(requests.back().header("Range"),
            "bytes=" + std::to_string(kept - BackgroundDownloader::kResumeBackOff) + "-");
}

INSTANTIATE_TEST_SUITE_P(Digests, BackgroundDownloaderDeltaDigestTest, ::testing::Values("Md5", "Sha256"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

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
        // Nothing of the new file in the cache: the whole file, the
        // delta having cost the index only.
        FallbackCase{"NothingToReuse",
                     [](TempDir& d, TestHttpServer&, DownloadItem&) {
                       d.write("cache/old.release", TestBytes::pattern(3u << 20, 77));
                     },
                     "skipped: only 0 of"},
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
