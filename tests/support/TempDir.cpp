// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace Selvane::Test {

namespace fs = std::filesystem;

// Creates a uniquely named temporary folder for a test, writes and reads files in and around it,
// and removes it at the end. The constructor stores the folder's canonical path in path_, and
// file(), write() and the destructor build on it. The free functions take any path and do not need
// a TempDir.
TempDir::TempDir(const std::string& prefix) {
#ifdef _WIN32
  // No mkdtemp: a random name, taken only when creating it succeeds.
  const fs::path base = fs::temp_directory_path();
  std::random_device random;
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const fs::path candidate = base / (prefix + "-" + std::to_string(random()));
    std::error_code ec;
    // create_directory returns false for a folder that already exists, so path_ stays empty and
    // the next random name is tried.
    if (fs::create_directory(candidate, ec)) path_ = fs::canonical(candidate).u8string();
  }
  if (path_.empty()) throw std::runtime_error("cannot create a temporary folder in " + base.u8string());
#else
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp && *tmp) ? tmp : "/tmp";
  std::string pattern = base + "/" + prefix + "-XXXXXX";
  // mkdtemp overwrites the six X's in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr)
    throw std::runtime_error("cannot create a temporary folder from " + pattern);
  // Canonical, so that paths compared by tests never differ by a symlink.
  path_ = fs::canonical(buffer.data()).string();
#endif
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only folders behind; make them writable first so the
  // removal does not stop half-way.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); !ignored && it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    // Runs before the increment that descends into the folder. Links are skipped because
    // permissions() would follow them to a target outside.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& relative) const { return path_ + "/" + relative; }

std::string TempDir::write(const std::string& relative, const std::string& content) const {
  // UTF-8 both, whatever the platform's narrow encoding.
  const fs::path full = fs::u8path(path_) / fs::u8path(relative);
  std::error_code ec;
  // An error here is not checked: the open below then fails too, and the check after close()
  // throws.
  fs::create_directories(full.parent_path(), ec);
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes the last bytes, so a failed flush also shows in the check below.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + full.u8string());
  return full.u8string();
}

// Works on the text alone, without the disk: "a/./b/../c" becomes "a/c", and links are not
// resolved.
std::string normalPath(const std::string& path) {
  return path.empty() ? path : fs::u8path(path).lexically_normal().u8string();
}

std::string readWholeFile(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string readAll(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  if (!in) return std::string();
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> readLines(const std::string& path) {
  std::istringstream in(readAll(path));
  std::vector<std::string> lines;
  // "a\r\n\r\nb\n" gives "a", "" and "b": blank lines are kept, and the final line end adds none.
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace Selvane::Test
