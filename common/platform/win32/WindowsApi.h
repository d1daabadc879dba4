// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// windows.h as every file of the Win32 platform layer includes it: without
// the min/max macros (they break std::min) and without the rarely used parts
// (faster, and no winsock.h to clash with POCO's winsock2.h). Only the files
// of common/platform/win32/ include this.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
