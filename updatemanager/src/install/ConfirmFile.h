// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include <boost/filesystem/path.hpp>

namespace Selvane {
namespace UpdateManager {

// The record that a download is complete: next to a downloaded file F, the
// file F + ".confirm", a JSON object whose members are written as strings,
// in this order, indented by four spaces, one a line, with a final line
// break:
//   {
//       "size": "12345",
//       "checksum": "<the MD5 the download was verified against>",
//       "extension": ".exe"
//   }
// Readers also take the size as a JSON number. Only the size decides
// whether F is still the download that was recorded; the extension decides
// whether F is an archive (a name without extension may be one); the
// checksum is what F is checked against right before it is run.
//
// Stateless; any thread. Nothing here throws: failures are results and log
// lines on "update_manager".
class ConfirmFile {
 public:
  struct Record {
    std::int64_t size = 0;  // 0 when missing or not a decimal number that fits
    std::string checksum;
    std::string extension;  // with its leading "."
    std::string sha256{};   // of a signed release; "" (and not written) otherwise
  };
  enum class ReadResult { Ok, CannotOpen, BadJson };

  // F + ".confirm".
  static boost::filesystem::path pathOf(const boost::filesystem::path& file);
  // Writes record as file's .confirm, replacing one that is there (a symbolic
  // link in its place is replaced, its target left alone), in one rename: a
  // reader sees the old record or the new one, never half of one. False,
  // with an error line, when it cannot be written; what was there stays.
  static bool write(const boost::filesystem::path& file, const Record& record);
  // Reads confirmFile; error receives the parser's description of bad JSON.
  static ReadResult read(const boost::filesystem::path& confirmFile, Record& record, std::string& error);
  // True when file is not empty and its size is the recorded one. Otherwise
  // (no record, unreadable, another size) deletes confirmFile and returns
  // false, with an error line when it could not be read or deleted.
  static bool verify(const boost::filesystem::path& file, const boost::filesystem::path& confirmFile);
  // The recorded extension when the record gives one, else file's own
  // (".exe"); "" when neither does.
  static std::string effectiveExtension(const boost::filesystem::path& file);
  // The recorded checksum and SHA-256; "" without a readable record.
  static std::string recordedChecksum(const boost::filesystem::path& file);
  static std::string recordedSha256(const boost::filesystem::path& file);
};

}  // namespace UpdateManager
}  // namespace Selvane
