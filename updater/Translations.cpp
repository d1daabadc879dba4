// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "Translations.h"

#include <cstring>

namespace Selvane {
namespace Updater {

namespace {
constexpr const char* kReference = "en";

// The comparison is exact, case included: "pt-br" does not find "pt-BR". A miss returns
// languageCount(), one past the last row, which find() turns into nothing.
std::size_t rowOf(const char* tag) {
  for (std::size_t i = 0; i < Translations::languageCount(); ++i) {
    if (std::strcmp(Translations::languageTag(i), tag) == 0) return i;
  }
  return Translations::languageCount();
}

std::size_t referenceRow() {
  // Looked up once and kept, since translate() asks for it on every pass of its loop.
  static const std::size_t row = rowOf(kReference);
  return row;
}

Translations& currentTranslations() {
  // Built on first use, in English, so current() has an answer even before setCurrent() is called.
  static Translations translations;
  return translations;
}
}  // namespace

Translations::Translations() : Translations(referenceRow()) {}

Translations::Translations(std::size_t row) : m_row(row), m_tag(languageTag(row)) {}

std::optional<Translations> Translations::find(const std::string& tag) {
  const std::size_t row = rowOf(tag.c_str());
  if (row == languageCount()) return std::nullopt;
  return Translations(row);
}

std::vector<std::string> Translations::languages() {
  std::vector<std::string> tags;
  for (std::size_t i = 0; i < languageCount(); ++i) tags.emplace_back(languageTag(i));
  return tags;
}

std::string Translations::text(const std::string& key) const {
  for (std::size_t i = 0; i < keyCount(); ++i) {
    if (key == Translations::key(i)) return tableText(m_row, i);
  }
  return std::string();
}

std::string Translations::translate(const std::string& english) const {
  for (std::size_t i = 0; i < keyCount(); ++i) {
    // When two keys share one English text, the first key's translation is returned for both.
    if (english == tableText(referenceRow(), i)) return tableText(m_row, i);
  }
  return english;
}

const Translations& Translations::current() { return currentTranslations(); }

// Assigns into the one shared object, so references already obtained from current() show the new
// language too.
void Translations::setCurrent(const Translations& translations) { currentTranslations() = translations; }

}  // namespace Updater
}  // namespace Selvane
