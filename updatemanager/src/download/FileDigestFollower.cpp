// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/FileDigestFollower.h"
#include "PathUtils.h"

#include <algorithm>
#include <fstream>
#include <memory>

#include "Digest.h"


namespace Selvane {
namespace UpdateManager {

namespace {

constexpr std::int64_t kBlockSize = 1 << 20;

}  // namespace

// The writer's SHA-256: the bytes it is handed, and from the file those it
// is not.
class FileDigestFollower::Sha256 {
 public:
  explicit Sha256(std::string path) : m_path(std::move(path)) { m_ok = restart(); }

  void advance(std::int64_t limit, const char* written, std::size_t n) {
    const std::int64_t from = limit - static_cast<std::int64_t>(n);
    if (!m_ok || m_wentBack) return;
    if (from < m_covered) {
      m_wentBack = true;  // these bytes are hashed already: start again at finish()
      return;
    }
    if (from > m_covered && !readUpTo(from)) return;
    if (n > 0) m_digest->update(written, n);
    m_covered = limit;
  }

  // The SHA-256 of the file's first length bytes, as the MD5 saw them.
  std::string finish(std::int64_t length) {
    if (m_ok && (m_wentBack || m_covered > length)) m_ok = restart();
    if (!m_ok || (m_covered < length && !readUpTo(length))) return std::string();
    return m_digest->hex();
  }

 private:
  bool restart() {
    m_covered = 0;
    m_wentBack = false;
    m_digest = std::make_unique<Digest>(Digest::Kind::Sha256);
    return m_digest->ok();
  }

  bool readUpTo(std::int64_t end) {
    if (!m_in.is_open()) m_in.open(::Selvane::PathFromUtf8(m_path), std::ios::binary);
    m_in.clear();
    m_in.seekg(m_covered);
    char buffer[1 << 16];
    while (m_ok && m_covered < end) {
      const std::int64_t want = std::min<std::int64_t>(sizeof buffer, end - m_covered);
      m_in.read(buffer, want);
      if (m_in.gcount() != want) {
        m_ok = false;
        break;
      }
      m_digest->update(buffer, static_cast<std::size_t>(want));
      m_covered += want;
    }
    return m_ok;
  }

  const std::string m_path;
  std::unique_ptr<Digest> m_digest;
  std::ifstream m_in;
  std::int64_t m_covered = 0;
  bool m_wentBack = false;
  bool m_ok = false;
};

FileDigestFollower::FileDigestFollower(std::string path, bool withSha256)
    : FileDigestFollower(std::move(path), withSha256 ? Sha256By::Writer : Sha256By::Nobody) {}

FileDigestFollower::FileDigestFollower(std::string path, Sha256By sha256By)
    : m_path(std::move(path)),
      m_sha256By(sha256By),
      m_writerSha256(sha256By == Sha256By::Writer ? new Sha256(m_path) : nullptr),
      m_thread([this] { run(); }) {}

FileDigestFollower::Digests FileDigestFollower::ofFile(const std::string& path, bool withSha256) {
  // No writer: the follower's own reads feed both digests.
  FileDigestFollower follower(path, withSha256 ? Sha256By::Follower : Sha256By::Nobody);
  Digests digests;
  digests.md5 = follower.finish();
  digests.sha256 = follower.sha256();
  return digests;
}

FileDigestFollower::~FileDigestFollower() {
  m_abandoned.store(true);
  wake();
  if (m_thread.joinable()) m_thread.join();
}

void FileDigestFollower::wrote(std::int64_t end, const char* data, std::size_t n) {
  if (m_writerSha256) m_writerSha256->advance(end, data, n);
}

void FileDigestFollower::advance(std::int64_t limit, const char* written, std::size_t n) {
  if (m_writerSha256 && written) m_writerSha256->advance(limit, written, n);
  m_limit.store(limit);
  if (limit >= m_wakeAt.load()) wake();
}

std::string FileDigestFollower::finish() {
  m_finishing.store(true);
  wake();
  if (m_thread.joinable()) m_thread.join();
  if (m_writerSha256 && !m_result.empty()) m_sha256 = m_writerSha256->finish(m_hashed);
  // Both digests or none: a file that one of them could not read has none.
  if (m_sha256By != Sha256By::Nobody && m_sha256.empty()) m_result.clear();
  return m_result;
}

void FileDigestFollower::wake() {
  // Taking the lock orders this with a follower between its last look at
  // the flags and its wait.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_wakeUp.notify_one();
}

void FileDigestFollower::run() {
  Digest md5(Digest::Kind::Md5);
  if (!md5.ok()) return;
  std::unique_ptr<Digest> sha256;
  if (m_sha256By == Sha256By::Follower) {
    sha256 = std::make_unique<Digest>(Digest::Kind::Sha256);
    if (!sha256->ok()) return;
  }
  std::ifstream in(::Selvane::PathFromUtf8(m_path), std::ios::binary);
  if (!in) return;
  std::unique_ptr<char[]> buffer(new char[kBlockSize]);
  std::int64_t hashed = 0;

  for (;;) {
    if (m_abandoned.load()) return;
    // Read the flag before the mark: once finishing is seen, the mark and
    // the file are final and the rest of the file can be read to its end.
    const bool finishing = m_finishing.load();
    const std::int64_t limit = m_limit.load();
    std::int64_t want = finishing ? kBlockSize : std::min(kBlockSize, limit - hashed);
    if (want <= 0) {
      // Caught up with the writer: sleep until a whole block is there.
      const std::int64_t wakeAt = hashed + kBlockSize;
      m_wakeAt.store(wakeAt);
      std::unique_lock<std::mutex> lock(m_mutex);
      m_wakeUp.wait(lock, [&] { return m_abandoned.load() || m_finishing.load() || m_limit.load() >= wakeAt; });
      continue;
    }
    in.read(buffer.get(), want);
    const std::streamsize n = in.gcount();
    if (n > 0) {
      md5.update(buffer.get(), static_cast<std::size_t>(n));
      if (sha256) sha256->update(buffer.get(), static_cast<std::size_t>(n));
      hashed += n;
    }
    if (in.bad()) return;
    if (!in) {
      // The end of the file: final only once the writer is done with it.
      if (!finishing) return;  // shorter than what was published: leave no result
      break;
    }
  }

  if (sha256) m_sha256 = sha256->hex();
  m_hashed = hashed;
  m_result = md5.hex();
}

}  // namespace UpdateManager
}  // namespace Selvane
