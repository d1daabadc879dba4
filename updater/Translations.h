// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Selvane {
namespace Updater {

// The window's texts in one language. The tables are compiled in from
// updater/translations/ (one JSON file per language tag; en.json is the
// reference and the build refuses a file that lacks one of its texts).
//
// Texts are looked up by their English form, as gettext does: the code
// keeps writing the English texts, and a text that has no translation (a
// line added later) still shows, in English.
//
// A value; the tables are constant. current() is process-wide: set once at
// the start, before any window exists, and read on the GUI thread.
class Translations {
 public:
  // English.
  Translations();

  // The language with exactly this tag as the table spells it ("pt-BR",
  // "zh-Hans"); nothing when there is none. Matching a user's tag to one of
  // these is LanguageChoice's job.
  static std::optional<Translations> find(const std::string& tag);
  // Every tag with texts, English included, in the table's order.
  static std::vector<std::string> languages();

  const std::string& language() const { return m_tag; }
  // The text for a key of en.json ("downloading"); empty for an unknown key.
  std::string text(const std::string& key) const;
  // This language's form of one of the window's English texts; any other
  // text unchanged.
  std::string translate(const std::string& english) const;

  static const Translations& current();
  static void setCurrent(const Translations& translations);

  // The compiled-in table (generated from the JSON files). Out of range:
  // nullptr.
  static std::size_t keyCount();
  static const char* key(std::size_t index);
  static std::size_t languageCount();
  static const char* languageTag(std::size_t language);
  static const char* tableText(std::size_t language, std::size_t index);

 private:
  explicit Translations(std::size_t row);

  std::size_t m_row;
  std::string m_tag;
};

}  // namespace Updater
}  // namespace Selvane
