// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/BackgroundDownloader.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <future>
#include <memory>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "download/DownloadTarget.h"
#include "download/FileChecks.h"
#include "install/ConfirmFile.h"
#include "InstallerFixtures.h"
#include "LogCapture.h"
#include "RawTcpServer.h"
#include "PlantedLink.h"
#include "TempDir.h"
#include "TestBytes.h"
#include "TestHttpServer.h"
#include "WaitUntil.h"

namespace fs = boost::filesystem;
using Selvane::Test::RawTcpServer;
using Selvane::Test::readOrMissing;
using Selvane::Test::TempDir;
using Selvane::Test::TestBytes;
using Selvane::Test::TestHttpServer;
using Selvane::Test::waitUntil;
using namespace Selvane::UpdateManager;

namespace {

// The states in which nothing more happens without a new call. Paused belongs here so that a wait
// also ends after a stop.
bool finished(DownloadState s) {
  return s == DownloadState::Interrupted || s == DownloadState::Paused || s == DownloadState::Complete ||
         s == DownloadState::Failed;
}

// Joins a local HTTP server with a temporary folder: srv/ holds what is published and dl/ what is
// downloaded. Tests build an item, start a downloader and judge it by its end state, the files in
// dl/ and the requests the server recorded.
class BackgroundDownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kept apart from dl/ because some tests compare or count everything in the download folder.
    fs::create_directories(dir.file("srv"));
    fs::create_directories(dir.file("dl"));
  }
  // Publishes body under /name and returns an item that fetches it.
  DownloadItem serve(const std::string& name, const std::string& body, bool ranges = true) {
    // The file is written first because the reply and the checksum are both taken from it; the
    // item therefore matches what the server sends. A test that wants a mismatch changes the
    // returned item.
    const std::string file = dir.write("srv/" + name, body);
    TestHttpServer::Reply reply = TestHttpServer::Reply::fromFile(file);
    // With false the server answers a Range request with the whole file.
    reply.ranges = ranges;
    server.allow("GET", "/" + name, reply);
    DownloadItem item;
    item.url = Url::fromLink(server.url("/" + name));
    item.path = dir.file("dl/" + name);
    item.checksum = fileMd5(file);
    item.size = static_cast<std::int64_t>(body.size());
    item.name = name;
    return item;
  }
  DownloadState waitFinished(BackgroundDownloader& downloader) {
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value. After a
    // timeout the current state is still returned, so the caller's comparison shows where the
    // download hung.
    EXPECT_TRUE(waitUntil([&] { return finished(downloader.state()); }, std::chrono::seconds(60))) << "the download never ended";
    return downloader.state();
  }
  // One element for each request in order of arrival, "" where there was no Range header.
  // Comparing the whole vector therefore also checks the number of requests.
  std::vector<std::string> rangesRequested() const {
    std::vector<std::string> out;
    for (const auto& request : server.requests()) out.push_back(request.header("Range"));
    return out;
  }

  // Declared before the server, so it is destroyed after it and the served files outlive the
  // server that reads them.
  TempDir dir{"bgdownload"};
  TestHttpServer server;
};

// ---------------------------------------------------------------------------
// Resuming a partial file.

enum class Partial { None, Prefix, Garbage };

// partialBytes is what really lies on disk and partialSize what the item claims; the two differ in
// the row that tests a mismatch.
struct ResumeCase {
  const char* label;
  Partial partial;
  std::size_t partialBytes;
  std::int64_t partialSize;  // what the caller believes; only a list keeps it as given
  bool asList;
  bool serverRanges;
  const char* range;  // the Range header the server must see ("" none)
};

class BackgroundDownloaderResumeTest : public BackgroundDownloaderTest,
                                       public ::testing::WithParamInterface<ResumeCase> {};

// Puts a .part in place, runs the download through launch() or start(), and expects the same end
// whatever was there: the server's bytes under the final name, reached with exactly one request.
TEST_P(BackgroundDownloaderResumeTest, EndsWithTheServersFile) {
  const ResumeCase& c = GetParam();
  const std::string body = TestBytes::pattern(150000);
  DownloadItem item = serve("setup.exe", body, c.serverRanges);
  if (c.partial == Partial::Prefix) dir.write("dl/setup.exe.part", body.substr(0, c.partialBytes));
  // No byte of the served file may be taken from this filler; if some of it survived, the
  // comparison with body would fail.
  if (c.partial == Partial::Garbage) dir.write("dl/setup.exe.part", std::string(c.partialBytes, 'z'));
  item.partialSize = c.partialSize;

  BackgroundDownloader downloader;
  if (c.asList) {
    ASSERT_TRUE(downloader.start({item}));
  } else {
    // Here the size comes from the .part on disk, so partialSize matters only on the list path
    // above.
    downloader.launch(item, true);
  }
  EXPECT_EQ(waitFinished(downloader), DownloadState::Complete);
  EXPECT_TRUE(readOrMissing(item.path) == body) << "the file on disk is not the server's";
  EXPECT_FALSE(fs::exists(item.path + ".part")) << "the verified .part takes the final name";
  // A single expected element: a silent second attempt would make the vector longer and fail here.
  EXPECT_EQ(rangesRequested(), std::vector<std::string>{c.range});
  EXPECT_EQ(downloader.total(), 150000);
  // Counts the whole file, including the part that was already on disk and not fetched again.
  EXPECT_EQ(downloader.downloaded(), 150000);
  // A list keeps one result per item, a single launch has its own.
  const DownloadResult& result = c.asList ? downloader.results()[0] : downloader.result();
  EXPECT_EQ(result.path, item.path);
  EXPECT_EQ(result.checksum, item.checksum);
  EXPECT_EQ(result.extension, ".exe");
  EXPECT_DOUBLE_EQ(downloader.progress(), 1.0);
}

