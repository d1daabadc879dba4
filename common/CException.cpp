// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "CException.h"

namespace Selvane {

CException::CException(const std::string& message, const std::string& sourceFile, int line)
    : m_message(message + "(" + sourceFile + ":" + std::to_string(line) + ")") {}

const char* CException::what() const noexcept { return m_message.c_str(); }

}  // namespace Selvane
