// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Catalogue.h"
#include "Digest.h"
#include "TempDir.h"
#include "delta/ChunkIndex.h"
#include "delta/ChunkIndexHead.h"
#include "resources/ProductDescription.h"
#include "scanner/VersionNumber.h"

using Selvane::Test::readWholeFile;
using Selvane::Test::TempDir;
using Selvane::Tools::Catalogue;
namespace pt = boost::property_tree;

namespace {

// Tests what publishing writes to disk and what the catalogue answers from it: entries, copied
// files, chunk indexes, lookups by id and paths to release files. A test makes its input files in
// a temporary folder, publishes them into a root below it, and reads the results back as JSON or
// raw bytes. Two parameterised groups cover refusals: one spoils a good publication in a single
// way, the other holds publish and the updater's version reader to the same table. The indexes and
// some entries are also passed to the updater's own code, so both sides must agree on the format.
pt::ptree parse(const std::string& text) {
  std::istringstream in(text);
  pt::ptree tree;
  pt::read_json(in, tree);
  return tree;
}

// Gives the product_sku of each entry in the order of the answer, so a test can check order and
// duplicates at once. Array elements have empty keys in a property tree, hence only the value is
// used. An answer without "resources" throws and fails the test.
std::vector<std::string> skus(const std::string& answer) {
  std::vector<std::string> result;
  const pt::ptree tree = parse(answer);
  for (const auto& [key, entry] : tree.get_child("resources")) result.push_back(entry.get<std::string>("product_sku"));
  return result;
}

class CatalogueTest : public ::testing::Test {
 protected:
  TempDir dir{"catalogue"};
  // Must stay below dir, whose path it is built from.
  Catalogue catalogue{dir.file("root")};

  // The smallest publication that is accepted: no components, notes or signer. Its base URL ends
  // in a slash, and the permalinks checked below have just one slash at that place. Each SKU and
  // version gets an input folder of its own, so every installer can be called setup.exe.
  Catalogue::Publication release(const std::string& sku, const std::string& version, const std::string& content) {
    Catalogue::Publication p;
    p.sku = sku;
    p.version = version;
    p.baseUrl = "http://127.0.0.1:8080/";
    p.installer = dir.write("in/" + sku + "-" + version + "/setup.exe", content);
    return p;
  }
};

}  // namespace

TEST_F(CatalogueTest, PublishWritesEntryWithSizeChecksumPermalinkAndComponents) {
  auto p = release("ABC", "1.2.3", "installer bytes");
  // The second component is empty on purpose: a file of 0 bytes is published like any other, with
  // size 0.
  p.components = {{"data", dir.write("in/data.zip", "zip")}, {"orb", dir.write("in/orb.bin", "")}};
  // The notes hold two-byte and three-byte UTF-8 characters, which must come back unchanged from
  // the JSON.
  p.notesFile = dir.write("in/notes.html", "<p>caf\xc3\xa9 \xe2\x80\x9cnew\xe2\x80\x9d</p>");
  const std::string entryFile = catalogue.publish(p);
  EXPECT_EQ(dir.file("root/resources/soft/windows/ABC.json"), entryFile);

  const pt::ptree e = parse(readWholeFile(entryFile));
  EXPECT_EQ("ABC", e.get<std::string>("product_sku"));
  // No name was given, so the entry falls back to the SKU.
  EXPECT_EQ("ABC", e.get<std::string>("name"));
  EXPECT_EQ("1.2.3", e.get<std::string>("version"));
  EXPECT_EQ("http://127.0.0.1:8080/files/soft/ABC/1.2.3/setup.exe", e.get<std::string>("permalink"));
  // "installer bytes" is 9 + 1 + 5 = 15 characters long.
  EXPECT_EQ("15", e.get<std::string>("size"));
  // md5 -n "installer bytes"
  EXPECT_EQ("92e746f0c579159888b6d46cc04bec37", e.get<std::string>("checksum"));
  EXPECT_EQ("http://127.0.0.1:8080/", e.get<std::string>("links.product_page.href"));
  EXPECT_EQ("<p>caf\xc3\xa9 \xe2\x80\x9cnew\xe2\x80\x9d</p>", e.get<std::string>("release_notes_html"));
  EXPECT_EQ("installer bytes", readWholeFile(dir.file("root/files/soft/ABC/1.2.3/setup.exe")));

  const auto& components = e.get_child("components");
  ASSERT_EQ(2u, components.size());
  const auto& data = components.begin()->second;
  EXPECT_EQ("http://127.0.0.1:8080/files/soft/ABC/1.2.3/data.zip", data.get<std::string>("permalink"));
  EXPECT_EQ("data", data.get<std::string>("kind"));
  EXPECT_EQ("3", data.get<std::string>("size"));
  EXPECT_EQ("adcdbd79a8d84175c229b192aadc02f2", data.get<std::string>("checksum"));  // md5 "zip"
  // The component's checksum is stored under both names, and the two have to agree.
  EXPECT_EQ(data.get<std::string>("checksum"), data.get<std::string>("hash"));
  EXPECT_EQ("0", std::next(components.begin())->second.get<std::string>("size"));
  // Sizes are JSON numbers, not strings.
  EXPECT_NE(std::string::npos, readWholeFile(entryFile).find("\"size\": 15"));
}

