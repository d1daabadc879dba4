// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "scanner/RegKeyVersionFinder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "LogCapture.h"
#include "PeImageBuilder.h"
#include "TempHome.h"

namespace Selvane::UpdateManager {
namespace {

using Selvane::Test::PeImageBuilder;

// Tests registry lookup and version reading together, by running RegKeyVersionFinder::find against
// registry text files in a temporary Wine prefix. For each row the test writes system.reg,
// user.reg and an executable, calls find once, then compares the result, both out parameters and
// the log. The text here is the message expected on the "external" channel when the root name is
// refused; it holds a line break, so it is compared as one message.
const char kExternalError[] =
    "Reg Key is none of {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT}\n"
    " The registrykey could not be resolved.";

struct RegKeyCase {
  std::string name;
  std::string systemReg;  // key sections after the header; {dir} is the product folder
  std::string userReg;
  std::string keyPath;
  std::string valueName;
  std::string subFolder;
  std::string exe;  // file written under the product folder: "bin/acme.exe", "" for none
  bool withVersion;
  bool found;
  // Tells whether the executable was reached, not whether the key exists: a file without a version
  // resource gives true, a missing registry value gives false.
  bool exists;
  bool externalError;
};

std::ostream& operator<<(std::ostream& os, const RegKeyCase& c) { return os << c.name; }

class RegKeyVersionFinderTest : public ::testing::TestWithParam<RegKeyCase> {
 protected:
  static void writeRegistry(const std::string& path, std::string body, const std::string& dir) {
    // Each search starts again at the front of the body and the loop ends when no marker is left,
    // so dir must not contain "{dir}" itself.
    for (std::size_t pos; (pos = body.find("{dir}")) != std::string::npos;) body.replace(pos, 5, dir);
    // The header is written even for an empty body, so both registry files exist in every row.
    std::ofstream(path, std::ios::binary) << "WINE REGISTRY Version 2\n\n" << body;
  }

  Selvane::Test::TempHome home_;
};

TEST_P(RegKeyVersionFinderTest, FindsTheFileThroughTheRegistry) {
  const RegKeyCase& c = GetParam();
  const std::string dir = home_.root() + "/Acme";
  writeRegistry(home_.winePrefix() + "/system.reg", c.systemReg, dir);
  writeRegistry(home_.winePrefix() + "/user.reg", c.userReg, dir);
  if (!c.exe.empty()) {
    const boost::filesystem::path exe = dir + "/" + c.exe;
    // For "bin/acme.exe" this makes both Acme and Acme/bin; the stream below would not create
    // folders itself.
    boost::filesystem::create_directories(exe.parent_path());
    std::ofstream(exe.string(), std::ios::binary)
        << (c.withVersion ? PeImageBuilder::build(PeImageBuilder::word(4, 2), PeImageBuilder::word(0, 17))
                          : PeImageBuilder::buildWithoutVersion());
  }

  Selvane::Test::LogCapture log;
  // The file name is the same in every row. FileMissing therefore fails on the folder: the file
  // lies in Acme, but the sub folder sends the search to Acme/bin.
  RegKeyVersionFinder finder(c.keyPath, c.valueName, "acme.exe", c.subFolder);
  std::string version = "before";
  bool exists = !c.exists;
  EXPECT_EQ(finder.find(version, exists), c.found);
  EXPECT_EQ(exists, c.exists);
  EXPECT_EQ(version, c.found ? "4.2.0.17" : "before");
  EXPECT_EQ(log.countExact("external", "error", kExternalError), c.externalError ? 1u : 0u) << log.dump();
  EXPECT_EQ(log.countExact("update_manager", "debug",
                      "RegKeyVersion: Found version 4.2.0.17 for item " + c.keyPath + "/" + c.valueName),
            c.found ? 1u : 0u)
      << log.dump();
}

// Registry files double the backslash in key names, so four in this literal become two in the
// file. Some rows use the same section as user.reg, to place the key under the current user.
const std::string kMachine = "[Software\\\\Acme] 1\n\"InstallDir\"=\"{dir}\"\n";

// Root names match in any case, but the short form HKCU is refused. A key found only under
// Wow6432Node is still reached by its plain path, and a str(2) value is treated as if it were
// absent.
INSTANTIATE_TEST_SUITE_P(
    Registry, RegKeyVersionFinderTest,
    ::testing::ValuesIn(std::vector<RegKeyCase>{
        {"Machine", kMachine, "", "HKEY_LOCAL_MACHINE\\Software\\Acme", "InstallDir", "", "acme.exe", true, true,
         true, false},
        {"SubFolder", kMachine, "", "HKEY_LOCAL_MACHINE\\Software\\Acme", "InstallDir", "bin", "bin/acme.exe", true,
         true, true, false},
        {"FolderWithTrailingSeparator", "[Software\\\\Acme] 1\n\"InstallDir\"=\"{dir}/\"\n", "",
         "HKEY_LOCAL_MACHINE\\Software\\Acme", "InstallDir", "bin", "bin/acme.exe", true, true, true, false},
        {"LowerCaseRoot", "", kMachine, "hkey_current_user\\Software\\Acme", "InstallDir", "", "acme.exe", true,
         true, true, false},
        {"ThirtyTwoBitView", "[Software\\\\Wow6432Node\\\\Acme] 1\n\"InstallDir\"=\"{dir}\"\n", "",
         "HKEY_LOCAL_MACHINE\\Software\\Acme", "InstallDir", "", "acme.exe", true, true, true, false},
        {"AbbreviatedRootRefused", "", kMachine, "HKCU\\Software\\Acme", "InstallDir", "", "acme.exe", true, false,
         false, true},
        {"ExpandableStringDoesNotCount", "[Software\\\\Acme] 1\n\"InstallDir\"=str(2):\"{dir}\"\n", "",
         "HKEY_LOCAL_MACHINE\\Software\\Acme", "InstallDir", "", "acme.exe", true, false, false, false},
        {"ValueMissing", kMachine, "", "HKEY_LOCAL_MACHINE\\Software\\Acme", "Folder", "", "acme.exe", true, false,
         false, false},
        {"FileMissing", kMachine, "", "HKEY_LOCAL_MACHINE\\Software\\Acme", "InstallDir", "bin", "acme.exe", true,
         false, false, false},
        {"NoVersionResource", kMachine, "", "HKEY_LOCAL_MACHINE\\Software\\Acme", "InstallDir", "", "acme.exe",
         false, false, true, false},
    }),
    [](const ::testing::TestParamInfo<RegKeyCase>& info) { return info.param.name; });

}  // namespace
}  // namespace Selvane::UpdateManager
