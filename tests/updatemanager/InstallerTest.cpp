// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "install/Installer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "download/FileChecks.h"
#include "install/ConfirmFile.h"
#include "InstallerFixtures.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "TestReleaseKey.h"
#include "ZipBuilder.h"

namespace fs = boost::filesystem;
using Selvane::Test::fileExists;
using Selvane::Test::LogCapture;
using Selvane::Test::readOrMissing;
using Selvane::Test::TempDir;
using Selvane::Test::writeRecordingInstaller;
using Selvane::Test::ZipBuilder;
using namespace Selvane::UpdateManager;

namespace {

// The text of a .confirm file exactly as recordDownload writes it, spaces and line ends included,
// because RecordedDownloadReadsBack compares the two as whole strings. The values go in unescaped,
// so they must hold no quotes or backslashes.
std::string confirmText(const std::string& size, const std::string& checksum, const std::string& extension) {
  return "{\n    \"size\": \"" + size + "\",\n    \"checksum\": \"" + checksum + "\",\n    \"extension\": \"" +
         extension + "\"\n}\n";
}

// ---------------------------------------------------------------------------
// Status from the versions and what is on disk (single mode).

enum class Disk { Nothing, Confirmed, OneByteShort, OneByteLong, Unconfirmed, EmptyConfirmedAsZero, Part, PartAndRecord };

// One row of the table: the two versions, the files laid out beforehand and the status the
// installer starts from, then what init must make of them.
struct StatusCase {
  const char* label;
  const char* local;
  const char* latest;
  Disk disk;
  // Reached through events before init is called, so a row can show that a running or interrupted
  // download keeps its status. Error sends no event, as a new installer has it already.
  ProductStatus before;
  ProductStatus expected;
  // Bytes of an unfinished download. A confirmed file leaves this at 0, since nothing of it is
  // left to resume.
  std::uint64_t downloadedBytes;
  // Whether the .confirm file is still there after init. It is not compared for Nothing,
  // Unconfirmed and Part, which write no such file.
  bool confirmKept;
  // What is left at setup.exe and setup.exe.part ("-" nothing), when checked.
  const char* file = nullptr;
  // Sizes are given as decimal text, so that "-" for no file differs from "0" for an empty one. A
  // null pointer skips the check.
  const char* part = nullptr;
};

class InstallerStatusTest : public ::testing::TestWithParam<StatusCase> {
 protected:
  TempDir dir{"installer-status"};
};

// Lays out the files of the row, brings a new installer to its starting status and lets init work
// out the rest from the versions and the disk.
TEST_P(InstallerStatusTest, FollowsTheFilesOnDisk) {
  const StatusCase& c = GetParam();
  const std::string file = dir.file("setup.exe");
  // The record below claims 1000 bytes, so this body fits it exactly, while the short and the long
  // variant have 999 and 1001.
  const std::string body(1000, 'x');
  switch (c.disk) {
    case Disk::Nothing: break;
    case Disk::Confirmed: dir.write("setup.exe", body); break;
    case Disk::OneByteShort: dir.write("setup.exe", body.substr(1)); break;
    case Disk::OneByteLong: dir.write("setup.exe", body + "x"); break;
    case Disk::PartAndRecord: dir.write("setup.exe.part", body); break;
    case Disk::Unconfirmed: dir.write("setup.exe", body); break;
    case Disk::EmptyConfirmedAsZero: dir.write("setup.exe", ""); break;
    case Disk::Part: dir.write("setup.exe.part", body.substr(1)); break;
  }
  if (c.disk == Disk::Confirmed || c.disk == Disk::OneByteShort || c.disk == Disk::OneByteLong ||
      c.disk == Disk::PartAndRecord) {
    // The checksum is taken from the file as it lies on disk. For OneByteShort and OneByteLong it
    // therefore agrees, and the size alone gives the mismatch away.
    dir.write("setup.exe.confirm", confirmText("1000", fileMd5(file), ".exe"));
  } else if (c.disk == Disk::EmptyConfirmedAsZero) {
    // Record and file agree on 0 bytes here, yet an empty file must not pass for a finished
    // download: the row expects both to be gone afterwards.
    dir.write("setup.exe.confirm", confirmText("0", "", ".exe"));
  }

  Installer installer;
  // This has to come before init, which takes the current status into account: with the same .part
  // on disk, Error becomes DownloadPaused but DownloadInterrupted stays.
  ASSERT_TRUE(Selvane::Test::reach(installer, c.before));
  installer.init(Url::fromLink("http://example.invalid/setup.exe"), file, "", c.local, c.latest, ProductKey("42"));
  EXPECT_TRUE(installer.initialized);
  EXPECT_EQ(installer.status(), c.expected);
  EXPECT_EQ(installer.downloadedBytes, c.downloadedBytes);
  // Just the layouts that wrote a .confirm file can tell whether it was kept.
  if (c.disk != Disk::Nothing && c.disk != Disk::Unconfirmed && c.disk != Disk::Part) {
    EXPECT_EQ(fileExists(file + ".confirm"), c.confirmKept);
  }
  const auto sizeOrDash = [](const std::string& path) {
    return fileExists(path) ? std::to_string(fileSizeOrZero(path)) : std::string("-");
  };
  if (c.file != nullptr) {
    EXPECT_EQ(sizeOrDash(file), c.file);
  }
  if (c.part != nullptr) {
    EXPECT_EQ(sizeOrDash(file + ".part"), c.part);
  }
}

// The versions are judged before the disk: with an unreadable latest version, or with 2.1 against
// 2.1.0, which count as equal, a confirmed setup.exe changes nothing. In the other rows 0.0 is
// older than 2.1, so the files decide. OneByteLong shows the move: setup.exe with 1001 bytes is
// gone afterwards, setup.exe.part has the 1001 bytes and the record is removed.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerStatusTest,
    ::testing::Values(
        StatusCase{"LatestUnreadable", "0.0", "unknown", Disk::Confirmed, ProductStatus::Error,
                   ProductStatus::Unknown, 0, true},
        StatusCase{"SameVersion", "2.1", "2.1.0", Disk::Confirmed, ProductStatus::Error, ProductStatus::UpToDate, 0,
                   true},
        StatusCase{"NothingDownloaded", "0.0", "2.1", Disk::Nothing, ProductStatus::Error,
                   ProductStatus::UpdateNeeded, 0, false},
        StatusCase{"Confirmed", "0.0", "2.1", Disk::Confirmed, ProductStatus::Error,
                   ProductStatus::InstallerAvailable, 0, true},
        // A file with a record is the updater's even when the record no
        // longer matches it: a paused download, back in its .part.
        StatusCase{"OneByteShort", "0.0", "2.1", Disk::OneByteShort, ProductStatus::Error,
                   ProductStatus::DownloadPaused, 999, false, "-", "999"},
        StatusCase{"OneByteLong", "0.0", "2.1", Disk::OneByteLong, ProductStatus::Error,
                   ProductStatus::DownloadPaused, 1001, false, "-", "1001"},
        // Killed between the record and the rename: the .part resumes.
        StatusCase{"RecordedBeforeTheRename", "0.0", "2.1", Disk::PartAndRecord, ProductStatus::Error,
                   ProductStatus::DownloadPaused, 1000, true, "-", "1000"},
        StatusCase{"PartPaused", "0.0", "2.1", Disk::Part, ProductStatus::Error, ProductStatus::DownloadPaused, 999,
                   false},
        StatusCase{"InterruptedStays", "0.0", "2.1", Disk::Part, ProductStatus::DownloadInterrupted,
                   ProductStatus::DownloadInterrupted, 999, false},
        // A file without a record under the release's name is the user's.
        StatusCase{"Unconfirmed", "0.0", "2.1", Disk::Unconfirmed, ProductStatus::UpdateNeeded,
                   ProductStatus::UpdateNeeded, 0, false, "1000", "-"},
        StatusCase{"EmptyFileNeverConfirmed", "0.0", "2.1", Disk::EmptyConfirmedAsZero, ProductStatus::Error,
                   ProductStatus::UpdateNeeded, 0, false, "-", "-"},
        StatusCase{"DownloadInProgressUntouched", "0.0", "2.1", Disk::Confirmed,
                   ProductStatus::DownloadInProgress, ProductStatus::DownloadInProgress, 0, true}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Component mode.

class InstallerComponentsTest : public ::testing::Test {
 protected:
  // Three components of a .zip product, of which a.bin and b.bin still have to be downloaded. No
  // file is written here, so a test puts its downloads on disk with download() before it calls
  // computeStatus.
  Installer makeInstaller() {
    Installer installer;
    installer.key = ProductKey("7");
    installer.url = Url::fromLink("http://example.invalid/pkg.zip");
    installer.installerPath = dir.file("pkg.zip");
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
      InstallerComponent component;
      component.url = Url::fromLink(std::string("http://example.invalid/") + name);
      component.path = dir.file(name);
      component.hash = std::string("hash-") + name;
      installer.components.push_back(component);
    }
    // Equal to the component's hash, which is what makes it up to date without any file on disk.
    installer.components[2].installedInfo = "hash-c.bin";  // already installed
    return installer;
  }
  // A confirmed download is NAME with a .confirm file beside it that gives the body's size and an
  // empty checksum. That is enough for computeStatus, which accepts such a component as available.
  void download(const char* name, const std::string& body, bool confirm) {
    // Unconfirmed, it is still arriving in its .part.
    dir.write(confirm ? std::string(name) : std::string(name) + ".part", body);
    if (confirm) dir.write(std::string(name) + ".confirm", confirmText(std::to_string(body.size()), "", ".bin"));
  }
  TempDir dir{"installer-components"};
};

// The third component has no file and is up to date, so it does not hold the product back: the
// whole is available once each component is either downloaded or installed.
TEST_F(InstallerComponentsTest, EveryDownloadConfirmedMakesTheInstallerAvailable) {
  download("a.bin", std::string(300, 'a'), true);
  download("b.bin", std::string(500, 'b'), true);
  Installer installer = makeInstaller();
  ASSERT_TRUE(installer.usesComponents());
  installer.computeStatus("1.0", "2.0");
  EXPECT_EQ(installer.status(), ProductStatus::InstallerAvailable);
  EXPECT_EQ(installer.components[0].state, ProductStatus::InstallerAvailable);
  EXPECT_EQ(installer.components[1].state, ProductStatus::InstallerAvailable);
  EXPECT_EQ(installer.components[2].state, ProductStatus::UpToDate);
}

TEST_F(InstallerComponentsTest, PartialDownloadsArePausedWithTheirBytes) {
  download("a.bin", std::string(300, 'a'), true);
  download("b.bin", std::string(120, 'b'), false);
  Installer installer = makeInstaller();
  installer.computeStatus("1.0", "2.0");
  EXPECT_EQ(installer.status(), ProductStatus::DownloadPaused);
  // The 300 bytes of the finished a.bin count together with the 120 in b.bin.part, so progress
  // covers the whole product and not just the file that is still arriving.
  EXPECT_EQ(installer.downloadedBytes, 420u);
}

TEST_F(InstallerComponentsTest, NothingOnDiskNeedsAnUpdate) {
  Installer installer = makeInstaller();
  installer.computeStatus("1.0", "2.0");
  // One component that is already installed does not make the product up to date while two others
  // are missing.
  EXPECT_EQ(installer.status(), ProductStatus::UpdateNeeded);
}

// A file whose existence the file system cannot tell (its folder is a link
// that loops) counts as missing, with a warning; files simply not there yet
// give none.
TEST_F(InstallerComponentsTest, UncheckableFilesCountAsMissingWithAWarning) {
  LogCapture log;
  Installer single = makeInstaller();
  single.components.clear();
  single.computeStatus("1.0", "2.0");
  Installer components = makeInstaller();
  components.computeStatus("1.0", "2.0");
  EXPECT_EQ(log.count("Failed to check file existence."), 0u) << log.all();
#ifdef _WIN32
  GTEST_SKIP() << "a link that loops is a Unix one under Wine, which Windows' calls see through";
#endif

  fs::create_symlink("loop", dir.file("loop"));
  single.installerPath = dir.file("loop/setup.exe");
  single.computeStatus("1.0", "2.0");
  EXPECT_EQ(single.status(), ProductStatus::UpdateNeeded);
  // The second component counts as not downloaded: the first one's bytes
  // are a paused download.
  download("a.bin", std::string(300, 'a'), true);
  components.components[1].path = dir.file("loop/b.bin");
  components.computeStatus("1.0", "2.0");
  EXPECT_EQ(components.status(), ProductStatus::DownloadPaused);
  EXPECT_EQ(components.downloadedBytes, 300u);
  EXPECT_EQ(log.countPrefix("update_manager", "warning", "Failed to check file existence. (" + dir.file("loop/")), 2u)
      << log.all();
}

TEST_F(InstallerComponentsTest, AComponentWithoutUrlMeansSingleMode) {
  Installer installer = makeInstaller();
  installer.components[1].url = Url();
  // The product's link still ends in .zip, so the one missing link is what turns component mode
  // off.
  EXPECT_FALSE(installer.usesComponents());
  installer.url = Url::fromLink("http://example.invalid/setup.exe");  // not a package, not silent
  // With a link on each component again, the product's own link and the silent flag are all that
  // is left to decide.
  installer.components[1].url = Url::fromLink("x");
  EXPECT_FALSE(installer.usesComponents());
  // This flag alone changes the answer from the check before, for a product whose link is no
  // package.
  installer.silent = true;  // silent with one component already installed
  EXPECT_TRUE(installer.usesComponents());
}

// A .zip package is installed by its components; the link's path decides,
// not its text (a signed link ends in its query).
struct PackageCase {
  const char* label;
  const char* link;
  const char* type;
  // What usesComponents must return. The components come complete from makeInstaller and silent
  // stays off, so link and type alone decide.
  bool package;
};

// Lets the test framework print the label of a failing row instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const PackageCase& c) { return out << c.label; }

class InstallerPackageTest : public InstallerComponentsTest, public ::testing::WithParamInterface<PackageCase> {};

TEST_P(InstallerPackageTest, ThePathMakesAPackage) {
  Installer installer = makeInstaller();
  installer.url = Url::fromLink(GetParam().link);
  // Replaces the key from makeInstaller to add the type: with "plugin" even a link to a .zip stays
  // in single mode.
  installer.key = ProductKey("7", GetParam().type);
  EXPECT_EQ(installer.usesComponents(), GetParam().package);
}

// QueryEndingInZip is the reverse of SignedZip: its text ends in .zip but its path ends in
// setup.exe, so it is no package.
INSTANTIATE_TEST_SUITE_P(
    Links, InstallerPackageTest,
    ::testing::Values(PackageCase{"Zip", "http://example.invalid/pkg.zip", "soft", true},
                      PackageCase{"SignedZip", "https://cdn.example.invalid/pkg.zip?Expires=1&Signature=x%2B", "soft",
                                  true},
                      PackageCase{"ZipWithFragment", "http://example.invalid/pkg.zip#part", "soft", true},
                      PackageCase{"QueryEndingInZip", "http://example.invalid/setup.exe?name=pkg.zip", "soft", false},
                      PackageCase{"Installer", "http://example.invalid/setup.exe", "soft", false},
                      PackageCase{"ZipOfAnotherType", "http://example.invalid/pkg.zip", "plugin", false}),
    [](const ::testing::TestParamInfo<PackageCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// The .confirm file.

class InstallerConfirmTest : public ::testing::Test {
 protected:
  TempDir dir{"installer-confirm"};
};

TEST_F(InstallerConfirmTest, RecordedDownloadReadsBack) {
  const std::string file = dir.write("setup.exe", std::string(12345, 's'));
  Installer installer;
  installer.installerPath = file;
  // This is not the file's real MD5. recordDownload must store a checksum it is given as it stands
  // and fill in its own just for an empty one.
  ASSERT_TRUE(installer.recordDownload("0123456789abcdef0123456789abcdef", ".zip"));
  EXPECT_EQ(readOrMissing(file + ".confirm"), confirmText("12345", "0123456789abcdef0123456789abcdef", ".zip"));
  EXPECT_EQ(installer.confirmPath().string(), file + ".confirm");
  // Passes although the recorded checksum does not belong to these contents: verify does not hash
  // the file. The hash is checked later, when the installer is about to run.
  EXPECT_TRUE(ConfirmFile::verify(file, file + ".confirm"));
  // The recorded extension wins over the .exe in the file's name, which is how a download with a
  // misleading name is still unpacked.
  EXPECT_EQ(ConfirmFile::effectiveExtension(file), ".zip");

  // Empty checksum and extension: the file's own.
  const std::string other = dir.write("tool.msi", "abc");
  // The third argument names the file to record in place of installerPath, and the record goes
  // beside that file. The text "abc" gives size 3 and its own MD5.
  ASSERT_TRUE(installer.recordDownload("", "", other));
  EXPECT_EQ(readOrMissing(other + ".confirm"), confirmText("3", "900150983cd24fb0d6963f7d28e17f72", ".msi"));
}

TEST_F(InstallerConfirmTest, UnwritableConfirmFileIsReportedNotThrown) {
  const std::string file = dir.write("setup.exe", std::string(100, 's'));
  // A folder in the .confirm file's place cannot be opened for writing.
  fs::create_directories(dir.file("setup.exe.confirm/inner"));
  Installer installer;
  installer.installerPath = file;
  EXPECT_FALSE(installer.recordDownload(fileMd5(file), ".exe"));
  // The events alone bring the installer here, with no look at the disk, so computeStatus has a
  // status to take back when it finds no record.
  ASSERT_TRUE(Selvane::Test::reach(installer, ProductStatus::InstallerAvailable));
  installer.computeStatus("0.0", "1.0");
  // Without its record the file is not known as the updater's download.
  EXPECT_EQ(installer.status(), ProductStatus::UpdateNeeded);
}

// ---------------------------------------------------------------------------
// Running installers and unpacking packages.

class InstallerRunTest : public ::testing::Test {
 protected:
  // An installer script recorded as a verified download.
  Installer recordedInstaller(const std::string& name, int exitCode) {
    Installer installer;
    installer.installerPath = writeRecordingInstaller(dir.file(name), exitCode);
    EXPECT_TRUE(installer.recordDownload("", ""));
    EXPECT_TRUE(Selvane::Test::reach(installer, ProductStatus::InstallInProgress));
    return installer;
  }
  TempDir dir{"installer-run"};
};

struct RunCase {
  const char* label;
  bool silent;
  // Command-line text as a user would type it, not yet split into arguments.
  const char* extra;
  int exitCode;
  ProductStatus expected;
  // An empty line stands for a run without arguments. It differs from "<missing>", so it still
  // proves that the program was started.
  const char* args;  // as recorded, one a line
};

class InstallerRunCaseTest : public InstallerRunTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(InstallerRunCaseTest, RunsTheInstallerWithItsArguments) {
  const RunCase& c = GetParam();
  // The space in the name checks that the path reaches the system as one word.
  Installer installer = recordedInstaller("my setup.exe", c.exitCode);
  installer.silent = c.silent;
  installer.extraArguments = c.extra;
  installer.installSingle();
  EXPECT_EQ(installer.status(), c.expected);
  // Expected after a failed run as well as after a successful one, so no progress value is left
  // behind.
  EXPECT_EQ(installer.progress(), -1.0);
  // Compared in the failing row too: there the program did run, and its exit code 3 is what makes
  // the install an error.
  EXPECT_EQ(readOrMissing(installer.installerPath.string() + ".args"), c.args);
  EXPECT_EQ(installer.extraArguments, "") << "extra arguments are used once";
}

// Extra arguments come after the silent switches and are split with quotes respected: /DIR="C:\My
// Dir" /LOG arrives as the two arguments /DIR=C:\My Dir and /LOG, with the quotes gone and the
// space kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerRunCaseTest,
    ::testing::Values(RunCase{"Silent", true, "", 0, ProductStatus::InstallComplete, "/VERYSILENT\n/NORESTART\n"},
                      RunCase{"Interactive", false, "", 0, ProductStatus::InstallComplete, "\n"},
                      RunCase{"FailingExitCode", true, "", 3, ProductStatus::Error, "/VERYSILENT\n/NORESTART\n"},
                      RunCase{"ExtraArguments", true, "/DIR=\"C:\\My Dir\" /LOG", 0, ProductStatus::InstallComplete,
                              "/VERYSILENT\n/NORESTART\n/DIR=C:\\My Dir\n/LOG\n"}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.label); });

// A file that has vanished leads to UpdateNeeded and not to Error, so the product can simply be
// downloaded again.
TEST_F(InstallerRunTest, MissingInstallerNeedsANewDownload) {
  Installer installer;
  installer.installerPath = dir.file("gone.exe");
  ASSERT_TRUE(Selvane::Test::reach(installer, ProductStatus::InstallInProgress));
  installer.installSingle();
  EXPECT_EQ(installer.status(), ProductStatus::UpdateNeeded);
}

TEST_F(InstallerRunTest, ChangedInstallerIsNotRun) {
  Installer installer = recordedInstaller("setup.exe", 0);
  // Same size, one byte different: only the checksum can tell.
  std::string text = readOrMissing(installer.installerPath.string());
  text[text.size() - 2] = '1';
  dir.write("setup.exe", text);
  // The size still fits, so this check passes. The refusal below must therefore come from
  // installSingle hashing the file itself.
  ASSERT_TRUE(ConfirmFile::verify(installer.installerPath, installer.confirmPath()));
  installer.installSingle();
  EXPECT_EQ(installer.status(), ProductStatus::Error);
  EXPECT_FALSE(fileExists(installer.installerPath.string() + ".args")) << "the changed file must not run";
}

TEST_F(InstallerRunTest, ChecksumComesFromTheConfirmFileAfterARestart) {
  // The installer that made the record is a temporary and is gone after this line. What remains is
  // the file and its .confirm file.
  const std::string path = recordedInstaller("setup.exe", 0).installerPath.string();
  Installer fresh;  // a new process: nothing in memory
  fresh.installerPath = path;
  ASSERT_TRUE(Selvane::Test::reach(fresh, ProductStatus::InstallInProgress));
  fresh.installSingle();
  EXPECT_EQ(fresh.status(), ProductStatus::InstallComplete);

  // Without any recorded checksum nothing runs.
  fs::remove(path + ".confirm");
  // The run above left this file behind. Without removing it, the last check would find the old
  // one and fail even though nothing ran.
  fs::remove(path + ".args");
  // The same object starts from InstallComplete this time, which shows that FoundVerified is
  // accepted after a finished install too.
  ASSERT_TRUE(Selvane::Test::reach(fresh, ProductStatus::InstallInProgress));
  fresh.installSingle();
  EXPECT_EQ(fresh.status(), ProductStatus::Error);
  EXPECT_FALSE(fileExists(path + ".args"));
}

// A file whose MD5 still matches but whose SHA-256 is not the one its
// download was verified against (an MD5 collision) is not run, neither at
// once nor after a restart, when the record is read from the .confirm file.
TEST_F(InstallerRunTest, RecordedSha256IsCheckedBeforeRun) {
  for (const bool matching : {true, false}) {
    Installer installer;
    installer.installerPath = writeRecordingInstaller(dir.file(matching ? "good.exe" : "bad.exe"), 0);
    const std::string path = installer.installerPath.string();
    // One added byte before hashing gives a SHA-256 that does not fit the file, while the MD5
    // passed below is the right one. That has the effect of a collision without needing a real
    // one.
    const std::string sha256 = Selvane::Test::TestReleaseKey::sha256Hex(readOrMissing(path) + (matching ? "" : "x"));
    // The empty path means installerPath, as when the argument is left out.
    ASSERT_TRUE(installer.recordDownload(fileMd5(path), "", fs::path(), sha256));
    Installer fresh;
    fresh.installerPath = installer.installerPath;
    // The first installer still has the record in memory, the second knows just the path and has
    // to read the .confirm file. Both must come to the same result.
    for (Installer* run : {&installer, &fresh}) {
      // Both installers run the same program, so the trace of the first run has to go before the
      // second can prove anything.
      fs::remove(path + ".args");
      ASSERT_TRUE(Selvane::Test::reach(*run, ProductStatus::InstallInProgress));
      run->installSingle();
      EXPECT_EQ(run->status(), matching ? ProductStatus::InstallComplete : ProductStatus::Error) << path;
      EXPECT_EQ(fileExists(path + ".args"), matching) << path;
    }
  }
}

TEST_F(InstallerRunTest, PackageNamedOnlyByItsConfirmFileIsUnpacked) {
  // A folder of its own for the package lets the test tell files unpacked beside it from files put
  // in the target folder later.
  fs::create_directories(dir.file("downloads"));
  // The name has no extension, so the .zip in the record is the one sign that this is a package to
  // unpack and not a program to start.
  const std::string package = dir.write("downloads/package", ZipBuilder()
                                                                 .file("app/readme.txt", "hello")
                                                                 .file("app/bin/tool", "binary")
                                                                 .bytes());
  Installer installer;
  installer.installerPath = package;
  ASSERT_TRUE(installer.recordDownload("", ".zip"));
  ASSERT_TRUE(Selvane::Test::reach(installer, ProductStatus::InstallInProgress));
  installer.installSingle();
  EXPECT_EQ(installer.status(), ProductStatus::InstallComplete);
  // With no target folder set, the archive's folders are created next to the package, nested ones
  // included.
  EXPECT_EQ(readOrMissing(dir.file("downloads/app/readme.txt")), "hello");
  EXPECT_EQ(readOrMissing(dir.file("downloads/app/bin/tool")), "binary");

  // With a target folder the files go there instead.
  installer.targetFolder = dir.file("target");
  // The same package is installed a second time from its unchanged record, now from
  // InstallComplete.
  ASSERT_TRUE(Selvane::Test::reach(installer, ProductStatus::InstallInProgress));
  installer.installSingle();
  EXPECT_EQ(installer.status(), ProductStatus::InstallComplete);
  EXPECT_EQ(readOrMissing(dir.file("target/app/readme.txt")), "hello");
}

TEST_F(InstallerRunTest, DamagedPackageIsAFailedInstall) {
  const std::string package = dir.write("pkg.zip", "PK\x03\x04 this is not really an archive");
  Installer installer;
  installer.installerPath = package;
  // The record is made from the damaged file itself, so its checksum fits and the failure has to
  // come from unpacking. The leading bytes are those of a real .zip entry.
  ASSERT_TRUE(installer.recordDownload("", ""));
  ASSERT_TRUE(Selvane::Test::reach(installer, ProductStatus::InstallInProgress));
  installer.installSingle();
  EXPECT_EQ(installer.status(), ProductStatus::Error);
}

TEST_F(InstallerRunTest, ExtraArgumentsReachOnlyTheFirstComponent) {
  Installer installer;
  for (const char* name : {"first.exe", "second.exe"}) {
    InstallerComponent component;
    component.url = Url::fromLink(std::string("http://example.invalid/") + name);
    component.path = writeRecordingInstaller(dir.file(name), 0);
    // Set by hand, because this test does not call computeStatus, which would otherwise mark the
    // component as downloaded.
    component.state = ProductStatus::InstallerAvailable;
    // Each component needs a record beside its own file, as its checksum is looked up there before
    // it runs.
    ASSERT_TRUE(installer.recordDownload("", "", component.path));
    installer.components.push_back(component);
  }
  installer.extraArguments = "/LANG=fr";
  ASSERT_TRUE(Selvane::Test::reach(installer, ProductStatus::InstallInProgress));
  installer.installComponents();
  EXPECT_EQ(installer.status(), ProductStatus::InstallComplete);
  // The silent flag was not set on the installer, yet both components get the silent switches: in
  // component mode they do not depend on it.
  EXPECT_EQ(readOrMissing(dir.file("first.exe.args")), "/VERYSILENT\n/NORESTART\n/LANG=fr\n");
  EXPECT_EQ(readOrMissing(dir.file("second.exe.args")), "/VERYSILENT\n/NORESTART\n");
  EXPECT_EQ(installer.components[0].state, ProductStatus::InstallComplete);
  EXPECT_EQ(installer.components[1].state, ProductStatus::InstallComplete);
}

TEST_F(InstallerRunTest, FailingComponentStopsTheInstall) {
  Installer installer;
  // Three components in a fixed order: a package that unpacks, a program that exits with 3, and
  // one that would succeed but must not get its turn.
  InstallerComponent package;
  package.url = Url::fromLink("http://example.invalid/data.zip");
  package.path = dir.write("data.zip", ZipBuilder().file("data.txt", "data").bytes());
  package.state = ProductStatus::InstallerAvailable;
  InstallerComponent failing;
  failing.url = Url::fromLink("http://example.invalid/fail.exe");
  failing.path = writeRecordingInstaller(dir.file("fail.exe"), 3);
  failing.state = ProductStatus::InstallerAvailable;
  InstallerComponent never;
  never.url = Url::fromLink("http://example.invalid/never.exe");
  never.path = writeRecordingInstaller(dir.file("never.exe"), 0);
  never.state = ProductStatus::InstallerAvailable;
  // The list takes copies, so the states checked at the end are read from installer.components and
  // not from these locals.
  for (const InstallerComponent* c : {&package, &failing, &never}) {
    ASSERT_TRUE(installer.recordDownload("", "", c->path));
    installer.components.push_back(*c);
  }
  ASSERT_TRUE(Selvane::Test::reach(installer, ProductStatus::InstallInProgress));
  installer.installComponents();
  EXPECT_EQ(installer.status(), ProductStatus::Error);
  // What was installed before the failure stays installed and is not rolled back, so data.txt is
  // still there below.
  EXPECT_EQ(installer.components[0].state, ProductStatus::InstallComplete);
  // The failed component keeps InstallerAvailable: the error is held by the installer as a whole,
  // and this state tells that the download is still usable.
  EXPECT_EQ(installer.components[1].state, ProductStatus::InstallerAvailable);
  EXPECT_EQ(installer.components[2].state, ProductStatus::InstallerAvailable);
  EXPECT_EQ(readOrMissing(dir.file("data.txt")), "data");
  EXPECT_FALSE(fileExists(dir.file("never.exe.args")));
}

// A file-system error while installing (here: the download folder has
// become a symbolic link to itself) ends the job as a failed installation,
// in single and in component mode; it must never stay "install in progress".
class InstallerFaultTest : public InstallerRunTest, public ::testing::WithParamInterface<bool> {};

// The parameter chooses the mode: false goes through installSingle, true through installComponents
// with the same file as its one component.
TEST_P(InstallerFaultTest, AFileSystemErrorIsAFailedInstall) {
#ifdef _WIN32
  GTEST_SKIP() << "its symbolic link is a Unix one under Wine, not a Windows reparse point";
#endif
  LogCapture log;
  const bool byComponents = GetParam();
  fs::create_directories(dir.file("downloads"));
  Installer installer;
  installer.installerPath = writeRecordingInstaller(dir.file("downloads/setup.exe"), 0);
  // The record is made while the folder is still intact, so that what goes wrong later is the file
  // system and not a missing checksum.
  ASSERT_TRUE(installer.recordDownload("", ""));
  if (byComponents) {
    InstallerComponent component;
    component.url = Url::fromLink("http://example.invalid/setup.exe");
    component.path = installer.installerPath;
    component.state = ProductStatus::InstallerAvailable;
    installer.components.push_back(component);
  }
  ASSERT_TRUE(Selvane::Test::reach(installer, ProductStatus::InstallInProgress));
  // The real files move away and a link that points to itself takes the folder's name. A lookup
  // through it ends in an error, unlike the missing file of MissingInstallerNeedsANewDownload, so
  // the result is Error and not UpdateNeeded.
  fs::rename(dir.file("downloads"), dir.file("moved"));
  fs::create_directory_symlink("downloads", dir.file("downloads"));

  if (byComponents) {
    installer.installComponents();
  } else {
    installer.installSingle();
  }
  EXPECT_EQ(installer.status(), ProductStatus::Error);
  EXPECT_EQ(installer.jobStatus(), ProductStatus::Error);
  // Exactly one line, so the error is neither swallowed nor reported again on its way out.
  EXPECT_EQ(log.count("Failed to run installer: "), 1u);
  EXPECT_FALSE(fileExists(dir.file("moved/setup.exe.args"))) << "nothing may run";
}

INSTANTIATE_TEST_SUITE_P(Modes, InstallerFaultTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Components" : "Single");
                         });

// An uninstaller is no download, so it needs neither a record nor a walk to InstallInProgress. The
// result is the return value alone.
TEST_F(InstallerRunTest, UninstallerReportsItsExitCode) {
  Installer installer;
  const std::string ok = writeRecordingInstaller(dir.file("unins-ok"), 0);
  const std::string bad = writeRecordingInstaller(dir.file("unins-bad"), 1);
  installer.extraArguments = "/KEEP";
  EXPECT_TRUE(installer.runUninstaller(ok, true));
  // The second argument of runUninstaller asks for the silent switches. /KEEP is missing from the
  // list although it was set before the call.
  EXPECT_EQ(readOrMissing(ok + ".args"), "/VERYSILENT\n/NORESTART\n");
  EXPECT_FALSE(installer.runUninstaller(bad, false));
  EXPECT_EQ(installer.extraArguments, "/KEEP") << "uninstallers take no extra arguments";
  // A program that does not exist gives false, just like one that exits with 1, and no exception.
  EXPECT_FALSE(installer.runUninstaller(dir.file("missing"), true));
}

}  // namespace