TEST_F(CatalogueTest, RepublishReplacesReleaseButKeepsHandEditedMembers) {
  // This release has a component and notes and the next has neither, so anything left over from it
  // would show in the second entry.
  auto first = release("ABC", "1.0", "old");
  first.components = {{"data", dir.write("in/data.zip", "zip")}};
  first.notesFile = dir.write("in/notes.html", "<p>old</p>");
  const std::string entryFile = catalogue.publish(first);
  // A maintainer adds links and a name by hand.
  pt::ptree edited = parse(readWholeFile(entryFile));
  edited.put("name", "Selvane Paint");
  edited.put("links.faq_page.href", "https://example.invalid/faq");
  edited.put("product_id", "42");
  std::ostringstream text;
  // write_json puts every value in quotes, so the edited entry holds its sizes as strings;
  // publishing over it has to cope with that.
  pt::write_json(text, edited);
  dir.write("root/resources/soft/windows/ABC.json", text.str());

  // Members that belong to the release are replaced or dropped, while the name, the extra link and
  // the product_id come through from the edited entry.
  const pt::ptree e = parse(readWholeFile(catalogue.publish(release("ABC", "2.0", "new release"))));
  EXPECT_EQ("2.0", e.get<std::string>("version"));
  EXPECT_EQ("11", e.get<std::string>("size"));
  EXPECT_EQ("http://127.0.0.1:8080/files/soft/ABC/2.0/setup.exe", e.get<std::string>("permalink"));
  EXPECT_EQ("Selvane Paint", e.get<std::string>("name"));
  EXPECT_EQ("https://example.invalid/faq", e.get<std::string>("links.faq_page.href"));
  EXPECT_EQ("42", e.get<std::string>("product_id"));
  EXPECT_FALSE(e.get_child_optional("components"));
  EXPECT_FALSE(e.get_child_optional("release_notes_html"));
  // The old release's file stays for clients that are still downloading it.
  EXPECT_EQ("old", readWholeFile(dir.file("root/files/soft/ABC/1.0/setup.exe")));
}

