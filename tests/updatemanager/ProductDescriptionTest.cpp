// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "resources/ProductDescription.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <boost/filesystem.hpp>

#include <string>
#include <vector>

#include "JsonReader.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "TestReleaseKey.h"

namespace Selvane::UpdateManager {
namespace {

// Uses EXPECT because a function that returns a value cannot use ASSERT. A text that does not
// parse marks the test as failed, and the caller goes on with whatever the tree then holds.
boost::property_tree::ptree json(const std::string& text) {
  boost::property_tree::ptree tree;
  std::string error;
  EXPECT_TRUE(JsonReader::parse(text, tree, &error)) << error << " in " << text;
  return tree;
}

// Joins the hashes in list order, so one comparison checks which components were kept and their
// order: two components with hashes A and D give "A,D", and an empty list gives "".
std::string hashes(const std::vector<ResourceComponent>& components) {
  std::string text;
  for (const ResourceComponent& component : components) text += (text.empty() ? "" : ",") + component.hash;
  return text;
}

// A description as the manager holds it before the reply: id SKU1, and
// server fields from an earlier reply, so a refused entry shows whether it
// changed them.
ProductDescription record(const std::string& name, const std::string& properties) {
  ProductDescription description;
  description.id = "SKU1";
  description.type = "soft";
  description.name = name;
  // Empty properties leave the tree empty, because "" is not a JSON document and would fail in
  // json().
  if (!properties.empty()) description.properties = json(properties);
  description.latestVersion = "1.0";
  description.productPage = "old-page";
  description.size = 7;
  description.platformDisplayVersion = "old-display";
  // The marker component: a list that still reads "old-hash" was not touched, while a taken entry
  // must have replaced it.
  description.components.push_back(ResourceComponent{Url::fromLink("old"), "c", "old-hash", "k", 1, "", "", ""});
  return description;
}

// Two of the four are to be kept, giving "A,D": the second is left out for its kind "orb" and the
// third for its empty hash. Sizes appear both as numbers and as text. The text ends without a
// comma, so it has to be the last member of an entry.
const char* const kComponents =
    R"("components":[
         {"permalink":"p1","checksum":"c1","hash":"A","kind":"main","size":10},
         {"permalink":"p2","checksum":"c2","hash":"B","kind":"orb","size":"20"},
         {"permalink":"p3","checksum":"c3","hash":"","kind":"main","size":30},
         {"permalink":"p4","checksum":"c4","hash":"D","kind":"extra","size":"40"}])";

// One row of the table: the record's name and properties, the reply's members, then the state
// expected after the call. The expected fields are filled in for refused entries too, where most
// keep the values set by record().
struct EntryCase {
  const char* label;
  const char* recordName;
  const char* properties;
  // Given without the outer braces, which the test adds. Rows that start from kBase need at least
  // one more member, since kBase ends in a comma.
  std::string entry;  // the members after "product_sku":"..." and "permalink"
  bool taken;
  // The description afterwards.
  const char* latestVersion;
  const char* name;
  const char* productPage;
  std::uint64_t size;
  const char* platformDisplayVersion;
  bool is64Bit;
  const char* components;
  const char* logged;  // a text the error line must hold; "" for no error line
};

// GoogleTest prints a parameter through this operator, so a failure shows the row's label instead
// of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const EntryCase& c) { return out << c.label; }

class ProductDescriptionTest : public ::testing::TestWithParam<EntryCase> {
 protected:
  // GoogleTest builds a new fixture for each row, so each row has its own capture object and the
  // error counts are checked per row.
  Selvane::Test::LogCapture log_;
};

TEST_P(ProductDescriptionTest, TakesOrRefusesTheEntry) {
  const EntryCase& c = GetParam();
  ProductDescription description = record(c.recordName, c.properties);
  const boost::property_tree::ptree entry = json("{" + c.entry + "}");
  // The empty resources folder means that no notes file is written, which is why releaseNotesUrl
  // is expected to stay empty in every row.
  const bool taken = description.AddResourceServerInfo(entry, "");

  // The fields are compared whether or not the entry was taken, because a false result does not by
  // itself mean an unchanged record: a bad component is found after the version and page have been
  // stored.
  EXPECT_EQ(taken, c.taken);
  EXPECT_EQ(description.latestVersion, c.latestVersion);
  EXPECT_EQ(description.name, c.name);
  EXPECT_EQ(description.productPage, c.productPage);
  EXPECT_EQ(description.size, c.size);
  EXPECT_EQ(description.platformDisplayVersion, c.platformDisplayVersion);
  EXPECT_EQ(description.is64Bit, c.is64Bit);
  EXPECT_EQ(hashes(description.components), c.components);
  EXPECT_TRUE(description.releaseNotesUrl.empty());
  const std::size_t errors = log_.count("| description     | error  | ");
  // Being refused is not always an error. "NeitherMatches" returns false with no error line, since
  // an entry for another product is an ordinary thing to meet; the rows with a text expect exactly
  // one line, holding that text.
  if (*c.logged) {
    EXPECT_EQ(errors, 1u) << log_.all();
    EXPECT_EQ(log_.count("Selvane::UpdateManager::ProductDescription::AddResourceServerInfo", c.logged), 1u)
        << log_.all();
  } else {
    EXPECT_EQ(errors, 0u) << log_.all();
  }
}

