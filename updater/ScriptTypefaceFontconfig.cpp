// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// ScriptTypeface's choice on Linux: fontconfig, as the desktop chooses.
#include <fontconfig/fontconfig.h>

#include <cctype>
#include <cstdint>
#include <memory>

#include "CLog.h"
#include "ScriptTypeface.h"

namespace Selvane {
namespace Updater {

namespace {
// fontconfig's language names where they differ from the tags: the Chinese
// scripts go by their main region.
std::string fontconfigLanguage(const std::string& tag) {
  // These two tags are the special cases; any other is only lower-cased, so "pt-BR" becomes
  // "pt-br" and "ja" stays as it is.
  if (tag == "zh-Hans") return "zh-cn";
  if (tag == "zh-Hant") return "zh-tw";
  std::string name = tag;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// Font files store numbers high byte first, so the bytes are put together by hand, whatever the
// machine's order or the alignment of the position. Nothing is bounds-checked here: the caller
// must know that all four bytes lie inside the data.
std::uint32_t readU32(const juce::MemoryBlock& data, std::size_t at) {
  const auto* b = static_cast<const std::uint8_t*>(data.getData()) + at;
  return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}
std::uint16_t readU16(const juce::MemoryBlock& data, std::size_t at) {
  const auto* b = static_cast<const std::uint8_t*>(data.getData()) + at;
  return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}
void writeU32(juce::MemoryBlock& data, std::size_t at, std::uint32_t value) {
  auto* b = static_cast<std::uint8_t*>(data.getData()) + at;
  b[0] = static_cast<std::uint8_t>(value >> 24);
  b[1] = static_cast<std::uint8_t>(value >> 16);
  b[2] = static_cast<std::uint8_t>(value >> 8);
  b[3] = static_cast<std::uint8_t>(value);
}

// JUCE opens a font held in memory as its first face only. A face of a
// collection (.ttc, as Noto Sans CJK ships: Japanese first, then Korean and
// the Chinese forms) is copied out into a font file of its own: its table
// directory, and the tables it points to. False for anything malformed.
bool extractFace(const juce::MemoryBlock& collection, int index, juce::MemoryBlock& face) {
  const std::size_t size = collection.getSize();
  if (size < 12 || readU32(collection, 0) != 0x74746366u /* ttcf */) return false;
  const std::uint32_t faces = readU32(collection, 8);
  // The face offsets are four bytes each and start at byte 12. With 5 faces the file needs at
  // least 32 bytes, and face 2 has its offset at byte 20.
  if (index < 0 || static_cast<std::uint32_t>(index) >= faces || 12 + 4 * std::size_t(faces) > size) return false;
  const std::size_t directory = readU32(collection, 12 + 4 * std::size_t(index));
  if (directory + 12 > size) return false;
  const std::size_t tables = readU16(collection, directory + 4);
  // Twelve bytes of head, then a 16-byte record for each table: 10 tables make 172 bytes.
  const std::size_t headerSize = 12 + 16 * tables;
  if (directory + headerSize > size) return false;

  std::size_t total = headerSize;
  // The first pass checks every table and adds up the sizes, so nothing is allocated or copied for
  // a file that turns out to be malformed.
  for (std::size_t i = 0; i < tables; ++i) {
    const std::size_t record = directory + 12 + 16 * i;
    const std::size_t offset = readU32(collection, record + 8);
    const std::size_t length = readU32(collection, record + 12);
    // Compared by subtraction because offset + length could wrap around; the first test keeps size
    // - offset from going below zero.
    if (offset > size || length > size - offset) return false;
    // Each table is padded to a multiple of four bytes: a length of 10 takes 12, a length of 12
    // stays 12.
    total += (length + 3) & ~std::size_t(3);
  }
  // Zero-filled, so the padding between tables needs no writing later.
  face.setSize(total, true);
  face.copyFrom(static_cast<const char*>(collection.getData()) + directory, 0, headerSize);
  std::size_t at = headerSize;
  for (std::size_t i = 0; i < tables; ++i) {
    const std::size_t record = directory + 12 + 16 * i;
    const std::size_t offset = readU32(collection, record + 8);
    const std::size_t length = readU32(collection, record + 12);
    face.copyFrom(static_cast<const char*>(collection.getData()) + offset, static_cast<int>(at), length);
    // In a collection the offsets count from the start of the whole file, so the copied record
    // must be pointed at the table's new place. With 10 tables the first one lands at 172. Must
    // round as the first pass did, or the copies would overrun the total.
    writeU32(face, 12 + 16 * i + 8, static_cast<std::uint32_t>(at));
    at += (length + 3) & ~std::size_t(3);
  }
  return true;
}

juce::Typeface::Ptr loadFace(const juce::String& file, int index) {
  juce::MemoryBlock data;
  if (!juce::File(file).loadFileAsData(data) || data.getSize() == 0) return nullptr;
  // The first face of a collection needs no copying. A higher index on a file that is no
  // collection fails in extractFace, and the caller moves on to its next candidate.
  if (index > 0) {
    juce::MemoryBlock face;
    if (!extractFace(data, index, face)) {
      CLOG(CLog::Warning, "init", "Face " << index << " of " << file.toStdString() << " could not be read");
      return nullptr;
    }
    data.swapWith(face);
  }
  return juce::Typeface::createSystemTypefaceFor(data.getData(), data.getSize());
}

struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct CharSetDeleter {
  void operator()(FcCharSet* c) const { FcCharSetDestroy(c); }
};
struct FontSetDeleter {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
}  // namespace

juce::Typeface::Ptr ScriptTypeface::systemTypeface(const juce::String& text, const std::string& languageTag,
                                                   bool bold) {
  if (!FcInit()) return nullptr;
  std::unique_ptr<FcCharSet, CharSetDeleter> wanted(FcCharSetCreate());
  for (auto t = text.getCharPointer(); !t.isEmpty();) {
    const juce::juce_wchar c = t.getAndAdvance();
    // White space is left out, as missingCharacters() does, so a font is not refused for lacking
    // an unusual space.
    if (!juce::CharacterFunctions::isWhitespace(c)) FcCharSetAddChar(wanted.get(), static_cast<FcChar32>(c));
  }
  std::unique_ptr<FcPattern, PatternDeleter> pattern(FcPatternCreate());
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  const std::string language = fontconfigLanguage(languageTag);
  FcPatternAddString(pattern.get(), FC_LANG, reinterpret_cast<const FcChar8*>(language.c_str()));
  FcPatternAddInteger(pattern.get(), FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
  FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted.get());
  // The order matters: the user's configuration rules come first, then the defaults fill what is
  // still unset. FcFontSort expects both to have been applied.
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());

  FcResult result = FcResultNoMatch;
  // FcFalse turns trimming off. Trimming drops fonts that add no character to those before them,
  // which could remove the one font that covers the whole text by itself.
  std::unique_ptr<FcFontSet, FontSetDeleter> fonts(FcFontSort(nullptr, pattern.get(), FcFalse, nullptr, &result));
  if (!fonts) return nullptr;
  // The best match that has every character and outlines JUCE can draw.
  for (int i = 0; i < fonts->nfont; ++i) {
    // The pattern belongs to the font set, and the charset and file name obtained from it belong
    // to the pattern, so none of them is freed here.
    FcPattern* font = fonts->fonts[i];
    FcCharSet* charset = nullptr;
    FcChar8* file = nullptr;
    FcBool scalable = FcFalse;
    int index = 0;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch || !FcCharSetIsSubset(wanted.get(), charset)) {
      continue;
    }
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
    if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) == FcResultMatch && !scalable) continue;
    // The result is not tested because a pattern without an index leaves 0, the first face.
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    const juce::String path = juce::String::fromUTF8(reinterpret_cast<const char*>(file));
    if (!path.endsWithIgnoreCase(".ttf") && !path.endsWithIgnoreCase(".otf") && !path.endsWithIgnoreCase(".ttc")) {
      continue;
    }
    // A file that cannot be loaded does not end the search; the next best match is tried.
    if (juce::Typeface::Ptr typeface = loadFace(path, index)) return typeface;
  }
  return nullptr;
}

}  // namespace Updater
}  // namespace Selvane
