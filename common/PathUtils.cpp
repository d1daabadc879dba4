// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "PathUtils.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace Selvane {

namespace {

// Takes paths apart by searching for either separator, and rewrites long ones for Windows. There,
// SystemPath and PathFromUtf8 both pass through WindowsLongPath, one for Boost calls and one for
// standard streams; elsewhere they leave the spelling alone.
const char kSeparators[] = "/\\";

}  // namespace

std::string TrimTrailingSeparators(const std::string& path) {
  const std::size_t last = path.find_last_not_of(kSeparators);
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

std::string GetParentFolder(const std::string& path) {
  // Trimming comes first, so "a/b/" gives "a" and not "a/b".
  std::string trimmed = TrimTrailingSeparators(path);
  std::replace(trimmed.begin(), trimmed.end(), '\\', '/');
  const std::size_t last = trimmed.rfind('/');
  if (last == std::string::npos) return std::string();
  // Cutting at the root's own separator would turn "/a" into a relative "".
  if (last == 0) return "/";
  return trimmed.substr(0, last);
}

std::string GetFileName(const std::string& path) {
  const std::size_t last = path.find_last_of(kSeparators);
  return last == std::string::npos ? path : path.substr(last + 1);
}

std::string RemoveExtension(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) return path;
  const std::size_t separator = path.find_last_of(kSeparators);
  if (separator != std::string::npos && dot < separator) return path;
  return path.substr(0, dot);
}

std::string WindowsLongPath(const std::string& path) {
  // 248, not 260: a folder's path must leave room for an 8.3 name in it.
  if (path.size() < kWindowsLongPathFrom) return path;
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  std::string prefix;
  // Where the names begin: 3 skips "C:\", 2 skips the two leading separators. The value 2 also
  // marks a UNC path in the loop below.
  std::size_t rest = 0;
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && separator(path[2])) {
    prefix = "\\\\?\\" + path.substr(0, 2);
    rest = 3;
  } else if (path.size() >= 2 && separator(path[0]) && separator(path[1])) {
    // "\\?\" and "\\.\" already name the device form.
    if (path.size() >= 3 && (path[2] == '?' || path[2] == '.')) return path;
    prefix = "\\\\?\\UNC";
    rest = 2;
  } else {
    return path;
  }
  // Names are collected as on a stack. For a long path of the form "C:\a\.\b\..\c", b is pushed
  // and taken back, leaving a and c, so the result is "\\?\C:\a\c".
  std::vector<std::string> names;
  std::size_t begin = rest;
  while (begin <= path.size()) {
    std::size_t end = begin;
    while (end < path.size() && !separator(path[end])) ++end;
    const std::string name = path.substr(begin, end - begin);
    begin = end + 1;
    // An empty name comes from a doubled or trailing separator, which must not reach the result,
    // as the system does not tidy a prefixed path.
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // A UNC path's server and share are its root.
      if (names.size() <= (rest == 2 ? 2U : 0U)) return path;
      names.pop_back();
      continue;
    }
    names.push_back(name);
  }
  std::string result = prefix;
  for (const std::string& name : names) result += "\\" + name;
  // With every name taken back, the drive still needs its backslash: "\\?\C:\" is the root folder,
  // while "\\?\C:" names the volume.
  if (names.empty()) result += "\\";
  return result;
}

boost::filesystem::path SystemPath(const boost::filesystem::path& path) {
#ifdef _WIN32
  return boost::filesystem::path(WindowsLongPath(path.string()));
#else
  return path;
#endif
}

std::filesystem::path PathFromUtf8(const std::string& path) {
#ifdef _WIN32
  return std::filesystem::u8path(WindowsLongPath(path));
#else
  return std::filesystem::u8path(path);
#endif
}

}  // namespace Selvane
