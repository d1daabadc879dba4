// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "download/DownloadItem.h"
#include "download/DownloadResult.h"
#include "download/DownloadState.h"
#include "net/HttpDownload.h"

namespace Selvane {
namespace UpdateManager {

class FileDigestFollower;

// Downloads one product's installer, or its list of component files one
// after another, on a task thread of its own; resumes partial files, and
// checks every finished file against the item's size (the server's
// announced size when the item has none) and its expected MD5. The item's
// size is also a limit: a reply announcing more is refused before its body,
// and a body that goes on past it fails with nothing past it written.
//
// Threads: the owner (the update manager, on the message thread) calls
// launch, start, stop, progress and the getters; the task thread runs the
// transfers. state(), progress() and index() may be read at any time. The
// results (result(), results(), downloaded(), total()) are written by the
// task and are meant to be read once state() has left InProgress; items()
// and the skip list belong to the owner and change only in its calls.
//
// Files: an item's bytes arrive in its path + ".part". Once verified, its
// .confirm record is written beside the name it will take (the item's path,
// or the first free "NAME (k).EXT", see DownloadTarget), and only then does
// the .part take that name: a NAME without its .confirm is never the
// updater's. Nothing already at those names is ever written through,
// replaced or deleted. A .part is kept only where a resume can use it: a
// stop (Paused) or an interruption keeps it, and the next launch resumes one
// whose size is the item's partialSize, 32768 bytes before its end so that a
// damaged tail is fetched again, and starts one whose size differs (or that
// is longer than the item) afresh; a Failed download (failed checks, a
// refused reply, a write error such as a full disk, a break too early to
// resume) deletes its .part.
//
// The object is not copyable; its destructor stops the task and waits for it.
class BackgroundDownloader {
 public:
  // Bytes fetched again before the end of a resumed file, and the size up to
  // which a failed file counts as not worth resuming.
  static constexpr std::int64_t kResumeBackOff = 32768;
  // The file is written in blocks of this size (the transfer hands out 8 KiB
  // pieces); a pause or an interruption writes what the block holds.
  static constexpr std::size_t kWriteBlock = 1 << 20;

  BackgroundDownloader();
  ~BackgroundDownloader();

  BackgroundDownloader(const BackgroundDownloader&) = delete;
  BackgroundDownloader& operator=(const BackgroundDownloader&) = delete;

  // Stops what runs, then downloads item in the background (single: the
  // whole job; otherwise the list that start() set up). Returns at once.
  void launch(const DownloadItem& item, bool single);
  // Stops what runs, then downloads the items of list whose name is not on
  // the skip list, in order. An empty list does nothing and returns false;
  // a list whose every item is skipped starts nothing, sets state() Failed
  // and returns false.
  bool start(const std::vector<DownloadItem>& list);
  // Asks the task to stop and waits until it has ended: within about a
  // second while a body arrives, however slowly (a connection or a reply's
  // header still waits up to its 10 s timeout); clears the skip list.
  void stop();

  // The transfer's waits and minimum rate (the product's own by default);
  // tests shorten them. Call while nothing runs.
  void setTransferLimits(const TransferWatch::Limits& limits) { m_transfer.setLimits(limits); }

  // The whole job's fraction done, 0.0 to 1.0: the current file's for a
  // single download; for a list the items' sizes weigh their files (0 when
  // the list's total size is 0).
  double progress() const;
  DownloadState state() const { return m_state.load(); }
  // Index in items() of the file being downloaded; -1 for a single download
  // and once a list is finished.
  int index() const { return m_index.load(); }

  // Bytes of the current file on disk (the resume start, then the transfer's
  // position, then the size measured by verification).
  std::int64_t downloaded() const { return m_downloaded.load(); }
  // Size the server announced for the whole current file; -1 when it
  // announced none.
  std::int64_t total() const { return m_total.load(); }
  // Where a single download's verified file is, its MD5 and extension.
  const DownloadResult& result() const { return m_result; }
  // The same per item of items() (by its position there).
  const std::vector<DownloadResult>& results() const { return m_results; }
  // The list being downloaded, after skipping.
  const std::vector<DownloadItem>& items() const { return m_items; }
  std::int64_t totalSize() const { return m_totalSize; }