// Carries the SKU that record() uses, so rows built on it get past the identity check and test
// what comes after it.
const std::string kBase = R"("product_sku":"SKU1","permalink":"https://dl/setup.exe","resources_site_link":"site",)";

// Refusals come in two kinds. A missing version, name or link, or an unusable version, leaves the
// old values in place. A bad component fails later: with A good and B's size "ten", the result is
// false, yet the version is "2.0", the size 5 and the list "A". The release's own size is more
// lenient than a component's: letters, a sign or 18446744073709551616 (2^64) give 0, while one
// less is kept. A "first_64bit_only" of "3.1" is reached by 3.1.0, and the display text then
// becomes " 64 bit", with its leading blank, because the reply named no display version.
INSTANTIATE_TEST_SUITE_P(
    Entries, ProductDescriptionTest,
    ::testing::Values(
        EntryCase{"SkuMatches", "Name", "", kBase + R"("version":"3.1.0","size":1000)", true, "3.1.0", "Name", "site",
                  1000, "", false, "", ""},
        EntryCase{"IdMatchesWhenSkuDiffers", "Name", "",
                  R"("product_sku":"OTHER","product_id":"SKU1","permalink":"p","resources_site_link":"s","version":"12.0")",
                  true, "12.0", "Name", "s", 0, "", false, "", ""},
        EntryCase{"NeitherMatches", "Name", "",
                  R"("product_sku":"OTHER","product_id":1234,"permalink":"p","version":"2.0","resources_site_link":"s")",
                  false, "1.0", "Name", "old-page", 7, "old-display", false, "old-hash", ""},
        EntryCase{"SizeAsText", "Name", "", kBase + R"("version":"2.0","size":"1000")", true, "2.0", "Name", "site",
                  1000, "", false, "", ""},
        EntryCase{"SizeOfLettersIsZero", "Name", "", kBase + R"("version":"2.0","size":"abc")", true, "2.0", "Name",
                  "site", 0, "", false, "", ""},
        EntryCase{"SignedSizeIsZero", "Name", "", kBase + R"("version":"2.0","size":"-1")", true, "2.0", "Name",
                  "site", 0, "", false, "", ""},
        EntryCase{"SizePast64BitsIsZero", "Name", "", kBase + R"("version":"2.0","size":"18446744073709551616")",
                  true, "2.0", "Name", "site", 0, "", false, "", ""},
        EntryCase{"LargestSize", "Name", "", kBase + R"("version":"2.0","size":18446744073709551615)", true, "2.0",
                  "Name", "site", 18446744073709551615ull, "", false, "", ""},
        EntryCase{"ComponentsFiltered", "Name", "", kBase + R"("version":"2.0",)" + kComponents, true, "2.0", "Name",
                  "site", 0, "", false, "A,D", ""},
        EntryCase{"ComponentSizeOfLettersFailsAfterEarlierOnes", "Name", "",
                  kBase + R"("version":"2.0","size":5,"components":[
                     {"permalink":"p1","checksum":"c1","hash":"A","kind":"main","size":10},
                     {"permalink":"p2","checksum":"c2","hash":"B","kind":"main","size":"ten"},
                     {"permalink":"p3","checksum":"c3","hash":"C","kind":"main","size":30}])",
                  false, "2.0", "Name", "site", 5, "", false, "A", "Parse error: "},
        EntryCase{"ComponentSignedSizeFails", "Name", "",
                  kBase + R"("version":"2.0","components":[{"permalink":"p","checksum":"c","hash":"A","kind":"k","size":"-1"}])",
                  false, "2.0", "Name", "site", 0, "", false, "", "Parse error: "},
        EntryCase{"ComponentMemberMissingFails", "Name", "",
                  kBase + R"("version":"2.0","components":[{"permalink":"p","checksum":"c","kind":"k","size":1}])",
                  false, "2.0", "Name", "site", 0, "", false, "", "Parse error: "},
        EntryCase{"LinksGiveProductPage", "Name", "",
                  R"("product_sku":"SKU1","permalink":"p","version":"2.0","links":{"product_page":{"href":"page"}})",
                  true, "2.0", "Name", "page", 0, "", false, "", ""},
        EntryCase{"EmptyLinkFallsBackToSiteLink", "Name", "",
                  kBase + R"("version":"2.0","links":{"product_page":{"href":""}})", true, "2.0", "Name", "site", 0,
                  "", false, "", ""},
        EntryCase{"NeitherLinkFails", "Name", "", R"("product_sku":"SKU1","permalink":"p","version":"2.0")", false,
                  "1.0", "Name", "old-page", 7, "old-display", false, "old-hash", "Parse error: "},
        EntryCase{"MissingVersionFails", "Name", "", kBase + R"("size":3)", false, "1.0", "Name", "old-page", 7,
                  "old-display", false, "old-hash", "Parse error: "},
        EntryCase{"NameTakenWhenRecordHasNone", "", "", kBase + R"("version":"2.0","name":"Server Name")", true,
                  "2.0", "Server Name", "site", 0, "", false, "", ""},
        EntryCase{"NameKeptWhenRecordHasOne", "Mine", "", kBase + R"("version":"2.0","name":"Server Name")", true,
                  "2.0", "Mine", "site", 0, "", false, "", ""},
        EntryCase{"NameRequiredWhenRecordHasNone", "", "", kBase + R"("version":"2.0")", false, "1.0", "",
                  "old-page", 7, "old-display", false, "old-hash", "Parse error: "},
        EntryCase{"Only64BitAppendsToDisplay", "Name", R"({"64bit_only":"true"})",
                  kBase + R"("version":"2.0","platform_display_version":"Windows 10")", true, "2.0", "Name", "site",
                  0, "Windows 10 64 bit", true, "", ""},
        EntryCase{"Only64BitKeepsDisplayWith64", "Name", R"({"64bit_only":"1"})",
                  kBase + R"("version":"2.0","platform_display_version":"x64 editions")", true, "2.0", "Name", "site",
                  0, "x64 editions", true, "", ""},
        EntryCase{"First64BitReached", "Name", R"({"first_64bit_only":"3.1"})", kBase + R"("version":"3.1.0")", true,
                  "3.1.0", "Name", "site", 0, " 64 bit", true, "", ""},
        EntryCase{"First64BitNotReached", "Name", R"({"first_64bit_only":"4.0"})", kBase + R"("version":"3.1.0")",
                  true, "3.1.0", "Name", "site", 0, "", false, "", ""},
        EntryCase{"First64BitNoVersionCountsAsReached", "Name", R"({"first_64bit_only":"soon"})",
                  kBase + R"("version":"3.1.0")", true, "3.1.0", "Name", "site", 0, " 64 bit", true, "", ""},
        // Versions the updater would take for "no release": refused like any
        // text it cannot use, by the rule every comparison uses.
        EntryCase{"VersionWithBlanksAndSuffixRefused", "Name", "", kBase + R"("version":" 7beta.2")", false, "1.0",
                  "Name", "old-page", 7, "old-display", false, "old-hash", "Invalid text: "},
        EntryCase{"SinglePieceVersionRefused", "Name", "", kBase + R"("version":"7")", false, "1.0", "Name",
                  "old-page", 7, "old-display", false, "old-hash", "Invalid text: "},
        EntryCase{"ZeroVersionRefused", "Name", "", kBase + R"("version":"0.0")", false, "1.0", "Name", "old-page", 7,
                  "old-display", false, "old-hash", "Invalid text: "},
        EntryCase{"FourPiecesTaken", "Name", "", kBase + R"("version":"65535.0.0.1")", true, "65535.0.0.1", "Name",
                  "site", 0, "", false, "", ""},
        EntryCase{"EmptyVersionRefused", "Name", "", kBase + R"("version":"","size":3)", false, "1.0", "Name",
                  "old-page", 7, "old-display", false, "old-hash", "Invalid text: "},
        EntryCase{"VersionWithoutNumberRefused", "Name", "", kBase + R"("version":"v2.0")", false, "1.0", "Name",
                  "old-page", 7, "old-display", false, "old-hash", "Invalid text: "},
        EntryCase{"PiecePast16BitsRefused", "Name", "", kBase + R"("version":"99999999999.1")", false, "1.0", "Name",
                  "old-page", 7, "old-display", false, "old-hash", "Invalid text: "},
        EntryCase{"LargeSinglePieceRefused", "Name", "", kBase + R"("version":"2147483648")", false, "1.0", "Name",
                  "old-page", 7, "old-display", false, "old-hash", "Invalid text: "}),
    [](const ::testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.label); });

