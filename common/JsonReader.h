// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>

#include <boost/property_tree/ptree.hpp>

namespace Selvane {

// Reads JSON that comes from outside (server replies, .confirm files,
// definition and version files) into a property tree.
//
// Boost's JSON reader recurses once per nesting level and overflows the stack
// on deeply nested input, so the nesting depth is checked first, without
// recursion; anything deeper than maxDepth is refused as invalid JSON.
// Never throws: on failure returns false, leaves out empty and, when error
// is given, writes a one-line reason to it.
class JsonReader {
 public:
  static constexpr std::size_t kDefaultMaxDepth = 512;

  static bool parse(const std::string& text, boost::property_tree::ptree& out, std::string* error = nullptr,
                    std::size_t maxDepth = kDefaultMaxDepth);
  // Reads the whole file first; a missing or unreadable file is a failure.
  static bool parseFile(const std::string& path, boost::property_tree::ptree& out, std::string* error = nullptr,
                        std::size_t maxDepth = kDefaultMaxDepth);

  // The deepest nesting of objects and arrays in text, brackets inside
  // strings ignored. Runs in constant stack space.
  static std::size_t nestingDepth(const std::string& text);
};

}  // namespace Selvane