  // Names of items that start() leaves out; stop() clears it.
  void addSkip(const std::string& name) { m_skip.push_back(name); }
  const std::vector<std::string>& skip() const { return m_skip; }

 private:
  void runList();
  // One item: runs step() and publishes the state it ended in.
  void download(const DownloadItem& item);
  // The item, in the order of its steps; each step below leaves m_step
  // InProgress to let the next one run.
  void step(const DownloadItem& item);
  // False, with the reason logged, for an item refused before any file is
  // touched: a link no transfer fetches, a path out of its folder or not a
  // plain name, an entry that failed its signature check.
  bool acceptable(const DownloadItem& item) const;
  // The item's .part opened for writing at the resume start, which it
  // returns; throws when the .part cannot be used.
  std::int64_t openPart(const DownloadItem& item, const std::string& part, std::fstream& file);
  // Asks the server for the item from start; false, with the state set,
  // when no file is coming.
  bool request(const DownloadItem& item, std::int64_t start);
  // Requests the file from start and writes what arrives; the state it
  // leaves says how the transfer ended. digest: the MD5 of the bytes
  // written, when the item has a checksum to check; sha256: their SHA-256,
  // when the item has one.
  void receive(const DownloadItem& item, const std::string& part, std::int64_t start, std::fstream& file,
               std::string& digest, std::string& sha256);
  // Builds the .part by a DeltaDownload from the item's cached file; true
  // when that ended the step (complete, or the state says paused or
  // interrupted), false, logged, for the whole download: after a failure
  // with the .part emptied and start 0, or when the cached file holds
  // (almost) nothing of the new one with both as they were.
  bool receiveDelta(const DownloadItem& item, const std::string& part, std::int64_t& start, std::fstream& file,
                    std::string& digest, std::string& sha256);
  // Empties the .part and opens it for writing from its start.
  void restartPart(const std::string& part, std::fstream& file);
  // digest: the file's MD5 computed while it arrived; empty: hash it now.
  DownloadState verify(const DownloadItem& item, int index, const std::string& path, const std::string& digest);
  // The file's SHA-256 against the item's (required when release keys are
  // compiled in); a file that fails is deleted. digest: its SHA-256 computed
  // while it arrived; empty: read the file.
  bool verifySha256(const DownloadItem& item, const std::string& path, const std::string& digest);
  // The verified .part's .confirm is written beside its final name, then
  // it takes that name; Failed when either cannot be done.
  DownloadState place(const DownloadItem& item, int index);
  // Deletes the .part this download wrote (a plain file with one name).
  void discardPart(const std::string& path);
  // A list goes on with its next item, or ends.
  void advance(int index);
  // Result slot of the current file: the single one or the list's.
  DownloadResult& resultSlot(int index);

  std::future<void> m_task;
  std::atomic_flag m_keepGoing = ATOMIC_FLAG_INIT;
  std::atomic<double> m_progress{0.0};
  std::atomic<DownloadState> m_state{DownloadState::Idle};
  // The running step's state, the task's own; m_state shows it when the
  // step has ended.
  DownloadState m_step{DownloadState::Idle};
  HttpDownload m_transfer;
  std::atomic<std::int64_t> m_downloaded{0};
  std::atomic<std::int64_t> m_total{0};
  DownloadResult m_result;
  std::vector<DownloadResult> m_results;
  std::vector<DownloadItem> m_items;
  std::atomic<int> m_index{-1};
  std::int64_t m_totalSize = 0;
  std::vector<std::string> m_skip;
};

}  // namespace UpdateManager
}  // namespace Selvane
