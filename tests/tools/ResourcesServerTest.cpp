// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The resources server against a real POCO client over 127.0.0.1, in-process
// and as the built program.
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <Poco/DigestStream.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Catalogue.h"
#include "Digest.h"
#include "HttpAnswer.h"
#include "ResourcesServer.h"
#include "TempDir.h"
#include "TestBytes.h"
#include "TestCertificates.h"

using Selvane::Test::HttpAnswer;
using Selvane::Test::readWholeFile;
using Selvane::Test::TempDir;
using Selvane::Test::TestBytes;
using Selvane::Test::TestCertificates;
using Selvane::Tools::Catalogue;
using Selvane::Tools::ResourcesServer;
namespace pt = boost::property_tree;

extern char** environ;

namespace {

std::string randomBytes(std::size_t n) {
  std::mt19937_64 random(n);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(random());
  return s;
}

std::vector<std::string> skus(const std::string& answer) {
  std::istringstream in(answer);
  pt::ptree tree;
  pt::read_json(in, tree);
  std::vector<std::string> result;
  for (const auto& [key, entry] : tree.get_child("resources")) result.push_back(entry.get<std::string>("product_sku"));
  return result;
}

// A catalogue with two products and a server on it. The installer of ABC is
// 3 MiB, more than any buffer on the way.
class ResourcesServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResourcesServer::Options options;
    options.root = dir.file("root");
    std::filesystem::create_directories(options.root);
    server = std::make_unique<ResourcesServer>(options);
    publish("ABC", "2.1.0", installer);
    publish("XYZ", "1.0", "small");
    dir.write("secret.txt", "outside the catalogue");
  }

  void publish(const std::string& sku, const std::string& version, const std::string& content) {
    Catalogue::Publication p;
    p.sku = sku;
    p.version = version;
    p.baseUrl = server->url();
    p.installer = dir.write("in/" + sku + "/setup.exe", content);
    Catalogue(dir.file("root")).publish(p);
  }

  HttpAnswer get(const std::string& target, const std::string& range = "", const std::string& method = "GET") {
    Poco::Net::HTTPClientSession session("127.0.0.1", server->port());
    return HttpAnswer::fetch(session, method, target, range);
  }

  TempDir dir{"resources-server"};
  std::unique_ptr<ResourcesServer> server;
  const std::string installer = randomBytes(3u << 20);
  const std::string installerPath = "/files/soft/ABC/2.1.0/setup.exe";
};

}  // namespace

TEST_F(ResourcesServerTest, ApiAnswersEntriesOfKnownIdsInRequestOrder) {
  struct Case {
    std::string target;
    std::vector<std::string> skus;
  };
  for (const Case& c : std::vector<Case>{
           {"/api/resources/soft/ABC/windows/latest", {"ABC"}},
           {"/api/resources/soft/XYZ;ABC/windows/latest", {"XYZ", "ABC"}},
           {"/api/resources/soft/XYZ%3Bnobody%3BABC/windows/latest", {"XYZ", "ABC"}},  // as the updater encodes it
           {"/api/resources/soft/ABC/latest", {"ABC"}},  // no platform: windows
           {"/api/resources/soft/nobody/windows/latest", {}},
           {"/api/resources/soft/ABC/linux/latest", {}},
       }) {
    const HttpAnswer a = get(c.target);
    EXPECT_EQ(200, a.status) << c.target;
    EXPECT_EQ(std::to_string(a.body.size()), a.contentLength) << c.target;
    EXPECT_EQ(c.skus, skus(a.body)) << c.target;
  }
  EXPECT_EQ("{\"resources\":[]}", get("/api/resources/soft/nobody/windows/latest").body);
}

TEST_F(ResourcesServerTest, PublishedReleaseComesBackWithItsSizeAndChecksum) {
  std::istringstream in(get("/api/resources/soft/ABC/windows/latest").body);
  pt::ptree tree;
  pt::read_json(in, tree);
  const pt::ptree& entry = tree.get_child("resources").begin()->second;
  const Poco::URI link(entry.get<std::string>("permalink"));
  EXPECT_EQ("127.0.0.1", link.getHost());
  EXPECT_EQ(server->port(), link.getPort());

  Poco::Net::HTTPClientSession session("127.0.0.1", server->port());
  const HttpAnswer a = HttpAnswer::fetch(session, "GET", link.getPathEtc());
  EXPECT_EQ(200, a.status);
  EXPECT_EQ(entry.get<std::uint64_t>("size"), a.body.size());
  EXPECT_EQ(entry.get<std::string>("checksum"), TestBytes::md5Hex(a.body));
  EXPECT_TRUE(a.body == installer);
  // The connection stays usable: the body was exactly Content-Length bytes.
  const HttpAnswer again = HttpAnswer::fetch(session, "GET", link.getPathEtc(), "bytes=3145720-");
  EXPECT_EQ(206, again.status);
  EXPECT_EQ(installer.substr(3145720), again.body);
}

