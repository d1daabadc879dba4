// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Download servers that lie about lengths, drop the connection at every
// point, answer with the wrong status, or answer a resume with the wrong
// range. Each case ends in its documented state; a resumable one, retried
// as the window retries it, resumes at the right offset and ends with the
// right bytes; a file that failed is never confirmed.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AdversaryTestBase.h"
#include "RawTcpServer.h"

namespace Selvane::Test {
namespace {

using UpdateManager::ProductStatus;
using Script = RawTcpServer::Script;
using End = RawTcpServer::End;

constexpr std::int64_t kBackOff = 32768;

// A 40000-byte installer: more than the 32768 bytes fetched again on a
// resume, so a resume near its end asks for a real range.
std::string release(char seed = 'a', std::size_t size = 40000) {
  std::string text = "#!/bin/sh\nexit 0\n#";
  unsigned value = static_cast<unsigned char>(seed);
  while (text.size() < size - 1) {
    value = value * 1103515245u + 12345u;
    text += static_cast<char>('0' + (value >> 16) % 64);
  }
  return text + "\n";
}

const std::string kRelease = release();
const std::int64_t kSize = static_cast<std::int64_t>(kRelease.size());

std::string head200(std::int64_t length) {
  return RawTcpServer::head(200, {{"Content-Length", std::to_string(length)}}, "OK");
}

Script sends(std::string bytes, End end = End::Close) {
  Script script;
  script.bytes = std::move(bytes);
  script.end = end;
  return script;
}

// The honest answer to a request from offset (0: no range).
Script honest(std::int64_t offset) {
  if (offset == 0) return sends(head200(kSize) + kRelease);
  return sends(RawTcpServer::head(206,
                                  {{"Content-Range", "bytes " + std::to_string(offset) + "-" +
                                                         std::to_string(kSize - 1) + "/" + std::to_string(kSize)},
                                   {"Content-Length", std::to_string(kSize - offset)}},
                                  "Partial Content") +
               kRelease.substr(static_cast<std::size_t>(offset)));
}

// The Range header's value in a raw request head; "" when there is none.
std::string rangeOf(const std::string& request) {
  const std::string name = "\r\nRange: ";
  const auto at = request.find(name);
  if (at == std::string::npos) return std::string();
  const auto end = request.find("\r\n", at + name.size());
  return request.substr(at + name.size(), end - at - name.size());
}

std::string rangeFrom(std::int64_t offset) { return offset > 0 ? "bytes=" + std::to_string(offset) + "-" : ""; }

class TransferFixture : public AdversaryTestBase {
 protected:
  // The release at the raw server's /setup.sh; the manager set up for it.
  void startWith(const std::vector<Script>& scripts) {
    for (const Script& script : scripts) files.add(script);
    serveRelease(files.url("/setup.sh"), kRelease);
    makeManager();
    addProduct();
  }
  std::int64_t partialSize() const {
    // An unfinished download is still in its .part.
    const std::string part = downloaded("setup.sh.part");
    const std::string content = fileContent(std::filesystem::exists(part) ? part : downloaded("setup.sh"));
    return static_cast<std::int64_t>(content.size());
  }
  bool confirmed() const { return fileContent(downloaded("setup.sh.confirm")).size() > 0; }

  RawTcpServer files;
};

// --- Lying lengths, drops, statuses ----------------------------------------

struct TransferCase {
  const char* name;
  Script first;
  ProductStatus afterFirst;
  std::int64_t partial;  // bytes on disk after the first attempt (-1: not checked)
  bool retried;          // the window retries an interrupted download
};
void PrintTo(const TransferCase& c, std::ostream* out) { *out << c.name; }

class HostileTransferTest : public TransferFixture, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(HostileTransferTest, EndsSafelyAndRetryResumesAtTheRightOffset) {
  const TransferCase& c = GetParam();
  // The retry's request must ask for the bytes from the back-off point.
  const std::int64_t resumeAt = c.partial > kBackOff ? c.partial - kBackOff : 0;
  std::vector<Script> scripts{c.first};
  if (c.retried) scripts.push_back(honest(resumeAt));
  startWith(scripts);
  ASSERT_EQ(status(), ProductStatus::UpdateNeeded);

  EXPECT_EQ(downloadWith(UpdateManager::UpdateManager::kRestartDownload), c.afterFirst);
  if (c.partial >= 0) {
    EXPECT_EQ(partialSize(), c.partial) << "the partial file is kept as it arrived";
  }
  if (c.afterFirst != ProductStatus::InstallerAvailable) {
    EXPECT_FALSE(confirmed()) << "an unfinished download is never confirmed";
    EXPECT_FALSE(manager->LaunchInstaller(key(), true, "", ""));
  } else {
    EXPECT_EQ(fileContent(downloaded("setup.sh")), kRelease);
    EXPECT_TRUE(confirmed());
  }
  if (!c.retried) return;

