// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <exception>
#include <string>

namespace Selvane {

// An exception that names where it was raised: what() is the message
// directly followed by "(" file ":" line ")".
class CException : public std::exception {
 public:
  CException(const std::string& message, const std::string& sourceFile, int line);
  const char* what() const noexcept override;

 private:
  std::string m_message;
};

}  // namespace Selvane