// Notes that are not UTF-8 cannot come through the JSON reader, but a tree
// may come from elsewhere: they refuse the entry before anything is stored,
// and never escape as an exception.
TEST(ProductDescriptionTextTest, NotesNotUtf8RefuseTheEntry) {
  // Each text breaks UTF-8 in a different way, so a check that only looks at lead bytes, or only
  // at lengths, would let some of them through.
  const std::vector<std::string> broken = {
      "a\xC3(b",          // continuation byte missing
      "\xED\xA0\x80",     // a surrogate
      "\xC0\xAF",         // overlong "/"
      "\xF4\x90\x80\x80", // past U+10FFFF
      "cut \xE2\x80",      // ends inside a sequence
      "\xFF",
  };
  for (const std::string& notes : broken) {
    // Made anew for each text, so that the count of one below belongs to this text and not to the
    // ones before it.
    Selvane::Test::LogCapture log;
    ProductDescription description = record("Name", "");
    boost::property_tree::ptree entry = json("{" + kBase + R"("version":"2.0","size":3})");
    // Put straight into the tree, past the JSON reader, which would not let these bytes through.
    entry.put("release_notes_html", notes);

    EXPECT_FALSE(description.AddResourceServerInfo(entry, "")) << notes;

    // Version and size still hold what record() set, not the reply's "2.0" and 3, which shows that
    // the notes are checked before any field is stored.
    EXPECT_EQ(description.latestVersion, "1.0") << notes;
    EXPECT_EQ(description.size, 7u) << notes;
    // Matches the function name run together with the message, so the line must come from this
    // function and carry this reason.
    EXPECT_EQ(log.count("AddResourceServerInfoInvalid text: "), 1u) << log.all();
  }
}

