// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdaterPanel.h"

#include <gtest/gtest.h>

#include <string>

namespace Selvane::Updater {
namespace {

struct SizeCase {
  const char* label;
  int width, height;
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.label; }

class UpdaterPanelTest : public ::testing::TestWithParam<SizeCase> {
 protected:
  juce::ScopedJuceInitialiser_GUI gui;
};

// What the user must be able to read and click at the window's size and
// larger: every part inside the panel, the line of text clear of the bar and
// of the buttons, the two buttons apart on either side of the middle, the
// bar centred.
TEST_P(UpdaterPanelTest, KeepsEveryPartInsideAndApart) {
  const SizeCase& c = GetParam();
  UpdaterPanel panel("main", nullptr, nullptr);
  panel.setBounds(0, 0, c.width, c.height);
  const juce::Rectangle<int> area = panel.getLocalBounds();
  const juce::Rectangle<int> message = panel.messageLabel().getBounds();
  const juce::Rectangle<int> bar = panel.progressBar().getBounds();
  const juce::Rectangle<int> launch = panel.launchButton().getBounds();
  const juce::Rectangle<int> quit = panel.quitButton().getBounds();
  for (const auto& part : {message, bar, launch, quit}) {
    EXPECT_FALSE(part.isEmpty());
    EXPECT_TRUE(area.contains(part)) << part.toString() << " outside " << area.toString();
  }
  const float fontHeight = panel.messageLabel().getFont().getHeight();
  EXPECT_FLOAT_EQ(fontHeight, 20.0f);
  // The text is centred in the label: its line is what must stay clear.
  const juce::Rectangle<int> text = message.withSizeKeepingCentre(message.getWidth(), static_cast<int>(fontHeight));
  EXPECT_FALSE(text.intersects(bar)) << text.toString() << " / " << bar.toString();
  EXPECT_FALSE(text.intersects(launch));
  EXPECT_FALSE(text.intersects(quit));
  EXPECT_FALSE(launch.intersects(quit));
  EXPECT_LT(launch.getRight(), c.width / 2);
  EXPECT_GT(quit.getX(), c.width / 2);
  EXPECT_EQ(bar.getX(), c.width - bar.getRight()) << "the bar is centred";
}

INSTANTIATE_TEST_SUITE_P(Sizes, UpdaterPanelTest,
                         ::testing::Values(SizeCase{"WindowSize", 500, 120}, SizeCase{"Wide", 800, 120},
                                           SizeCase{"Tall", 500, 300}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.label); });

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
