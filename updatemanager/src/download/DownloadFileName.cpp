// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/DownloadFileName.h"

#include <cstring>
#include <exception>

#include "net/Url.h"

namespace Selvane {
namespace UpdateManager {

namespace {

bool forbidden(char c) {
  return static_cast<unsigned char>(c) < 0x20 || (c != '\0' && std::strchr("<>:\"/\\|?*", c) != nullptr);
}

bool onlyDotsAndBlanks(const std::string& name) { return name.find_first_not_of(". ") == std::string::npos; }

}  // namespace

std::string DownloadFileName::fromUrl(const Url& url) {
  std::string name = url.lastSegment();
  for (char& c : name) {
    if (forbidden(c)) c = '_';
  }
  return onlyDotsAndBlanks(name) ? std::string() : name;
}

std::string DownloadFileName::fromUrl(const std::string& url) {
  try {
    return fromUrl(Url::parse(url));
  } catch (const std::exception&) {
    return std::string();
  }
}

bool DownloadFileName::isSafe(const std::string& name) {
  if (onlyDotsAndBlanks(name)) return false;
  for (const char c : name) {
    if (forbidden(c)) return false;
  }
  return true;
}

}  // namespace UpdateManager
}  // namespace Selvane