// The release notes file, written when a resources folder is defined.
class ProductDescriptionNotesTest : public ::testing::Test {
 protected:
  Selvane::Test::LogCapture log_;
  // Has to stay above the two paths below: members are initialised in the order of declaration,
  // and both paths are built from this folder.
  Selvane::Test::TempDir dir_{"notes"};
  // Ends in a slash, as the notes folder "temp" is expected directly beneath it.
  std::string resources_ = dir_.path() + "/";
  // The file name joins the record's type and id, "soft" and "SKU1", with an underscore.
  std::string file_ = dir_.path() + "/temp/soft_SKU1.html";
};

TEST_F(ProductDescriptionNotesTest, WritesStyledNotesWithStraightQuotes) {
  ProductDescription description = record("Name", "");
  // U+201C U+201D U+2018 U+2019 around plain and non-ASCII text (é, €, 𝄞).
  const std::string notes =
      "<h3>\xE2\x80\x9CNew\xE2\x80\x9D</h3>\n<p>It\xE2\x80\x99s \xE2\x80\x98" "caf\xC3\xA9\xE2\x80\x99 "
      "\xE2\x82\xAC \xF0\x9D\x84\x9E</p>";
  boost::property_tree::ptree entry = json("{" + kBase + R"("version":"2.0"})");
  // Set on the tree rather than written into the JSON text, so the quotes and the line break need
  // no escaping.
  entry.put("release_notes_html", notes);

  // Stops the test on failure, since the checks below read a file that exists only if the entry
  // was taken and its notes were written.
  ASSERT_TRUE(description.AddResourceServerInfo(entry, resources_));

  // The comparison below uses the style constant on both sides and would not notice a change to
  // it; its length is pinned here for that reason.
  EXPECT_EQ(std::string(ProductDescription::kReleaseNotesStyle).size(), 196u);
  // The four curly quotes become plain ones, while the two-, three- and four-byte characters come
  // through byte for byte. The style comes first, parted from the notes by an empty line.
  EXPECT_EQ(Selvane::Test::readWholeFile(file_), std::string(ProductDescription::kReleaseNotesStyle) + "\n\n" +
                                            "<h3>\"New\"</h3>\n<p>It's 'caf\xC3\xA9' \xE2\x82\xAC \xF0\x9D\x84\x9E</p>");
  std::string url = "file://" + file_;
  std::replace(url.begin(), url.end(), '\\', '/');  // a Windows path's separators, as a link writes them
  EXPECT_EQ(description.releaseNotesUrl, url);

  // A later reply overwrites the file.
  entry.put("release_notes_html", "short");
  ASSERT_TRUE(description.AddResourceServerInfo(entry, resources_));
  // The second text is shorter than the first, so the tail of the old notes would show here if the
  // file were written over without being cut.
  EXPECT_EQ(Selvane::Test::readWholeFile(file_), std::string(ProductDescription::kReleaseNotesStyle) + "\n\nshort");
}

// Only the last folder of the path may be created. When its parent is missing the notes are
// skipped quietly: the entry is still taken and the link stays empty.
TEST_F(ProductDescriptionNotesTest, NoFileWithoutAnExistingParent) {
  boost::property_tree::ptree entry = json("{" + kBase + R"("version":"2.0","release_notes_html":"notes"})");
  struct Folder {
    const char* label;
    std::string resources;
  };
  // The updater's own case is the empty folder: "temp" then has no parent.
  for (const Folder& folder : {Folder{"empty", ""}, Folder{"missing parent", dir_.path() + "/gone/"}}) {
    ProductDescription description = record("Name", "");
    EXPECT_TRUE(description.AddResourceServerInfo(entry, folder.resources)) << folder.label;
    EXPECT_EQ(description.releaseNotesUrl, "") << folder.label;
  }
  // A relative path: with an empty resources folder, a stray "temp" would appear in the working
  // directory of the test.
  EXPECT_FALSE(boost::filesystem::exists("temp"));
  EXPECT_FALSE(boost::filesystem::exists(dir_.path() + "/gone"));
}

