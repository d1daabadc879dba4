// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/FileDigestFollower.h"

#include <fstream>
#include <memory>

namespace Selvane {
namespace UpdateManager {

namespace {

constexpr std::int64_t kBlockSize = 1 << 20;

}  // namespace

FileDigestFollower::FileDigestFollower(std::string path, bool withSha256)
    : FileDigestFollower(std::move(path), Digest::Kind::Md5) {
  if (withSha256) m_sha256Follower.reset(new FileDigestFollower(m_path, Digest::Kind::Sha256));
}

FileDigestFollower::FileDigestFollower(std::string path, Digest::Kind kind)
    : m_path(std::move(path)), m_kind(kind), m_thread([this] { run(); }) {}

FileDigestFollower::Digests FileDigestFollower::ofFile(const std::string& path, bool withSha256) {
  FileDigestFollower follower(path, withSha256);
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

void FileDigestFollower::advance(std::int64_t limit) {
  if (m_sha256Follower) m_sha256Follower->advance(limit);
  m_limit.store(limit);
  if (limit >= m_wakeAt.load()) wake();
}

std::string FileDigestFollower::finish() {
  m_finishing.store(true);
  wake();
  if (m_sha256Follower) {
    m_sha256 = m_sha256Follower->finish();
    // Both digests or none: a file that one of them could not read has none.
    if (m_sha256.empty()) m_abandoned.store(true);
  }
  if (m_thread.joinable()) m_thread.join();
  if (m_sha256Follower && m_sha256.empty()) m_result.clear();
  return m_result;
}

void FileDigestFollower::wake() {
  // Taking the lock orders this with a follower between its last look at
  // the flags and its wait.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_wakeUp.notify_one();
}

void FileDigestFollower::run() {
  Digest digest(m_kind);
  if (!digest.ok()) return;
  std::ifstream in(m_path, std::ios::binary);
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
      digest.update(buffer.get(), static_cast<std::size_t>(n));
      if (!digest.ok()) return;
      hashed += n;
    }
    if (in.bad()) return;
    if (!in) {
      // The end of the file: final only once the writer is done with it.
      if (!finishing) return;  // shorter than what was published: leave no result
      break;
    }
  }

  m_result = digest.hex();
}

}  // namespace UpdateManager
}  // namespace Selvane
