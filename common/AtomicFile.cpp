// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "AtomicFile.h"

#include <atomic>
#include <cstdint>
#include <fstream>
#include <random>
#include <system_error>

#include <boost/filesystem/operations.hpp>

#include "HexText.h"
#include "PathUtils.h"
#include "platform/Platform.h"

namespace Selvane {

namespace {

// Process ids are reused and not portable; a random tag drawn once per
// process tells this process's temporary files from another's just as well.
const std::string& processTag() {
  static const std::string tag = [] {
    std::random_device device;
    std::uint64_t value = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    return HexText::encode(reinterpret_cast<const unsigned char*>(&value), sizeof value);
  }();
  return tag;
}

}  // namespace

std::string AtomicFile::temporaryNameFor(const std::string& target) {
  static std::atomic<std::uint64_t> counter{0};
  return target + ".tmp-" + processTag() + "-" + std::to_string(Platform::CurrentThreadId()) + "-" +
         std::to_string(counter.fetch_add(1));
}

bool AtomicFile::write(const std::string& target, const std::string& bytes, std::string& error) {
  const std::string temporary = temporaryNameFor(target);
  {
    std::ofstream out(PathFromUtf8(temporary), std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      error = "cannot write " + temporary;
      out.close();
      boost::system::error_code ignored;
      boost::filesystem::remove(SystemPath(temporary), ignored);
      return false;
    }
  }
  return replace(temporary, target, error);
}

bool AtomicFile::replace(const std::string& temporary, const std::string& target, std::string& error) {
  boost::system::error_code ec;
  // boost's rename replaces an existing target on Windows too
  // (MoveFileEx with MOVEFILE_REPLACE_EXISTING).
  boost::filesystem::rename(SystemPath(temporary), SystemPath(target), ec);
  if (!ec) return true;
  error = "cannot replace " + target + ": " + ec.message();
  boost::system::error_code ignored;
  boost::filesystem::remove(SystemPath(temporary), ignored);
  return false;
}

}  // namespace Selvane