// A failure to make the notes folder costs only the notes. The version is stored, the link stays
// empty, and one error line names the folder that could not be made.
TEST_F(ProductDescriptionNotesTest, FolderErrorIsLoggedAndTheEntryStillTaken) {
#ifdef _WIN32
  GTEST_SKIP() << "its symbolic link is a Unix one under Wine, not a Windows reparse point";
#endif
  // A dangling link where the notes folder should be: it does not exist, and
  // it cannot be made.
  boost::filesystem::create_symlink(dir_.path() + "/nowhere", dir_.path() + "/temp");
  ProductDescription description = record("Name", "");
  boost::property_tree::ptree entry = json("{" + kBase + R"("version":"2.0","release_notes_html":"notes"})");

  EXPECT_TRUE(description.AddResourceServerInfo(entry, resources_));

  EXPECT_EQ(description.releaseNotesUrl, "");
  EXPECT_EQ(description.latestVersion, "2.0");
  // The second text includes the line breaks around "dest_dir", so the path has to stand alone on
  // its own line of the log entry.
  EXPECT_EQ(log_.count("| description     | error  | Selvane::UpdateManager::ProductDescription::AddResourceServerInfo",
                       "\n[LOG] ## dest_dir = " + dir_.path() + "/temp\n"),
            1u)
      << log_.all();
}

TEST_F(ProductDescriptionNotesTest, RecordIdNeverLeavesTheNotesFolder) {
  ProductDescription description = record("Name", "");
  // Put into the pattern of the file name, this id would give "soft_../escape.html", which holds a
  // path separator and so is no longer a plain file name.
  description.id = "../escape";
  // The SKU repeats the odd id because the entry would otherwise be passed over as another
  // product's, and the file name would never be put to the test.
  boost::property_tree::ptree entry =
      json(R"({"product_sku":"../escape","permalink":"p","resources_site_link":"s","version":"2.0",
               "release_notes_html":"notes"})");

  EXPECT_TRUE(description.AddResourceServerInfo(entry, resources_));

  // The empty link shows that no notes were stored, although the entry itself is taken; the two
  // checks below look for a file beside the notes folder.
  EXPECT_EQ(description.releaseNotesUrl, "");
  EXPECT_FALSE(boost::filesystem::exists(dir_.path() + "/escape.html"));
  EXPECT_FALSE(boost::filesystem::exists(dir_.path() + "/soft_../escape.html"));
}

// The release keys' verdict on the installer and each component is kept
// with the description, so that their downloads fail; the entry itself is
// still taken.
struct SignedEntryCase {
  const char* label;
  // False stands for an updater built with no release key: signatures are then not looked at, but
  // a given "sha256" must still be well formed.
  bool withKeys;
  // Changes to the signed entry, by member: "" keeps the signed value.
  std::string installerSha256;
  std::string installerSignature;
  std::string componentSignature;
  // Changes only the version in the reply. The signatures are still made for 4.0.2, so another
  // value here must make them fail.
  std::string version;
  const char* installerProblem;  // "" when the installer passes
  // Expected on the component. It starts with "the release's signature failed: " when the
  // component is sound by itself and is refused because of the installer.
  const char* componentProblem;
};

std::ostream& operator<<(std::ostream& out, const SignedEntryCase& c) { return out << c.label; }

class ProductDescriptionSignatureTest : public ::testing::TestWithParam<SignedEntryCase> {
 protected:
  Selvane::Test::LogCapture log_;
};

// One key, made on the first call and shared by the tests below. The signatures and the public
// line must come from the same key, and a new one on each call would make good entries fail.
const Selvane::Test::TestReleaseKey& makerKey() {
  static const Selvane::Test::TestReleaseKey key;
  return key;
}

