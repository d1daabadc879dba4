// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// What the resources server may send instead of a release: bodies that are
// too deep or too large, fields of every wrong shape, duplicate members, and
// download links whose last segment is no plain file name. The manager must
// end each in the documented state, and nothing lands outside the Downloads
// folder.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "AdversaryTestBase.h"

namespace Selvane::Test {
namespace {

using UpdateManager::ProductStatus;

constexpr std::size_t kDeep = 100000;
constexpr std::size_t kHuge = 50 * 1000 * 1000;

std::string deepArrays() {
  return "{\"resources\":" + std::string(kDeep, '[') + std::string(kDeep, ']') + "}";
}
std::string deepObjects() {
  std::string json;
  for (std::size_t i = 0; i < kDeep; ++i) json += "{\"a\":";
  return json + "1" + std::string(kDeep, '}');
}
// A well-formed reply padded with blanks to 50 MB.
std::string hugeReply() {
  std::string json = "{\"resources\":[]";
  json.append(kHuge - json.size() - 1, ' ');
  return json + "}";
}

JsonMembers withMember(JsonMembers members, const std::string& name, const std::string& value) {
  for (auto& member : members) {
    if (member.first == name) member.second = value;
  }
  return members;
}
JsonMembers withoutMember(JsonMembers members, const std::string& name) {
  members.erase(std::remove_if(members.begin(), members.end(), [&](const auto& m) { return m.first == name; }),
                members.end());
  return members;
}

// --- The whole reply --------------------------------------------------------

struct ReplyCase {
  const char* name;
  // The reply's status and body; chunked: without Content-Length.
  int httpStatus;
  std::function<std::string()> body;
  bool chunked;
  bool smallStack;  // run the manager on a thread with a 1 MiB stack
  const char* logged;  // a line that must be in the log
};
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class HostileReplyTest : public AdversaryTestBase, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(HostileReplyTest, ProductStaysUnknownWithoutCrash) {
  const ReplyCase& c = GetParam();
  TestHttpServer::Reply reply = TestHttpServer::Reply::withStatus(c.httpStatus, c.body());
  reply.chunked = c.chunked;
  api.allow("GET", resourcesPath(), reply);

  ProductStatus result = ProductStatus::Error;
  std::string latest = "unset";
  const auto run = [&] {
    makeManager();
    addProduct();
    result = status();
    latest = info().description.latestVersion;
    manager.reset();
  };
  if (c.smallStack) {
    runOnThreadWithStack(1 << 20, run);
  } else {
    run();
  }
  EXPECT_EQ(result, ProductStatus::Unknown);
  EXPECT_EQ(latest, "");
  EXPECT_GE(log.count(c.logged), 1u) << "no line with: " << c.logged;
  EXPECT_TRUE(downloadsContent().empty());
}

const char* const kInvalidJson = "Invalid json format Response";
const char* const kNoInformation = "Could not get product information for adv-product";

INSTANTIATE_TEST_SUITE_P(
    Replies, HostileReplyTest,
    ::testing::Values(
        ReplyCase{"ArraysNested100000Deep", 200, deepArrays, false, false, kInvalidJson},
        ReplyCase{"ObjectsNested100000Deep", 200, deepObjects, false, false, kInvalidJson},
        ReplyCase{"NestedDeepOnA1MiBStack", 200, deepArrays, false, true, kInvalidJson},
        ReplyCase{"ObjectsNestedDeepOnA1MiBStack", 200, deepObjects, false, true, kInvalidJson},
        ReplyCase{"FiftyMegabytes", 200, hugeReply, false, false, "reply larger than"},
        ReplyCase{"FiftyMegabytesWithoutLength", 200, hugeReply, true, false, "reply larger than"},
        ReplyCase{"NotJson", 200, [] { return std::string("<html>release</html>"); }, false, false, kInvalidJson},
        ReplyCase{"Empty", 200, [] { return std::string(); }, false, false, kInvalidJson},
        ReplyCase{"CutInsideAString", 200, [] { return std::string("{\"resources\":[{\"product_sku\":\"adv"); },
                  false, false, kInvalidJson},
        ReplyCase{"ResourcesNotAList", 200, [] { return std::string("{\"resources\":\"adv-product\"}"); }, false,
                  false, "Getting descriptions"},
        ReplyCase{"Status404", 404, [] { return std::string("not here"); }, false, false, kNoInformation},
        ReplyCase{"Status500", 500, [] { return std::string("broken"); }, false, false, kNoInformation},
        ReplyCase{"Status204", 204, [] { return std::string(); }, false, false, kNoInformation},
        ReplyCase{"Status304", 304, [] { return std::string(); }, false, false, kNoInformation}),
    [](const auto& info) { return std::string(info.param.name); });

// --- One field of the release ----------------------------------------------

constexpr const char* kInstaller = "#!/bin/sh\nexit 0\n# the release's installer\n";

struct FieldCase {
  const char* name;
  std::function<JsonMembers(const JsonMembers&)> change;
  ProductStatus afterAdd;       // status once the reply is taken
  ProductStatus afterDownload;  // after a download (when afterAdd allows one)
  std::uint64_t size;           // the description's size
};
void PrintTo(const FieldCase& c, std::ostream* out) { *out << c.name; }

class HostileReleaseFieldTest : public AdversaryTestBase, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(HostileReleaseFieldTest, EndsInItsDocumentedState) {
  const FieldCase& c = GetParam();
  api.allow("GET", "/files/setup.sh", TestHttpServer::Reply::content(kInstaller));
  serveReply(replyJson(c.change(releaseMembers(api.url("/files/setup.sh"), kInstaller))));
  makeManager();
  addProduct();
  ASSERT_EQ(status(), c.afterAdd);
  EXPECT_EQ(info().description.size, c.size);
  if (c.afterAdd != ProductStatus::UpdateNeeded) {
    // Nothing newer is known: the window offers no download.
    EXPECT_TRUE(downloadsContent().empty());
    return;
  }
  EXPECT_EQ(downloadWith(UpdateManager::UpdateManager::kRestartDownload), c.afterDownload);
  if (c.afterDownload == ProductStatus::InstallerAvailable) {
    EXPECT_EQ(fileContent(downloaded("setup.sh")), kInstaller);
    EXPECT_EQ(downloadsContent(), (std::vector<std::string>{"setup.sh", "setup.sh.confirm"}));
  } else {
    // A download that failed its checks never takes its final name, is
    // never confirmed, so never run, and its bytes are deleted.
    EXPECT_EQ(downloadsContent(), std::vector<std::string>{});
    EXPECT_FALSE(manager->LaunchInstaller(key(), true, "", ""));
  }
}

FieldCase sizeCase(const char* name, const std::string& json) {
  return {name, [json](const JsonMembers& m) { return withMember(m, "size", json); }, ProductStatus::UpdateNeeded,
          // The size check compares with what the server announces for the
          // file itself; the MD5 still has the last word.
          ProductStatus::InstallerAvailable, 0};
}
FieldCase checksumCase(const char* name, const std::function<std::string(const std::string&)>& make) {
  return {name,
          [make](const JsonMembers& m) {
            return withMember(m, "checksum", make(AdversaryTestBase::md5(kInstaller)));
          },
          ProductStatus::UpdateNeeded, ProductStatus::DownloadError, std::strlen(kInstaller)};
}
const std::uint64_t kSize = std::strlen(kInstaller);

// taken: the entry is taken (its size stored) though its version gives no
// number; otherwise the whole entry is refused (a version that reads as no
// number is refused, by the rule every comparison uses).
FieldCase versionCase(const char* name, const std::string& json, bool taken) {
  return {name, [json](const JsonMembers& m) { return withMember(m, "version", json); }, ProductStatus::Unknown,
          ProductStatus::Unknown, taken ? kSize : 0};
}

INSTANTIATE_TEST_SUITE_P(
    Fields, HostileReleaseFieldTest,
    ::testing::Values(
        sizeCase("SizeMinusOne", "-1"), sizeCase("SizeExponent", "1e3"), sizeCase("SizeLeadingBlank", "\" 12\""),
        sizeCase("SizeTwoToThe64", "18446744073709551616"), sizeCase("SizeNull", "null"), sizeCase("SizeObject", "{}"),
        sizeCase("SizeFraction", "3.5"), sizeCase("SizeList", "[1,2]"),
        checksumCase("ChecksumUpperCase",
                     [](const std::string& sum) {
                       std::string upper = sum;
                       std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
                       return AdversaryTestBase::quoted(upper);
                     }),
        checksumCase("Checksum31Digits", [](const std::string& sum) { return AdversaryTestBase::quoted(sum.substr(1)); }),
        checksumCase("Checksum33Digits", [](const std::string& sum) { return AdversaryTestBase::quoted(sum + "0"); }),
        checksumCase("ChecksumWithBlank", [](const std::string& sum) { return AdversaryTestBase::quoted(sum + " "); }),
        checksumCase("ChecksumEmpty", [](const std::string&) { return std::string("\"\""); }),
        checksumCase("ChecksumNull", [](const std::string&) { return std::string("null"); }),
        checksumCase("ChecksumObject", [](const std::string&) { return std::string("{}"); }),
        checksumCase("ChecksumOneLetter", [](const std::string&) { return std::string("\"z\""); }),
        FieldCase{"NoChecksumMember", [](const JsonMembers& m) { return withoutMember(m, "checksum"); },
                  ProductStatus::UpdateNeeded, ProductStatus::DownloadError, kSize},
        FieldCase{"NoVersion", [](const JsonMembers& m) { return withoutMember(m, "version"); },
                  ProductStatus::Unknown, ProductStatus::Unknown, 0},
        // One piece is no version number: nothing newer is known.
        versionCase("VersionOnePiece", "\"3\"", false), versionCase("VersionEmpty", "\"\"", false),
        versionCase("VersionText", "\"latest\"", false), versionCase("VersionObject", "{}", false),
        versionCase("VersionHugeMajor", "\"99999999999.0\"", false),
        versionCase("VersionPieceOver16Bits", "\"2.65536\"", false),
        // Pieces past the fourth are ignored.
        FieldCase{"VersionFivePieces", [](const JsonMembers& m) { return withMember(m, "version", "\"2.0.0.0.1\""); },
                  ProductStatus::UpdateNeeded, ProductStatus::InstallerAvailable, kSize},
        // Duplicate members: the first one counts, for each of them.
        FieldCase{"DuplicateChecksumFirstRight",
                  [](JsonMembers m) {
                    m.emplace_back("checksum", AdversaryTestBase::quoted(std::string(32, '0')));
                    return m;
                  },
                  ProductStatus::UpdateNeeded, ProductStatus::InstallerAvailable, kSize},
        FieldCase{"DuplicateChecksumFirstWrong",
                  [](JsonMembers m) {
                    m.insert(m.begin() + 1, {"checksum", AdversaryTestBase::quoted(std::string(32, '0'))});
                    return m;
                  },
                  ProductStatus::UpdateNeeded, ProductStatus::DownloadError, kSize},
        // "0.0" gives no version number: the entry is refused, nothing newer
        // is known.
        FieldCase{"DuplicateVersionFirstOld",
                  [](JsonMembers m) {
                    m.insert(m.begin() + 1, {"version", AdversaryTestBase::quoted("0.0")});
                    return m;
                  },
                  ProductStatus::Unknown, ProductStatus::Unknown, 0},
        FieldCase{"DuplicatePermalinkFirstCounts",
                  [](JsonMembers m) {
                    m.emplace_back("permalink", AdversaryTestBase::quoted("http://127.0.0.1:1/files/other.sh"));
                    return m;
                  },
                  ProductStatus::UpdateNeeded, ProductStatus::InstallerAvailable, kSize}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The download link's last segment ---------------------------------------

struct NameCase {
  const char* name;
  const char* segment;     // JSON string text after ".../files/"
  const char* storedAs;    // the file in the Downloads folder; "" when refused
};
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class HostileDownloadNameTest : public AdversaryTestBase, public ::testing::WithParamInterface<NameCase> {};

TEST_P(HostileDownloadNameTest, FileLandsInTheDownloadsFolderOrNowhere) {
  const NameCase& c = GetParam();
  api.allow("GET", "/files/*", TestHttpServer::Reply::content(kInstaller));
  JsonMembers members = releaseMembers("", kInstaller);
  members = withMember(members, "permalink", "\"" + api.url("/files/") + c.segment + "\"");
  serveReply(replyJson(members));
  makeManager();
  addProduct();
  ASSERT_EQ(status(), ProductStatus::UpdateNeeded);

  const std::string stored = c.storedAs;
  if (stored.empty()) {
    // Refused: a failed download (the window shows "Update failed."), with
    // nothing requested and nothing written.
    EXPECT_EQ(downloadWith(UpdateManager::UpdateManager::kRestartDownload), ProductStatus::DownloadError);
    EXPECT_GE(log.count("Refused download file name"), 1u);
    EXPECT_TRUE(downloadsContent().empty());
    EXPECT_EQ(api.requestCount(), 1u) << "only the resources request";
  } else {
    EXPECT_EQ(downloadWith(UpdateManager::UpdateManager::kRestartDownload), ProductStatus::InstallerAvailable);
    EXPECT_EQ(downloadsContent(), (std::vector<std::string>{stored, stored + ".confirm"}));
    EXPECT_EQ(fileContent(downloaded(stored)), kInstaller);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, HostileDownloadNameTest,
    ::testing::Values(NameCase{"Empty", "", ""}, NameCase{"Dot", ".", ""}, NameCase{"DotDot", "..", ""},
                      // Characters that Windows forbids in a file name, and
                      // control characters, become "_": still one harmless
                      // name inside the folder.
                      NameCase{"Backslashes", "..\\\\..\\\\evil.exe", ".._.._evil.exe"},
                      NameCase{"Nul", "setup\\u0000.exe", "setup_.exe"},
                      NameCase{"DriveColon", "c:evil.exe", "c_evil.exe"},
                      // Percent escapes are decoded first: ".." stays refused,
                      // and an encoded separator is replaced like a plain one.
                      NameCase{"EncodedDotDot", "%2e%2e", ""},
                      NameCase{"EncodedBackslashes", "..%5c..%5cevil.exe", ".._.._evil.exe"}),
    [](const auto& info) { return std::string(info.param.name); });

// A name longer than the file system allows is a failed download, nothing
// more.
class HostileDownloadNameLengthTest : public AdversaryTestBase {};

TEST_F(HostileDownloadNameLengthTest, ThreeHundredCharactersFailTheDownload) {
  const std::string name = std::string(296, 'a') + ".exe";
  api.allow("GET", "/files/*", TestHttpServer::Reply::content(kInstaller));
  serveRelease(api.url("/files/" + name), kInstaller);
  makeManager();
  addProduct();
  ASSERT_EQ(status(), ProductStatus::UpdateNeeded);
  EXPECT_EQ(downloadWith(UpdateManager::UpdateManager::kRestartDownload), ProductStatus::DownloadError);
  EXPECT_TRUE(downloadsContent().empty());
}

}  // namespace
}  // namespace Selvane::Test
