// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <string>

#include <boost/filesystem/path.hpp>

namespace Selvane {
namespace UpdateManager {

// The digests each finished download was verified against, and the check
// that a file still has them right before it is run or unpacked: between
// the download and the install the file sits in the user's Downloads, where
// anything may change it.
//
// A plain value, copied with its installer; one thread at a time (the
// message thread records, the install thread checks while it holds the
// installer). Nothing here throws.
class VerifiedDownloads {
 public:
  // Writes file's .confirm record (ConfirmFile), replacing one that is
  // there, and keeps its digests in memory. checksum: the MD5 the download
  // was verified against (empty: computed now); extension: with its leading
  // "." (empty: the file's own); sha256: the SHA-256 it was verified against
  // ("" records none). False, with an error line and no .confirm file left,
  // when the record cannot be written; the file then has no digests here.
  bool record(const boost::filesystem::path& file, const std::string& checksum, const std::string& extension,
              const std::string& sha256);
  // Keeps file's digests in memory only, for a download whose .confirm the
  // downloader already wrote before the file took its name (a second write
  // would only risk that record). An empty checksum keeps nothing: the
  // .confirm on disk then decides.
  void keep(const boost::filesystem::path& file, const std::string& checksum, const std::string& sha256);

  // True when the file's MD5 (and SHA-256, when one was recorded) are the
  // ones it was verified against: those kept by record(), else those of its
  // .confirm file. With release keys compiled in, a file without a recorded
  // SHA-256 fails. Logs why on "install" when not.
  bool checkBeforeRun(const boost::filesystem::path& path) const;

 private:
  // By file path.
  std::map<std::string, std::string> m_checksums;
  std::map<std::string, std::string> m_sha256;
};

}  // namespace UpdateManager
}  // namespace Selvane