// Every published file gets its chunk index beside it, and its entry says
// where the index is and what its head's bytes are; the next release's entry
// names the next release's indexes.
TEST_F(CatalogueTest, PublishWritesAChunkIndexBesideEveryFile) {
  std::string big(300000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (const std::string version : {"1.0", "1.1"}) {
    auto p = release("ABC", version, big + version);
    p.components = {{"data", dir.write("in/" + version + "/data.bin", version + big)},
                    {"empty", dir.write("in/" + version + "/empty.bin", "")}};
    const pt::ptree e = parse(readWholeFile(catalogue.publish(p)));
    std::vector<pt::ptree> files{e};
    for (const auto& [key, component] : e.get_child("components")) files.push_back(component);
    for (const pt::ptree& file : files) {
      const std::string permalink = file.get<std::string>("permalink");
      EXPECT_EQ(permalink + ".chunks", file.get<std::string>("chunks.permalink"));
      const std::string prefix = "http://127.0.0.1:8080/";
      const std::string index = readWholeFile(dir.file("root/" + permalink.substr(prefix.size()) + ".chunks"));
      std::string error;
      const auto parsed = Selvane::UpdateManager::ChunkIndex::parse(index, error);
      ASSERT_TRUE(parsed.has_value()) << permalink << ": " << error;
      // The entry names the index's head, which the updater fetches first.
      const std::size_t head = static_cast<std::size_t>(parsed->head().size());
      EXPECT_EQ(file.get<std::size_t>("chunks.size"), head) << permalink;
      Selvane::Digest sha256(Selvane::Digest::Kind::Sha256);
      sha256.update(index.data(), head);
      EXPECT_EQ(sha256.hex(), file.get<std::string>("chunks.sha256")) << permalink;
      EXPECT_EQ(file.get<std::uint64_t>("size"), parsed->fileSize()) << permalink;
      EXPECT_NE(std::string::npos, permalink.find("/" + version + "/"));
    }
  }
}

namespace {

// One way to make a good publication unacceptable. The name becomes part of the test's name, so it
// may hold only letters and digits. spoil is a plain function pointer, so its lambdas cannot
// capture anything; what they need comes in as arguments. message is a piece of the error text
// expected.
struct RefusedCase {
  const char* name;
  void (*spoil)(Catalogue::Publication&, TempDir&);
  const char* message;
};

}  // namespace

class CatalogueRefusalTest : public CatalogueTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(CatalogueRefusalTest, RefusesAndKeepsPreviousEntry) {
  // A good release goes first, so there is an entry that a refused publish could damage.
  const std::string entryFile = catalogue.publish(release("ABC", "1.0", "good"));
  const std::string before = readWholeFile(entryFile);
  auto p = release("ABC", "2.0", "next");
  // Changes one thing in an otherwise valid release, so the refusal can be put down to that
  // change.
  GetParam().spoil(p, dir);
  try {
    catalogue.publish(p);
    FAIL() << "publish accepted " << GetParam().name;
  } catch (const std::runtime_error& e) {
    // Without this check a case could pass because publish refused it for some other reason.
    EXPECT_NE(std::string::npos, std::string(e.what()).find(GetParam().message)) << e.what();
  }
  // Compared byte for byte: a refusal must not even rewrite the entry with equal contents in
  // another form.
  EXPECT_EQ(before, readWholeFile(entryFile));
}

// Several cases sit right at a limit. 65536 is one more than a 16-bit piece can hold, and 000001
// is small in value but has six digits. The bytes c0 af are an overlong form of a slash, and e2 80
// is a three-byte character that lacks its last byte. A component called setup.exe.chunks would
// land on the index written beside setup.exe. The function at the end makes the test names from
// the cases.
INSTANTIATE_TEST_SUITE_P(
    Refusals, CatalogueRefusalTest,
    ::testing::Values(
        RefusedCase{"versionWithLetters", [](auto& p, auto&) { p.version = "2.0beta"; }, "version"},
        RefusedCase{"versionTooManyPieces", [](auto& p, auto&) { p.version = "1.2.3.4.5"; }, "version"},
        RefusedCase{"versionPieceTooBig", [](auto& p, auto&) { p.version = "1.65536"; }, "version"},
        RefusedCase{"emptyVersion", [](auto& p, auto&) { p.version = ""; }, "version"},
        RefusedCase{"skuWithSlash", [](auto& p, auto&) { p.sku = "../ABC"; }, "SKU"},
        RefusedCase{"platformDots", [](auto& p, auto&) { p.platform = ".."; }, "platform"},
        // A name the updater would refuse to save the file under.
        RefusedCase{"installerNamedDots", [](auto& p, auto& d) { p.installer = d.write("in/...", "x"); }, "file name"},
        RefusedCase{"versionPieceWithSixDigits", [](auto& p, auto&) { p.version = "1.000001"; }, "version"},
        RefusedCase{"baseUrlWithoutScheme", [](auto& p, auto&) { p.baseUrl = "127.0.0.1:8080"; }, "base URL"},
        RefusedCase{"missingInstaller", [](auto& p, auto& d) { p.installer = d.file("in/none.exe"); }, "no such file"},
        RefusedCase{"sameFileNames",
                    [](auto& p, auto& d) { p.components = {{"data", d.write("in/x/setup.exe", "c")}}; },
                    "two files are named setup.exe"},
        RefusedCase{"fileNamedAsAnotherFilesIndex",
                    [](auto& p, auto& d) { p.components = {{"data", d.write("in/x/setup.exe.chunks", "c")}}; },
                    "setup.exe.chunks"},
        RefusedCase{"componentWithoutKind", [](auto& p, auto& d) { p.components = {{"", d.write("in/c.bin", "c")}}; },
                    "kind"},
        RefusedCase{"notesNotUtf8", [](auto& p, auto& d) { p.notesFile = d.write("in/n.html", "caf\xe9"); },
                    "not valid UTF-8"},
        RefusedCase{"notesOverlongUtf8", [](auto& p, auto& d) { p.notesFile = d.write("in/n.html", "\xc0\xaf"); },
                    "not valid UTF-8"},
        RefusedCase{"notesTruncatedUtf8", [](auto& p, auto& d) { p.notesFile = d.write("in/n.html", "ab\xe2\x80"); },
                    "not valid UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CatalogueTest, LatestAnswersKnownIdsInRequestOrderOnce) {
  catalogue.publish(release("AAA", "1.0", "a"));
  auto b = release("BBB", "3.1", "b");
  // Gives this entry a second id, so it can be asked for by SKU or by number.
  b.productId = "1001";
  catalogue.publish(b);
  catalogue.publish(release("CCC", "2.0", "c"));
  // Three files that are no usable entry: JSON that breaks off, a list where an object is
  // expected, and an object without a SKU. They must not spoil the answer for the good entries
  // beside them.
  dir.write("root/resources/soft/windows/broken.json", "{\"product_sku\": ");
  dir.write("root/resources/soft/windows/array.json", "[{\"product_sku\": \"DDD\"}]");
  dir.write("root/resources/soft/windows/nosku.json", "{\"name\": \"x\"}");

  std::vector<std::string> skipped;
  // The request has CCC before AAA, the reverse of both publishing and alphabetical order, so the
  // result can only follow the request. The unknown id is left out without an error.
  EXPECT_EQ((std::vector<std::string>{"CCC", "AAA"}),
            skus(catalogue.latest("soft", "windows", {"CCC", "nobody", "AAA"}, &skipped)));
  // Counts the bad files in the folder although none of them was asked for; "nobody" is not among
  // them.
  EXPECT_EQ(3u, skipped.size());
  // By product_id, and an entry named twice comes once.
  EXPECT_EQ((std::vector<std::string>{"BBB"}), skus(catalogue.latest("soft", "windows", {"1001", "BBB"})));
  // DDD stands only inside the list file, which is skipped, so it is as unknown as the other id.
  // An answer without matches is still a complete JSON object.
  EXPECT_EQ("{\"resources\":[]}", catalogue.latest("soft", "windows", {"DDD", "nobody"}));
  EXPECT_EQ("{\"resources\":[]}", catalogue.latest("soft", "mac", {"AAA"}));
  // A type of ".." gets the empty answer, not an error and not a look outside the folder.
  EXPECT_EQ("{\"resources\":[]}", catalogue.latest("..", "windows", {"AAA"}));
  // The whole answer is valid JSON with the entry as stored.
  const pt::ptree answer = parse(catalogue.latest("soft", "windows", {"BBB"}));
  EXPECT_EQ("3.1", answer.get_child("resources").begin()->second.get<std::string>("version"));
}

TEST_F(CatalogueTest, ReleaseFileStaysInsideTheCatalogue) {
  catalogue.publish(release("ABC", "1.0", "inside"));
  dir.write("secret.txt", "outside");
  // The path of this link looks like any release file, but it leads out of the catalogue; only
  // resolving the link shows that. The second link also points elsewhere, yet its target is
  // inside.
  std::filesystem::create_symlink(dir.file("secret.txt"), dir.file("root/files/soft/ABC/1.0/link.exe"));
  std::filesystem::create_symlink(dir.file("root/files/soft/ABC/1.0/setup.exe"), dir.file("root/files/alias.exe"));

  EXPECT_EQ(dir.file("root/files/soft/ABC/1.0/setup.exe"), catalogue.releaseFile({"soft", "ABC", "1.0", "setup.exe"}));
  EXPECT_TRUE(catalogue.releaseFile({"alias.exe"}));  // a link that stays inside is fine
  // Besides the link that leads out, these are steps upward, an empty piece, a folder instead of a
  // file, a file that does not exist, backslashes and no path at all. The length 3 keeps the zero
  // byte in the string, which would otherwise end at "a".
  for (const std::vector<std::string>& refused :
       std::vector<std::vector<std::string>>{{"soft", "ABC", "1.0", "link.exe"},
                                             {"..", "secret.txt"},
                                             {"soft", "..", "..", "secret.txt"},
                                             {"soft", "", "x"},
                                             {"soft", "ABC", "1.0"},
                                             {"soft", "ABC", "1.0", "missing.exe"},
                                             {std::string("a\0b", 3)},
                                             {"soft\\..\\..", "secret.txt"},
                                             {}})
    EXPECT_FALSE(catalogue.releaseFile(refused)) << refused.size();
}

namespace {

// A version as publish and the updater see it. number: what the updater's
// versionNumber reads from it.
struct VersionCase {
  const char* label;
  const char* version;
  // Stated separately from number, because some versions give a usable number and are still
  // refused.
  bool published;
  std::uint64_t number;
};

// GoogleTest prints a parameter with this operator when a test fails; without it the message would
// show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const VersionCase& c) { return out << c.label; }

// Packs four pieces of 16 bits each into one number, the first piece highest, so comparing two
// numbers compares the versions piece by piece. version(1, 2, 3, 4) is 0x0001000200030004. No
// piece may be above 65535, or it would run into the one before it.
constexpr std::uint64_t version(std::uint64_t a, std::uint64_t b, std::uint64_t c = 0, std::uint64_t d = 0) {
  return a << 48 | b << 32 | c << 16 | d;
}

}  // namespace

class CatalogueVersionTest : public CatalogueTest, public ::testing::WithParamInterface<VersionCase> {};

// The tool publishes exactly the versions the updater installs over the
// "0.0" it takes as installed; a release it would read as "no release" is
// refused before anything is written.
TEST_P(CatalogueVersionTest, PublishesOnlyWhatTheUpdaterInstalls) {
  const VersionCase& c = GetParam();
  using Selvane::UpdateManager::versionNumber;
  // Comes before publishing, so the updater's reading is checked for refused versions too.
  EXPECT_EQ(c.number, versionNumber(c.version));
  std::string entryFile;
  try {
    entryFile = catalogue.publish(release("ABC", c.version, "bytes"));
  } catch (const std::runtime_error& e) {
    EXPECT_FALSE(c.published) << e.what();
    EXPECT_NE(std::string::npos, std::string(e.what()).find("version")) << e.what();
    // The root is not there until something is published, so finding it would mean the refused
    // publish got as far as writing.
    EXPECT_FALSE(std::filesystem::exists(dir.file("root"))) << "a refused publish wrote something";
    return;
  }
  ASSERT_TRUE(c.published) << "published " << c.version;
  // The updater takes a product as installed at 0.0, so a version that is not above that would
  // never be installed.
  EXPECT_GT(versionNumber(c.version), versionNumber("0.0"));
  // The updater takes the entry the tool wrote, with that version.
  Selvane::UpdateManager::ProductDescription description;
  description.id = "ABC";
  description.type = "soft";
  ASSERT_TRUE(description.AddResourceServerInfo(parse(readWholeFile(entryFile)), ""));
  // The text is kept as published, leading zeros included: 2024.01 does not turn into 2024.1,
  // although both give the same number.
  EXPECT_EQ(c.version, description.latestVersion);
  EXPECT_EQ(c.number, versionNumber(description.latestVersion));
}

INSTANTIATE_TEST_SUITE_P(
    Versions, CatalogueVersionTest,
    ::testing::Values(
        VersionCase{"TwoPieces", "1.0", true, version(1, 0)},
        VersionCase{"MinorOnly", "0.1", true, version(0, 1)},
        VersionCase{"ThreePieces", "2.1.0", true, version(2, 1)},
        VersionCase{"FourPieces", "1.2.3.4", true, version(1, 2, 3, 4)},
        VersionCase{"LastPieceOnly", "0.0.0.1", true, version(0, 0, 0, 1)},
        VersionCase{"Largest", "65535.65535.65535.65535", true, version(65535, 65535, 65535, 65535)},
        VersionCase{"LeadingZeros", "2024.01", true, version(2024, 1)},
        // Read as 0, "no release", by the updater.
        VersionCase{"SinglePiece", "7", false, 0},
        VersionCase{"Zero", "0", false, 0},
        VersionCase{"ZeroZero", "0.0", false, 0},
        VersionCase{"AllZero", "0.0.0.0", false, 0},
        VersionCase{"Empty", "", false, 0},
        VersionCase{"TrailingDot", "1.", false, 0},
        VersionCase{"LeadingDot", ".1", false, 0},
        VersionCase{"EmptyPiece", "1..2", false, 0},
        VersionCase{"Letters", "2.0beta", false, 0},
        VersionCase{"PiecePast16Bits", "1.65536", false, 0},
        VersionCase{"Blank", " 1.2", false, 0},
        // Read as a number, but not the one the text shows.
        VersionCase{"FifthPieceIgnored", "1.2.3.4.5", false, version(1, 2, 3, 4)},
        VersionCase{"Plus", "+1.2", false, version(1, 2)},
        VersionCase{"MinusWrapsAround", "-1.2", false, version(65535, 2)},
        VersionCase{"SixDigits", "1.000001", false, version(1, 1)}),
    [](const auto& info) { return std::string(info.param.label); });