// The chunk index beside the release is served like the release, ranges
// included, and its head is the one the entry names (size and SHA-256).
TEST_F(ResourcesServerTest, ChunkIndexIsServedAsTheEntryNamesIt) {
  std::istringstream in(get("/api/resources/soft/ABC/windows/latest").body);
  pt::ptree tree;
  pt::read_json(in, tree);
  const pt::ptree& entry = tree.get_child("resources").begin()->second;
  const Poco::URI link(entry.get<std::string>("chunks.permalink"));
  EXPECT_EQ(installerPath + ".chunks", link.getPath());
  const HttpAnswer a = get(link.getPathEtc());
  EXPECT_EQ(200, a.status);
  // The entry names the head, which comes as the range the updater asks.
  const std::size_t head = entry.get<std::size_t>("chunks.size");
  ASSERT_LT(head, a.body.size());
  const HttpAnswer part = get(link.getPathEtc(), "bytes=0-" + std::to_string(head - 1));
  EXPECT_EQ(206, part.status);
  EXPECT_EQ(a.body.substr(0, head), part.body);
  Selvane::Digest sha256(Selvane::Digest::Kind::Sha256);
  sha256.update(part.body.data(), part.body.size());
  EXPECT_EQ(entry.get<std::string>("chunks.sha256"), sha256.hex());
}

// The static catalogue file: what any web server serving ROOT hands out
// must be byte for byte what `serve` answers for that SKU, after every
// publish, and a reader must never see half of it.
TEST_F(ResourcesServerTest, StaticReplyFileIsTheServersAnswerAfterEveryPublish) {
  const std::string file = dir.file("root/api/resources/soft/ABC/windows/latest");
  const auto sameAsServer = [&] {
    EXPECT_EQ(get("/api/resources/soft/ABC/windows/latest").body, readWholeFile(file));
    EXPECT_EQ(get("/api/resources/soft/XYZ/windows/latest").body,
              readWholeFile(dir.file("root/api/resources/soft/XYZ/windows/latest")));
  };
  sameAsServer();

  std::set<std::string> versions;  // every whole file a publish may leave
  versions.insert(readWholeFile(file));
  std::atomic<bool> done{false};
  std::atomic<int> halves{0};
  std::thread reader([&] {
    while (!done.load()) {
      const std::string seen = readWholeFile(file);
      if (seen.empty() || seen.front() != '{' || seen.back() != '}') ++halves;
    }
  });
  for (int round = 0; round < 20; ++round) {
    publish("ABC", "2.1." + std::to_string(round + 1), "release " + std::to_string(round));
    versions.insert(readWholeFile(file));
  }
  done = true;
  reader.join();
  EXPECT_EQ(halves.load(), 0);
  EXPECT_EQ(versions.size(), 21u);
  sameAsServer();
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("root/api/resources/soft/ABC/windows")))
    EXPECT_EQ(entry.path().filename(), "latest");  // no temporary file left
}

namespace {

struct RangeCase {
  const char* name;
  std::string method;
  std::string range;
  int status;
  std::string contentRange;
  std::string contentLength;
  std::size_t bodyFrom;  // body = installer.substr(bodyFrom, bodyLength)
  std::size_t bodyLength;
};

}  // namespace

class ResourcesServerRangeTest : public ResourcesServerTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(ResourcesServerRangeTest, AnswersRanges) {
  const RangeCase& c = GetParam();
  const HttpAnswer a = get(installerPath, c.range, c.method);
  EXPECT_EQ(c.status, a.status);
  EXPECT_EQ(c.contentRange, a.contentRange);
  EXPECT_EQ(c.contentLength, a.contentLength);
  EXPECT_TRUE(a.body == installer.substr(c.bodyFrom, c.bodyLength)) << a.body.size() << " bytes";
}

constexpr std::size_t total = 3u << 20;  // 3145728

