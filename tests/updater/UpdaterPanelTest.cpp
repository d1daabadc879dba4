// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdaterPanel.h"

#include <gtest/gtest.h>

#include <string>

namespace Selvane::Updater {
namespace {

struct LayoutCase {
  const char* label;
  int width, height;
  juce::Rectangle<int> message, bar, launch, quit;
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.label; }

class UpdaterPanelTest : public ::testing::TestWithParam<LayoutCase> {
 protected:
  juce::ScopedJuceInitialiser_GUI gui;
};

TEST_P(UpdaterPanelTest, LaysOutChildren) {
  const LayoutCase& c = GetParam();
  UpdaterPanel panel("main", nullptr, nullptr);
  panel.setBounds(0, 0, c.width, c.height);
  EXPECT_EQ(panel.messageLabel().getBounds(), c.message);
  EXPECT_EQ(panel.progressBar().getBounds(), c.bar);
  EXPECT_EQ(panel.launchButton().getBounds(), c.launch);
  EXPECT_EQ(panel.quitButton().getBounds(), c.quit);
  EXPECT_FLOAT_EQ(panel.messageLabel().getFont().getHeight(), 20.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, UpdaterPanelTest,
    ::testing::Values(LayoutCase{"WindowSize", 500, 120, {0, 0, 500, 60}, {25, 55, 450, 40}, {70, 65, 110, 30},
                                 {320, 65, 110, 30}},
                      // The bar is at most half the height, and at most 40.
                      LayoutCase{"Small", 300, 60, {0, 0, 300, 30}, {25, 5, 250, 30}, {20, 5, 110, 30},
                                 {170, 5, 110, 30}},
                      LayoutCase{"Tall", 500, 300, {0, 0, 500, 150}, {25, 235, 450, 40}, {70, 245, 110, 30},
                                 {320, 245, 110, 30}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.label); });

TEST(UpdaterPanelStartTest, ShowsLabelAndBarButHidesButtons) {
  juce::ScopedJuceInitialiser_GUI gui;
  UpdaterPanel panel("main", nullptr, nullptr);
  EXPECT_EQ(panel.getName(), "main");
  EXPECT_TRUE(panel.messageLabel().isVisible());
  EXPECT_TRUE(panel.progressBar().isVisible());
  EXPECT_FALSE(panel.launchButton().isVisible());
  EXPECT_FALSE(panel.quitButton().isVisible());
  EXPECT_EQ(panel.launchButton().getButtonText(), "Launch Installer");
  EXPECT_EQ(panel.quitButton().getButtonText(), "Quit");
  EXPECT_EQ(panel.messageLabel().getJustificationType(), juce::Justification::centred);

  // UTF-8 in, the same text out.
  panel.setMessage("Mise \xC3\xA0 jour\xE2\x80\xA6");
  EXPECT_EQ(panel.messageLabel().getText().toStdString(), "Mise \xC3\xA0 jour\xE2\x80\xA6");
}

}  // namespace
}  // namespace Selvane::Updater
