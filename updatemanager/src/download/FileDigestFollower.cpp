// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/FileDigestFollower.h"
#include "PathUtils.h"

#include <fstream>
#include <memory>

#include <openssl/evp.h>

namespace Selvane {
namespace UpdateManager {

namespace {

constexpr std::int64_t kBlockSize = 1 << 20;

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string hexOf(EVP_MD_CTX* context) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context, digest, &length) != 1) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0x0f]);
  }
  return text;
}

}  // namespace

FileDigestFollower::FileDigestFollower(std::string path, bool withSha256)
    : FileDigestFollower(std::move(path), static_cast<const void*>(EVP_md5())) {
  if (withSha256) m_sha256Follower.reset(new FileDigestFollower(m_path, static_cast<const void*>(EVP_sha256())));
}

FileDigestFollower::FileDigestFollower(std::string path, const void* digestType)
    : m_path(std::move(path)), m_digestType(digestType), m_thread([this] { run(); }) {}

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
  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), static_cast<const EVP_MD*>(m_digestType), nullptr) != 1) return;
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
      if (EVP_DigestUpdate(context.get(), buffer.get(), static_cast<std::size_t>(n)) != 1) return;
      hashed += n;
    }
    if (in.bad()) return;
    if (!in) {
      // The end of the file: final only once the writer is done with it.
      if (!finishing) return;  // shorter than what was published: leave no result
      break;
    }
  }

  m_result = hexOf(context.get());
}

}  // namespace UpdateManager
}  // namespace Selvane