  EXPECT_EQ(downloadWith(0), ProductStatus::InstallerAvailable);
  ASSERT_TRUE(files.waitForConnections(2));
  EXPECT_EQ(rangeOf(files.requests().at(1)), rangeFrom(resumeAt));
  EXPECT_EQ(md5(fileContent(downloaded("setup.sh"))), md5(kRelease));
  EXPECT_TRUE(confirmed());
}

TransferCase lyingLength(const char* name, const std::string& value) {
  return {name, sends(RawTcpServer::head(200, {{"Content-Length", value}}, "OK") + kRelease),
          // An unreadable length is a connection-level failure: retried.
          ProductStatus::DownloadInterrupted, 0, true};
}

TransferCase refused(const char* name, int code) {
  const std::string body = code == 204 || code == 304 ? "" : "no installer here\n";
  return {name,
          sends(RawTcpServer::head(code, {{"Content-Length", std::to_string(body.size())}}, "Refused") + body),
          // A refused answer is a failed download; the file created before
          // the request is deleted (nothing of it is left to measure).
          ProductStatus::DownloadError, 0, false};
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, HostileTransferTest,
    ::testing::Values(
        lyingLength("ContentLengthMinusOne", "-1"), lyingLength("ContentLengthMinusFive", "-5"),
        lyingLength("ContentLengthAbc", "abc"), lyingLength("ContentLengthList", "5,5"),
        lyingLength("ContentLengthPlusSign", "+40000"), lyingLength("ContentLengthBeyondInt64", "99999999999999999999"),
        // Two lengths: the first is taken, the file fails its checks, is
        // never confirmed, and is deleted.
        TransferCase{"TwoDifferentContentLengths",
                     sends(RawTcpServer::head(200, {{"Content-Length", "100"}, {"Content-Length", std::to_string(kSize)}},
                                              "OK") +
                           kRelease),
                     ProductStatus::DownloadError, 0, false},
        TransferCase{"ShorterThanAnnouncedThenClosed", sends(head200(kSize) + kRelease.substr(0, 20000)),
                     ProductStatus::DownloadInterrupted, 20000, true},
        TransferCase{"ShorterThanAnnouncedPastTheBackOff", sends(head200(kSize) + kRelease.substr(0, 39000)),
                     ProductStatus::DownloadInterrupted, 39000, true},
        TransferCase{"LongerThanAnnounced", sends(head200(kSize) + kRelease + "trailing bytes that are no part of it"),
                     ProductStatus::InstallerAvailable, kSize, false},
        TransferCase{"DropBeforeStatusLine", sends(""), ProductStatus::DownloadInterrupted, 0, true},
        TransferCase{"ResetBeforeStatusLine", sends("", End::Reset), ProductStatus::DownloadInterrupted, 0, true},
        TransferCase{"DropInsideStatusLine", sends("HTTP/1.1 20"), ProductStatus::DownloadInterrupted, 0, true},
        TransferCase{"DropInsideHeaders", sends("HTTP/1.1 200 OK\r\nContent-Len"), ProductStatus::DownloadInterrupted,
                     0, true},
        TransferCase{"DropAfterOneByte", sends(head200(kSize) + kRelease.substr(0, 1)),
                     ProductStatus::DownloadInterrupted, 1, true},
        TransferCase{"DropOneByteBeforeTheEnd", sends(head200(kSize) + kRelease.substr(0, kRelease.size() - 1)),
                     ProductStatus::DownloadInterrupted, kSize - 1, true},
        TransferCase{"ChunkedBodyCutShort",
                     sends(RawTcpServer::head(200, {{"Transfer-Encoding", "chunked"}}, "OK") +
                           RawTcpServer::chunked(kRelease, 4096).substr(0, 10000)),
                     ProductStatus::DownloadInterrupted, -1, true},
        // A body that is unreadable from its first line is no usable
        // response: a connection-level failure, retried.
        TransferCase{"ChunkSizeNotHexadecimal",
                     sends(RawTcpServer::head(200, {{"Transfer-Encoding", "chunked"}}, "OK") + "zz\r\n" + kRelease),
                     ProductStatus::DownloadInterrupted, 0, true},
        refused("Installer404", 404), refused("Installer500", 500), refused("Installer204", 204),
        refused("Installer304", 304)),
    [](const auto& info) { return std::string(info.param.name); });

// A server that sends the headers and then nothing: the receive timeout
// ends the transfer (about 10 s), and the retry resumes.
class HostileTransferStallTest : public TransferFixture {};

TEST_F(HostileTransferStallTest, StallAfterPartOfTheBodyEndsInterruptedAndResumes) {
  Script stall = sends(head200(kSize) + kRelease.substr(0, 36000), End::Stall);
  stall.stall = std::chrono::seconds(60);
  startWith({stall, honest(36000 - kBackOff)});
  EXPECT_EQ(downloadWith(UpdateManager::UpdateManager::kRestartDownload), ProductStatus::DownloadInterrupted);
  EXPECT_EQ(partialSize(), 36000);
  EXPECT_EQ(downloadWith(0), ProductStatus::InstallerAvailable);
  EXPECT_EQ(rangeOf(files.requests().at(1)), rangeFrom(36000 - kBackOff));
  EXPECT_EQ(fileContent(downloaded("setup.sh")), kRelease);
}

// --- Resume answered wrongly -----------------------------------------------

struct ResumeCase {
  const char* name;
  std::string partial;         // on disk before the manager starts ("" none)
  std::vector<Script> answers;  // to the downloads, in order
  std::vector<std::int32_t> launches;  // LaunchDownload flags, in order
  std::vector<ProductStatus> after;    // status after each launch
  std::vector<std::string> ranges;     // Range header of each request ("" none)
};
void PrintTo(const ResumeCase& c, std::ostream* out) { *out << c.name; }

class ResumeTest : public TransferFixture, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumeTest, NeverConfirmsWrongBytesAndEndsWithOneCleanDownload) {
  const ResumeCase& c = GetParam();
  if (!c.partial.empty()) std::ofstream(downloaded("setup.sh.part"), std::ios::binary) << c.partial;
  startWith(c.answers);
  for (std::size_t i = 0; i < c.launches.size(); ++i) {
    EXPECT_EQ(downloadWith(c.launches[i]), c.after[i]) << "launch " << i;
    if (c.after[i] != ProductStatus::InstallerAvailable) {
      EXPECT_FALSE(confirmed()) << "launch " << i;
    }
  }
  ASSERT_TRUE(files.waitForConnections(c.ranges.size()));
  const std::vector<std::string> requests = files.requests();
  ASSERT_EQ(requests.size(), c.ranges.size());
  for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(rangeOf(requests[i]), c.ranges[i]) << "request " << i;
  if (c.after.back() == ProductStatus::InstallerAvailable) {
    EXPECT_EQ(fileContent(downloaded("setup.sh")), kRelease);
    EXPECT_TRUE(confirmed());
  }
}

const std::int64_t kPartial = 39000;
const std::int64_t kResumeAt = kPartial - kBackOff;

Script contentRange(const std::string& range, const std::string& body) {
  return sends(RawTcpServer::head(206, {{"Content-Range", range}, {"Content-Length", std::to_string(body.size())}},
                                  "Partial Content") +
               body);
}

INSTANTIATE_TEST_SUITE_P(
    Resumes, ResumeTest,
    ::testing::Values(
        // A server without range support: the whole file is written from
        // byte 0, not appended at the offset.
        ResumeCase{"WholeFileAnswersARange", kRelease.substr(0, kPartial), {honest(0)}, {0},
                   {ProductStatus::InstallerAvailable}, {rangeFrom(kResumeAt)}},
        // A 206 that starts elsewhere is refused before a byte is written;
        // the next launch starts over.
        ResumeCase{"PartialContentFromTheWrongStart",
                   kRelease.substr(0, kPartial),
                   {contentRange("bytes 0-" + std::to_string(kSize - 1) + "/" + std::to_string(kSize), kRelease),
                    honest(0)},
                   {0, 0},
                   {ProductStatus::DownloadError, ProductStatus::InstallerAvailable},
                   {rangeFrom(kResumeAt), ""}},
        ResumeCase{"PartialContentNobodyAskedFor",
                   "",
                   {contentRange("bytes 100-" + std::to_string(kSize - 1) + "/" + std::to_string(kSize),
                                 kRelease.substr(100)),
                    honest(0)},
                   {UpdateManager::UpdateManager::kRestartDownload, 0},
                   {ProductStatus::DownloadError, ProductStatus::InstallerAvailable},
                   {"", ""}},
        // A partial file of an older release under the same name: resumed,
        // it fails the MD5, and is replaced by one clean download.
        ResumeCase{"OlderReleaseLeftUnderTheSameName",
                   release('z').substr(0, kPartial),
                   {honest(kResumeAt), honest(0)},
                   {0, 0},
                   {ProductStatus::DownloadError, ProductStatus::InstallerAvailable},
                   {rangeFrom(kResumeAt), ""}},
        // The window starts with the restart flag: the old file goes first.
        ResumeCase{"OlderReleaseLeftAndTheWindowRestarts",
                   release('z').substr(0, kPartial),
                   {honest(0)},
                   {UpdateManager::UpdateManager::kRestartDownload},
                   {ProductStatus::InstallerAvailable},
                   {""}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Selvane::Test
