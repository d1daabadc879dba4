// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Digest.h"

namespace Selvane {
namespace UpdateManager {

// Computes a file's MD5 (and, when asked, its SHA-256 on a second thread of
// its own, so that neither digest waits for the other) on a thread of its
// own while another thread is still writing the file front to back, so that
// hashing overlaps the download instead of following it.
//
// The writer publishes with advance() how many bytes from the start of the
// file are written for good (through an unbuffered stream, so that they are
// in the file and not in a buffer); the follower never reads past that
// mark. finish() then reads on to the end of the file: the result is the
// MD5 of the file as it is on disk at that moment, the same as fileMd5()
// would give, provided nothing else wrote to the file meanwhile.
//
// The follower sleeps until a whole block is published (or the end comes),
// so a slow download wakes it once per block, not once per piece.
//
// advance(), finish() and the destructor belong to the writer's thread.
// Dropping the object without finish() abandons the hash and waits for the
// thread (at most one block read).
class FileDigestFollower {
 public:
  // The digests of a whole file, read once; "" for each when the file
  // could not be read. sha256 is "" unless asked for.
  struct Digests {
    std::string md5;
    std::string sha256;
  };

  explicit FileDigestFollower(std::string path, bool withSha256 = false);
  ~FileDigestFollower();

  FileDigestFollower(const FileDigestFollower&) = delete;
  FileDigestFollower& operator=(const FileDigestFollower&) = delete;

  // Bytes [0, limit) are written and will not change again.
  void advance(std::int64_t limit);
  // Waits until the file is hashed to its end; the MD5 as 32 lower-case hex
  // digits, or "" when the file could not be read.
  std::string finish();
  // After finish(): the SHA-256 as 64 lower-case hex digits; "" when it was
  // not asked for or the file could not be read.
  const std::string& sha256() const { return m_sha256; }

  // Blocks while the whole file is read (about 2 s per GiB).
  static Digests ofFile(const std::string& path, bool withSha256);

 private:
  // One digest of the file on one thread.
  FileDigestFollower(std::string path, Digest::Kind kind);
  void run();

  void wake();

  const std::string m_path;
  const Digest::Kind m_kind;
  // The SHA-256 follower beside this one, when asked for.
  std::unique_ptr<FileDigestFollower> m_sha256Follower;
  // Sequentially consistent, all four: the writer stores the limit and then
  // reads m_wakeAt, the follower stores m_wakeAt and then reads the limit,
  // so at least one of them sees the other and no wake-up is lost.
  std::atomic<std::int64_t> m_limit{0};
  std::atomic<std::int64_t> m_wakeAt{0};  // the limit the sleeping follower waits for
  std::atomic<bool> m_finishing{false};
  std::atomic<bool> m_abandoned{false};
  std::mutex m_mutex;
  std::condition_variable m_wakeUp;
  std::string m_result;  // written by the thread, read after join
  std::string m_sha256;  // likewise
  std::thread m_thread;
};

}  // namespace UpdateManager
}  // namespace Selvane
