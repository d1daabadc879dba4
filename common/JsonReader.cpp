// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "JsonReader.h"
#include "PathUtils.h"

#include <fstream>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>

namespace Selvane {

// Guards Boost's recursive parser: parseFile loads a file and hands its text to parse, which
// measures the depth here before it parses. The scan keeps two flags, so a bracket inside a string
// is not counted and an escaped quote does not end the string: {"a":[1,"]"]} gives 2. It does not
// check that brackets match; that is left to the parser.
std::size_t JsonReader::nestingDepth(const std::string& text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '{':
      case '[':
        if (++depth > deepest) deepest = depth;
        break;
      case '}':
      case ']':
        // Depth is unsigned, so a stray closing bracket at level zero would wrap it round and
        // spoil the count.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

bool JsonReader::parse(const std::string& text, boost::property_tree::ptree& out, std::string* error,
                       std::size_t maxDepth) {
  out.clear();
  // The limit itself is allowed: with 512, depth 512 is parsed and 513 is refused.
  if (nestingDepth(text) > maxDepth) {
    if (error) *error = "JSON nested deeper than " + std::to_string(maxDepth) + " levels";
    return false;
  }
  try {
    std::istringstream stream(text);
    boost::property_tree::read_json(stream, out);
    return true;
  } catch (const boost::property_tree::json_parser_error& e) {
    if (error) *error = e.message() + " at line " + std::to_string(e.line());
  } catch (const std::exception& e) {
    if (error) *error = e.what();
  }
  out.clear();
  return false;
}

bool JsonReader::parseFile(const std::string& path, boost::property_tree::ptree& out, std::string* error,
                           std::size_t maxDepth) {
  // The early returns below never reach parse, so a tree left from an earlier call must be emptied
  // here.
  out.clear();
  std::ifstream file(::Selvane::PathFromUtf8(path), std::ios::binary);
  if (!file) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  return parse(content.str(), out, error, maxDepth);
}

}  // namespace Selvane
