// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The real update window in every language it speaks, on the display (Xvfb),
// painted through a recording graphics context: every glyph of every text is
// drawn (none cut off, none left out for an ellipsis), inside the area it
// may paint, and none is its typeface's missing-glyph box.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "PacedFileServer.h"
#include "TempHome.h"
#include "TestBytes.h"
#include "TestHttpServer.h"
#include "Translations.h"
#include "UpdaterLookAndFeel.h"
#include "UpdaterWindow.h"

namespace Selvane::Updater {
namespace {

using Test::PacedFileServer;
using Test::TestBytes;
using Test::TestHttpServer;

// A glyph as the window drew it.
struct DrawnGlyph {
  int glyph = 0;
  juce::Font font;
  juce::Rectangle<float> box;   // its ink, in the painting component's space
  juce::Rectangle<int> clip;    // what that component may paint
};

// The software renderer, noting each glyph it is asked to draw.
class GlyphRecorder : public juce::LowLevelGraphicsSoftwareRenderer {
 public:
  explicit GlyphRecorder(const juce::Image& image) : juce::LowLevelGraphicsSoftwareRenderer(image) {}

  void drawGlyph(int glyph, const juce::AffineTransform& transform) override {
    DrawnGlyph drawn;
    drawn.glyph = glyph;
    drawn.font = getFont();
    juce::Path outline;
    drawn.font.getTypefacePtr()->getOutlineForGlyph(glyph, outline);
    const float height = drawn.font.getHeight();
    // As the renderer places it: the outline is one unit high.
    drawn.box = outline.getBoundsTransformed(
        juce::AffineTransform::scale(height * drawn.font.getHorizontalScale(), height).followedBy(transform));
    drawn.clip = getClipBounds();
    glyphs.push_back(drawn);
    juce::LowLevelGraphicsSoftwareRenderer::drawGlyph(glyph, transform);
  }

  std::vector<DrawnGlyph> glyphs;
};

juce::String visible(const juce::String& text) {
  juce::String out;
  for (auto t = text.getCharPointer(); !t.isEmpty();) {
    const juce::juce_wchar c = t.getAndAdvance();
    if (!juce::CharacterFunctions::isWhitespace(c)) out += juce::String::charToString(c);
  }
  return out;
}

juce::String outlineText(juce::Typeface& typeface, int glyph) {
  juce::Path path;
  typeface.getOutlineForGlyph(glyph, path);
  return path.toString();
}

class UpdaterWindowLanguageTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "Windows' UI fonts for the scripts are not Wine's";
#endif
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr) {
      GTEST_SKIP() << "no display: scripts/test starts a virtual one";
    }
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    // A release whose download never gets a byte: the window stays on its
    // first line while the test looks at it.
    const std::string content(PacedFileServer::kPiece, 'x');
    files = std::make_unique<PacedFileServer>(content);
    const std::string entry = "{\"product_sku\":\"window-language\",\"name\":\"window-language\",\"permalink\":\"" +
                              files->url("/window-language.exe") +
                              "\",\"version\":\"2.0\",\"resources_site_link\":\"http://127.0.0.1/product\","
                              "\"size\":" + std::to_string(content.size()) + ",\"checksum\":\"" + TestBytes::md5Hex(content) +
                              "\"}";
    resources.allow("GET", "/api/resources/*", TestHttpServer::Reply::json("{\"resources\":[" + entry + "]}"));
  }
  void TearDown() override {
    files.reset();
    window.reset();
    Translations::setCurrent(Translations());
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
  }

  // Paints the whole window (title bar included) and checks that each of
  // `texts` was drawn whole and readable; the painting is saved to
  // $UPDATER_SCREENSHOT_DIR/window-<tag>-<name>.png when that is set.
  void expectDrawnWhole(const std::vector<juce::String>& texts, const std::string& name) {
    juce::Image image(juce::Image::ARGB, window->getWidth(), window->getHeight(), true);
    GlyphRecorder recorder(image);
    {
      juce::Graphics g(recorder);
      window->paintEntireComponent(g, true);
    }
    juce::String drawn;
    for (const DrawnGlyph& glyph : recorder.glyphs) {
      // JUCE's FreeType typefaces number a glyph by its character.
      drawn += juce::String::charToString(static_cast<juce::juce_wchar>(glyph.glyph));
      juce::Typeface& typeface = *glyph.font.getTypefacePtr();
      const juce::String outline = outlineText(typeface, glyph.glyph);
      const juce::String box = outlineText(typeface, 0x10FFFD);
      const juce::String where = " (" + juce::String::charToString(static_cast<juce::juce_wchar>(glyph.glyph)) +
                                 ", U+" + juce::String::toHexString(glyph.glyph) + ", " + typeface.getName() + ")";
      if (juce::CharacterFunctions::isWhitespace(static_cast<juce::juce_wchar>(glyph.glyph))) continue;
      EXPECT_FALSE(outline.isEmpty()) << "nothing drawn for" << where;
      EXPECT_TRUE(outline != box) << "the missing-glyph box drawn for" << where;
      EXPECT_TRUE(glyph.clip.toFloat().expanded(1.0f).contains(glyph.box))
          << "cut off" << where << ": " << glyph.box.toString() << " outside " << glyph.clip.toString();
      EXPECT_GE(glyph.font.getHeight(), UpdaterLookAndFeel::kSmallestTextHeight) << where;
    }
    const juce::String drawnVisible = visible(drawn);
    for (const juce::String& text : texts) {
      EXPECT_TRUE(drawnVisible.contains(visible(text)))
          << "not drawn whole: " << text << "\n drawn: " << drawn;
    }
    if (const char* folder = std::getenv("UPDATER_SCREENSHOT_DIR")) {
      juce::FileOutputStream out(juce::File(folder).getChildFile(juce::String("window-" + GetParam() + "-" + name + ".png")));
      out.setPosition(0);
      out.truncate();
      juce::PNGImageFormat().writeImageToStream(image, out);
    }
  }

  Selvane::Test::TempHome home;
  juce::ScopedJuceInitialiser_GUI gui;
  UpdaterLookAndFeel lookAndFeel;
  TestHttpServer resources;
  std::unique_ptr<PacedFileServer> files;
  std::unique_ptr<UpdaterWindow> window;
};

