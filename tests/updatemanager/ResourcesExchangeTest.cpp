// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "resources/ResourcesExchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "LogCapture.h"
#include "RawTcpServer.h"
#include "TestHttpServer.h"
#include "WaitUntil.h"

namespace Selvane::UpdateManager {
namespace {

using namespace std::chrono_literals;
using Selvane::Test::RawTcpServer;
using Selvane::Test::TestHttpServer;
using Selvane::Test::waitUntil;

const char* const kTimeLimitLine = "The resources exchange took longer than";

// A reply long enough that trickling it takes far longer than any test
// waits: 400 bytes of JSON at a byte every 100 ms is 40 s.
std::string longJson() { return "{\"resources\":[],\"notes\":\"" + std::string(360, 'x') + "\"}"; }

class ResourcesExchangeTest : public ::testing::Test {
 protected:
  // Two types, so that a run that goes on after the first would ask again.
  static ResourcesExchange::IdsByType twoTypes() { return {{"font", {"F"}}, {"soft", {"A", "B"}}}; }

  // Runs the exchange on a thread of the test; the reply once it came, or a
  // test failure after 20 s.
  ResourcesReply runAside(ResourcesExchange& exchange) {
    std::future<ResourcesReply> running = std::async(std::launch::async, [&exchange] { return exchange.run(); });
    const bool ended =
        waitUntil([&] { return running.wait_for(0s) == std::future_status::ready; }, std::chrono::seconds(20));
    if (!ended) {
      ADD_FAILURE() << "the exchange still runs after 20 s";
      exchange.cancel();
    }
    return running.get();
  }

  Selvane::Test::LogCapture log;
};

struct TrickleCase {
  const char* name;
  // What the server sends: the head at once (or trickled too), then the
  // body a byte every 100 ms.
  std::string head;
  std::string body;
  bool trickleHead = false;
};

class ResourcesExchangeTrickleTest : public ResourcesExchangeTest, public ::testing::WithParamInterface<TrickleCase> {};

// Every step of the transfer has its own timeout, and a byte every 100 ms
// meets none of them: only the bound on the whole exchange ends it.
TEST_P(ResourcesExchangeTrickleTest, ATrickledReplyIsGivenUpAtTheTimeLimit) {
  RawTcpServer server;
  RawTcpServer::Script script;
  script.bytes = GetParam().trickleHead ? std::string() : GetParam().head;
  script.trickle = GetParam().trickleHead ? GetParam().head + GetParam().body : GetParam().body;
  script.trickleEvery = 100ms;
  server.add(script);
  ResourcesExchange exchange(server.url(), "windows", {}, twoTypes(), 500ms);

  const ResourcesReply reply = runAside(exchange);

  ASSERT_EQ(reply.groups.size(), 1u) << log.dump();
  EXPECT_EQ(reply.groups[0].type, "font");
  EXPECT_EQ(reply.groups[0].outcome, ResourcesReply::Outcome::TimedOut);
  EXPECT_EQ(log.countExact("web", "error", std::string(kTimeLimitLine) + " 500 ms; it is given up."), 1u)
      << log.dump();
  // The type after it was not asked.
  EXPECT_EQ(server.connectionCount(), 1u);
}

std::string replyHead(const RawTcpServer::Headers& headers) { return RawTcpServer::head(200, headers, "OK"); }

INSTANTIATE_TEST_SUITE_P(
    Replies, ResourcesExchangeTrickleTest,
    ::testing::Values(
        TrickleCase{"TheHead", replyHead({{"X-Pad", std::string(400, 'p')}}), longJson(), true},
        TrickleCase{"ABodyOfKnownLength", replyHead({{"Content-Length", std::to_string(longJson().size())}}),
                    longJson()},
        TrickleCase{"ABodyUntilTheClose", replyHead({}), longJson()},
        TrickleCase{"AChunkedBody", replyHead({{"Transfer-Encoding", "chunked"}}),
                    RawTcpServer::chunked(longJson(), 16)}),
    [](const ::testing::TestParamInfo<TrickleCase>& info) { return std::string(info.param.name); });

TEST_F(ResourcesExchangeTest, ARepliedExchangeEndsAtOnceAndTakesEveryType) {
  TestHttpServer server;
  server.allow("GET", "/api/resources/font/F/windows/latest",
               TestHttpServer::Reply::json(R"({"resources":[{"product_sku":"F"}]})"));
  server.allow("GET", "/api/resources/soft/*", TestHttpServer::Reply::json(R"({"other":1})"));
  // The default limit: a run that waited for its watch to time out would
  // not end within the test's 20 s.
  ResourcesExchange exchange(server.url(), "windows", {{"X-Affinity", "green"}}, twoTypes());

  const ResourcesReply reply = runAside(exchange);

  ASSERT_EQ(reply.groups.size(), 2u) << log.dump();
  EXPECT_EQ(reply.groups[0].outcome, ResourcesReply::Outcome::Received);
  EXPECT_TRUE(reply.groups[0].hasResources);
  EXPECT_EQ(reply.groups[0].resources.size(), 1u);
  EXPECT_EQ(reply.groups[1].outcome, ResourcesReply::Outcome::Received);
  EXPECT_FALSE(reply.groups[1].hasResources);
  EXPECT_EQ(reply.groups[1].ids, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(log.count(kTimeLimitLine), 0u);
}

TEST_F(ResourcesExchangeTest, CancelEndsARunningExchangeFromAnotherThread) {
  RawTcpServer server;
  RawTcpServer::Script script;
  script.bytes = replyHead({});
  script.trickle = longJson();
  script.trickleEvery = 100ms;
  server.add(script);
  ResourcesExchange exchange(server.url(), "windows", {}, twoTypes());
  std::future<ResourcesReply> running = std::async(std::launch::async, [&exchange] { return exchange.run(); });
  ASSERT_TRUE(waitUntil([&] { return server.connectionCount() == 1; }));

  exchange.cancel();
  ASSERT_TRUE(waitUntil([&] { return running.wait_for(0s) == std::future_status::ready; }));
  const ResourcesReply reply = running.get();

  ASSERT_EQ(reply.groups.size(), 1u);
  EXPECT_EQ(reply.groups[0].outcome, ResourcesReply::Outcome::TimedOut);
  EXPECT_EQ(log.count(kTimeLimitLine), 0u);
}

TEST_F(ResourcesExchangeTest, AnExchangeWithoutGroupsAsksNothing) {
  ResourcesExchange exchange("http://127.0.0.1:9", "windows", {}, {});
  EXPECT_TRUE(exchange.run().groups.empty());
}

}  // namespace
}  // namespace Selvane::UpdateManager
