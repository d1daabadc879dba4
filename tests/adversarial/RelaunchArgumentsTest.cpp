// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The relaunch arguments that follow "--" reach the product exactly, through
// the real updater binary on a private X display: blanks, embedded quotes, a
// trailing backslash, an empty argument and text that is not ASCII. The
// release's installer is missing on the server, so the update fails and the
// product is started again with "--disable-auto-update" added.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AdversaryTestBase.h"
#include "ChildProcess.h"
#include "VirtualDisplay.h"

namespace Selvane::Test {
namespace {

using namespace std::chrono_literals;
using Arguments = std::vector<std::string>;

struct RelaunchCase {
  const char* name;
  Arguments arguments;  // after the product's path
};
void PrintTo(const RelaunchCase& c, std::ostream* out) { *out << c.name; }

Arguments splitRecord(const std::string& record) {
  Arguments arguments;
  std::string current;
  for (const char c : record) {
    if (c == '\0') {
      arguments.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  return arguments;
}

class RelaunchArgumentsTest : public AdversaryTestBase, public ::testing::WithParamInterface<RelaunchCase> {};

TEST_P(RelaunchArgumentsTest, ReachTheProductExactly) {
  const RelaunchCase& c = GetParam();
  // The desktop libraries under the window keep their settings cache there;
  // the updater itself writes nothing outside the Downloads folder.
  allowWritesIn(home.home() + "/.cache");
  VirtualDisplay display(ADVERSARY_INTERN_ATOMS);
  api.allow("GET", "/files/setup.sh", TestHttpServer::Reply::withStatus(404, "gone"));
  serveRelease(api.url("/files/setup.sh"), "#!/bin/sh\nexit 0\n");

  const std::string record = records() + "/product-argv";
  Arguments argv{"updater", "--product-sku", kSku, "--server", api.url(), "--", ADVERSARY_PRODUCT};
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  ChildProcess updater(ADVERSARY_UPDATER, argv, records() + "/updater.out", records() + "/updater.err",
                       {{"DISPLAY", display.name()},
                        {"ADVERSARY_PRODUCT_RECORD", record},
                        {"UPDATER_LOG", ""},
                        {"UPDATER_LOG_FILE", ""}});
  const std::optional<int> exit = updater.wait(60s);
  ASSERT_TRUE(exit.has_value()) << "the updater did not end";
  // After the relaunch the process is the product: its status is the product's.
  EXPECT_EQ(*exit, 0) << fileContent(records() + "/updater.err");

  Arguments expected{ADVERSARY_PRODUCT};
  expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
  expected.push_back("--disable-auto-update");
  EXPECT_EQ(splitRecord(fileContent(record)), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, RelaunchArgumentsTest,
    ::testing::Values(RelaunchCase{"Blanks", {"two words", " leading and trailing ", "\ttab"}},
                      RelaunchCase{"EmbeddedQuotes", {"say \"hi\"", "\"", "a\"b\"c", "'single'"}},
                      RelaunchCase{"TrailingBackslash", {"C:\\Program Files\\", "\\", "\\\"", "end\\\\"}},
                      RelaunchCase{"EmptyArguments", {"", "between", ""}},
                      RelaunchCase{"NotAscii", {"Grüße", "日本語のテキスト", "emoji 🚀", "line\nbreak"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Selvane::Test