// Signs an installer and its one component, then writes the reply with some values swapped after
// signing. What the signatures cover and what the reply says therefore differ just where the row
// asks for it.
TEST_P(ProductDescriptionSignatureTest, KeepsTheVerdictOfEachFile) {
  const SignedEntryCase& c = GetParam();
  ReleaseSignature::Release installer{"soft", "SKU1", "windows", "4.0.2", "", 1000,
                                      Selvane::Test::TestReleaseKey::sha256Hex("installer"), ""};
  // The list has to be set before sign(), because the installer's signature covers it. Kind, size
  // and hash repeat those of the component in the reply.
  installer.components = {{"main", 10, Selvane::Test::TestReleaseKey::sha256Hex("component")}};
  makerKey().sign(installer);
  ReleaseSignature::Release component{"soft", "SKU1", "windows", "4.0.2", "main", 10,
                                      Selvane::Test::TestReleaseKey::sha256Hex("component"), ""};
  makerKey().sign(component);
  // Picks the row's value, or the signed one when the row leaves it empty. A row therefore cannot
  // ask for an empty member through this helper.
  auto pick = [](const std::string& changed, const std::string& signed_) { return changed.empty() ? signed_ : changed; };
  const std::string text = "{" + kBase + R"("version":")" + pick(c.version, installer.version) +
                           R"(","size":1000,"sha256":")" + pick(c.installerSha256, installer.sha256) +
                           R"(","signature":")" + pick(c.installerSignature, installer.signature) +
                           R"(","components":[{"permalink":"p1","checksum":"c1","hash":"A","kind":"main","size":10,)" +
                           R"("sha256":")" + component.sha256 + R"(","signature":")" +
                           pick(c.componentSignature, component.signature) + R"("}]})";
  ProductDescription description = record("Name", "");
  // An empty key list is how the test stands in for an updater without compiled-in keys.
  const ReleaseSignature keys(c.withKeys ? std::vector<std::string>{makerKey().publicLine()}
                                         : std::vector<std::string>{});

  // The entry has to be taken in every row, the refused ones too: a failed signature is recorded
  // on the files and does not reject the description.
  ASSERT_TRUE(description.AddResourceServerInfo(json(text), "", keys)) << log_.all();

  EXPECT_EQ(description.signatureProblem, c.installerProblem);
  ASSERT_EQ(description.components.size(), 1u);
  EXPECT_EQ(description.components[0].signatureProblem, c.componentProblem);
  // Holds whatever the verdict is: a refused component still keeps the hash its entry gave.
  EXPECT_EQ(description.components[0].sha256, component.sha256);
  // Checked only for rows that keep the signed hash; for a replaced one the test makes no
  // statement about what is stored.
  if (c.installerSha256.empty()) {
    EXPECT_EQ(description.sha256, installer.sha256);
  }
  // A component refused because the release's own signature failed has no
  // error line of its own.
  const bool ownComponentProblem =
      *c.componentProblem && std::string(c.componentProblem).rfind("the release's signature failed: ", 0) != 0;
  // A good entry gives 0. "InstallerSignedByNobody" gives 1, as its component only inherits the
  // refusal. "OtherVersion" gives 2, because both signatures name 4.0.2 and each file fails by
  // itself.
  const std::size_t problems = (*c.installerProblem ? 1u : 0u) + (ownComponentProblem ? 1u : 0u);
  EXPECT_EQ(log_.count("| description     | error  | "), problems) << log_.all();
  if (*c.installerProblem) {
    EXPECT_EQ(log_.count(" installer refused: ", c.installerProblem), 1u) << log_.all();
  }
  if (ownComponentProblem) {
    EXPECT_EQ(log_.count("component \"main\" refused: ", c.componentProblem), 1u) << log_.all();
  }
}

// The row that uses it puts the "==" back, which makes 88 characters of well-formed base64. The
// value thus gets past the format check and is refused only when it is verified.
const std::string kOtherSignature(86, 'A');  // base64 of 64 zero bytes, less its padding

// Format is judged apart from verification: "AAAA" and ten megabytes of letters are turned down as
// not being 64 bytes, and 64 times "x" has the right length but no hexadecimal digits. In
// "OtherVersion" the component reports its own failure, not the inherited one. In the last row the
// installer is refused without keys and the component still passes, so the refusal is passed on
// only when signatures are checked.
INSTANTIATE_TEST_SUITE_P(
    Entries, ProductDescriptionSignatureTest,
    ::testing::Values(
        SignedEntryCase{"Good", true, "", "", "", "", "", ""},
        SignedEntryCase{"InstallerSignedByNobody", true, "", kOtherSignature + "==", "", "",
                        "the signature verifies with no compiled-in release key",
                        "the release's signature failed: the signature verifies with no compiled-in release key"},
        SignedEntryCase{"ComponentSignatureMalformed", true, "", "", "AAAA", "",
                        "", "\"signature\" is not the base64 of a 64-byte signature"},
        SignedEntryCase{"TenMegabyteSignature", true, "", std::string(10 << 20, 'A'), "", "",
                        "\"signature\" is not the base64 of a 64-byte signature",
                        "the release's signature failed: \"signature\" is not the base64 of a 64-byte signature"},
        SignedEntryCase{"NonHexSha256", true, std::string(64, 'x'), "", "", "",
                        "\"sha256\" is not 64 lower-case hexadecimal digits",
                        "the release's signature failed: \"sha256\" is not 64 lower-case hexadecimal digits"},
        // The installer's signature names 4.0.2: it does not vouch for 4.0.3.
        SignedEntryCase{"OtherVersion", true, "", "", "", "4.0.3",
                        "the signature verifies with no compiled-in release key",
                        "the signature verifies with no compiled-in release key"},
        SignedEntryCase{"WithoutKeysSignaturesAreNotLookedAt", false, "", "AAAA", "AAAA", "4.0.3", "", ""},
        SignedEntryCase{"WithoutKeysAGivenSha256IsStillChecked", false, "ABC", "", "", "",
                        "\"sha256\" is not 64 lower-case hexadecimal digits", ""}),
    [](const ::testing::TestParamInfo<SignedEntryCase>& info) { return std::string(info.param.label); });

