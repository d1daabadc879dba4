// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Selvane {
namespace Updater {

// Which of the compiled-in translations (Translations) the window speaks:
// the product's own UI language first (it passes "--language TAG"), then
// the system's preferred languages in their order, each along its fallback
// chain (pt-BR, then pt; zh-Hant-TW, then zh-Hant), then English.
//
// Pure functions of their arguments; any thread.
class LanguageChoice {
 public:
  // A BCP 47 tag or a POSIX locale name in the form a lookup compares:
  // "_" read as "-", the codeset dropped ("pt_BR.UTF-8" gives "pt-BR"),
  // the case made canonical ("zh-hant-tw" gives "zh-Hant-TW"), Chinese
  // given its script from the region ("zh_TW" gives "zh-Hant-TW", "zh_CN"
  // "zh-Hans-CN"), "@latin" read as the Latin script ("sr_RS@latin" gives
  // "sr-Latn-RS"), retired codes renamed (iw, in, no, tl), variants and
  // extensions dropped. The C and POSIX locales are English ("en").
  // Nothing when the text is not a language tag: empty, longer than 64
  // characters, a path, anything but letters, digits and separators.
  static std::optional<std::string> canonical(const std::string& name);

  // The table's tag for a canonical tag along its fallback chain; nothing
  // when no step of it has translations.
  static std::optional<std::string> match(const std::string& canonicalTag);

  // The window's language. commandLineTag empty: the product named none;
  // one that is no language tag is passed over, and `warning` (when given)
  // then says so in one line for standard error. systemLanguages are the
  // platform's preferred UI languages, best first.
  static std::string choose(const std::string& commandLineTag, const std::vector<std::string>& systemLanguages,
                            std::string* warning = nullptr);
};

}  // namespace Updater
}  // namespace Selvane
