// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Selvane {
namespace Platform {

// Reads string values from the text registry files that Wine keeps for
// Windows programs: <prefix>/system.reg holds HKEY_LOCAL_MACHINE,
// <prefix>/user.reg HKEY_CURRENT_USER, and HKEY_CLASSES_ROOT is read as
// HKEY_LOCAL_MACHINE\Software\Classes.
//
// Only plain string values count ("name"="text"); every other type, among
// them the expandable str(2):"..." strings, is treated as absent. Root key,
// key and value names compare without regard to the case of A-Z.
//
// The files are read afresh, line by line, on every call and never held
// open, so a registry that changes between two reads is seen as it is now.
// A file that is missing, is not a Wine registry file, is larger than
// kMaxFileSize or is malformed gives "not found", never more: over-long
// lines are skipped, broken escapes end the line's value.
//
// Keeps no state besides the prefix; safe to use from any thread.
class WineRegistry {
 public:
  // Longest value the system hands back: its 4096-byte query buffer holds
  // 2047 UTF-16 units and a terminator, and the narrow conversion keeps at
  // most 2047 bytes. Longer values are refused.
  static constexpr std::size_t kMaxValueBytes = 2047;
  // Registry files above this size are not read at all.
  static constexpr std::uintmax_t kMaxFileSize = 256u * 1024u * 1024u;
  // Lines longer than this are skipped unread.
  static constexpr std::size_t kMaxLineBytes = 64u * 1024u;

  // prefix: the folder holding system.reg and user.reg.
  explicit WineRegistry(std::string prefix);

  // $WINEPREFIX when set and not empty, else $HOME/.wine (the password
  // database's home when HOME is unset); empty when neither is known.
  static std::string defaultPrefix();

  // The plain string value valueName ("" for the key's default value) of
  // root\subKey as a 32-bit program sees it: first the 64-bit view (the key
  // as written), then the program's default view, in which
  // HKEY_LOCAL_MACHINE\Software\X is redirected to
  // HKEY_LOCAL_MACHINE\Software\Wow6432Node\X. root is one of
  // HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT (any letter
  // case). Writes the value (UTF-8) to out and returns true; returns false
  // and leaves out unchanged otherwise.
  bool readString(const std::string& root, const std::string& subKey, const std::string& valueName,
                  std::string& out) const;

  // One look-up in one registry file: key is relative to the file's root,
  // separated by backslashes. Same results as readString.
  static bool readStringFromFile(const std::string& file, const std::string& key, const std::string& valueName,
                                 std::string& out);

  // Decodes one quoted text of a registry file. text[pos] is the first
  // character after the opening delimiter; on success value holds the
  // decoded text (UTF-8), pos is just after the closing delimiter, and true
  // is returned. False when the text ends before the delimiter or the
  // decoded text grows beyond maxBytes.
  static bool decodeQuoted(const std::string& text, std::size_t& pos, char delimiter, std::string& value,
                           std::size_t maxBytes);

 private:
  std::string m_prefix;
};

}  // namespace Platform
}  // namespace Selvane
