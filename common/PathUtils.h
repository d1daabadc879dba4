// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>

#include <boost/filesystem/path.hpp>

// String operations on paths; nothing here touches the file system. '/' and
// '\' are both separators on input (paths may come from Windows-style
// configuration); a separator that is written is '/'. Pure functions, safe
// from any thread.
namespace Selvane {

// Drops every separator at the end: "a/b//\\" gives "a/b"; a path of
// separators only, or "", gives "".
std::string TrimTrailingSeparators(const std::string& path);

// The folder that holds path, after trailing separators are dropped and every
// '\' is written as '/': "C:/a/b/file.txt" and "C:\a\b\file.txt" give
// "C:/a/b". A name without a separator gives ""; an entry of the root folder
// ("/a") gives "/".
std::string GetParentFolder(const std::string& path);

// Everything after the last separator; the whole path when there is none
// ("a/b/" gives "").
std::string GetFileName(const std::string& path);

// path without its last extension: "a/b.tar.gz" gives "a/b.tar". A '.' in a
// folder name ("a.d/b") is no extension, and the path comes back unchanged.
std::string RemoveExtension(const std::string& path);

// The path to open a file by, from the UTF-8 text every path is in this
// program. On Windows a stream opened from a narrow string goes through the
// user's code page and loses every character outside it (a user name with an
// accent); opened from this path it uses the wide API, and a long path is in
// its WindowsLongPath form.
std::filesystem::path PathFromUtf8(const std::string& path);

// The spelling of a Windows path that the wide API takes beyond its 260
// characters: an absolute path ("C:\..." or "\\server\share\...", either
// separator) of kWindowsLongPathFrom bytes or more becomes "\\?\C:\..." or
// "\\?\UNC\server\share\...", with every separator a backslash, "." left
// out and ".." taking back the name before it: the system uses such a path
// as written, without reading those itself. Shorter and relative paths, and
// those that already have the prefix, come back unchanged; so does an
// absolute path whose ".." would climb above its root (no such file).
constexpr std::size_t kWindowsLongPathFrom = 248;
std::string WindowsLongPath(const std::string& path);

// path as a boost::filesystem call is to hand it to the system: in its
// WindowsLongPath form on Windows (Boost passes paths on as they are),
// unchanged elsewhere.
boost::filesystem::path SystemPath(const boost::filesystem::path& path);

}  // namespace Selvane
