// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "install/VerifiedDownloads.h"

#include "install/ConfirmFile.h"
#include "CLog.h"
#include "PathUtils.h"
#include "download/FileChecks.h"
#include "download/FileDigestFollower.h"
#include "resources/ReleaseSignature.h"

namespace fs = boost::filesystem;

namespace Selvane {
namespace UpdateManager {

bool VerifiedDownloads::record(const fs::path& file, const std::string& checksum, const std::string& extension,
                               const std::string& sha256) {
  ConfirmFile::Record record;
  record.size = fileSizeOrZero(file.string());
  // Without a given checksum, the later check compares the file with its content at this moment.
  record.checksum = checksum.empty() ? fileMd5(file.string()) : checksum;
  record.extension = extension.empty() ? file.extension().string() : extension;
  record.sha256 = sha256;
  // The record on disk comes first and memory follows its outcome. After a failed write the old
  // entries must go, because checkBeforeRun() prefers memory and would hold the digests of an
  // earlier download against this file.
  if (!ConfirmFile::write(file, record)) {
    m_checksums.erase(file.string());
    m_sha256.erase(file.string());
    return false;
  }
  m_checksums[file.string()] = record.checksum;
  // An empty SHA-256 is stored as well, replacing one left from an earlier download under the same
  // path.
  m_sha256[file.string()] = sha256;
  return true;
}

void VerifiedDownloads::keep(const fs::path& file, const std::string& checksum, const std::string& sha256) {
  // Erasing is what sends checkBeforeRun() to the .confirm file; a sha256 passed without a
  // checksum is dropped too.
  if (checksum.empty()) {
    m_checksums.erase(file.string());
    m_sha256.erase(file.string());
    return;
  }
  m_checksums[file.string()] = checksum;
  m_sha256[file.string()] = sha256;
}

bool VerifiedDownloads::checkBeforeRun(const fs::path& path) const {
  std::string expected;
  std::string expectedSha256;
  // The key is the path's text, so the file must be named here exactly as it was when its digests
  // were kept.
  const auto kept = m_checksums.find(path.string());
  // Both digests come from the same source: once a checksum is found in memory, the .confirm file
  // is not asked, even for a missing SHA-256.
  if (kept != m_checksums.end()) {
    expected = kept->second;
    const auto keptSha256 = m_sha256.find(path.string());
    if (keptSha256 != m_sha256.end()) expectedSha256 = keptSha256->second;
  } else {
    expected = ConfirmFile::recordedChecksum(path);
    expectedSha256 = ConfirmFile::recordedSha256(path);
  }
  if (expected.empty()) {
    CLOG(CLog::Error, "install", "No verified checksum for " << path.string() << ", it is not installed");
    return false;
  }
  // Decided before the file is read, so a large download is not hashed only to be refused.
  const bool signedRelease = ReleaseSignature::compiledIn().checksSignatures();
  if (signedRelease && expectedSha256.empty()) {
    CLOG(CLog::Error, "install", "No verified SHA-256 for " << path.string() << ", it is not installed");
    return false;
  }
  // The MD5 is needed every time, the SHA-256 only when there is one to compare with.
  const FileDigestFollower::Digests digests = FileDigestFollower::ofFile(path.string(), !expectedSha256.empty());
  if (!expectedSha256.empty() && digests.sha256 != expectedSha256) {
    CLOG(CLog::Error, "install",
         "SHA-256 of " << path.string() << " is '" << digests.sha256 << "' while the download was verified as '"
                       << expectedSha256 << "', it is not installed");
    return false;
  }
  const std::string& actual = digests.md5;
  // A matching SHA-256 does not replace this test; the MD5 must match as well. Both are compared
  // as text, so the case of hex letters counts.
  if (actual != expected) {
    CLOG(CLog::Error, "install",
         "Checksum of " << path.string() << " is '" << actual << "' while the download was verified as '"
                        << expected << "', it is not installed");
    return false;
  }
  return true;
}

}  // namespace UpdateManager
}  // namespace Selvane
