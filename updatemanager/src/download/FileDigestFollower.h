// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Selvane {
namespace UpdateManager {

// Computes a file's MD5 (and, when asked, its SHA-256) while another thread
// is still writing the file front to back, so that hashing overlaps the
// download instead of following it.
//
// The MD5 runs on a thread of its own, which reads the file behind the
// writer. The writer publishes with advance() how many bytes from the start
// of the file are written for good (through an unbuffered stream, so that
// they are in the file and not in a buffer); the follower never reads past
// that mark. finish() then reads on to the end of the file: the result is
// the MD5 of the file as it is on disk at that moment, the same as fileMd5()
// would give, provided nothing else wrote to the file meanwhile.
//
// The SHA-256 is computed on the writer's thread from the bytes the writer
// hands to wrote() or advance() as it writes them: a third thread reading the same
// bytes back cost more on a machine with two cores than the hashing itself.
// Bytes it was not handed (those already in the file when the writer
// resumes, or left beyond the writer's end at finish()) it reads from the
// file, so its result is also that of the file on disk.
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

  // Bytes [0, limit) are in the file and will not change again; the last n
  // of them are at written (as wrote() below).
  void advance(std::int64_t limit, const char* written = nullptr, std::size_t n = 0);
  // The n bytes at data were just written to the file and end at end; they
  // may still be in a buffer on their way, so the follower does not read
  // them yet, but the SHA-256 takes them from here and need not read them
  // back. A writer that goes back before an end it gave has its SHA-256
  // read from the file at finish().
  void wrote(std::int64_t end, const char* data, std::size_t n);
  // Waits until the file is hashed to its end; the MD5 as 32 lower-case hex
  // digits, or "" when the file could not be read.
  std::string finish();
  // After finish(): the SHA-256 as 64 lower-case hex digits; "" when it was
  // not asked for or the file could not be read.
  const std::string& sha256() const { return m_sha256; }

  // Blocks while the whole file is read (about 2 s per GiB for both).
  static Digests ofFile(const std::string& path, bool withSha256);

 private:
  class Sha256;
  enum class Sha256By { Nobody, Writer, Follower };

  FileDigestFollower(std::string path, Sha256By sha256By);
  void run();
  void wake();

  const std::string m_path;
  const Sha256By m_sha256By;
  std::unique_ptr<Sha256> m_writerSha256;  // Sha256By::Writer: the writer's thread only
  // Sequentially consistent, all four: the writer stores the limit and then
  // reads m_wakeAt, the follower stores m_wakeAt and then reads the limit,
  // so at least one of them sees the other and no wake-up is lost.
  std::atomic<std::int64_t> m_limit{0};
  std::atomic<std::int64_t> m_wakeAt{0};  // the limit the sleeping follower waits for
  std::atomic<bool> m_finishing{false};
  std::atomic<bool> m_abandoned{false};
  std::mutex m_mutex;
  std::condition_variable m_wakeUp;
  // Written by the thread, read after join.
  std::string m_result;
  std::string m_sha256;
  std::int64_t m_hashed = 0;  // bytes the MD5 covers
  std::thread m_thread;
};

}  // namespace UpdateManager
}  // namespace Selvane
