// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The look-and-feel's drawing, rendered into images in memory (no display).
#include "UpdaterLookAndFeel.h"

#include <gtest/gtest.h>

#include <string>

#include "UpdaterCloseButton.h"

namespace Selvane::Updater {
namespace {

constexpr juce::uint32 kFill = 0xff00bcfa;
constexpr juce::uint32 kTrack = 0xffeeeeee;  // the inherited bar background

int countColour(const juce::Image& image, juce::Rectangle<int> area, juce::uint32 argb) {
  int n = 0;
  for (int y = area.getY(); y < area.getBottom(); ++y)
    for (int x = area.getX(); x < area.getRight(); ++x)
      if (image.getPixelAt(x, y).getARGB() == argb) ++n;
  return n;
}

class UpdaterLookAndFeelFixture : public ::testing::Test {
 protected:
  UpdaterLookAndFeelFixture() { lookAndFeel.setColour(juce::ProgressBar::foregroundColourId, juce::Colour(kFill)); }

  juce::ScopedJuceInitialiser_GUI gui;
  UpdaterLookAndFeel lookAndFeel;
};

struct BarCase {
  const char* label;
  double progress;
  const char* text;
  int filled;       // columns in the foreground colour
  bool blackText;   // text pixels over the filled part
  bool whiteText;   // text pixels over the empty part
};

void PrintTo(const BarCase& c, std::ostream* out) { *out << c.label; }

class UpdaterLookAndFeelBarTest : public UpdaterLookAndFeelFixture, public ::testing::WithParamInterface<BarCase> {};

TEST_P(UpdaterLookAndFeelBarTest, DrawsFillAndTwoColouredText) {
  const BarCase& c = GetParam();
  double value = c.progress;
  juce::ProgressBar bar(value);
  bar.setLookAndFeel(&lookAndFeel);
  juce::Image image(juce::Image::ARGB, 450, 40, true);
  {
    juce::Graphics g(image);
    lookAndFeel.drawProgressBar(g, bar, 450, 40, c.progress, c.text);
  }
  bar.setLookAndFeel(nullptr);

  // The top row carries no text: it shows the fill boundary exactly.
  EXPECT_EQ(countColour(image, {0, 0, 450, 1}, kFill), c.filled);
  EXPECT_EQ(countColour(image, {c.filled, 0, 450 - c.filled, 1}, kTrack), 450 - c.filled);
  const int black = countColour(image, {0, 0, c.filled, 40}, 0xff000000);
  const int white = countColour(image, {c.filled, 0, 450 - c.filled, 40}, 0xffffffff);
  EXPECT_EQ(black > 0, c.blackText) << black;
  EXPECT_EQ(white > 0, c.whiteText) << white;
  // Never the wrong colour on either side.
  EXPECT_EQ(countColour(image, {c.filled, 0, 450 - c.filled, 40}, 0xff000000), 0);
  EXPECT_EQ(countColour(image, {0, 0, c.filled, 40}, 0xffffffff), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Values, UpdaterLookAndFeelBarTest,
    ::testing::Values(BarCase{"QuarterTextOnEmptyPart", 0.25, "25%", 112, false, true},
                      BarCase{"HalfSplitsTheText", 0.5, "50%", 225, true, true},
                      BarCase{"NinetyNineTextOnFilledPart", 0.99, "99%", 445, true, false},
                      BarCase{"NoValueShowsTrackOnly", -1.0, "", 0, false, false},
                      BarCase{"PastTheEndDrawsFull", 1.5, "", 450, false, false}),
    [](const ::testing::TestParamInfo<BarCase>& info) { return std::string(info.param.label); });

struct ButtonCase {
  const char* label;
  int connectedEdges;
  bool highlighted;
  bool down;
  juce::uint32 colour;       // at the centre
  bool squareLeft, squareRight;
};

void PrintTo(const ButtonCase& c, std::ostream* out) { *out << c.label; }

class UpdaterLookAndFeelButtonTest : public UpdaterLookAndFeelFixture,
                                     public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(UpdaterLookAndFeelButtonTest, DrawsFlatBackground) {
  const ButtonCase& c = GetParam();
  juce::TextButton button("Quit");
  button.setSize(110, 30);
  button.setConnectedEdges(c.connectedEdges);
  juce::Image image(juce::Image::ARGB, 110, 30, true);
  {
    juce::Graphics g(image);
    lookAndFeel.drawButtonBackground(g, button, juce::Colour(0xff47464d), c.highlighted, c.down);
  }
  EXPECT_EQ(image.getPixelAt(55, 15).getARGB(), c.colour);
  // A rounded corner leaves the pixel next to the corner (1, 1) nearly
  // empty; a square one covers it.
  const auto covered = [&](int x, int y) { return image.getPixelAt(x, y).getAlpha() > 200; };
  EXPECT_EQ(covered(1, 1), c.squareLeft);
  EXPECT_EQ(covered(1, 28), c.squareLeft);
  EXPECT_EQ(covered(108, 1), c.squareRight);
  EXPECT_EQ(covered(108, 28), c.squareRight);
  // No outline: the edge is the fill colour.
  EXPECT_EQ(image.getPixelAt(55, 1).getARGB(), c.colour);
}

INSTANTIATE_TEST_SUITE_P(
    States, UpdaterLookAndFeelButtonTest,
    ::testing::Values(ButtonCase{"Plain", 0, false, false, 0xff47464d, false, false},
                      // 255 - (255 - v) / 1.4 for each of red, green, blue.
                      ButtonCase{"HighlightedBrightens", 0, true, false, 0xff7b7a7f, false, false},
                      ButtonCase{"DownBrightens", 0, false, true, 0xff7b7a7f, false, false},
                      ButtonCase{"ConnectedLeftSquaresLeftCorners", juce::Button::ConnectedOnLeft, false, false,
                                 0xff47464d, true, false},
                      ButtonCase{"ConnectedRightSquaresRightCorners", juce::Button::ConnectedOnRight, false,
                                 false, 0xff47464d, false, true},
                      ButtonCase{"ConnectedTopAndBottomSquaresAll",
                                 juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom, false, false,
                                 0xff47464d, true, true}),
    [](const ::testing::TestParamInfo<ButtonCase>& info) { return std::string(info.param.label); });

TEST_F(UpdaterLookAndFeelFixture, TitleIsCentredOverTheWholeWindow) {
  // Not on the desktop, so not the active window.
  juce::DocumentWindow window("Auto Update", juce::Colour(0xfff7f7f7), juce::DocumentWindow::closeButton, false);
  window.setSize(500, 166);
  juce::Image image(juce::Image::ARGB, 500, 46, true);
  {
    juce::Graphics g(image);
    // A title space shifted to the left, as the buttons leave it: ignored.
    lookAndFeel.drawDocumentWindowTitleBar(window, g, 500, 46, 0, 440, nullptr, true);
  }
  const juce::uint32 bar = juce::Colour(0xfff7f7f7).contrasting(0.02f).getARGB();
  EXPECT_EQ(image.getPixelAt(2, 2).getARGB(), bar);
  EXPECT_NE(bar, 0xfff7f7f7u);

  int left = 500, right = -1, top = 46, bottom = -1;
  for (int y = 0; y < 46; ++y) {
    for (int x = 0; x < 500; ++x) {
      if (image.getPixelAt(x, y).getBrightness() < 0.6f) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  }
  ASSERT_GT(right, left) << "no title text drawn";
  EXPECT_NEAR((left + right) / 2.0, 250.0, 3.0);
  EXPECT_NEAR((top + bottom) / 2.0, 23.0, 3.0);
  // Bold at 0.4 of the bar's height: capitals about 13 pixels tall.
  EXPECT_GE(bottom - top, 10);
  EXPECT_LE(bottom - top, 20);
}

TEST_F(UpdaterLookAndFeelFixture, CloseButtonIsTheCustomCross) {
  std::unique_ptr<juce::Button> close(lookAndFeel.createDocumentWindowButton(juce::DocumentWindow::closeButton));
  ASSERT_NE(dynamic_cast<UpdaterCloseButton*>(close.get()), nullptr);
  EXPECT_EQ(close->getName(), "close");
  std::unique_ptr<juce::Button> minimise(
      lookAndFeel.createDocumentWindowButton(juce::DocumentWindow::minimiseButton));
  EXPECT_EQ(dynamic_cast<UpdaterCloseButton*>(minimise.get()), nullptr);
}

// The X on a close button of the update window's size (41 x 46).
class UpdaterCloseButtonTest : public ::testing::Test {
 protected:
  juce::Image paint(bool highlighted, bool down) {
    UpdaterCloseButton button("close", UpdaterCloseButton::crossShape());
    button.setSize(41, 46);
    juce::Image image(juce::Image::ARGB, 41, 46, true);
    juce::Graphics g(image);
    button.paintButton(g, highlighted, down);
    return image;
  }
  static int covered(const juce::Image& image) {
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
      for (int x = 0; x < image.getWidth(); ++x) n += image.getPixelAt(x, y).getAlpha() > 128 ? 1 : 0;
    return n;
  }

  juce::ScopedJuceInitialiser_GUI gui;
};

TEST_F(UpdaterCloseButtonTest, BlackCrossGreyUnderMouseSmallerWhilePressed) {
  const juce::Image normal = paint(false, false);
  const juce::Image highlighted = paint(true, false);
  const juce::Image pressed = paint(false, true);

  // The centre of the X.
  EXPECT_EQ(normal.getPixelAt(20, 23).getARGB(), 0xff000000u);
  EXPECT_EQ(highlighted.getPixelAt(20, 23).getARGB(), 0xff5f5f5fu);
  // Fitted into a square of 0.715 r (0.66 r pressed), r = half the width.
  const int normalArea = covered(normal);
  const int pressedArea = covered(pressed);
  EXPECT_GT(normalArea, 60);
  EXPECT_LT(pressedArea, normalArea);
  EXPECT_EQ(covered(highlighted), normalArea);
  // Nothing outside that square: r = 20.5, the square's side about 14.7.
  EXPECT_EQ(normal.getPixelAt(2, 2).getAlpha(), 0);
  EXPECT_EQ(normal.getPixelAt(38, 43).getAlpha(), 0);
}

}  // namespace
}  // namespace Selvane::Updater
