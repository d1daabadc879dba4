// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "PathUtils.h"

#include <algorithm>

namespace Selvane {

namespace {

const char kSeparators[] = "/\\";

}  // namespace

std::string TrimTrailingSeparators(const std::string& path) {
  const std::size_t last = path.find_last_not_of(kSeparators);
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

std::string GetParentFolder(const std::string& path) {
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

std::filesystem::path PathFromUtf8(const std::string& path) { return std::filesystem::u8path(path); }

}  // namespace Selvane
