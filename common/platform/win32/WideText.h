// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// UTF-8 <-> UTF-16 at the boundary with the Win32 API, and the quoting that
// the C runtime and CommandLineToArgvW undo. Only the Win32 platform layer
// (and its tests) include this; the rest of the program is UTF-8 throughout.
#pragma once

#include <string>

namespace Selvane {
namespace Platform {

// The UTF-16 form of text. Invalid UTF-8 gives an empty string and *ok false
// (never a replacement character: a path with one would name another file).
std::wstring WideFromUtf8(const std::string& text, bool* ok = nullptr);

// The UTF-8 form of text; an unpaired surrogate gives "" and *ok false.
std::string Utf8FromWide(const std::wstring& text, bool* ok = nullptr);

// argument as one word of a command line: unchanged when it needs no quotes,
// else in double quotes with the backslashes and quotes escaped so that
// CommandLineToArgvW gives back exactly argument.
std::wstring QuoteArgument(const std::wstring& argument);

}  // namespace Platform
}  // namespace Selvane