TEST_P(UpdaterWindowLanguageTest, EveryTextDrawnWholeWithoutMissingGlyphs) {
  const std::optional<Translations> translations = Translations::find(GetParam());
  ASSERT_TRUE(translations);
  Translations::setCurrent(*translations);
  lookAndFeel.useTypefacesForCurrentLanguage();
  auto text = [&](const char* key) { return juce::String::fromUTF8(translations->text(key).c_str()); };

  window = std::make_unique<UpdaterWindow>("window-language", resources.url(), std::string());
  ASSERT_TRUE(window->start());
  EXPECT_EQ(window->getName(), text("title"));

  // Each line the status can show, under the title, above the bar.
  for (const char* key : {"downloading", "installing", "update_failed", "install_failed", "restart_needed",
                          "waiting_for_installer", "updates_off"}) {
    SCOPED_TRACE(key);
    window->panel().setMessage(translations->text(key));
    expectDrawnWhole({text("title"), text(key)}, key);
  }
  // A line three times the longest, as a longer text added later might be:
  // drawn smaller, still whole.
  const std::string longest = translations->text("restart_needed");
  const std::string threeTimes = longest + " " + longest + " " + longest;
  window->panel().setMessage(threeTimes);
  expectDrawnWhole({text("title"), juce::String::fromUTF8(threeTimes.c_str())}, "long");
  // The buttons, as "Install failed." shows them.
  window->panel().setMessage(translations->text("install_failed"));
  window->panel().progressBar().setVisible(false);
  window->panel().launchButton().setVisible(true);
  window->panel().quitButton().setVisible(true);
  EXPECT_EQ(window->panel().launchButton().getButtonText(), text("launch_installer"));
  expectDrawnWhole({text("title"), text("install_failed"), text("launch_installer"), text("quit")}, "buttons");
}

INSTANTIATE_TEST_SUITE_P(Languages, UpdaterWindowLanguageTest, ::testing::ValuesIn(Translations::languages()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace Selvane::Updater
