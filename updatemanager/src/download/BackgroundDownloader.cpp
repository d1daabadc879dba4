// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/BackgroundDownloader.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>

#include "CLog.h"
#include "CTiming.h"
#include "FileName.h"
#include "download/BlockWriter.h"
#include "download/DeltaDownload.h"
#include "download/DownloadTarget.h"
#include "download/FileChecks.h"
#include "download/FileDigestFollower.h"
#include "install/ConfirmFile.h"
#include "net/Url.h"
#include "resources/ReleaseSignature.h"
#include "PathUtils.h"

namespace fs = boost::filesystem;

namespace Selvane {
namespace UpdateManager {

namespace {

// A link's password never reaches a log line.
std::string forLog(const Url& url) { return url.logText(); }

// The path in double quotes, with '"' and '&' escaped by a leading '&', as
// log lines write paths.
std::string quoted(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '&') out.push_back('&');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// A .part that is simply not there yet is no fault; one whose size the
// file system cannot tell (a folder that loops, a name too long) is, and the
// download goes on with the size the caller knew.
void logUnreadableSize(const std::string& part) {
  // The error code is set for a missing file too; only status_error is a
  // failure to tell.
  boost::system::error_code error;
  if (fs::symlink_status(::Selvane::SystemPath(part), error).type() == fs::status_error) {
    CLOG(CLog::Error, "download", "Error while reading file size for" << part << " : " << error.message());
  }
}

// The file could not be written (a full disk, a lost drive): nothing of it
// is worth keeping.
struct WriteFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

double startingProgress(std::int64_t partialSize, std::int64_t size) {
  if (size <= 0 || partialSize < 0) return 0.0;
  return std::min(1.0, static_cast<double>(partialSize) / static_cast<double>(size));
}

}  // namespace

BackgroundDownloader::BackgroundDownloader() = default;

BackgroundDownloader::~BackgroundDownloader() { stop(); }

void BackgroundDownloader::launch(const DownloadItem& item, bool single) {
  stop();
  if (single) m_index = -1;

  DownloadItem copy = item;
  const std::int64_t onDisk = DownloadTarget::partialBytes(copy.path);
  if (onDisk >= 0) {
    copy.partialSize = onDisk;
  } else {
    logUnreadableSize(DownloadTarget::partPathOf(copy.path).string());
  }
  m_state = DownloadState::Idle;
  m_progress = startingProgress(copy.partialSize, copy.size);
  m_keepGoing.test_and_set();
  m_transfer.clearStop();

  // No FTP transfer exists, so no task would ever move such an item: it
  // fails at once, and the update ends instead of waiting for ever. The
  // scheme decides: an http link to a host called "ftp.example" downloads.
  if (copy.url.scheme() == "ftp") {
    CLOG(CLog::Error, "download", "Refused to download " << forLog(copy.url) << " : FTP links are not downloaded");
    m_state = DownloadState::Failed;
    return;
  }
  if (single) {
    m_task = std::async(std::launch::async, [this, copy] { download(copy); });
  } else {
    m_task = std::async(std::launch::async, [this] { runList(); });
  }
}

bool BackgroundDownloader::start(const std::vector<DownloadItem>& list) {
  if (list.empty()) return false;
  // The running task reads the list: it must have ended before it changes.
  // stop() also clears the skip list, which this call still needs.
  const std::vector<std::string> skip = m_skip;
  stop();
  m_skip = skip;

  m_items.clear();
  m_totalSize = 0;
  for (const DownloadItem& item : list) {
    if (std::find(m_skip.begin(), m_skip.end(), item.name) != m_skip.end()) continue;
    m_items.push_back(item);
    m_totalSize += item.size;
  }
  if (m_items.empty()) {
    CLOG(CLog::Error, "download", "Nothing to download: every one of the " << list.size() << " items is skipped");
    m_index = -1;
    m_progress = 0.0;
    m_state = DownloadState::Failed;
    return false;
  }
  m_results.assign(m_items.size(), DownloadResult{});
  m_index = 0;
  launch(list.front(), false);
  return true;
}

void BackgroundDownloader::stop() {
  m_keepGoing.clear();
  // Ends a receive that waits for a slow server within about a second.
  m_transfer.requestStop();
  if (m_task.valid()) m_task.get();
  m_skip.clear();
}

double BackgroundDownloader::progress() const {
  const int index = m_index.load();
  if (index < 0) return m_progress.load();
  if (m_totalSize <= 0 || static_cast<std::size_t>(index) >= m_items.size()) return 0.0;
  double done = 0.0;
  for (int i = 0; i < index; ++i) done += static_cast<double>(m_items[i].size);
  done += static_cast<double>(m_items[index].size) * m_progress.load();
  return done / static_cast<double>(m_totalSize);
}

void BackgroundDownloader::runList() {
  for (;;) {
    const int index = m_index.load();
    const DownloadState state = m_state.load();
    if (index < 0 || static_cast<std::size_t>(index) >= m_items.size()) break;
    if (state != DownloadState::Idle && state != DownloadState::InProgress) break;
    download(m_items[index]);
  }
}

DownloadResult& BackgroundDownloader::resultSlot(int index) {
  return index < 0 ? m_result : m_results[static_cast<std::size_t>(index)];
}

void BackgroundDownloader::download(const DownloadItem& item) {
  m_step = DownloadState::InProgress;
  step(item);
  // Published only once the step has cleaned up after itself (a failed
  // .part deleted, a verified file in its place): whoever sees the end sees
  // the files as they stay.
  m_state = m_step;
}

bool BackgroundDownloader::acceptable(const DownloadItem& item) const {
  const std::string& path = item.path;
  // A link the transfer cannot fetch fails before any file is touched.
  if (!item.url.fetchable()) {
    CLOG(CLog::Error, "download", "Refused to download " << forLog(item.url) << " : " << item.url.problem());
    return false;
  }
  // The manager made the path from the URL by DownloadFileName's rule; a
  // path given otherwise must still not lead out of its folder.
  const std::string pathName = fs::path(path).filename().string();
  // On Windows '\\' separates too: "dl/..\\..\\x.exe" ends in a plain name
  // and still climbs out.
  bool climbs = false;
  for (const fs::path& element : fs::path(path)) climbs = climbs || element == "..";
  if (climbs) {
    CLOG(CLog::Error, "download",
         "Refused to download " << forLog(item.url) << " to " << quoted(path) << " : the path leads out of its folder");
    return false;
  }
  if (!FileName::isSafe(pathName)) {
    CLOG(CLog::Error, "download",
         "Refused to download " << forLog(item.url) << " to " << quoted(path) << " : '" << pathName
                                << "' is not a plain file name");
    return false;
  }
  // The entry already failed the release signature check: no byte of it is
  // fetched.
  if (!item.signatureProblem.empty()) {
    CLOG(CLog::Error, "download",
         "Refused to download " << forLog(item.url) << " : release check failed: " << item.signatureProblem);
    return false;
  }
  return true;
}

void BackgroundDownloader::step(const DownloadItem& item) {
  const std::string& path = item.path;
  const int index = m_index.load();
  CLOG(CLog::Info, "download",
       "HttpDownload Start " << forLog(item.url) << " -> " << quoted(path) << " (expected size: " << item.size
                             << ", checksum: " << item.checksum);

  if (!acceptable(item)) {
    m_step = DownloadState::Failed;
    return;
  }
  resultSlot(index) = DownloadResult{};
  m_downloaded = 0;
  const std::string part = DownloadTarget::partPathOf(path).string();
  std::fstream file;
  // Set once the .part is known to be the updater's own: only then may a
  // failure delete it.
  bool ownPart = false;
  try {
    m_state = DownloadState::InProgress;
    std::int64_t start = openPart(item, part, file);
    ownPart = true;
    std::string digest, sha256;
    // A delta download builds the .part from the cached release before;
    // any failure of it, its checks included, fetches the whole file once.
    bool delta = !item.chunksUrl.empty() && !item.cachedFile.empty();
    if (delta && !receiveDelta(item, part, start, file, digest, sha256)) delta = false;
    if (!delta) receive(item, part, start, file, digest, sha256);
    file.close();
    if (m_step != DownloadState::InProgress) {
      if (m_step == DownloadState::Failed) discardPart(item.path);
      return;
    }

    CLOG(CLog::Info, "download", "Download complete (" << quoted(part) << ")");
    DownloadState result = verify(item, index, part, digest);
    if (result == DownloadState::Complete && !verifySha256(item, part, sha256)) result = DownloadState::Failed;
    if (delta && result != DownloadState::Complete) {
      CLOG(CLog::Warning, "download",
           "The file built by the delta download of " << forLog(item.url)
                                                      << " failed its checks; downloading the whole file");
      restartPart(part, file);
      m_step = DownloadState::InProgress;
      receive(item, part, 0, file, digest, sha256);
      file.close();
      if (m_step != DownloadState::InProgress) return;
      result = verify(item, index, part, digest);
      if (result == DownloadState::Complete && !verifySha256(item, part, sha256)) result = DownloadState::Failed;
    }
    if (result == DownloadState::Complete) result = place(item, index);
    if (result == DownloadState::Failed) discardPart(item.path);
    if (result == DownloadState::Complete && index != -1) {
      advance(index);
    } else {
      m_step = result;
    }
  } catch (const WriteFailure& e) {
    CLOG(CLog::Error, "download", "Error while writing " << quoted(part) << " : " << e.what());
    if (file.is_open()) file.close();
    discardPart(item.path);
    m_step = DownloadState::Failed;
  } catch (const std::exception& e) {
    CLOG(CLog::Error, "download", "Error while downloading " << forLog(item.url) << " to " << part << " : " << e.what());
    if (file.is_open()) file.close();
    m_step = m_downloaded > kResumeBackOff ? DownloadState::Interrupted : DownloadState::Failed;
    if (ownPart && m_step == DownloadState::Failed) discardPart(item.path);
  }
}

void BackgroundDownloader::discardPart(const std::string& path) {
  // The .part this download wrote, still a plain file with no other name:
  // whatever took its place meanwhile stays.
  const fs::path part = DownloadTarget::partPathOf(path);
  boost::system::error_code ec;
  if (fs::symlink_status(::Selvane::SystemPath(part), ec).type() != fs::regular_file || ec) return;
  if (fs::hard_link_count(::Selvane::SystemPath(part), ec) != 1 || ec) return;
  fs::remove(::Selvane::SystemPath(part), ec);
  if (ec) {
    CLOG(CLog::Error, "download", "Cannot delete " << quoted(part.string()) << ": " << ec.message());
  } else {
    CLOG(CLog::Notice, "download", "Deleted " << quoted(part.string()) << ": no later download can resume it");
  }
}

std::int64_t BackgroundDownloader::openPart(const DownloadItem& item, const std::string& part, std::fstream& file) {
  // Only the updater's own .part is written: a link planted there would
  // have the bytes land wherever it points, a second hard link would change
  // another file too, and a .part beside a taken name is someone else's.
  const std::int64_t onDisk = DownloadTarget::partialBytes(item.path);
  if (onDisk < 0 && !DownloadTarget::isFree(part)) {
    throw std::runtime_error("the file there is not the updater's own download; it is left as it is");
  }
  std::int64_t start = 0;
  // Longer than the release: no resume can make it the release's file.
  if (onDisk >= 0 && item.size > 0 && onDisk > item.size) {
    fs::remove(::Selvane::SystemPath(part));
  } else if (onDisk >= 0 && item.partialSize == onDisk) {
    start = onDisk > kResumeBackOff ? onDisk - kResumeBackOff : 0;
    if (start > 0) CLOG(CLog::Info, "download", "Resuming " << quoted(part) << " from byte " << start);
  } else if (onDisk >= 0) {
    CLOG(CLog::Info, "download",
         "Starting " << quoted(part) << " afresh: its " << onDisk << " bytes are not the " << item.partialSize
                     << " last known");
    fs::remove(::Selvane::SystemPath(part));
  }
  m_progress = startingProgress(item.partialSize, item.size);
  m_downloaded = start;

  if (!fs::exists(::Selvane::SystemPath(part))) std::ofstream(::Selvane::PathFromUtf8(part), std::ios::binary);
  // Unbuffered: receive() gathers the pieces into blocks of its own, and a
  // block is in the file once written, where the MD5 follower may read it.
  file.rdbuf()->pubsetbuf(nullptr, 0);
  file.open(::Selvane::PathFromUtf8(part), std::ios::in | std::ios::out | std::ios::binary);
  if (!file) throw std::runtime_error("cannot open the file for writing");
  file.seekp(start);
  return start;
}

bool BackgroundDownloader::receiveDelta(const DownloadItem& item, const std::string& part, std::int64_t& start,
                                        std::fstream& file, std::string& digest, std::string& sha256) {
  DeltaDownload delta(
      m_transfer, [this] { return m_keepGoing.test_and_set(); },
      [this, &item](std::int64_t written) {
        m_downloaded = written;
        if (item.size > 0) m_progress = static_cast<double>(written) / static_cast<double>(item.size);
      });
  DeltaDownload::Source source;
  source.cachedFile = item.cachedFile;
  source.indexUrl = item.chunksUrl;
  source.indexSize = item.chunksSize;
  source.indexSha256 = item.chunksSha256;
  m_total = item.size;
  DeltaDownload::Outcome outcome = DeltaDownload::Outcome::Failed;
  std::string thrown;
  try {
    // The SHA-256 only for a release that verifySha256 will check.
    outcome = delta.run(item.url, item.size, source, file, part, start,
                        !item.sha256.empty() || ReleaseSignature::compiledIn().checksSignatures());
  } catch (const std::exception& e) {
    // A link that is no URI, a file that cannot be written: the whole
    // download meets the same and ends as it would have.
    thrown = e.what();
  }
  switch (outcome) {
    case DeltaDownload::Outcome::Complete: {
      // The name's extension, as a whole download takes it from the link.
      const std::string name = item.url.lastSegment();
      const std::size_t dot = name.rfind('.');
      resultSlot(m_index.load()).extension = dot == std::string::npos ? std::string() : name.substr(dot);
      digest = item.checksum.empty() ? std::string() : delta.md5();
      sha256 = delta.sha256();
      m_downloaded = item.size;
      m_progress = 1.0;
      return true;
    }
    case DeltaDownload::Outcome::Paused:
      m_step = DownloadState::Paused;
      return true;
    case DeltaDownload::Outcome::Interrupted:
      m_step = DownloadState::Interrupted;
      return true;
    case DeltaDownload::Outcome::NothingToReuse:
      // Nothing was written: the whole download goes on from start.
      CLOG(CLog::Notice, "download",
           "Delta download of " << forLog(item.url) << " skipped: " << delta.why() << "; downloading the whole file");
      return false;
    case DeltaDownload::Outcome::Failed:
      break;
  }
  CLOG(CLog::Warning, "download",
       "Delta download of " << forLog(item.url) << " failed: " << (thrown.empty() ? delta.why() : thrown)
                            << "; downloading the whole file");
  restartPart(part, file);
  start = 0;
  return false;
}

void BackgroundDownloader::restartPart(const std::string& part, std::fstream& file) {
  if (file.is_open()) file.close();
  file.rdbuf()->pubsetbuf(nullptr, 0);
  file.open(::Selvane::PathFromUtf8(part), std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
  if (!file) throw std::runtime_error("cannot open the file for writing");
  m_downloaded = 0;
  m_progress = 0.0;
}

bool BackgroundDownloader::request(const DownloadItem& item, std::int64_t start) {
  m_transfer.setOffset(start);
  // The entry's size bounds what the server may send: a reply announcing
  // more is refused before its body, and no byte past it reaches the disk.
  m_transfer.setSizeLimit(item.size > 0 ? item.size : -1);
  m_transfer.request(item.url);
  m_total = m_transfer.totalSize();
  if (m_transfer.ok()) return true;
  // A server out of reach may be back for the next attempt; a refused reply
  // (an error status, a refused redirect, a file larger than the release)
  // leaves nothing a resume could use.
  m_step = m_transfer.status() == TransferStatus::ConnectionFailed ? DownloadState::Interrupted
                                                                    : DownloadState::Failed;
  return false;
}

void BackgroundDownloader::receive(const DownloadItem& item, const std::string& part, std::int64_t start,
                                   std::fstream& file, std::string& digest, std::string& sha256) {
  CTiming timing("Download " + item.path, 2, true);
  if (!request(item, start)) return;
  if (m_transfer.wholeResource()) {
    // A server without range support sends the whole file: written at the
    // resume offset it would leave a file that never verifies.
    CLOG(CLog::Notice, "download",
         "The server sent the whole of " << forLog(item.url) << " instead of resuming at " << start
                                         << "; writing it from the start");
    file.close();
    file.rdbuf()->pubsetbuf(nullptr, 0);
    file.open(::Selvane::PathFromUtf8(part), std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file) throw WriteFailure("cannot reopen the file for writing");
    m_downloaded = 0;
  }
  resultSlot(m_index.load()).extension = m_transfer.extension();
  m_progress = m_transfer.progress();
  // Hashing while the file arrives keeps the MD5 (and the SHA-256 of a
  // signed release) from adding passes over the file after the transfer.
  std::unique_ptr<FileDigestFollower> follower;
  if (!item.checksum.empty()) {
    follower = std::make_unique<FileDigestFollower>(part, !item.sha256.empty());
    follower->advance(m_downloaded);
  }
  // Whatever way this leaves, the bytes that arrived go to the file, so that
  // a pause or a broken link resumes after them.
  BlockWriter block(*file.rdbuf(), m_downloaded, kWriteBlock);
  std::ostream out(&block);
  std::int64_t published = m_downloaded;
  while (m_transfer.hasMore()) {
    const std::int64_t n = m_transfer.readChunk(out);
    if (n == 0) {
      m_step = m_transfer.stopRequested() ? DownloadState::Paused : DownloadState::Interrupted;
      return;
    }
    if (!out) throw WriteFailure("writing to the file failed");
    m_progress = m_transfer.progress();
    m_downloaded = m_transfer.position();
    if (follower) {
      follower->wrote(m_downloaded, m_transfer.lastChunk(), static_cast<std::size_t>(n));
      if (block.inFile() > published) follower->advance(published = block.inFile());
    }
    if (!m_keepGoing.test_and_set()) {
      m_step = DownloadState::Paused;
      return;
    }
  }
  if (!out.flush()) throw WriteFailure("writing to the file failed");
  if (m_transfer.beyondLimit()) {
    m_step = DownloadState::Failed;
    return;
  }
  switch (m_transfer.status()) {
    case TransferStatus::Complete:
      if (follower) {
        digest = follower->finish();
        sha256 = follower->sha256();
      }
      break;
    case TransferStatus::Interrupted:
      // Asked to stop, the body broke off on purpose.
      m_step = m_transfer.stopRequested() ? DownloadState::Paused : DownloadState::Interrupted;
      break;
    default:
      m_step = m_downloaded > kResumeBackOff ? DownloadState::Interrupted : DownloadState::Failed;
      break;
  }
}

DownloadState BackgroundDownloader::verify(const DownloadItem& item, int index, const std::string& path,
                                           const std::string& digest) {
  DownloadState result = DownloadState::Complete;
  // The release's size decides; what the server announced only stands in
  // for an entry without one. A shorter file fails even when its MD5 is the
  // entry's.
  const std::int64_t total = item.size > 0 ? item.size : m_total.load();
  if (total <= 0) {
    CLOG(CLog::Error, "download", "Invalid expected size for " << item.path << " (" << total << ")");
  } else {
    m_downloaded = fileSizeOrZero(path);
    if (m_downloaded != total) {
      CLOG(CLog::Error, "download",
           "The size of " << path << " is " << m_downloaded.load() << " while " << total << " is expected");
      result = DownloadState::Failed;
    }
  }
  std::string& slot = resultSlot(index).checksum;
  slot.clear();
  if (item.checksum.empty()) {
    CLOG(CLog::Warning, "download", "No expected checksum for " << path << ". Can't verify download.");
    return DownloadState::Failed;
  }
  slot = digest.empty() ? fileMd5(path) : digest;
  CLOG(CLog::Debug, "download", "Checksum : '" << slot << "'. Expected: '" << item.checksum << "'");
  if (slot != item.checksum) {
    CLOG(CLog::Error, "download", "Bad checksum for " << path);
    result = DownloadState::Failed;
  }
  return result;
}

DownloadState BackgroundDownloader::place(const DownloadItem& item, int index) {
  const DownloadResult& result = resultSlot(index);
  ConfirmFile::Record record;
  record.size = fileSizeOrZero(DownloadTarget::partPathOf(item.path).string());
  record.checksum = result.checksum;
  record.sha256 = item.sha256;
  // The record comes first: killed between the two steps, the next run
  // finds a .part to resume, never a verified file it cannot tell apart
  // from the user's.
  const auto writeRecord = [&](const fs::path& name) {
    record.extension = result.extension.empty() ? name.extension().string() : result.extension;
    return ConfirmFile::write(name, record);
  };
  std::string error;
  const fs::path placed = DownloadTarget::settle(item.path, error, writeRecord);
  if (placed.empty()) {
    CLOG(CLog::Error, "download", "The verified download " << quoted(item.path) << " cannot take its name: " << error);
    return DownloadState::Failed;
  }
  if (!error.empty()) CLOG(CLog::Warning, "download", error);
  if (placed.string() != item.path) {
    CLOG(CLog::Notice, "download",
         quoted(item.path) << " is not the updater's own file and stays as it is; the download is "
                           << quoted(placed.string()));
  }
  resultSlot(index).path = placed.string();
  return DownloadState::Complete;
}

void BackgroundDownloader::advance(int index) {
  if (static_cast<std::size_t>(index) + 1 < m_items.size()) {
    m_step = DownloadState::InProgress;
    m_index = index + 1;
  } else {
    m_index = -1;
    m_step = DownloadState::Complete;
  }
}

bool BackgroundDownloader::verifySha256(const DownloadItem& item, const std::string& path, const std::string& digest) {
  if (item.sha256.empty() && !ReleaseSignature::compiledIn().checksSignatures()) return true;
  ReleaseSignature::Release expected;
  expected.sha256 = item.sha256;
  const std::string actual = digest.empty() ? FileDigestFollower::ofFile(path, true).sha256 : digest;
  if (ReleaseSignature::compiledIn().checkFile(expected, actual) == ReleaseSignature::Result::Good) return true;
  CLOG(CLog::Error, "download",
       "SHA-256 check failed for " << path << ": the file's SHA-256 is '" << actual
                                   << "' while the release entry gives '" << item.sha256 << "'; the file is deleted");
  boost::system::error_code ignored;
  fs::remove(::Selvane::SystemPath(path), ignored);
  return false;
}

}  // namespace UpdateManager
}  // namespace Selvane
