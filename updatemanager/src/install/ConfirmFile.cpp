// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "install/ConfirmFile.h"

#include <fstream>
#include <iterator>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/ptree.hpp>

#include "AtomicFile.h"
#include "CLog.h"
#include "DecimalNumber.h"
#include "download/FileChecks.h"
#include "JsonReader.h"
#include "JsonText.h"
#include "PathUtils.h"

namespace fs = boost::filesystem;

namespace Selvane {
namespace UpdateManager {

namespace {

constexpr const char* kChannel = "update_manager";

std::string format(const ConfirmFile::Record& record) {
  std::string text = "{\n    \"size\": ";
  JsonText::appendQuoted(text, std::to_string(record.size));
  text += ",\n    \"checksum\": ";
  JsonText::appendQuoted(text, record.checksum);
  text += ",\n    \"extension\": ";
  JsonText::appendQuoted(text, record.extension);
  if (!record.sha256.empty()) {
    text += ",\n    \"sha256\": ";
    JsonText::appendQuoted(text, record.sha256);
  }
  text += "\n}\n";
  return text;
}

}  // namespace

fs::path ConfirmFile::pathOf(const fs::path& file) { return fs::path(file.string() + ".confirm"); }

bool ConfirmFile::write(const fs::path& file, const Record& record) {
  const fs::path confirmFile = pathOf(file);
  // Whole or not at all: a cut record would turn the updater's own file
  // into one nobody knows. The rename replaces a symbolic link planted at
  // the name, never its target.
  std::string error;
  if (AtomicFile::write(confirmFile.string(), format(record), error)) return true;
  CLOG(CLog::Error, kChannel, "Failed to write confirm file " << confirmFile.string() << " (" << error << ")");
  return false;
}

ConfirmFile::ReadResult ConfirmFile::read(const fs::path& confirmFile, Record& record, std::string& error) {
  // A folder opens as a stream but throws on the first read.
  boost::system::error_code ec;
  if (!fs::is_regular_file(::Selvane::SystemPath(confirmFile), ec)) return ReadResult::CannotOpen;
  std::string text;
  try {
    std::ifstream in(::Selvane::PathFromUtf8(confirmFile.string()), std::ios::binary);
    if (!in) return ReadResult::CannotOpen;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return ReadResult::CannotOpen;
  } catch (const std::exception&) {
    return ReadResult::CannotOpen;
  }
  boost::property_tree::ptree tree;
  if (!JsonReader::parse(text, tree, &error)) return ReadResult::BadJson;
  const auto size = tree.get_optional<std::string>("size");
  record.size = size ? DecimalNumber::parseSize(*size).value_or(0) : 0;
  record.checksum = tree.get<std::string>("checksum", "");
  record.extension = tree.get<std::string>("extension", "");
  record.sha256 = tree.get<std::string>("sha256", "");
  return ReadResult::Ok;
}

bool ConfirmFile::verify(const fs::path& file, const fs::path& confirmFile) {
  const std::int64_t actual = fileSizeOrZero(file.string());
  Record record;
  std::string error;
  switch (read(confirmFile, record, error)) {
    case ReadResult::CannotOpen:
      CLOG(CLog::Error, kChannel, "Error reading confirm file " << confirmFile.string());
      break;
    case ReadResult::BadJson:
      CLOG(CLog::Error, kChannel, "Error reading confirm file " << confirmFile.string() << "(" << error << ")");
      break;
    case ReadResult::Ok:
      break;
  }
  if (actual != 0 && actual == record.size) return true;

  // A record that no longer matches its file says nothing: the download is
  // taken up again from the bytes on disk.
  boost::system::error_code ec;
  fs::remove(::Selvane::SystemPath(confirmFile), ec);
  if (ec) CLOG(CLog::Error, kChannel, "Failed to remove " << confirmFile.string() << "(" << ec.message() << ")");
  return false;
}

std::string ConfirmFile::effectiveExtension(const fs::path& file) {
  Record record;
  std::string error;
  if (read(pathOf(file), record, error) == ReadResult::Ok && !record.extension.empty()) return record.extension;
  return file.extension().string();
}

std::string ConfirmFile::recordedChecksum(const fs::path& file) {
  Record record;
  std::string error;
  if (read(pathOf(file), record, error) != ReadResult::Ok) return std::string();
  return record.checksum;
}

std::string ConfirmFile::recordedSha256(const fs::path& file) {
  Record record;
  std::string error;
  if (read(pathOf(file), record, error) != ReadResult::Ok) return std::string();
  return record.sha256;
}

}  // namespace UpdateManager
}  // namespace Selvane
