// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "LanguageChoice.h"

#include <cstddef>

#include "CLog.h"
#include "Translations.h"

namespace Selvane {
namespace Updater {

namespace {
// Turns the language names a user or system supplies into the tag of a translation table that
// exists. choose runs the command line's value and then the system's names through canonical,
// which normalises or rejects the text, and match, which looks for a table from the most specific
// form down. The first hit ends the search, and English closes it. match relies on the shape
// canonical produces, because it tells a script from a region by length alone. No state is kept
// between calls.
constexpr std::size_t kMaxTagLength = 64;

// Plain range tests, independent of the C locale; a byte of a multi-byte UTF-8 character counts as
// neither letter nor digit, even where char is signed.
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool allLetters(const std::string& text) {
  for (char c : text) {
    if (!isAsciiLetter(c)) return false;
  }
  // Without this, empty text would pass, since the loop finds nothing to object to.
  return !text.empty();
}
bool allDigits(const std::string& text) {
  for (char c : text) {
    if (!isAsciiDigit(c)) return false;
  }
  return !text.empty();
}

std::string lowerText(std::string text) {
  for (char& c : text) c = lower(c);
  return text;
}

// Codes that were renamed, and Norwegian, which the table has as Bokmål.
std::string renamedLanguage(const std::string& language) {
  if (language == "iw") return "he";
  if (language == "in") return "id";
  if (language == "ji") return "yi";
  if (language == "no") return "nb";
  if (language == "tl") return "fil";
  return language;
}

// Tags whose translations are filed under another: plain Portuguese is
// written as in Portugal everywhere but Brazil; plain Chinese is simplified.
std::string filedUnder(const std::string& tag) {
  if (tag == "pt") return "pt-PT";
  if (tag == "zh") return "zh-Hans";
  return tag;
}
}  // namespace

std::optional<std::string> LanguageChoice::canonical(const std::string& name) {
  if (name.empty() || name.size() > kMaxTagLength) return std::nullopt;
  std::string text = name;
  std::string modifier;
  // POSIX: language[_territory][.codeset][@modifier]
  if (const std::size_t at = text.find('@'); at != std::string::npos) {
    modifier = lowerText(text.substr(at + 1));
    text.erase(at);
  }
  // The modifier is already cut off here, so "sr_RS.UTF-8@latin" loses "@latin" first and ".UTF-8"
  // second, leaving "sr_RS".
  if (const std::size_t dot = text.find('.'); dot != std::string::npos) text.erase(dot);
  // Must come before the language check, which would reject both names for their length. "C.UTF-8"
  // also arrives here as "C".
  if (text == "C" || text == "POSIX") return std::string("en");

  // Starts with one empty subtag, so a leading, trailing or doubled separator leaves an empty
  // entry: "de--AT" gives "de", "", "AT" and is rejected below.
  std::vector<std::string> subtags(1);
  for (char c : text) {
    if (c == '-' || c == '_') {
      subtags.emplace_back();
    } else if (isAsciiLetter(c) || isAsciiDigit(c)) {
      subtags.back() += c;
    } else {
      return std::nullopt;
    }
  }
  for (const std::string& subtag : subtags) {
    if (subtag.empty() || subtag.size() > 8) return std::nullopt;
  }
  // Renaming needs lower case and comes before the length check, which therefore judges the new
  // code ("tl" is checked as "fil").
  const std::string language = renamedLanguage(lowerText(subtags[0]));
  if (language.size() < 2 || language.size() > 3 || !allLetters(language)) return std::nullopt;

  std::string script;
  std::string region;
  for (std::size_t i = 1; i < subtags.size(); ++i) {
    const std::string& subtag = subtags[i];
    // A singleton opens an extension or private use: nothing after it
    // chooses a translation.
    if (subtag.size() == 1) break;
    // A script counts only once and only ahead of the region; in "pt-BR-Latn" the last subtag is
    // passed over and the result is "pt-BR".
    if (subtag.size() == 4 && allLetters(subtag) && script.empty() && region.empty()) {
      script = lowerText(subtag);
      script[0] = upper(script[0]);
    } else if (((subtag.size() == 2 && allLetters(subtag)) || (subtag.size() == 3 && allDigits(subtag))) &&
               region.empty()) {
      // The first region wins. Upper-casing leaves a numeric one such as "419" unchanged.
      region = subtag;
      for (char& c : region) c = upper(c);
    }
    // Extended languages and variants are passed over.
  }
  // A script written in the tag outranks the modifier. Other modifiers have no effect:
  // "ca_ES@euro" gives "ca-ES".
  if (script.empty()) {
    if (modifier == "latin") script = "Latn";
    if (modifier == "cyrillic") script = "Cyrl";
  }
  // Runs last, so an explicit script survives: "zh-Hans-HK" keeps Hans, while "zh_HK" becomes
  // "zh-Hant-HK" and plain "zh" becomes "zh-Hans".
  if (language == "zh" && script.empty()) {
    script = (region == "TW" || region == "HK" || region == "MO") ? "Hant" : "Hans";
  }
  std::string tag = language;
  if (!script.empty()) tag += "-" + script;
  if (!region.empty()) tag += "-" + region;
  return tag;
}

std::optional<std::string> LanguageChoice::match(const std::string& canonicalTag) {
  std::vector<std::string> subtags(1);
  for (char c : canonicalTag) {
    if (c == '-') {
      subtags.emplace_back();
    } else {
      subtags.back() += c;
    }
  }
  const std::string& language = subtags[0];
  std::string script;
  std::string region;
  // canonical emits scripts of four characters and regions of two or three, so length is enough to
  // tell them apart.
  for (std::size_t i = 1; i < subtags.size(); ++i) {
    (subtags[i].size() == 4 ? script : region) = subtags[i];
  }
  // Most specific first; a region without the script before the script
  // alone, so pt-Latn-BR still finds pt-BR.
  std::vector<std::string> chain = {canonicalTag};
  // "zh-Hant-TW" tries itself, "zh-TW", "zh-Hant", then "zh". A tag without a region or script may
  // repeat a step, which costs a second lookup but cannot change the result.
  if (!script.empty() && !region.empty()) chain.push_back(language + "-" + region);
  if (!script.empty()) chain.push_back(language + "-" + script);
  chain.push_back(language);
  for (const std::string& step : chain) {
    // The alias is applied at each step and the aliased tag is returned, so the caller gets a tag
    // that find accepts. "pt-AO" without a table of its own reaches "pt" and is looked up as
    // "pt-PT".
    if (Translations::find(filedUnder(step))) return filedUnder(step);
  }
  return std::nullopt;
}

std::string LanguageChoice::choose(const std::string& commandLineTag, const std::vector<std::string>& systemLanguages,
                                   std::string* warning) {
  if (!commandLineTag.empty()) {
    if (const std::optional<std::string> tag = canonical(commandLineTag)) {
      if (const std::optional<std::string> found = match(*tag)) return *found;
      CLOG(CLog::Info, "init", "No translations for --language " << *tag << "; trying the system's languages");
    } else {
      // The value itself is not repeated: it may be anything, of any length.
      const std::string line = "updater: ignoring --language: not a language tag (such as de, pt-BR or zh-Hans)";
      // substr(9) drops the "updater: " prefix, which is nine characters long; changing the prefix
      // means changing this number.
      CLOG(CLog::Warning, "init", line.substr(9) << " (" << commandLineTag.size() << " bytes)");
      // The string is written only in this case, so a caller that tests it for emptiness must pass
      // it in empty.
      if (warning != nullptr) *warning = line;
    }
  }
  // Each name walks its whole chain before the next is tried, so a general match for an earlier
  // language beats an exact match for a later one.
  for (const std::string& name : systemLanguages) {
    const std::optional<std::string> tag = canonical(name);
    if (!tag) {
      CLOG(CLog::Info, "init", "System language passed over: not a language tag");
      continue;
    }
    if (const std::optional<std::string> found = match(*tag)) return *found;
  }
  // Returned without a lookup, so this is the one result not checked against the table.
  return "en";
}

}  // namespace Updater
}  // namespace Selvane
