// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// publish's release control: staged rollouts with the release they replace,
// halting and completing them, expiry and its refresh, as the updater's own
// release choice and verifier read the entries.
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "Catalogue.h"
#include "ReleaseSigner.h"
#include "TempDir.h"
#include "resources/ReleaseChoice.h"

namespace {

using Selvane::Test::readWholeFile;
using Selvane::Test::TempDir;
using Selvane::Tools::Catalogue;
using Selvane::Tools::ReleaseSigner;
using Selvane::UpdateManager::ReleaseChoice;
using Selvane::UpdateManager::ReleaseSignature;
namespace pt = boost::property_tree;
using Clock = std::chrono::system_clock;

// Drives the catalogue through staged, halted, completed, expired and rolled-back releases, and
// judges each stored entry as the updater would. Most tests publish through Catalogue in-process,
// read the JSON entry back from disk and pass it to ReleaseChoice with the matching public key.
// The last test runs the program itself and looks at its exit codes. Each step builds on the entry
// the one before it left, so the order of calls within a test matters.
const std::string program = UPDATER_BINARY_DIR "/bin/resources-server";

pt::ptree parse(const std::string& text) {
  std::istringstream in(text);
  pt::ptree tree;
  pt::read_json(in, tree);
  return tree;
}

// Returns the program's exit code as the shell passes it on, or -1 when the shell could not be
// started or did not exit normally. A crash is therefore not mistaken for one of the expected
// codes 0, 1 and 2.
int run(const std::string& arguments) {
  const int status = std::system((program + " " + arguments + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Members are initialised in the order they are declared, and the order matters here: the folder
// comes first, then generate() makes the key pair at pem, then the signer loads that file and keys
// takes the public line. Moving signer above publicLine would have it look for a key that is not
// there yet.
class CatalogueReleaseControlTest : public ::testing::Test {
 protected:
  // A signed, unstaged publication of ABC with one component. The version is part of the input
  // folder and of the contents, so two releases differ in their bytes while their file names stay
  // the same. The signer is only borrowed from the fixture; a test that wants an unsigned entry
  // sets it to null.
  Catalogue::Publication release(const std::string& version) {
    Catalogue::Publication p;
    p.sku = "ABC";
    p.version = version;
    p.baseUrl = "http://127.0.0.1:8080";
    p.installer = dir.write("in/" + version + "/setup.exe", "installer " + version);
    p.components = {{"data", dir.write("in/" + version + "/data.zip", "data " + version)}};
    p.signer = signer.get();
    return p;
  }
  // Reads the file anew on every call, so a result saved earlier stays as it was when a later
  // publish changes the entry.
  pt::ptree entry() const { return parse(readWholeFile(dir.file("root/resources/soft/windows/ABC.json"))); }
  // The entry as the static file serves it: the same bytes as the entry.
  std::string served() const { return readWholeFile(dir.file("root/api/resources/soft/ABC/windows/latest")); }
  // The updater's choice (with the maker's key compiled in) for a user
  // with no rollout id: held back from every staged release.
  ReleaseChoice::Outcome choose(const pt::ptree& release, const std::string& installed,
                                Clock::time_point now = Clock::now()) const {
    // The clock is fixed at now, which lets a test judge one entry at two moments without waiting
    // for it to expire.
    ReleaseChoice choice;
    choice.setKeys(keys);
    choice.setClock([now] { return now; });
    return choice.choose(release, {"soft", "ABC", "windows", installed});
  }
  ReleaseChoice::Outcome choose(const std::string& installed) const { return choose(entry(), installed); }

  TempDir dir{"catalogue-control"};
  const std::string pem = dir.file("maker.pem");
  const std::string publicLine = ReleaseSigner::generate(pem);
  std::unique_ptr<ReleaseSigner> signer = std::make_unique<ReleaseSigner>(pem);
  const ReleaseSignature keys{{publicLine}};
  Catalogue catalogue{dir.file("root")};
};

TEST_F(CatalogueReleaseControlTest, StageWidenHaltAndComplete) {
  catalogue.publish(release("1.0"));
  // Kept to compare with "previous" once 2.0 has been staged over it.
  const pt::ptree first = entry();

  Catalogue::Publication second = release("2.0");
  // The share is counted in hundredths of a percent: 1050 is stored as 10.5, and 5000 further down
  // as 50 with no decimals.
  second.rolloutHundredths = 1050;
  catalogue.publish(second);
  pt::ptree staged = entry();
  EXPECT_EQ(staged.get<std::string>("version"), "2.0");
  EXPECT_EQ(staged.get<std::string>("rollout.percent"), "10.5");
  const std::string salt = staged.get<std::string>("rollout.salt");
  EXPECT_EQ(salt.size(), 32u);
  EXPECT_EQ(salt.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The release replaced, whole, signatures included.
  EXPECT_EQ(staged.get_child("previous"), first);
  // Looks at the raw text because a parsed tree holds every value as a string; only the text shows
  // that the percent is a JSON number without quotes.
  EXPECT_NE(served().find("\"percent\": 10.5"), std::string::npos) << served();

  catalogue.setRollout("soft", "ABC", "windows", 5000);
  EXPECT_EQ(entry().get<std::string>("rollout.percent"), "50");
  EXPECT_EQ(entry().get<std::string>("rollout.salt"), salt) << "widening keeps every user's bucket";

  catalogue.setRollout("soft", "ABC", "windows", 0);  // halt
  EXPECT_EQ(entry().get<std::string>("rollout.percent"), "0");
  // Halting sets the share to 0 but must leave the replaced release in place, as that is what
  // users are offered from then on.
  EXPECT_EQ(entry().get_child("previous"), first);
}

TEST_F(CatalogueReleaseControlTest, HaltOffersThePreviousAndKeepsTheNewOnesWhereTheyAre) {
  catalogue.publish(release("1.0"));
  Catalogue::Publication second = release("2.0");
  // 99.99 percent, the largest share that still counts as staged; 10000 would be a completed
  // release.
  second.rolloutHundredths = 10000 - 1;
  catalogue.publish(second);
  catalogue.setRollout("soft", "ABC", "windows", 0);
  EXPECT_EQ(choose("0.9").verdict, ReleaseChoice::Verdict::Offer);
  EXPECT_EQ(choose("0.9").version, "1.0");
  // A user who already has the halted 2.0 is left on it and is not taken back to 1.0.
  EXPECT_EQ(choose("2.0").verdict, ReleaseChoice::Verdict::UpToDate);

  // A fix published staged over the halted release replaces what the halted
  // one replaced, not the halted one.
  Catalogue::Publication third = release("2.1");
  third.rolloutHundredths = 2000;
  catalogue.publish(third);
  // 2.0 was at 0 percent when 2.1 came, so 2.1 takes over its "previous", which is 1.0. Naming 2.0
  // there would offer the halted release to everyone whom the new rollout holds back.
  EXPECT_EQ(entry().get<std::string>("previous.version"), "1.0");
  EXPECT_FALSE(entry().get_child_optional("previous.rollout"));

  // Complete: no trace of the rollout.
  catalogue.setRollout("soft", "ABC", "windows", 10000);
  EXPECT_FALSE(entry().get_child_optional("rollout"));
  EXPECT_FALSE(entry().get_child_optional("previous"));
  // With the rollout members gone, 2.1 is offered even to a user without a rollout id, who was
  // held back before.
  EXPECT_EQ(choose("0.9").version, "2.1");
  EXPECT_THROW(catalogue.setRollout("soft", "ABC", "windows", 0), std::runtime_error) << "nothing staged to halt";
}

TEST_F(CatalogueReleaseControlTest, StagedOverStagedTakesTheStagedOneAsComplete) {
  catalogue.publish(release("1.0"));
  Catalogue::Publication second = release("2.0");
  second.rolloutHundredths = 3000;
  catalogue.publish(second);
  Catalogue::Publication third = release("3.0");
  third.rolloutHundredths = 1000;
  catalogue.publish(third);
  // Unlike a halted release, one staged at 30 percent becomes the fallback itself. It is stored
  // without its own rollout and previous, so the entry never nests more than one release deep.
  EXPECT_EQ(entry().get<std::string>("previous.version"), "2.0");
  EXPECT_FALSE(entry().get_child_optional("previous.rollout"));
  EXPECT_FALSE(entry().get_child_optional("previous.previous"));
  // The next plain publish completes it.
  catalogue.publish(release("3.1"));
  EXPECT_FALSE(entry().get_child_optional("rollout"));
  EXPECT_FALSE(entry().get_child_optional("previous"));
}

TEST_F(CatalogueReleaseControlTest, ExpiryRefusedWhenPastAndRefreshedWithoutCopying) {
  // Both releases are published as if ten days ago and last two days, so by the real clock they
  // expired eight days ago.
  const Clock::time_point then = Clock::now() - std::chrono::hours(24 * 10);
  Catalogue::Publication first = release("1.0");
  first.expiresInDays = 2;
  first.now = then;
  catalogue.publish(first);
  Catalogue::Publication second = release("2.0");
  second.expiresInDays = 2;
  second.rolloutHundredths = 5000;
  second.now = then;
  catalogue.publish(second);
  EXPECT_EQ(entry().get<std::string>("expires"), ReleaseChoice::formatExpiry(then + std::chrono::hours(48)));
  // The staged release alone, and the one held-back users get.
  auto staged = [this] {
    // Without these two members the choice looks at the new release itself; with them, this user
    // would be held back and given the previous one.
    pt::ptree alone = entry();
    alone.erase("rollout");
    alone.erase("previous");
    return alone;
  };
  auto previous = [this] { return entry().get_child("previous"); };
  EXPECT_EQ(choose(staged(), "1.0", then).verdict, ReleaseChoice::Verdict::Offer) << choose(staged(), "1.0", then).reason;
  // The same entry as on the line above, judged by today's clock: only the time turns the offer
  // into a refusal.
  EXPECT_EQ(choose(staged(), "1.0").verdict, ReleaseChoice::Verdict::Refused);
  EXPECT_EQ(choose(previous(), "0.9").verdict, ReleaseChoice::Verdict::Refused);

  // The release files are not copied again.
  const std::string file = dir.file("root/files/soft/ABC/2.0/setup.exe");
  // The published copy is removed so that a refresh which copied files again would give itself
  // away by bringing it back.
  std::remove(file.c_str());
  const std::string salt = entry().get<std::string>("rollout.salt");
  catalogue.refresh("soft", "ABC", "windows", 30, *signer);
  EXPECT_FALSE(std::ifstream(file).good());
  // The salt has to outlive a refresh, or users would move in and out of the rollout.
  EXPECT_EQ(entry().get<std::string>("rollout.salt"), salt);
  EXPECT_EQ(choose(staged(), "1.0").verdict, ReleaseChoice::Verdict::Offer) << choose(staged(), "1.0").reason;
  EXPECT_EQ(choose(previous(), "0.9").verdict, ReleaseChoice::Verdict::Offer) << choose(previous(), "0.9").reason;
  // Signed again, with the new expiry in the text: version 2 verifies.
  ReleaseSignature::Format format = ReleaseSignature::Format::Version1;
  EXPECT_EQ(keys.check(ReleaseSignature::installerOf(staged(), "soft", "ABC", "windows"), &format),
            ReleaseSignature::Result::Good);
  EXPECT_EQ(format, ReleaseSignature::Format::Version2);
  // One refresh renews both releases with the same date; otherwise the users held back would be
  // left with an expired one.
  EXPECT_EQ(previous().get<std::string>("expires"), entry().get<std::string>("expires"));
}

TEST_F(CatalogueReleaseControlTest, RefreshNeedsASignedEntry) {
  Catalogue::Publication p = release("1.0");
  p.signer = nullptr;
  catalogue.publish(p);
  EXPECT_THROW(catalogue.refresh("soft", "ABC", "windows", 30, *signer), std::runtime_error);
  // A SKU that was never published is an error as well, not an empty refresh.
  EXPECT_THROW(catalogue.refresh("soft", "NONE", "windows", 30, *signer), std::runtime_error);
}

TEST_F(CatalogueReleaseControlTest, SignedRollbackFlagIsABoolean) {
  catalogue.publish(release("2.0"));
  Catalogue::Publication back = release("1.0");
  back.rollback = true;
  catalogue.publish(back);
  // Checked in the text, since true and "true" look the same once parsed.
  EXPECT_NE(readWholeFile(dir.file("root/resources/soft/windows/ABC.json")).find("\"rollback\": true"),
            std::string::npos);
  // The flag lets the updater offer 1.0 to a user who has 2.0, a step down in version.
  EXPECT_EQ(choose("2.0").verdict, ReleaseChoice::Verdict::Offer);
  EXPECT_EQ(choose("2.0").version, "1.0");
  // The next publish is no rollback unless it says so.
  catalogue.publish(release("2.1"));
  EXPECT_FALSE(entry().get_optional<std::string>("rollback"));
}

// The program refuses what is no percent or no number of days, and a halt
// of a release that is not staged, publishing nothing.
TEST_F(CatalogueReleaseControlTest, ProgramRefusesBadReleaseControl) {
  const std::string setup = dir.write("setup.exe", "x");
  const std::string base = "publish --root " + dir.file("root") + " --sku A --version 1.0 --base-url http://h " + setup;
  // Shares run from above 0 to 100 with at most two decimals, so 1.234 and 100.5 are both refused.
  // 0 is refused as well when publishing a file; stopping a rollout is what --halt is for.
  for (const std::string bad : {"0", "101", "-5", "1e9", "text", "1.234", "100.5"})
    EXPECT_EQ(run(base + " --rollout " + bad), 2) << bad;
  for (const std::string bad : {"0", "-1", "2.5", "99999", "x"}) EXPECT_EQ(run(base + " --expires-in " + bad), 2) << bad;
  EXPECT_FALSE(std::ifstream(dir.file("root/resources/soft/windows/A.json")).good());

  // The first good publish. It creates the entry that the control commands below work on, which is
  // why the check that no file exists comes before it.
  ASSERT_EQ(run(base + " --rollout 12.5 --expires-in 30"), 0);
  // Neither version nor file is given: such a command changes the release already published.
  const std::string control = "publish --root " + dir.file("root") + " --sku A";
  EXPECT_EQ(run(control + " --rollout 50"), 0);
  EXPECT_EQ(run(control + " --halt"), 0);
  EXPECT_EQ(run(control + " --halt --rollout 5"), 2);
  EXPECT_EQ(run(control + " --refresh --expires-in 3"), 2) << "no signing key";
  EXPECT_EQ(run(control + " --rollout 100"), 0);
  // Code 1 is for a well-formed command that the catalogue cannot carry out, 2 for arguments that
  // are wrong in themselves.
  EXPECT_EQ(run(control + " --halt"), 1) << "completed: nothing staged";
  EXPECT_EQ(run(base + " --halt"), 2) << "a halt takes no FILE";
}

}  // namespace
