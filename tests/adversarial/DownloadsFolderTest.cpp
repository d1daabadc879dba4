// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The Downloads folder is the user's. Through the real updater binary on a
// private X display: a file of the user's own under the release's name,
// links and folders planted at the download's names, and a folder nothing
// can be written to. Each run ends (installed and relaunched, or failed and
// relaunched with the opt-out), and the Downloads folder afterwards holds
// what it held before plus, at most, the updater's own verified download and
// its record.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AdversaryTestBase.h"
#include "ChildProcess.h"
#include "VirtualDisplay.h"

namespace Selvane::Test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Makes a folder refuse every change, also to root (whom permission bits do
// not stop), for the lifetime of the object.
class Unwritable {
 public:
  explicit Unwritable(const std::string& folder) : folder_(folder) {
    if (geteuid() != 0) {
      fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
      done_ = true;
      return;
    }
    done_ = setImmutable(true);
  }
  ~Unwritable() {
    if (!done_) return;
    if (geteuid() != 0) {
      fs::permissions(folder_, fs::perms::owner_all);
    } else {
      setImmutable(false);
    }
  }
  Unwritable(const Unwritable&) = delete;
  Unwritable& operator=(const Unwritable&) = delete;
  bool done() const { return done_; }

 private:
  bool setImmutable(bool on) {
    const int fd = open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return ok;
  }
  std::string folder_;
  bool done_ = false;
};

struct FolderCase {
  const char* name;
  // Plants what the user (or someone) left in the Downloads folder.
  std::function<void(const AdversaryTestBase&, const std::string& downloads, const std::string& precious)> plant;
  bool unwritable;           // the folder refuses every change
  bool installed;            // the release ran and the product came back without the opt-out
  const char* download;      // the name the verified download takes; "" none
  const char* logged;        // a line the updater writes about it
};
void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

class DownloadsFolderTest : public AdversaryTestBase, public ::testing::WithParamInterface<FolderCase> {
 protected:
  // Runs the real updater for the product until it has relaunched it;
  // returns the product's argument vector (after its path).
  std::vector<std::string> runUpdater(const VirtualDisplay& display) {
    const std::string record = records() + "/product-argv";
    ChildProcess updater(ADVERSARY_UPDATER,
                         {"updater", "--product-sku", kSku, "--server", api.url(), "--", ADVERSARY_PRODUCT},
                         records() + "/updater.out", records() + "/updater.err",
                         {{"DISPLAY", display.name()},
                          {"ADVERSARY_PRODUCT_RECORD", record},
                          {"UPDATER_LOG", "console:info"},
                          {"UPDATER_LOG_FILE", ""}});
    const std::optional<int> exit = updater.wait(90s);
    EXPECT_TRUE(exit.has_value()) << "the updater did not end";
    EXPECT_EQ(exit.value_or(-1), 0) << fileContent(records() + "/updater.err");
    std::vector<std::string> argv;
    std::string current;
    for (const char c : fileContent(record)) {
      if (c != '\0') {
        current += c;
        continue;
      }
      argv.push_back(current);
      current.clear();
    }
    if (!argv.empty()) argv.erase(argv.begin());
    return argv;
  }
};

TEST_P(DownloadsFolderTest, OnlyTheUpdatersOwnFilesChange) {
  const FolderCase& c = GetParam();
  allowWritesIn(home.home() + "/.cache");
  const std::string release = installerScript(0);
  api.allow("GET", "/files/setup.exe", TestHttpServer::Reply::content(release));
  serveRelease(api.url("/files/setup.exe"), release);
  c.plant(*this, downloads(), precious());
  const FolderSnapshot before = FolderSnapshot::take(downloads());

  std::optional<Unwritable> locked;
  if (c.unwritable) {
    locked.emplace(downloads());
    if (!locked->done()) GTEST_SKIP() << "this file system cannot make a folder unwritable";
  }
  VirtualDisplay display(ADVERSARY_INTERN_ATOMS);
  const std::vector<std::string> argv = runUpdater(display);
  locked.reset();

  EXPECT_EQ(argv, c.installed ? std::vector<std::string>{} : std::vector<std::string>{"--disable-auto-update"});
  EXPECT_EQ(fs::exists(ranMarker()), c.installed);
  EXPECT_EQ(fileContent(precious()), kPrecious);
  const std::string err = fileContent(records() + "/updater.err");
  EXPECT_NE(err.find(c.logged), std::string::npos) << "no line \"" << c.logged << "\" in:\n" << err;

  // Nothing that was there changed; the updater's own verified download and
  // its record may have come.
  std::set<std::string> allowed;
  if (*c.download) {
    allowed = {c.download, std::string(c.download) + ".confirm"};
    EXPECT_EQ(fileContent(downloaded(c.download)), release);
  }
  for (const std::string& line : FolderSnapshot::differences(before, FolderSnapshot::take(downloads()))) {
    const bool added = line.rfind("+ ", 0) == 0;
    const std::string name = added ? line.substr(2, line.find(" (") - 2) : std::string();
    EXPECT_TRUE(added && allowed.count(name) == 1) << line;
  }
}

// The user's own installer, byte for byte, under the release's name.
const std::string kUsersSetup = std::string("MZ the user's own setup.exe\0\x01\x02\xff", 32);

void plantUsersSetup(const AdversaryTestBase&, const std::string& downloads, const std::string&) {
  std::ofstream(downloads + "/setup.exe", std::ios::binary) << kUsersSetup;
}

INSTANTIATE_TEST_SUITE_P(
    Plants, DownloadsFolderTest,
    ::testing::Values(
        FolderCase{"UsersSetupExe", plantUsersSetup, false, true, "setup (1).exe",
                   "is taken by a file that is not the updater's"},
        FolderCase{"UsersSetupExeAndTheNextName",
                   [](const AdversaryTestBase& t, const std::string& d, const std::string& p) {
                     plantUsersSetup(t, d, p);
                     std::ofstream(d + "/setup (1).exe", std::ios::binary) << "another of the user's";
                   },
                   false, true, "setup (2).exe", "HttpDownload Start"},
        FolderCase{"LinkAtTheName",
                   [](const AdversaryTestBase&, const std::string& d, const std::string& p) {
                     fs::create_symlink(p, d + "/setup.exe");
                   },
                   false, true, "setup (1).exe", "HttpDownload Start"},
        FolderCase{"LinkAtThePartName",
                   [](const AdversaryTestBase&, const std::string& d, const std::string& p) {
                     fs::create_symlink(p, d + "/setup.exe.part");
                   },
                   false, true, "setup (1).exe", "HttpDownload Start"},
        FolderCase{"FolderAtTheName",
                   [](const AdversaryTestBase&, const std::string& d, const std::string&) {
                     fs::create_directories(d + "/setup.exe/inside");
                   },
                   false, true, "setup (1).exe", "HttpDownload Start"},
        FolderCase{"UnwritableFolder", plantUsersSetup, true, false, "", "Error while downloading"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Selvane::Test
