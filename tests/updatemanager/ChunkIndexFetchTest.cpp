// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/ChunkIndexFetch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "TestBytes.h"
#include "TestHttpServer.h"
#include "delta/ChunkIndexBuilder.h"

using Selvane::Test::TestBytes;
using Selvane::Test::TestHttpServer;
using namespace Selvane::UpdateManager;

namespace {

ChunkIndex indexOf(const std::string& data) {
  ChunkIndexBuilder builder;
  builder.add(data.data(), data.size());
  return *builder.finish();
}

// 8 MiB: about 2000 chunks of the default sizes, 30-odd groups.
const std::string kOld = TestBytes::random(8u << 20, 21);

struct FetchCase {
  const char* label;
  std::function<std::string()> newFile;  // the cached file is kOld
  std::size_t listRequests;               // after the head's
  std::size_t fewestLists, mostLists;     // lists fetched
};

class ChunkIndexFetchTest : public ::testing::TestWithParam<FetchCase> {};

// The index is rebuilt exactly as published, from the head, the cached
// file's groups and the fetched lists; the lists fetched are those that
// changed, neighbours in one request; every request one range, on one
// connection.
TEST_P(ChunkIndexFetchTest, RebuildsThePublishedIndexFetchingOnlyWhatChanged) {
  const ChunkIndex published = indexOf(GetParam().newFile());
  const std::string bytes = published.serialize();
  const ChunkIndexHead head = published.head();
  TestHttpServer server;
  server.allow("GET", "/new.bin.chunks", TestHttpServer::Reply::content(bytes));
  const Url url = Url::fromLink(server.url("/new.bin.chunks"));

  HttpDownload transfer;
  transfer.setKeepAlive(true);
  ChunkIndexFetch fetch(transfer);
  std::string why;
  const auto fetchedHead = fetch.fetchHead(url, static_cast<std::int64_t>(head.size()),
                                           TestBytes::sha256Hex(bytes.substr(0, static_cast<std::size_t>(head.size()))),
                                           why);
  ASSERT_TRUE(fetchedHead.has_value()) << why;
  const auto index = fetch.complete(url, *fetchedHead, indexOf(kOld), why);
  ASSERT_TRUE(index.has_value()) << why;
  EXPECT_EQ(index->serialize(), bytes);

  EXPECT_GE(fetch.listsFetched(), GetParam().fewestLists);
  EXPECT_LE(fetch.listsFetched(), GetParam().mostLists);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1 + GetParam().listRequests);
  EXPECT_EQ(static_cast<std::size_t>(fetch.requests()), requests.size());
  std::int64_t ranged = 0;
  for (const auto& request : requests) {
    EXPECT_EQ(request.client, requests[0].client);
    const std::string range = request.header("Range");
    ASSERT_EQ(range.rfind("bytes=", 0), 0u) << range;
    const std::size_t dash = range.find('-');
    ranged += std::stoll(range.substr(dash + 1)) - std::stoll(range.substr(6, dash - 6)) + 1;
  }
  EXPECT_EQ(fetch.fetched(), ranged);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkIndexFetchTest,
    ::testing::Values(FetchCase{"Unchanged", [] { return kOld; }, 0, 0, 0},
                      // Two edits far apart: the one or two groups around each.
                      FetchCase{"TwoEditsFarApart",
                                [] {
                                  std::string b = kOld;
                                  b.replace(1u << 20, 2000, TestBytes::random(2000, 22));
                                  b.insert(6u << 20, TestBytes::random(3000, 23));
                                  return b;
                                },
                                2, 2, 4},
                      // Nothing shared but the file's second half: its first
                      // half's lists, next to each other, in one request.
                      FetchCase{"FirstHalfNew",
                                [] { return TestBytes::random(4u << 20, 24) + kOld.substr(4u << 20); }, 1, 10, 25}),
    [](const ::testing::TestParamInfo<FetchCase>& info) { return std::string(info.param.label); });

struct UnsharedCase {
  const char* label;
  std::size_t size;  // of a new file that shares nothing with kOld
  bool stopsAtHead;
};

class ChunkIndexFetchUnsharedTest : public ::testing::TestWithParam<UnsharedCase> {};

// A new file none of whose groups the cached file has costs the head alone
// when it has enough groups to say so; a small one still has its lists
// fetched (they cost little) and its index rebuilt.
TEST_P(ChunkIndexFetchUnsharedTest, StopsAtTheHeadOnlyWhenItHasGroupsEnough) {
  const ChunkIndex published = indexOf(TestBytes::random(GetParam().size, 25));
  const std::string bytes = published.serialize();
  const ChunkIndexHead head = published.head();
  ASSERT_EQ(head.groups().size() >= ChunkIndexFetch::kFewestGroupsToJudge, GetParam().stopsAtHead)
      << head.groups().size() << " groups";
  TestHttpServer server;
  server.allow("GET", "/new.bin.chunks", TestHttpServer::Reply::content(bytes));
  const Url url = Url::fromLink(server.url("/new.bin.chunks"));

  HttpDownload transfer;
  ChunkIndexFetch fetch(transfer);
  std::string why;
  const auto index = fetch.complete(url, head, indexOf(kOld), why);
  EXPECT_EQ(fetch.noGroupShared(), GetParam().stopsAtHead);
  if (GetParam().stopsAtHead) {
    EXPECT_FALSE(index.has_value());
    EXPECT_EQ(why, "none of its " + std::to_string(head.groups().size()) + " chunk groups is in the cached file");
    EXPECT_TRUE(server.requests().empty());
  } else {
    ASSERT_TRUE(index.has_value()) << why;
    EXPECT_EQ(index->serialize(), bytes);
    EXPECT_EQ(fetch.listsFetched(), head.groups().size());
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ChunkIndexFetchUnsharedTest,
                         ::testing::Values(UnsharedCase{"Large", 4u << 20, true},
                                           UnsharedCase{"Small", 256u << 10, false}),
                         [](const ::testing::TestParamInfo<UnsharedCase>& info) { return std::string(info.param.label); });

}  // namespace