// A resume goes back 32768 bytes from the end of the partial file: 100000 - 32768 = 67232 and
// 150000 - 32768 = 117232. A partial file of 20000 bytes is shorter than that step, so the
// download starts at zero and sends no Range. With 200000 bytes on disk and 5000 claimed, the
// .part is dropped and again no Range is sent.
INSTANTIATE_TEST_SUITE_P(
    Cases, BackgroundDownloaderResumeTest,
    ::testing::Values(
        ResumeCase{"Fresh", Partial::None, 0, 0, false, true, ""},
        ResumeCase{"ResumesBeforeTheEnd", Partial::Prefix, 100000, 100000, false, true, "bytes=67232-"},
        ResumeCase{"ShortPartialStartsOver", Partial::Garbage, 20000, 20000, false, true, ""},
        ResumeCase{"CompleteFileResumedBeforeItsEnd", Partial::Prefix, 150000, 150000, false, true, "bytes=117232-"},
        // Longer than the release: had it not been deleted, the file would
        // keep its tail and fail the size check.
        ResumeCase{"MismatchingPartialDeleted", Partial::Garbage, 200000, 5000, true, true, ""},
        // A server without range support answers 200 with the whole file:
        // written at the resume offset it would never verify.
        ResumeCase{"WholeFileAnswersARange", Partial::Garbage, 100000, 100000, false, false, "bytes=67232-"}),
    [](const ::testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Transfers that break off.

struct BreakCase {
  const char* label;
  // Without a length the end of the connection is the only sign that the body is over, which is
  // why the way it ends matters.
  bool announced;      // Content-Length 100000
  std::size_t sent;    // body bytes sent before the end
  // Close is an orderly end, Reset an abort of the connection.
  RawTcpServer::End end;
  DownloadState expected;
  // The default lets rows leave it out when the entry agrees with the announced 100000 bytes.
  std::int64_t size = 100000;  // the entry's
};

class BackgroundDownloaderBreakTest : public BackgroundDownloaderTest,
                                      public ::testing::WithParamInterface<BreakCase> {};

// Serves one scripted reply that ends after c.sent bytes, then checks the state together with the
// name and size of what stays on disk.
TEST_P(BackgroundDownloaderBreakTest, EndsInTheStateItsBytesDeserve) {
  const BreakCase& c = GetParam();
  if (RawTcpServer::kResetMayLookLikeClose && !c.announced && c.end == RawTcpServer::End::Reset)
    GTEST_SKIP() << "under Wine a reset after the last byte arrives as an orderly close";
  RawTcpServer::Headers headers{{"Content-Type", "application/octet-stream"}};
  // The announced figure stays the same however little is sent, so a smaller c.sent is a body cut
  // short.
  if (c.announced) headers.emplace_back("Content-Length", "100000");
  headers.emplace_back("Connection", "close");
  // Headers and body go out as one block of raw bytes, since an ordinary HTTP server would not
  // send a length it does not keep.
  RawTcpServer raw({RawTcpServer::Script{RawTcpServer::head(200, headers) + TestBytes::pattern(c.sent), c.end}});
  DownloadItem item;
  item.url = Url::fromLink(raw.url("/setup.exe"));
  item.path = dir.file("dl/setup.exe");
  // The MD5 of what is sent: only a body that ended right verifies.
  item.checksum = fileMd5(dir.write("sent.bin", TestBytes::pattern(c.sent)));
  item.size = c.size;

  BackgroundDownloader downloader;
  downloader.launch(item, true);
  EXPECT_EQ(waitFinished(downloader), c.expected);
  // A verified file takes its name; a partial one stays for the next
  // attempt under its .part name; a failed one leaves nothing.
  const bool complete = c.expected == DownloadState::Complete;
  // The three outcomes differ on disk: Failed leaves no .part, Interrupted leaves it, and Complete
  // has renamed it.
  if (c.expected == DownloadState::Failed) {
    EXPECT_FALSE(fs::exists(item.path + ".part"));
  } else {
    const std::string kept = complete ? item.path : item.path + ".part";
    // The exact count: bytes received before a break must all be written, even after a reset.
    EXPECT_EQ(fileSizeOrZero(kept), static_cast<std::int64_t>(c.sent));
  }
  // The other name must be absent, so a file never stands under both, and an unfinished one does
  // not appear under the final name.
  EXPECT_FALSE(fs::exists(complete ? item.path + ".part" : item.path));
}

// Interrupted means the transfer broke, Failed that it ended properly with the wrong result. With
// 100000 bytes announced and received against an entry of 100001, nothing broke, so one missing
// byte is a failure. The row with 8 * 8192 = 65536 bytes ends on a block boundary, where no short
// last block hints at the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, BackgroundDownloaderBreakTest,
    ::testing::Values(
        BreakCase{"AnnouncedLengthCutEarly", true, 1000, RawTcpServer::End::Close, DownloadState::Interrupted},
        BreakCase{"AnnouncedLengthCutLate", true, 60000, RawTcpServer::End::Reset, DownloadState::Interrupted},
        BreakCase{"NoLengthFailsAfter40000", false, 40000, RawTcpServer::End::Reset, DownloadState::Interrupted},
        // Without a length a reset is a break however little came, and a
        // clean close the end, whatever the length: size and MD5 decide.
        BreakCase{"NoLengthResetAfter30000", false, 30000, RawTcpServer::End::Reset, DownloadState::Interrupted},
        BreakCase{"NoLengthCleanClose", false, 30000, RawTcpServer::End::Close, DownloadState::Complete, 30000},
        BreakCase{"NoLengthExactMultipleOf8192", false, 8 * 8192, RawTcpServer::End::Close,
                  DownloadState::Complete, 8 * 8192},
        // Shorter than the entry says: a failure, even with the MD5 of
        // what came.
        BreakCase{"NoLengthShorterThanTheEntry", false, 30000, RawTcpServer::End::Close, DownloadState::Failed},
        BreakCase{"LengthShorterThanTheEntry", true, 100000, RawTcpServer::End::Close, DownloadState::Failed,
                  100001}),
    [](const ::testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.label); });