// The signed text names the SKU, type and platform the updater asked for,
// never the entry's own "product_sku": an entry matched through its
// "product_id" verifies only with a signature made for the SKU asked for.
struct IdentityCase {
  const char* label;
  const char* productSku;  // the entry's members
  const char* productId;   // "" leaves it out
  // Applies to the installer and the component alike, so both are signed for the same SKU or both
  // are unsigned.
  const char* signedFor;   // the SKU the maker's signature names; "" for no signature
  bool withKeys;
  // Says whether the entry is matched to the record at all. The signature plays no part in that:
  // an entry with a failed signature is still taken.
  bool taken;
  const char* problem;     // the installer's and the component's; "" when they pass
};

std::ostream& operator<<(std::ostream& out, const IdentityCase& c) { return out << c.label; }

class ProductDescriptionIdentityTest : public ::testing::TestWithParam<IdentityCase> {
 protected:
  Selvane::Test::LogCapture log_;
};

TEST_P(ProductDescriptionIdentityTest, SignatureBindsTheSkuAskedFor) {
  const IdentityCase& c = GetParam();
  // Used in the signed list, in the component's own release and in the reply, which must agree for
  // the signatures to verify.
  const std::string componentSha = Selvane::Test::TestReleaseKey::sha256Hex("component");
  ReleaseSignature::Release installer{"soft", c.signedFor, "windows", "4.0.2", "", 1000,
                                      Selvane::Test::TestReleaseKey::sha256Hex("installer"), ""};
  installer.components = {{"main", 10, componentSha}};
  ReleaseSignature::Release component{"soft", c.signedFor, "windows", "4.0.2", "main", 10, componentSha, ""};
  // Without signing, both signatures stay empty and the reply carries "signature":"". The rows
  // expect this to be reported as no signature in the entry, so an empty member counts as a
  // missing one.
  if (*c.signedFor) {
    makerKey().sign(installer);
    makerKey().sign(component);
  }
  // An empty product id drops the member altogether instead of sending it as "", so those rows can
  // match by the SKU alone.
  const std::string text =
      std::string(R"({"product_sku":")") + c.productSku + "\"" +
      (*c.productId ? std::string(R"(,"product_id":")") + c.productId + "\"" : std::string()) +
      R"(,"permalink":"http://127.0.0.1/f/setup.exe","resources_site_link":"x","version":"4.0.2","size":1000,)" +
      R"("sha256":")" + installer.sha256 + R"(","signature":")" + installer.signature +
      R"(","components":[{"permalink":"p1","checksum":"c1","hash":"A","kind":"main","size":10,"sha256":")" +
      componentSha + R"(","signature":")" + component.signature + R"("}]})";
  ProductDescription description = record("Name", "");  // asked for SKU1
  const ReleaseSignature keys(c.withKeys ? std::vector<std::string>{makerKey().publicLine()}
                                         : std::vector<std::string>{});
  ASSERT_EQ(description.AddResourceServerInfo(json(text), "", keys), c.taken) << log_.all();
  // An entry that was not matched has no verdict to look at, and the record still holds its old
  // component.
  if (!c.taken) return;
  EXPECT_EQ(description.signatureProblem, c.problem);
  ASSERT_EQ(description.components.size(), 1u);
  // Expects the same words as for the installer, without the prefix for an inherited refusal,
  // since the component's own signature fails for the same reason.
  EXPECT_EQ(description.components[0].signatureProblem, c.problem);
}

// The verdict follows the SKU of the record, SKU1. An entry listed as "OLD" with product id "SKU1"
// passes when signed for SKU1, while one signed for "OTHER" fails even though its id matches.
// Without keys both kinds pass, and the entry matching neither way is not taken, although its
// signature is genuine.
INSTANTIATE_TEST_SUITE_P(
    Combinations, ProductDescriptionIdentityTest,
    ::testing::Values(
        IdentityCase{"SkuSignedForIt", "SKU1", "", "SKU1", true, true, ""},
        IdentityCase{"SkuAndOtherIdSignedForSku", "SKU1", "77", "SKU1", true, true, ""},
        // The maker renamed the product: the entry found by its id still
        // carries the signature made for the SKU asked for.
        IdentityCase{"OtherSkuIdSignedForAskedSku", "OLD", "SKU1", "SKU1", true, true, ""},
        // Another product's validly signed entry, relabelled for this one.
        IdentityCase{"OtherProductRelabelledById", "OTHER", "SKU1", "OTHER", true, true,
                     "the signature verifies with no compiled-in release key"},
        IdentityCase{"SkuSignedForAnother", "SKU1", "", "OTHER", true, true,
                     "the signature verifies with no compiled-in release key"},
        IdentityCase{"OtherProductUnsigned", "OTHER", "SKU1", "", true, true, "no \"signature\" in the entry"},
        IdentityCase{"UnsignedWithKeys", "SKU1", "", "", true, true, "no \"signature\" in the entry"},
        IdentityCase{"OtherProductWithoutKeys", "OTHER", "SKU1", "OTHER", false, true, ""},
        IdentityCase{"UnsignedWithoutKeys", "SKU1", "", "", false, true, ""},
        IdentityCase{"NeitherMatches", "OTHER", "88", "OTHER", true, false, ""}),
    [](const ::testing::TestParamInfo<IdentityCase>& info) { return std::string(info.param.label); });

