// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// updater.exe as Windows reads it before it runs: its application manifest
// and its version resource, read back from the built program with the
// project's own PE reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "PeVersionReader.h"
#include "platform/Platform.h"

using Selvane::PeVersionReader;

namespace {

#ifdef _WIN32
std::string builtUpdater() {
  return (std::filesystem::u8path(Selvane::Platform::GetModulePath()).parent_path() / "updater.exe").u8string();
}

// The value of key in a version resource's string table: the key in UTF-16
// with its terminator, padding to 32 bits, then the value up to its
// terminator; "" when the key is not there. ASCII keys and values only.
std::string versionString(const std::string& block, const std::string& key) {
  std::string wideKey;
  for (char c : key) wideKey += std::string{c, '\0'};
  wideKey += std::string(2, '\0');
  const std::size_t at = block.find(wideKey);
  if (at == std::string::npos || at % 2 != 0) return std::string();
  std::size_t value = (at + wideKey.size() + 3) / 4 * 4;
  std::string text;
  for (; value + 1 < block.size() && (block[value] != '\0' || block[value + 1] != '\0'); value += 2) {
    text.push_back(block[value]);
  }
  return text;
}
#endif

TEST(UpdaterExecutableTest, CarriesItsApplicationManifest) {
#ifndef _WIN32
  GTEST_SKIP() << "updater.exe is built by the Windows build";
#else
  std::string manifest;
  ASSERT_TRUE(PeVersionReader::ReadResource(builtUpdater(), PeVersionReader::kManifestResource, manifest));
  for (const char* wanted :
       {"<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
        "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
        "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2</dpiAwareness>",
        "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
        "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""}) {
    EXPECT_NE(manifest.find(wanted), std::string::npos) << wanted << "\nin\n" << manifest;
  }
#endif
}

TEST(UpdaterExecutableTest, CarriesACompleteVersionResource) {
#ifndef _WIN32
  GTEST_SKIP() << "updater.exe is built by the Windows build";
#else
  std::string version;
  ASSERT_TRUE(Selvane::GetFileVersionString(builtUpdater(), version));
  EXPECT_EQ(version, UPDATER_VERSION);
  std::string block;
  ASSERT_TRUE(PeVersionReader::ReadResource(builtUpdater(), PeVersionReader::kVersionResource, block));
  EXPECT_EQ(versionString(block, "OriginalFilename"), "updater.exe");
  EXPECT_EQ(versionString(block, "CompanyName"), "Selvane");
  EXPECT_EQ(versionString(block, "FileVersion"), UPDATER_VERSION);
  EXPECT_EQ(versionString(block, "ProductVersion"), UPDATER_VERSION);
  EXPECT_NE(versionString(block, "LegalCopyright").find("Selvane"), std::string::npos);
  EXPECT_FALSE(versionString(block, "FileDescription").empty());
#endif
}

}  // namespace