INSTANTIATE_TEST_SUITE_P(
    Ranges, ResourcesServerRangeTest,
    ::testing::Values(
        RangeCase{"whole", "GET", "", 200, "", "3145728", 0, total},
        RangeCase{"fromZero", "GET", "bytes=0-", 206, "bytes 0-3145727/3145728", "3145728", 0, total},
        RangeCase{"resume", "GET", "bytes=1000000-", 206, "bytes 1000000-3145727/3145728", "2145728", 1000000, total},
        RangeCase{"lastByte", "GET", "bytes=3145727-", 206, "bytes 3145727-3145727/3145728", "1", 3145727, 1},
        RangeCase{"closed", "GET", "bytes=10-19", 206, "bytes 10-19/3145728", "10", 10, 10},
        RangeCase{"endPastTotal", "GET", "bytes=3145700-9999999", 206, "bytes 3145700-3145727/3145728", "28", 3145700,
                  28},
        RangeCase{"atEnd", "GET", "bytes=3145728-", 416, "bytes */3145728", "0", 0, 0},
        RangeCase{"pastEnd", "GET", "bytes=99999999-", 416, "bytes */3145728", "0", 0, 0},
        RangeCase{"head", "HEAD", "", 200, "", "3145728", 0, 0},
        RangeCase{"headResume", "HEAD", "bytes=100-", 206, "bytes 100-3145727/3145728", "3145628", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ResourcesServerTest, BadRequestsGet4xxAndNothingOutside) {
  struct Case {
    std::string method;
    std::string target;
    std::string range;
    int status;
  };
  for (const Case& c : std::vector<Case>{
           {"GET", "/files/../secret.txt", "", 400},
           {"GET", "/files/../../secret.txt", "", 400},
           {"GET", "/files/%2e%2e/%2e%2e/secret.txt", "", 400},
           {"GET", "/files/soft/..%2f..%2f..%2fsecret.txt", "", 400},
           {"GET", "/files/soft/ABC/2.1.0/./setup.exe", "", 400},
           {"GET", "/files//soft/ABC/2.1.0/setup.exe", "", 400},
           {"GET", "/files/soft/ABC%00/2.1.0/setup.exe", "", 404},
           {"GET", "/files/soft/ABC/2.1.0", "", 404},
           {"GET", "/files/soft/ABC/9.9/setup.exe", "", 404},
           {"GET", "/files/%zz", "", 400},
           {"GET", "/secret.txt", "", 404},
           {"GET", "/", "", 404},
           {"GET", "/api/resources/soft/ABC/windows/previous", "", 404},
           {"GET", "/api/resources/soft/ABC/windows/extra/latest", "", 404},
           {"GET", "/api/resources/..%2f../ABC/windows/latest", "", 404},
           {"GET", "/api/resources/so%20ft/ABC/windows/latest", "", 400},
           {"POST", "/api/resources/soft/ABC/windows/latest", "", 405},
           {"DELETE", installerPath, "", 405},
           {"GET", installerPath, "bytes=abc", 400},
           {"GET", installerPath, "bytes=-500", 400},
           {"GET", installerPath, "bytes=20-10", 400},
           {"GET", installerPath, "bytes=0-1,5-6", 400},
           {"GET", installerPath, "items=0-", 400},
           {"GET", installerPath, "bytes=99999999999999999999999-", 400},
       }) {
    const HttpAnswer a = get(c.target, c.range, c.method);
    EXPECT_EQ(c.status, a.status) << c.method << " " << c.target << " " << c.range;
    EXPECT_EQ(std::string::npos, a.body.find("outside the catalogue")) << c.target;
  }
}

TEST_F(ResourcesServerTest, ClientLeavingMidFileDoesNotHurtTheServer) {
  const std::string big = dir.write("root/files/big.bin", std::string(16u << 20, 'b'));
  {
    Poco::Net::HTTPClientSession session("127.0.0.1", server->port());
    Poco::Net::HTTPRequest request("GET", "/files/big.bin", Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    char some[4096];
    session.receiveResponse(response).read(some, sizeof some);
    EXPECT_EQ(200, response.getStatus());
  }  // closes with most of 16 MiB unsent
  EXPECT_EQ("small", get("/files/soft/XYZ/1.0/setup.exe").body);
}

TEST_F(ResourcesServerTest, DestructorReturnsWhileAClientStopsReading) {
  dir.write("root/files/big.bin", std::string(16u << 20, 'b'));
  Poco::Net::HTTPClientSession session("127.0.0.1", server->port());
  Poco::Net::HTTPRequest request("GET", "/files/big.bin", Poco::Net::HTTPMessage::HTTP_1_1);
  session.sendRequest(request);
  Poco::Net::HTTPResponse response;
  session.receiveResponse(response);
  ASSERT_EQ(200, response.getStatus());
  server.reset();  // the handler is blocked in sendfile to a full socket
  SUCCEED();
}

TEST(ResourcesServerHttpsTest, ServesFilesOverTls) {
  TestCertificates certs;
  TempDir dir("resources-server");
  const std::string content = randomBytes(1u << 20);
  dir.write("root/files/pkg.zip", content);
  ResourcesServer::Options options;
  options.root = dir.file("root");
  options.certFile = certs.server().certFile;
  options.keyFile = certs.server().keyFile;
  ResourcesServer server(options);
  EXPECT_EQ("https://127.0.0.1:" + std::to_string(server.port()), server.url());

  Poco::Net::Context::Ptr context;
  {
    auto trust = certs.trust();
    context = new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, "", "", "", Poco::Net::Context::VERIFY_RELAXED, 9,
                                     true);
  }
  Poco::Net::HTTPSClientSession session("localhost", server.port(), context);
  const HttpAnswer whole = HttpAnswer::fetch(session, "GET", "/files/pkg.zip");
  EXPECT_EQ(200, whole.status);
  EXPECT_TRUE(whole.body == content);
  const HttpAnswer part = HttpAnswer::fetch(session, "GET", "/files/pkg.zip", "bytes=1000-");
  EXPECT_EQ(206, part.status);
  EXPECT_TRUE(part.body == content.substr(1000));
}

// ---------------------------------------------------------------- the program

namespace {

const std::string program = std::string(UPDATER_BINARY_DIR) + "/bin/resources-server";

// Runs the program to its end; returns the exit status (-1 when not normal).
int runProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The serving program with its standard output on a pipe.
class ServingProgram {
 public:
  explicit ServingProgram(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    if (spawned != 0) pid_ = -1;
  }
  ~ServingProgram() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }

  // The first line of standard output, or "" when none came in time.
  std::string firstLine() {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd p{out_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return "";
      char c[256];
      const ssize_t n = ::read(out_, c, sizeof c);
      if (n <= 0) return "";
      line.append(c, static_cast<std::size_t>(n));
    }
    return line.substr(0, line.find('\n'));
  }

  // Sends the signal and waits (bounded) for the exit status; -1 when it
  // did not exit normally in time.
  int stop(int signal) {
    // A process file descriptor becomes readable when the child ends.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    ::kill(pid_, signal);
    if (pidfd < 0) return -1;
    pollfd p{pidfd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 20000);
    ::close(pidfd);
    int status = 0;
    if (ready != 1 || ::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

}  // namespace

class ResourcesServerProgramTest : public ::testing::TestWithParam<int> {};

TEST_P(ResourcesServerProgramTest, PublishesServesAndStopsCleanlyOnSignal) {
  TempDir dir("resources-server");
  const std::string content = randomBytes(200000);
  const std::string setup = dir.write("in/setup.exe", content);
  // The base URL is only text in the entry; the test fetches by path.
  ASSERT_EQ(0, runProgram({"publish", "--root", dir.file("root"), "--sku", "ABC", "--version", "3.0", "--base-url",
                           "http://127.0.0.1:1", setup}));

  ServingProgram serving({"serve", "--root", dir.file("root"), "--port", "0", "--quiet"});
  const std::string line = serving.firstLine();
  const std::string prefix = "listening on http://127.0.0.1:";
  ASSERT_EQ(0u, line.rfind(prefix, 0)) << line;
  const int port = std::stoi(line.substr(prefix.size()));
  ASSERT_GT(port, 0);

  Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
  EXPECT_EQ((std::vector<std::string>{"ABC"}), skus(HttpAnswer::fetch(session, "GET", "/api/resources/soft/ABC/windows/latest").body));
  const HttpAnswer file = HttpAnswer::fetch(session, "GET", "/files/soft/ABC/3.0/setup.exe");
  EXPECT_EQ(TestBytes::md5Hex(content), TestBytes::md5Hex(file.body));
  EXPECT_EQ(0, serving.stop(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Signals, ResourcesServerProgramTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "SIGTERM" : "SIGINT"; });

TEST(ResourcesServerProgramUsageTest, RejectsBadCommandLines) {
  TempDir dir("resources-server");
  const std::string setup = dir.write("setup.exe", "x");
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  for (const Case& c : std::vector<Case>{
           {{}, 2},
           {{"fly"}, 2},
           {{"serve"}, 2},
           {{"serve", "--root", dir.path(), "--port", "http"}, 2},
           {{"serve", "--root", dir.path(), "--port", "70000"}, 2},
           {{"serve", "--root", dir.file("missing")}, 1},
           {{"serve", "--root", dir.path(), "--cert", setup}, 1},
           {{"publish", "--root", dir.file("r"), "--sku", "A", "--version", "1.0", "--base-url", "http://h"}, 2},
           {{"publish", "--root", dir.file("r"), "--sku", "A", "--version", "x", "--base-url", "http://h", setup}, 1},
           {{"publish", "--root", dir.file("r"), "--sku", "A", "--version", "1.0", "--base-url", "http://h", setup,
             "--component", "nofile"},
            2},
       }) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(c.status, runProgram(c.args)) << joined;
  }
}