// A release's signature covers its list of components: one dropped, added
// or changed makes every component of the release refused, not only the
// installer.
TEST(ProductDescriptionComponentList, ChangedSignedListRefusesEveryComponent) {
  Selvane::Test::LogCapture log;
  const std::string shaA = Selvane::Test::TestReleaseKey::sha256Hex("a"), shaB = Selvane::Test::TestReleaseKey::sha256Hex("b");
  ReleaseSignature::Release installer{"soft", "SKU1", "windows", "4.0.2", "", 1000,
                                      Selvane::Test::TestReleaseKey::sha256Hex("installer"), ""};
  // The signature is made over this list of two, in this order; the replies below are measured
  // against it.
  installer.components = {{"main", 10, shaA}, {"extra", 20, shaB}};
  makerKey().sign(installer);
  // Signs each component by itself, so its own signature is good in both replies and a refusal can
  // come only from the release's list. The hash also makes the link distinct: "A" gives "pA".
  auto componentJson = [](const std::string& kind, int size, const std::string& sha, const std::string& hash) {
    ReleaseSignature::Release part{"soft", "SKU1", "windows", "4.0.2", kind, static_cast<std::uint64_t>(size), sha, ""};
    makerKey().sign(part);
    return R"({"permalink":"p)" + hash + R"(","checksum":"c","hash":")" + hash + R"(","kind":")" + kind +
           R"(","size":)" + std::to_string(size) + R"(,"sha256":")" + sha + R"(","signature":")" + part.signature +
           "\"}";
  };
  // Leaves the component array open, so the two replies share one signed head and differ only in
  // what follows; each caller closes it with "]}".
  const std::string head = "{" + kBase + R"("version":"4.0.2","size":1000,"sha256":")" + installer.sha256 +
                           R"(","signature":")" + installer.signature + R"(","components":[)";
  const ReleaseSignature keys({makerKey().publicLine()});

  // The full list comes first to show that head and components verify as built. Otherwise the
  // refusal below could have some other cause.
  ProductDescription whole = record("Name", "");
  ASSERT_TRUE(whole.AddResourceServerInfo(
      json(head + componentJson("main", 10, shaA, "A") + "," + componentJson("extra", 20, shaB, "B") + "]}"), "",
      keys));
  EXPECT_EQ(whole.signatureProblem, "");
  ASSERT_EQ(whole.components.size(), 2u);
  EXPECT_EQ(whole.components[0].signatureProblem, "");
  EXPECT_EQ(whole.components[1].signatureProblem, "");

  // "extra" dropped: "main" is still signed on its own, but the release is not.
  ProductDescription dropped = record("Name", "");
  ASSERT_TRUE(dropped.AddResourceServerInfo(json(head + componentJson("main", 10, shaA, "A") + "]}"), "", keys));
  // The installer's own fields are unchanged, but its signature was made over two components and
  // the reply lists one, so it no longer verifies.
  EXPECT_EQ(dropped.signatureProblem, "the signature verifies with no compiled-in release key");
  ASSERT_EQ(dropped.components.size(), 1u);
  EXPECT_EQ(dropped.components[0].signatureProblem,
            "the release's signature failed: the signature verifies with no compiled-in release key");
}

TEST(ProductDescriptionSignatureMissing, WithKeysMissingFieldsAreProblems) {
  Selvane::Test::LogCapture log;
  ProductDescription description = record("Name", "");
  const ReleaseSignature keys({makerKey().publicLine()});
  // Sixty-four times "a" is a well-formed hash, so the check gets past "sha256" and the missing
  // signature is what is reported.
  ASSERT_TRUE(description.AddResourceServerInfo(
      json("{" + kBase + R"("version":"2.0","size":5,"sha256":")" + std::string(64, 'a') + R"("})"), "", keys));
  EXPECT_EQ(description.signatureProblem, "no \"signature\" in the entry");
  // Reuses the same description, so the new problem must replace the one from the first reply.
  // With both members missing, "sha256" is the one reported.
  ASSERT_TRUE(description.AddResourceServerInfo(json("{" + kBase + R"("version":"2.0","size":5})"), "", keys));
  EXPECT_EQ(description.signatureProblem, "no \"sha256\" in the entry");
}

}  // namespace
}  // namespace Selvane::UpdateManager
