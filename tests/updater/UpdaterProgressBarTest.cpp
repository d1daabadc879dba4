// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The bar paints the value it was last given, and has no timer of its own.
#include "UpdaterProgressBar.h"

#include <gtest/gtest.h>

#include <string>

#include "UpdaterLookAndFeel.h"

namespace Selvane::Updater {
namespace {

constexpr juce::uint32 kFill = 0xff00bcfa;

struct ValueCase {
  const char* label;
  double value;
  int filled;  // columns of the top row in the fill colour
  bool text;   // a percentage is drawn
};

void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.label; }

class UpdaterProgressBarTest : public ::testing::TestWithParam<ValueCase> {
 protected:
  UpdaterProgressBarTest() { lookAndFeel.setColour(juce::ProgressBar::foregroundColourId, juce::Colour(kFill)); }

  juce::ScopedJuceInitialiser_GUI gui;
  UpdaterLookAndFeel lookAndFeel;
};

TEST_P(UpdaterProgressBarTest, PaintsTheValueItWasGivenAtOnce) {
  const ValueCase& c = GetParam();
  double progress = 0.0;
  juce::Image image;
  {
    UpdaterProgressBar bar(progress);
    bar.setLookAndFeel(&lookAndFeel);
    bar.setBounds(0, 0, 450, 40);
    bar.setVisible(true);
    // juce::ProgressBar would start its 30 ms timer here and paint a stale
    // value until the timer first ran.
    EXPECT_FALSE(((juce::Timer&)bar).isTimerRunning());
    bar.setValue(0.3);
    bar.setValue(c.value);
    EXPECT_EQ(bar.value(), c.value);
    EXPECT_EQ(progress, c.value);
    image = bar.createComponentSnapshot(bar.getLocalBounds(), true, 1.0f);
    bar.setLookAndFeel(nullptr);
  }

  int filled = 0;
  for (int x = 0; x < image.getWidth(); ++x)
    if (image.getPixelAt(x, 0).getARGB() == kFill) ++filled;
  EXPECT_EQ(filled, c.filled);
  int text = 0;
  for (int y = 1; y < image.getHeight(); ++y)
    for (int x = 0; x < image.getWidth(); ++x) {
      const juce::uint32 argb = image.getPixelAt(x, y).getARGB();
      if (argb == 0xff000000 || argb == 0xffffffff) ++text;
    }
  EXPECT_EQ(text > 0, c.text) << text;
}

INSTANTIATE_TEST_SUITE_P(Values, UpdaterProgressBarTest,
                         ::testing::Values(ValueCase{"Empty", 0.0, 0, true}, ValueCase{"Half", 0.5, 225, true},
                                           ValueCase{"Full", 1.0, 450, true},
                                           ValueCase{"NoValueHasNoText", -1.0, 0, false}),
                         [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace Selvane::Updater