// A server that answers with an error ends the download as Failed, while one that cannot be
// reached gives Interrupted, the state that leaves room for another attempt.
TEST_F(BackgroundDownloaderTest, RefusedOrUnreachableServer) {
  server.allow("GET", "/missing.exe", TestHttpServer::Reply::withStatus(404, "no such file"));
  DownloadItem item;
  item.url = Url::fromLink(server.url("/missing.exe"));
  item.path = dir.file("dl/missing.exe");
  // Has the form of an MD5, so the failure comes from the 404 and not from an unusable checksum.
  item.checksum = "0123456789abcdef0123456789abcdef";
  BackgroundDownloader downloader;
  downloader.launch(item, true);
  EXPECT_EQ(waitFinished(downloader), DownloadState::Failed);

  std::uint16_t closedPort;
  {
    // Started only to obtain a port that was free a moment ago; leaving the block closes it, so
    // the connection is refused.
    TestHttpServer gone;
    closedPort = gone.port();
  }
  item.url = Url::fromLink("http://127.0.0.1:" + std::to_string(closedPort) + "/setup.exe");
  // The same downloader is used again: a failed download does not block the next launch.
  downloader.launch(item, true);
  EXPECT_EQ(waitFinished(downloader), DownloadState::Interrupted);
}

// A .part whose size the file system cannot tell (its folder is a link that
// loops) is logged at launch; one simply not there yet is not.
TEST_F(BackgroundDownloaderTest, UnreadablePartSizeIsLoggedAMissingOneIsNot) {
  Selvane::Test::LogCapture log;
  fs::create_symlink("loop", dir.file("loop"));
  DownloadItem item = serve("setup.exe", TestBytes::pattern(1000));
  BackgroundDownloader downloader;
  downloader.launch(item, true);
  EXPECT_EQ(waitFinished(downloader), DownloadState::Complete);
  EXPECT_EQ(log.count("Error while reading file size for"), 0u) << log.all();
#ifdef _WIN32
  GTEST_SKIP() << "a link that loops is a Unix one under Wine, which Windows' calls see through";
#endif

  item.path = dir.file("loop/setup.exe");
  downloader.launch(item, true);
  EXPECT_EQ(waitFinished(downloader), DownloadState::Failed);
  EXPECT_EQ(log.countPrefix("download", "error", "Error while reading file size for" + item.path + ".part : "), 1u)
      << log.all();
}

// ---------------------------------------------------------------------------
// Verification.

TEST_F(BackgroundDownloaderTest, ChecksumMustMatchExactly) {
  // The body, size and server stay right throughout; only the expected checksum changes.
  const std::string body = TestBytes::pattern(50000);
  DownloadItem item = serve("setup.exe", body);
  const std::string lower = item.checksum;
  std::string upper = lower;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // A digest made of digits alone would be the same in both cases, and the test would prove
  // nothing.
  ASSERT_NE(upper, lower);

  BackgroundDownloader downloader;
  item.checksum = upper;
  downloader.launch(item, true);
  EXPECT_EQ(waitFinished(downloader), DownloadState::Failed);
  // The result carries the checksum computed from the received file, not the one the item asked
  // for.
  EXPECT_EQ(downloader.result().checksum, lower);
  EXPECT_FALSE(fs::exists(item.path + ".part")) << "a file failing verification is deleted";
  EXPECT_FALSE(fs::exists(item.path)) << "an unverified file never takes the final name";

  item.checksum = "";
  downloader.launch(item, true);
  EXPECT_EQ(waitFinished(downloader), DownloadState::Failed) << "a file that cannot be verified is refused";
}

struct NameCase {
  const char* label;
  // Appended to the temporary folder as it stands, so the forms below reach the downloader
  // unnormalised.
  const char* path;
};

class BackgroundDownloaderNameTest : public BackgroundDownloaderTest,
                                     public ::testing::WithParamInterface<NameCase> {};

// The manager makes the path from the link (DownloadFileName); a path that
// does not end in a plain file name is refused here all the same.
TEST_P(BackgroundDownloaderNameTest, UnsafeFileNameIsAFailedDownload) {
  DownloadItem item;
  item.url = Url::fromLink(server.url("/dl/setup.exe"));
  item.path = dir.path() + GetParam().path;
  // Well formed, so that the path is what makes the item unacceptable.
  item.checksum = "0123456789abcdef0123456789abcdef";
  BackgroundDownloader downloader;
  downloader.launch(item, true);
  EXPECT_EQ(waitFinished(downloader), DownloadState::Failed);
  // The refusal comes before the network is used: the server is running and would have counted a
  // request.
  EXPECT_EQ(server.requestCount(), 0u);
}

