// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/posix/WineRegistry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "TempDir.h"
#include "TempHome.h"
#include "platform/Platform.h"

namespace Selvane::Platform {
namespace {

using Selvane::Test::TempDir;

// Checks the reading of string values from the registry text files that Wine keeps in its prefix
// folder. Most of the work is in a table: each RegCase holds the contents of system.reg and
// user.reg plus one lookup, and the test writes the files to a fresh prefix, runs readString and
// compares the result. Two further tests cover the file size limit and how ReadRegistryString
// chooses the prefix from the environment. Rows start from this header because a file without its
// first line is refused, as the NoHeader row shows.
const std::string kHeader = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n";

struct RegCase {
  std::string name;
  std::string systemReg;  // whole file; "" writes no file
  // As with systemReg, an empty text writes no file.
  std::string userReg;
  std::string root;
  std::string subKey;
  // An empty name asks for the key's default value, which the file writes as @.
  std::string valueName;
  bool found;
  std::string value;
};

std::ostream& operator<<(std::ostream& os, const RegCase& c) { return os << c.name; }

// Puts the given lines under Software\Acme\Tool, whose separators are doubled in the file. No line
// end is added after them, so a row can stop the file in the middle of a value.
std::string acmeKey(const std::string& values) {
  return kHeader + "[Software\\\\Acme\\\\Tool] 1700000000\n#time=1d9a1b2c3d4e5f6\n" + values;
}

void writeFile(const std::string& path, const std::string& content) {
  // Binary mode keeps line ends as given. The temporary stream closes at the end of this
  // statement, so the content is written out before the next lookup.
  std::ofstream(path, std::ios::binary) << content;
}

const char kGarbageBytes[] = "\0\xff[\"\\\0\n@=\x01\"";
// The length is passed explicitly because the bytes begin with a NUL, at which a plain conversion
// would stop and give an empty string. The 1 taken off is the literal's own terminator.
const std::string kGarbage(kGarbageBytes, sizeof kGarbageBytes - 1);

// Escapes are decoded to UTF-8. A \x escape takes at most four hex digits, so \x00e91 is an
// e-acute followed by "1", and the octal \101 is "A". The pair \xd83d\xde00 joins into one
// four-byte character, while a lone half becomes U+FFFD. Machine lookups try the key as named
// before the one under Wow6432Node, so the 64-bit value wins even when it comes later in the file;
// user lookups have no such fallback. A broken key line still closes the section before it, so
// values below it do not go to the earlier key.
std::vector<RegCase> registryCases() {
  // Exactly as long as allowed, so one more character is refused. The limit counts decoded bytes:
  // in the escaped row, one byte less than the limit plus \xe9, which takes two bytes in UTF-8,
  // ends one byte over.
  const std::string longValue(WineRegistry::kMaxValueBytes, 'v');
  return {
      {"PlainString", acmeKey("\"InstallDir\"=\"/opt/acme\"\n"), "", "HKEY_LOCAL_MACHINE", "Software\\Acme\\Tool",
       "InstallDir", true, "/opt/acme"},
      {"NamesIgnoreLetterCase", acmeKey("\"InstallDir\"=\"/opt/acme\"\n"), "", "hkey_local_machine",
       "SOFTWARE\\ACME\\tool", "installdir", true, "/opt/acme"},
      {"DoubledAndTrailingSeparatorsInSubKey", acmeKey("\"InstallDir\"=\"/opt/acme\"\n"), "", "HKEY_LOCAL_MACHINE",
       "Software\\\\Acme\\Tool\\", "InstallDir", true, "/opt/acme"},
      {"DefaultValue", acmeKey("@=\"/opt/default\"\n\"InstallDir\"=\"/opt/acme\"\n"), "", "HKEY_LOCAL_MACHINE",
       "Software\\Acme\\Tool", "", true, "/opt/default"},
      {"CurrentUserReadsUserReg", "", acmeKey("\"InstallDir\"=\"/home/u/acme\"\n"), "HKEY_CURRENT_USER",
       "Software\\Acme\\Tool", "InstallDir", true, "/home/u/acme"},
      {"CurrentUserIgnoresSystemReg", acmeKey("\"InstallDir\"=\"/opt/acme\"\n"), "", "HKEY_CURRENT_USER",
       "Software\\Acme\\Tool", "InstallDir", false, ""},
      {"ClassesRootIsMachineClasses",
       kHeader + "[Software\\\\Classes\\\\AcmeDoc\\\\shell] 1700000000\n\"Path\"=\"/opt/acme/open\"\n", "",
       "HKEY_CLASSES_ROOT", "AcmeDoc\\shell", "Path", true, "/opt/acme/open"},
      {"UnknownRoot", acmeKey("\"InstallDir\"=\"/opt/acme\"\n"), "", "HKLM", "Software\\Acme\\Tool", "InstallDir",
       false, ""},
      {"ExpandableStringDoesNotCount", acmeKey("\"InstallDir\"=str(2):\"%ProgramFiles%\\\\Acme\"\n"), "",
       "HKEY_LOCAL_MACHINE", "Software\\Acme\\Tool", "InstallDir", false, ""},
      {"DwordDoesNotCount", acmeKey("\"InstallDir\"=dword:00000001\n"), "", "HKEY_LOCAL_MACHINE",
       "Software\\Acme\\Tool", "InstallDir", false, ""},
      {"WrappedHexDoesNotConfuseTheNextValue",
       acmeKey("\"Blob\"=hex:01,02,03,\\\n  04,05\n\"InstallDir\"=\"/opt/acme\"\n"), "", "HKEY_LOCAL_MACHINE",
       "Software\\Acme\\Tool", "InstallDir", true, "/opt/acme"},
      {"EscapesDecoded",
       acmeKey("\"InstallDir\"=\"C:\\\\Program Files\\\\\\\"Acme\\\"\\\\caf\\xe9\\t\\x00e91\\101\"\n"), "",
       "HKEY_LOCAL_MACHINE", "Software\\Acme\\Tool", "InstallDir", true,
       "C:\\Program Files\\\"Acme\"\\caf\xc3\xa9\t\xc3\xa9" "1A"},
      {"SurrogatePairJoined", acmeKey("\"InstallDir\"=\"\\xd83d\\xde00\"\n"), "", "HKEY_LOCAL_MACHINE",
       "Software\\Acme\\Tool", "InstallDir", true, "\xf0\x9f\x98\x80"},
      {"LoneSurrogateReplaced", acmeKey("\"InstallDir\"=\"a\\xd83db\"\n"), "", "HKEY_LOCAL_MACHINE",
       "Software\\Acme\\Tool", "InstallDir", true, "a\xef\xbf\xbd" "b"},
      {"EscapedQuoteInValueName", acmeKey("\"Install\\\"Dir\"=\"/opt/acme\"\n"), "", "HKEY_LOCAL_MACHINE",
       "Software\\Acme\\Tool", "Install\"Dir", true, "/opt/acme"},
      {"SubKeyIsNotItsParent", kHeader + "[Software\\\\Acme\\\\Tool\\\\Sub] 1\n\"InstallDir\"=\"/opt/acme\"\n", "",
       "HKEY_LOCAL_MACHINE", "Software\\Acme\\Tool", "InstallDir", false, ""},
      {"ValueOfAnotherKeyNotTaken",
       acmeKey("") + "[Software\\\\Other] 1\n\"InstallDir\"=\"/opt/other\"\n", "", "HKEY_LOCAL_MACHINE",
       "Software\\Acme\\Tool", "InstallDir", false, ""},
      {"DefaultViewRedirectsToWow6432Node",
       kHeader + "[Software\\\\Wow6432Node\\\\Acme\\\\Tool] 1\n\"InstallDir\"=\"/opt/acme32\"\n", "",
       "HKEY_LOCAL_MACHINE", "Software\\Acme\\Tool", "InstallDir", true, "/opt/acme32"},
      {"SixtyFourBitViewFirst",
       kHeader + "[Software\\\\Wow6432Node\\\\Acme\\\\Tool] 1\n\"InstallDir\"=\"/opt/acme32\"\n" +
           "[Software\\\\Acme\\\\Tool] 1\n\"InstallDir\"=\"/opt/acme64\"\n",
       "", "HKEY_LOCAL_MACHINE", "Software\\Acme\\Tool", "InstallDir", true, "/opt/acme64"},
      {"UserKeysAreNotRedirected", "",
       kHeader + "[Software\\\\Wow6432Node\\\\Acme\\\\Tool] 1\n\"InstallDir\"=\"/home/u/acme32\"\n",
       "HKEY_CURRENT_USER", "Software\\Acme\\Tool", "InstallDir", false, ""},
      {"ValueAtTheLimit", acmeKey("\"InstallDir\"=\"" + longValue + "\"\n"), "", "HKEY_LOCAL_MACHINE",
       "Software\\Acme\\Tool", "InstallDir", true, longValue},
      {"ValueBeyondTheLimitRefused", acmeKey("\"InstallDir\"=\"" + longValue + "w\"\n"), "", "HKEY_LOCAL_MACHINE",
       "Software\\Acme\\Tool", "InstallDir", false, ""},
      {"EscapedValueBeyondTheLimitRefused",
       acmeKey("\"InstallDir\"=\"" + std::string(WineRegistry::kMaxValueBytes - 1, 'v') + "\\xe9\"\n"), "",
       "HKEY_LOCAL_MACHINE", "Software\\Acme\\Tool", "InstallDir", false, ""},
      {"NoHeader", "[Software\\\\Acme\\\\Tool] 1\n\"InstallDir\"=\"/opt/acme\"\n", "", "HKEY_LOCAL_MACHINE",
       "Software\\Acme\\Tool", "InstallDir", false, ""},
      {"UnterminatedValue", acmeKey("\"InstallDir\"=\"/opt/acme\n\"InstallDir\"=\"/opt/second\"\n"), "",
       "HKEY_LOCAL_MACHINE", "Software\\Acme\\Tool", "InstallDir", false, ""},
      {"BackslashAtEndOfFile", acmeKey("\"InstallDir\"=\"/opt/acme\\"), "", "HKEY_LOCAL_MACHINE",
       "Software\\Acme\\Tool", "InstallDir", false, ""},
      {"UnterminatedKeyLineEndsTheSection",
       acmeKey("") + "[Software\\\\Acme\\\\Tool 1\n\"InstallDir\"=\"/opt/acme\"\n", "", "HKEY_LOCAL_MACHINE",
       "Software\\Acme\\Tool", "InstallDir", false, ""},
      {"OverlongLineSkipped",
       kHeader + std::string(WineRegistry::kMaxLineBytes * 3, '[') + "\n[Software\\\\Acme\\\\Tool] 1\n" +
           "\"InstallDir\"=\"/opt/acme\"\n",
       "", "HKEY_LOCAL_MACHINE", "Software\\Acme\\Tool", "InstallDir", true, "/opt/acme"},
      {"OverlongKeyLineIsNoKey",
       kHeader + "[Software\\\\Acme\\\\Tool] 1" + std::string(WineRegistry::kMaxLineBytes, ' ') +
           "\n\"InstallDir\"=\"/opt/acme\"\n",
       "", "HKEY_LOCAL_MACHINE", "Software\\Acme\\Tool", "InstallDir", false, ""},
      {"CarriageReturnLineEnds",
       "WINE REGISTRY Version 2\r\n[Software\\\\Acme\\\\Tool] 1\r\n\"InstallDir\"=\"/opt/acme\"\r\n", "",
       "HKEY_LOCAL_MACHINE", "Software\\Acme\\Tool", "InstallDir", true, "/opt/acme"},
      {"BinaryGarbage", kHeader + kGarbage + "\n[\\\n\"\\x", "",
       "HKEY_LOCAL_MACHINE", "Software\\Acme\\Tool", "InstallDir", false, ""},
      {"NoFiles", "", "", "HKEY_LOCAL_MACHINE", "Software\\Acme\\Tool", "InstallDir", false, ""},
  };
}

class WineRegistryTest : public ::testing::TestWithParam<RegCase> {
 protected:
  // A new folder for each row, so files written by one row cannot answer the lookup of another.
  TempDir prefix_{"wine-registry"};
};

TEST_P(WineRegistryTest, ReadsOnlyPlainStringsOfTheNamedKey) {
  const RegCase& c = GetParam();
  if (!c.systemReg.empty()) prefix_.write("system.reg", c.systemReg);
  if (!c.userReg.empty()) prefix_.write("user.reg", c.userReg);

  // A failed lookup must leave the output alone, which this text makes visible.
  std::string out = "untouched";
  const bool found = WineRegistry(prefix_.path()).readString(c.root, c.subKey, c.valueName, out);

  EXPECT_EQ(found, c.found);
  EXPECT_EQ(out, c.found ? c.value : "untouched");
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, WineRegistryTest, ::testing::ValuesIn(registryCases()),
                         [](const ::testing::TestParamInfo<RegCase>& info) { return info.param.name; });

TEST(WineRegistryFileTest, OversizedFileIsNotRead) {
  TempDir prefix("wine-registry");
  const std::string file =
      prefix.write("system.reg", acmeKey("\"InstallDir\"=\"/opt/acme\"\n"));
  // Sparse: the size is what counts, the disk holds only the first block.
  boost::filesystem::resize_file(file, WineRegistry::kMaxFileSize + 1);

  std::string out;
  EXPECT_FALSE(WineRegistry(prefix.path()).readString("HKEY_LOCAL_MACHINE", "Software\\Acme\\Tool", "InstallDir", out));
  // Cut back by one byte, the file is exactly at the limit and is read again. The key and value
  // sit at the start, so the zero bytes that fill the rest do not matter. This also shows that the
  // refusal above came from the size and not from the content.
  boost::filesystem::resize_file(file, WineRegistry::kMaxFileSize);
  EXPECT_TRUE(WineRegistry(prefix.path()).readString("HKEY_LOCAL_MACHINE", "Software\\Acme\\Tool", "InstallDir", out));
  EXPECT_EQ(out, "/opt/acme");
}

// Follows one lookup through changing surroundings: an empty prefix, a filled one, then the
// default prefix before and after it has a file. Each success comes after a failed lookup of the
// same value, so a remembered failure would show up here.
TEST(WineRegistryFileTest, PlatformReadUsesWinePrefixThenHome) {
  Selvane::Test::TempHome home;  // points HOME and WINEPREFIX into a fresh folder
  const std::string values = acmeKey("\"InstallDir\"=\"/opt/acme\"\n");
  std::string out;
  EXPECT_FALSE(ReadRegistryString("HKEY_LOCAL_MACHINE", "Software\\Acme\\Tool", "InstallDir", out));

  writeFile(home.winePrefix() + "/system.reg", values);
  ASSERT_TRUE(ReadRegistryString("HKEY_LOCAL_MACHINE", "Software\\Acme\\Tool", "InstallDir", out));
  EXPECT_EQ(out, "/opt/acme");

  // Without WINEPREFIX the prefix is ~/.wine.
  home.setEnv("WINEPREFIX", std::nullopt);
  EXPECT_EQ(WineRegistry::defaultPrefix(), home.home() + "/.wine");
  // The file in the old prefix still holds the value, so a failure here proves that the old prefix
  // is no longer consulted.
  EXPECT_FALSE(ReadRegistryString("HKEY_LOCAL_MACHINE", "Software\\Acme\\Tool", "InstallDir", out));
  // The folder has to exist first, since opening a file for writing does not create its parent
  // folders.
  boost::filesystem::create_directories(home.home() + "/.wine");
  writeFile(home.home() + "/.wine/system.reg", values);
  EXPECT_TRUE(ReadRegistryString("HKEY_LOCAL_MACHINE", "Software\\Acme\\Tool", "InstallDir", out));
}

}  // namespace
}  // namespace Selvane::Platform