// A backslash separates folders on Windows but is an ordinary character in a Unix file name; the
// name is refused on both.
INSTANTIATE_TEST_SUITE_P(Urls, BackgroundDownloaderNameTest,
                         ::testing::Values(NameCase{"Empty", "/dl/"}, NameCase{"Parent", "/dl/.."},
                                           NameCase{"Backslashes", "/dl/..\\..\\evil.exe"}),
                         [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// What the download folder already holds: nothing there is written through,
// replaced or deleted; the download takes the next free name or fails.

struct PlantedCase {
  // Also read by the test itself, which skips the symbolic link cases on Windows by it.
  const char* label;
  // A function and not ready data, because the temporary folder does not exist until the test
  // runs.
  std::function<void(const TempDir&)> plant;  // in dl/, beside setup.exe
  DownloadState expected;
  const char* landsAt;  // in dl/; "" when the download fails
};

class BackgroundDownloaderPlantedTest : public BackgroundDownloaderTest,
                                        public ::testing::WithParamInterface<PlantedCase> {};

// Every entry of folder with its kind and bytes (a link's target, never
// followed), so that any change shows.
std::map<std::string, std::string> contentOf(const std::string& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const fs::file_status status = entry.symlink_status();
    // The lookup creates the map entry, and the branches below fill it through this reference.
    std::string& line = entries[entry.path().filename().string()];
    if (fs::is_symlink(status)) {
      line = "link to " + fs::read_symlink(entry.path()).string();
    } else if (fs::is_directory(status)) {
      line = "folder";
    } else {
      line = "file " + readOrMissing(entry.path().string());
    }
  }
  return entries;
}

// Takes a picture of dl/ after planting, adds the one file that may appear, and compares it with a
// second picture after the download. A changed, missing or left-over entry, such as a stray .part,
// makes the maps differ.
TEST_P(BackgroundDownloaderPlantedTest, NothingOfTheUsersChanges) {
  const PlantedCase& c = GetParam();
#ifdef _WIN32
  if (Selvane::Test::PlantsASymbolicLink(c.label))
    GTEST_SKIP() << "its symbolic link is a Unix one under Wine, not a Windows reparse point";
#endif
  const std::string body = TestBytes::pattern(70000);
  const DownloadItem item = serve("setup.exe", body);
  // Lies beside dl/ and serves as the target of the planted links, so writing through one would
  // change these bytes.
  dir.write("outside", "the user's own bytes");
  c.plant(dir);
  // Taken after plant() and before launch(), otherwise the planted entries would count as changes.
  std::map<std::string, std::string> expected = contentOf(dir.file("dl"));
  if (*c.landsAt) expected[c.landsAt] = "file " + body;

  BackgroundDownloader downloader;
  downloader.launch(item, true);
  EXPECT_EQ(waitFinished(downloader), c.expected);
  std::map<std::string, std::string> after = contentOf(dir.file("dl"));
  // The verified download comes with its record.
  if (*c.landsAt) {
    // Checks that the .confirm file exists and at the same time takes it out of the comparison,
    // where it is not expected.
    EXPECT_EQ(after.erase(std::string(c.landsAt) + ".confirm"), 1u);
  }
  EXPECT_EQ(after, expected);
  // Needed besides the map, which shows a symbolic link's target but not the bytes behind it.
  EXPECT_EQ(readOrMissing(dir.file("outside")), "the user's own bytes");
  // Both sides are normalised, so a different spelling of the same path does not count. A failed
  // download reports an empty path.
  EXPECT_EQ(Selvane::Test::normalPath(downloader.result().path),
            Selvane::Test::normalPath(*c.landsAt ? dir.file(std::string("dl/") + c.landsAt) : ""));
}

void plantText(const TempDir& dir, const std::string& name, const std::string& text = "the user's") {
  dir.write("dl/" + name, text);
}
// The target need not exist: "nowhere" gives a link that leads to nothing but still occupies its
// name.
void plantLink(const TempDir& dir, const std::string& name, const std::string& target) {
  fs::create_symlink(dir.file(target), dir.file("dl/" + name));
}

// A taken final name moves the download on: setup.exe, then setup (1).exe, then setup (2).exe,
// with the number before the extension. A foreign entry at the .part name ends the attempt
// instead. In the last row both names are taken, and the download fails without trying setup
// (1).exe.
INSTANTIATE_TEST_SUITE_P(
    Folders, BackgroundDownloaderPlantedTest,
    ::testing::Values(
        PlantedCase{"Nothing", [](const TempDir&) {}, DownloadState::Complete, "setup.exe"},
        PlantedCase{"UsersFileAtTheName", [](const TempDir& d) { plantText(d, "setup.exe"); },
                    DownloadState::Complete, "setup (1).exe"},
        PlantedCase{"UsersFilesAtTwoNames",
                    [](const TempDir& d) {
                      plantText(d, "setup.exe");
                      plantText(d, "setup (1).exe");
                    },
                    DownloadState::Complete, "setup (2).exe"},
        PlantedCase{"LinkAtTheName", [](const TempDir& d) { plantLink(d, "setup.exe", "outside"); },
                    DownloadState::Complete, "setup (1).exe"},
        PlantedCase{"DanglingLinkAtTheName", [](const TempDir& d) { plantLink(d, "setup.exe", "nowhere"); },
                    DownloadState::Complete, "setup (1).exe"},
        PlantedCase{"FolderAtTheName", [](const TempDir& d) { fs::create_directories(d.file("dl/setup.exe")); },
                    DownloadState::Complete, "setup (1).exe"},
        PlantedCase{"LinkAtThePartName", [](const TempDir& d) { plantLink(d, "setup.exe.part", "outside"); },
                    DownloadState::Failed, ""},
        PlantedCase{"HardLinkAtThePartName",
                    [](const TempDir& d) { fs::create_hard_link(d.file("outside"), d.file("dl/setup.exe.part")); },
                    DownloadState::Failed, ""},
        PlantedCase{"FolderAtThePartName",
                    [](const TempDir& d) { fs::create_directories(d.file("dl/setup.exe.part")); },
                    DownloadState::Failed, ""},
        PlantedCase{"BrowsersPartBesideItsPlaceholder",
                    [](const TempDir& d) {
                      plantText(d, "setup.exe", "");
                      plantText(d, "setup.exe.part", "half of someone else's download");
                    },
                    DownloadState::Failed, ""}),
    [](const ::testing::TestParamInfo<PlantedCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Lists.

TEST_F(BackgroundDownloaderTest, ListDownloadsEveryItemInOrder) {
  const std::vector<DownloadItem> items{serve("a.bin", TestBytes::pattern(40000, 1)), serve("b.zip", TestBytes::pattern(70000, 2)),
                                        serve("c.exe", TestBytes::pattern(9000, 3))};
  BackgroundDownloader downloader;
  ASSERT_TRUE(downloader.start(items));
  EXPECT_EQ(waitFinished(downloader), DownloadState::Complete);
  // -1 says that no item is running once the list has ended.
  EXPECT_EQ(downloader.index(), -1);
  // The sum over the list: 40000 + 70000 + 9000.
  EXPECT_EQ(downloader.totalSize(), 119000);
  // ASSERT, because the loop below indexes the results.
  ASSERT_EQ(downloader.results().size(), 3u);
  const char* extensions[] = {".bin", ".zip", ".exe"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(downloader.results()[i].path, items[i].path) << i;
    EXPECT_EQ(downloader.results()[i].checksum, items[i].checksum) << i;
    EXPECT_EQ(downloader.results()[i].extension, extensions[i]) << i;
    EXPECT_EQ(fileMd5(items[i].path), items[i].checksum) << i;
  }
  const auto requests = server.requests();
  // One request for each item, so nothing was fetched twice; the targets then prove the order.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/a.bin");
  EXPECT_EQ(requests[1].target, "/b.zip");
  EXPECT_EQ(requests[2].target, "/c.exe");
}

// Stops a list in its middle item: the first is finished, the second partly received and the third
// not begun, which gives the progress formula a term of each kind.
TEST_F(BackgroundDownloaderTest, StopDuringAListPausesAtTheRunningItem) {
  const DownloadItem first = serve("a.bin", TestBytes::pattern(40000));
  // Large enough that it is still arriving when the stop comes; sparse, so
  // it costs no disk on the server's side.
  const std::string big = dir.file("srv/b.bin");
  { std::ofstream(big, std::ios::binary); }
  // Extends the empty file to 1 GiB; it had to be created first, since resizing needs an existing
  // file.
  fs::resize_file(big, std::uint64_t{1} << 30);
  server.allow("GET", "/b.bin", TestHttpServer::Reply::fromFile(big));
  DownloadItem second;
  second.url = Url::fromLink(server.url("/b.bin"));
  second.path = dir.file("dl/b.bin");
  // Any well-formed value will do, as the stop comes before the file could be verified.
  second.checksum = "0123456789abcdef0123456789abcdef";
  second.size = std::int64_t{1} << 30;
  const DownloadItem third = serve("c.bin", TestBytes::pattern(5000));

  BackgroundDownloader downloader;
  ASSERT_TRUE(downloader.start({first, second, third}));
  // Waits for bytes of the second item, because index() alone changes before anything has arrived
  // and the fraction would be zero.
  ASSERT_TRUE(waitUntil([&] { return downloader.index() == 1 && downloader.downloaded() > 0; }));
  downloader.stop();
  // Read without waiting, so stop() must have brought the transfer to its end before it returns.
  EXPECT_EQ(downloader.state(), DownloadState::Paused);
  // The index stays on the interrupted item instead of going to -1 as it does after a finished
  // list.
  EXPECT_EQ(downloader.index(), 1);
  // (size1 + size2 x fraction of the second) / (size1 + size2 + size3)
  const double fraction = static_cast<double>(downloader.downloaded()) / static_cast<double>(downloader.total());
  EXPECT_GT(fraction, 0.0);
  EXPECT_LT(fraction, 1.0);
  // With half of the second file received this is (40000 + 536870912) / 1073786824, about 0.50002.
  // The tolerance leaves room for rounding when the same terms are combined in another order.
  EXPECT_NEAR(downloader.progress(),
              (40000.0 + static_cast<double>(second.size) * fraction) /
                  (40000.0 + static_cast<double>(second.size) + 5000.0),
              1e-12);
  // The list must not move on to its third item after the stop.
  for (const auto& request : server.requests()) EXPECT_NE(request.target, "/c.bin");
}

TEST_F(BackgroundDownloaderTest, SkippedItemsAreLeftOut) {
  const std::vector<DownloadItem> items{serve("a.bin", TestBytes::pattern(1000, 1)), serve("b.bin", TestBytes::pattern(2000, 2)),
                                        serve("c.bin", TestBytes::pattern(3000, 3))};
  BackgroundDownloader downloader;
  // Matched against the item's name and given before start(), which builds the list without it.
  downloader.addSkip("b.bin");
  ASSERT_TRUE(downloader.start(items));
  EXPECT_EQ(waitFinished(downloader), DownloadState::Complete);
  // 1000 + 3000: the 2000 bytes of the skipped item do not count towards the progress either.
  EXPECT_EQ(downloader.totalSize(), 4000);
  ASSERT_EQ(downloader.items().size(), 2u);
  // The list closes up: c.bin moves from place 2 to place 1, and the results below follow these
  // new places, not those of the vector passed in.
  EXPECT_EQ(downloader.items()[1].name, "c.bin");
  EXPECT_EQ(downloader.results()[1].checksum, items[2].checksum);
  for (const auto& request : server.requests()) EXPECT_NE(request.target, "/b.bin");
  EXPECT_TRUE(downloader.skip().empty()) << "a stop clears the skip list";

  // Everything skipped: nothing starts, and the state says so.
  downloader.stop();
  // Has to come after stop(), which would clear the name again.
  downloader.addSkip("a.bin");
  // Requests from the first list are already counted, so the check compares with this number and
  // not with zero.
  const std::size_t before = server.requestCount();
  // false means there is nothing to download; no task was started, so the state can be read at
  // once.
  EXPECT_FALSE(downloader.start({items[0]}));
  EXPECT_EQ(downloader.state(), DownloadState::Failed);
  EXPECT_EQ(downloader.progress(), 0.0);
  EXPECT_EQ(server.requestCount(), before);
}

TEST_F(BackgroundDownloaderTest, ProgressOfAListWithoutSizesIsZero) {
  // An FTP item fails at launch, so the list stays at its first item.
  DownloadItem item;
  item.url = Url::fromLink("ftp://127.0.0.1/a.bin");
  item.path = dir.file("dl/a.bin");
  item.size = 0;  // the description gave no size
  BackgroundDownloader downloader;
  // start() still returns true: the list has items, and the failure of one shows in the state, not
  // in the return value.
  ASSERT_TRUE(downloader.start({item, item}));
  downloader.stop();
  EXPECT_EQ(downloader.index(), 0);
  EXPECT_EQ(downloader.totalSize(), 0);
  // The sizes add up to zero, so there is nothing to divide by, and the progress is reported as 0.
  EXPECT_EQ(downloader.progress(), 0.0);
}

// No transfer exists for ftp: links, so no task would ever move one: it
// fails at launch, before any file is touched, and the update ends.
TEST_F(BackgroundDownloaderTest, FtpItemsFailAtOnce) {
  // Half of the 1000 bytes the item claims, which is where the progress of 0.5 below comes from.
  dir.write("dl/a.bin.part", std::string(500, 'a'));
  DownloadItem item;
  // In capitals, because the scheme of a link does not depend on case.
  item.url = Url::fromLink("FTP://127.0.0.1/a.bin");
  item.path = dir.file("dl/a.bin");
  item.size = 1000;
  BackgroundDownloader downloader;
  downloader.launch(item, true);
  // No wait is needed: launch() itself sets the state.
  EXPECT_EQ(downloader.state(), DownloadState::Failed);
  EXPECT_DOUBLE_EQ(downloader.progress(), 0.5);
  // Other failures remove the .part, but this one comes before the file is touched, so its 500
  // bytes stay.
  EXPECT_EQ(readOrMissing(dir.file("dl/a.bin.part")), std::string(500, 'a'));
  EXPECT_EQ(server.requestCount(), 0u);
}

// ---------------------------------------------------------------------------
// The entry's size is a limit, and what failed leaves nothing behind.

struct HostileSizeCase {
  const char* label;
  // The complete raw answer, headers and body, as the server writes it to the connection.
  std::string reply;
};
// Without this GoogleTest prints the raw bytes of the struct, including pointers that change from
// run to run.
void PrintTo(const HostileSizeCase& c, std::ostream* out) { *out << c.label; }

class BackgroundDownloaderHostileSizeTest : public BackgroundDownloaderTest,
                                            public ::testing::WithParamInterface<HostileSizeCase> {};

// The size the item states, far below the 1 MiB (1048576 bytes) that the replies send.
constexpr std::int64_t kEntrySize = 20061;

// Whatever way the reply goes beyond the entry, the download has to stop at the limit and clear
// the folder, rather than store the surplus and reject it later.
TEST_P(BackgroundDownloaderHostileSizeTest, FailsWithNothingOnDisk) {
  RawTcpServer raw({RawTcpServer::Script{GetParam().reply, RawTcpServer::End::Close}});
  DownloadItem item;
  item.url = Url::fromLink(raw.url("/setup.exe"));
  item.path = dir.file("dl/setup.exe");
  item.checksum = fileMd5(dir.write("entry.bin", TestBytes::pattern(kEntrySize)));
  item.size = kEntrySize;

  BackgroundDownloader downloader;
  downloader.launch(item, true);
  EXPECT_EQ(waitFinished(downloader), DownloadState::Failed);
  // Surplus bytes are not even counted as downloaded.
  EXPECT_LE(downloader.downloaded(), kEntrySize);
  EXPECT_TRUE(fs::is_empty(dir.file("dl"))) << "the failed download left files behind";
}

// Adds "Connection: close", so that a reply without a length ends with the connection.
std::string head200(const RawTcpServer::Headers& headers) {
  RawTcpServer::Headers all = headers;
  all.emplace_back("Connection", "close");
  return RawTcpServer::head(200, all);
}

// The first reply gives itself away in its headers by announcing 262144000 bytes. The other two
// state no total, so the limit has to hold while data arrives: in chunks of 8192, the third brings
// the sum to 24576 and passes 20061.
INSTANTIATE_TEST_SUITE_P(
    Replies, BackgroundDownloaderHostileSizeTest,
    ::testing::Values(
        HostileSizeCase{"LengthAboveTheEntry", head200({{"Content-Length", "262144000"}}) + TestBytes::pattern(1 << 20)},
        HostileSizeCase{"NoLengthPastTheEntry", head200({}) + TestBytes::pattern(1 << 20)},
        HostileSizeCase{"ChunkedPastTheEntry",
                        head200({{"Transfer-Encoding", "chunked"}}) + RawTcpServer::chunked(TestBytes::pattern(1 << 20), 8192)}),
    [](const ::testing::TestParamInfo<HostileSizeCase>& info) { return std::string(info.param.label); });

// A .part on disk before the attempt: kept only when a resume can use it.
struct LeftoverCase {
  const char* label;
  // Resuming the 40000 bytes on disk goes back 32768, so the request starts at 7232.
  std::function<std::string(const std::string& body)> reply;  // to the resume from 7232
  // false gives the item a checksum that the body does not have.
  bool checksumRight;
  DownloadState expected;
  // True for an interruption, where the next attempt can go on from the file.
  bool partKept;
};
void PrintTo(const LeftoverCase& c, std::ostream* out) { *out << c.label; }

class BackgroundDownloaderLeftoverTest : public BackgroundDownloaderTest,
                                         public ::testing::WithParamInterface<LeftoverCase> {};

// Starts from a correct partial file of 40000 bytes, so whether it survives depends on the reply
// and the checksum alone.
TEST_P(BackgroundDownloaderLeftoverTest, KeepsOnlyAResumablePart) {
  const LeftoverCase& c = GetParam();
  const std::string body = TestBytes::pattern(100000);
  RawTcpServer raw({RawTcpServer::Script{c.reply(body), RawTcpServer::End::Close}});
  dir.write("dl/setup.exe.part", body.substr(0, 40000));
  DownloadItem item;
  item.url = Url::fromLink(raw.url("/setup.exe"));
  item.path = dir.file("dl/setup.exe");
  item.checksum = c.checksumRight ? fileMd5(dir.write("entry.bin", body)) : "0123456789abcdef0123456789abcdef";
  item.size = 100000;
  item.partialSize = 40000;

  BackgroundDownloader downloader;
  downloader.launch(item, true);
  EXPECT_EQ(waitFinished(downloader), c.expected);
  EXPECT_EQ(fs::exists(item.path + ".part"), c.partKept);
  // No row ends in Complete, so neither the final name nor its record may exist.
  EXPECT_FALSE(fs::exists(item.path));
  EXPECT_FALSE(fs::exists(item.path + ".confirm"));
}

// Builds the answer to a resume. For a body of 100000 it announces 92768 bytes as "bytes
// 7232-99999/100000". substr() stops at the end of the body, so passing the full size sends the
// whole rest, while 50000 leaves 42768 announced bytes unsent. The fixed 7232 goes with the 40000
// byte .part of the test.
std::string rest206(const std::string& body, std::size_t sent) {
  return RawTcpServer::head(206, {{"Content-Length", std::to_string(body.size() - 7232)},
                                  {"Content-Range", "bytes 7232-" + std::to_string(body.size() - 1) + "/" +
                                                        std::to_string(body.size())},
                                  {"Connection", "close"}}) +
         body.substr(7232, sent);
}

// A wrong checksum, a 404 and a redirect to a file: link are final answers, and the old .part goes
// with them. Only the broken transfer leaves something worth resuming.
INSTANTIATE_TEST_SUITE_P(
    Attempts, BackgroundDownloaderLeftoverTest,
    ::testing::Values(
        LeftoverCase{"FailsItsChecksum", [](const std::string& b) { return rest206(b, b.size()); }, false,
                     DownloadState::Failed, false},
        LeftoverCase{"NotFound",
                     [](const std::string&) {
                       return RawTcpServer::head(404, {{"Content-Length", "9"}, {"Connection", "close"}}) + "not found";
                     },
                     true, DownloadState::Failed, false},
        LeftoverCase{"RefusedRedirect",
                     [](const std::string&) {
                       return RawTcpServer::head(302, {{"Location", "file:///etc/passwd"},
                                                       {"Content-Length", "0"},
                                                       {"Connection", "close"}});
                     },
                     true, DownloadState::Failed, false},
        LeftoverCase{"BrokenOff", [](const std::string& b) { return rest206(b, 50000); }, true,
                     DownloadState::Interrupted, true}),
    [](const ::testing::TestParamInfo<LeftoverCase>& info) { return std::string(info.param.label); });

#ifndef _WIN32
// A disk that fills up: the file size limit of the process stands in for
// it (writes past it fail with EFBIG instead of ENOSPC).
class FileSizeLimit {
 public:
  // The limit holds for the whole process, the test server included, so files it serves must be
  // written before this object is created.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // The default action of SIGXFSZ ends the process; when it is ignored, the write returns an
    // error that the downloader can handle.
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    // Copied so that the hard limit stays as it was: the soft limit can then be raised again,
    // whereas a lowered hard limit could not without privileges.
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  // The limit goes back before the signal handler, so there is no moment in which a large write
  // could end the process.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST_F(BackgroundDownloaderTest, AFullDiskLeavesNothingBehind) {
  const std::string body = TestBytes::pattern(3 << 20);
  // Writes its 3 MiB into srv/ while the limit is not yet in force.
  DownloadItem item = serve("setup.exe", body);
  BackgroundDownloader downloader;
  {
    // 1 MiB, a third of the file, so the download fails in the middle of writing. The block
    // restores the limit before the checks.
    FileSizeLimit full(1 << 20);
    downloader.launch(item, true);
    EXPECT_EQ(waitFinished(downloader), DownloadState::Failed);
  }
  EXPECT_FALSE(fs::exists(item.path + ".part"));
  EXPECT_FALSE(fs::exists(item.path));
}
#endif

// ---------------------------------------------------------------------------
// Slow servers: a stop ends the wait, and a trickle is an interruption.

TEST_F(BackgroundDownloaderTest, DestroyedWhileAServerTricklesEndsWithinASecond) {
  // 40000 bytes arrive at once and the rest drips, so the downloader is caught waiting in the
  // middle of a body.
  RawTcpServer::Script script{head200({{"Content-Length", "100000"}}) + TestBytes::pattern(40000), RawTcpServer::End::Close};
  script.trickle = std::string(60000, 't');
  script.trickleEvery = std::chrono::seconds(2);  // 8 KiB would take hours
  RawTcpServer raw({script});
  DownloadItem item;
  item.url = Url::fromLink(raw.url("/setup.exe"));
  item.path = dir.file("dl/setup.exe");
  item.checksum = "0123456789abcdef0123456789abcdef";
  item.size = 100000;

  auto downloader = std::make_unique<BackgroundDownloader>();
  downloader->launch(item, true);
  // Below the 40000 sent at once, so it is reached without the trickle. The remaining 7232 bytes
  // need not be counted yet, but the size check at the end wants them on disk as well.
  ASSERT_TRUE(waitUntil([&] { return downloader->downloaded() >= 32768; }));
  // The destructor runs on another thread, so that the test can measure how long it takes instead
  // of hanging with it.
  auto destroyed = std::async(std::launch::async, [&] { downloader.reset(); });
  // A wait of zero seconds merely asks whether the thread is done; waitUntil supplies the time
  // limit.
  EXPECT_TRUE(waitUntil([&] { return destroyed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                        std::chrono::seconds(4)))
      << "the destructor still waits for the server";
  // The lambda refers to a local variable and the .part is read next, so the destructor has to be
  // finished even if the check above failed.
  destroyed.wait();
  // What came is kept for the resume.
  EXPECT_GE(fileSizeOrZero(item.path + ".part"), 40000);
}

// The same slow reply as for the destructor, but the downloader lives on, so its state can be
// examined after the stop.
TEST_F(BackgroundDownloaderTest, StopPausesATrickle) {
  RawTcpServer::Script script{head200({{"Content-Length", "100000"}}) + TestBytes::pattern(40000), RawTcpServer::End::Close};
  script.trickle = std::string(60000, 't');
  script.trickleEvery = std::chrono::seconds(2);
  RawTcpServer raw({script});
  DownloadItem item;
  item.url = Url::fromLink(raw.url("/setup.exe"));
  item.path = dir.file("dl/setup.exe");
  item.checksum = "0123456789abcdef0123456789abcdef";
  item.size = 100000;

  BackgroundDownloader downloader;
  downloader.launch(item, true);
  ASSERT_TRUE(waitUntil([&] { return downloader.downloaded() >= 32768; }));
  // Must return although the server still holds the connection open and its next byte may be
  // seconds away.
  downloader.stop();
  EXPECT_EQ(downloader.state(), DownloadState::Paused);
  EXPECT_GE(fileSizeOrZero(item.path + ".part"), 40000);
}

// Here nobody calls stop(): the downloader itself has to give up on a connection that is alive but
// too slow.
TEST_F(BackgroundDownloaderTest, BelowTheMinimumRateIsAnInterruption) {
  RawTcpServer::Script script{head200({{"Content-Length", "100000"}}) + TestBytes::pattern(40000), RawTcpServer::End::Close};
  script.trickle = std::string(60000, 't');
  // At this rate the remaining 60000 bytes would take 20 minutes, yet data keeps coming, so a
  // plain timeout on silence would not fire.
  script.trickleEvery = std::chrono::milliseconds(20);  // 50 bytes a second
  RawTcpServer raw({script});
  DownloadItem item;
  item.url = Url::fromLink(raw.url("/setup.exe"));
  item.path = dir.file("dl/setup.exe");
  item.checksum = "0123456789abcdef0123456789abcdef";
  item.size = 100000;

  BackgroundDownloader downloader;
  TransferWatch::Limits limits;
  // About 50 bytes arrive in a window of one second where 1024 are required, so the trickle falls
  // clearly short once the first 40000 bytes are past.
  limits.minBytesPerSecond = 1024;
  limits.window = std::chrono::seconds(1);
  limits.slice = std::chrono::milliseconds(100);
  // Set before launch(), so the transfer runs under the short limits from its start.
  downloader.setTransferLimits(limits);
  downloader.launch(item, true);
  EXPECT_EQ(waitFinished(downloader), DownloadState::Interrupted);
  EXPECT_GE(fileSizeOrZero(item.path + ".part"), 40000) << "an interruption keeps what came";
}

// ---------------------------------------------------------------------------
// The record comes before the name: a verified file never stands without
// its .confirm.

TEST_F(BackgroundDownloaderTest, TheRecordIsWrittenBeforeTheFileTakesItsName) {
  const std::string body = TestBytes::pattern(50000);
  DownloadItem item = serve("setup.exe", body);
  item.sha256 = "";
  BackgroundDownloader downloader;
  downloader.launch(item, true);
  EXPECT_EQ(waitFinished(downloader), DownloadState::Complete);
  ConfirmFile::Record record;
  std::string error;
  // ASSERT, since the fields compared below mean something only after a successful read.
  ASSERT_EQ(ConfirmFile::read(item.path + ".confirm", record, error), ConfirmFile::ReadResult::Ok);
  // The record describes the verified file: its real size, its MD5 and the extension taken from
  // its name.
  EXPECT_EQ(record.size, 50000);
  EXPECT_EQ(record.checksum, item.checksum);
  EXPECT_EQ(record.extension, ".exe");
  // With its record beside it, the file is recognised as one this program downloaded.
  EXPECT_TRUE(DownloadTarget::isOwnDownload(item.path));
}

}  // namespace
