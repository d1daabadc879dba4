// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/DeltaDownload.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <streambuf>
#include <vector>

#include "CLog.h"
#include "Digest.h"
#include "PathUtils.h"
#include "delta/ChunkIndex.h"
#include "delta/CachedFileIndex.h"
#include "delta/DeltaPlanner.h"
#include "download/ChunkIndexFetch.h"
#include "download/FileDigestFollower.h"

namespace Selvane {
namespace UpdateManager {

namespace {

// Builds a file in one front-to-back pass from bytes kept by an earlier run, pieces copied from a
// cached file and ranges fetched from the server. run() fetches and checks the chunk index, has
// the cached file indexed with the same parameters and turns both into a plan of steps. Copied and
// fetched bytes alike pass through one Assembly, which appends them to the file, feeds the running
// digests and compares chunks. Its first problem is kept and stops further writing. Kept bytes
// must be hashed before anything new is written, because the digests need the file's bytes in
// order.
constexpr const char* kChannel = "download";

// Puts the transfer back as a whole download expects it, however run() ends.
struct RangeReset {
  HttpDownload& transfer;
  ~RangeReset() {
    transfer.setRangeEnd(-1);
    transfer.setOffset(0);
    transfer.setKeepAlive(false);
  }
};

}  // namespace

// The new file as it is assembled: every byte goes to the .part, to the
// file's digests (FileDigestFollower: its MD5 on a thread of its own, which
// reads the .part behind this one, and its SHA-256 here from the bytes
// handed to it), and to the digest of the chunk it belongs to, which is
// compared with the index at the chunk's end. A stream buffer, so that
// HttpDownload writes fetched bytes straight into it.
class DeltaDownload::Assembly : public std::streambuf {
 public:
  Assembly(std::fstream& file, FileDigestFollower& digests, const ChunkIndex& index, std::int64_t start)
      : file_(file), digests_(digests), chunks_(index.chunks()), position_(start), chunkSha_(EVP_MD_CTX_new()) {
    // The chunk that holds start is checked only when it begins there: the
    // bytes before it were written by an earlier run.
    std::int64_t offset = 0;
    while (chunk_ < chunks_.size() && offset + chunks_[chunk_].length <= start) offset += chunks_[chunk_++].length;
    chunkStart_ = offset;
    checking_ = offset == start;
    if (chunkSha_ == nullptr || EVP_DigestInit_ex(chunkSha_, EVP_sha256(), nullptr) != 1) problem_ = "SHA-256 failed";
    // The bytes kept from an earlier run are in the file for good: the
    // digests read them from there.
    digests_.advance(start);
  }
  ~Assembly() override { EVP_MD_CTX_free(chunkSha_); }

  std::int64_t position() const { return position_; }
  // Why the file went wrong ("" while it has not): a chunk that differs
  // from the index, or a write that failed.
  const std::string& problem() const { return problem_; }
  void setWhere(const char* where) { where_ = where; }

 protected:
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    if (!problem_.empty()) return 0;
    // Flushed at once: the digest thread reads these bytes from the file.
    if (!file_.write(data, size).flush()) {
      problem_ = "writing the file failed";
      return 0;
    }
    check(reinterpret_cast<const unsigned char*>(data), static_cast<std::size_t>(size), position_);
    position_ += size;
    digests_.advance(position_, data, static_cast<std::size_t>(size));
    return problem_.empty() ? size : 0;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode) override {
    if (offset == 0 && direction == std::ios_base::cur) return pos_type(position_);
    return pos_type(off_type(-1));
  }

 private:
  // data: the file's bytes from offset at on.
  void check(const unsigned char* data, std::size_t size, std::int64_t at) {
    while (size > 0 && chunk_ < chunks_.size()) {
      const std::int64_t chunkEnd = chunkStart_ + chunks_[chunk_].length;
      const std::size_t piece =
          static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(size), chunkEnd - at));
      if (checking_ && EVP_DigestUpdate(chunkSha_, data, piece) != 1) problem_ = "SHA-256 failed";
      data += piece;
      size -= piece;
      at += static_cast<std::int64_t>(piece);
      if (at < chunkEnd) continue;
      unsigned char digest[EVP_MAX_MD_SIZE] = {};
      unsigned int digestSize = 0;
      if (checking_ && (EVP_DigestFinal_ex(chunkSha_, digest, &digestSize) != 1 ||
                        EVP_DigestInit_ex(chunkSha_, EVP_sha256(), nullptr) != 1)) {
        problem_ = "SHA-256 failed";
      } else if (checking_ && std::memcmp(digest, chunks_[chunk_].digest.data(), ChunkIndex::kDigestSize) != 0) {
        problem_ = std::string("the ") + where_ + " bytes " + std::to_string(chunkStart_) + " to " +
                   std::to_string(chunkEnd) + " differ from the chunk index";
      }
      if (!problem_.empty()) return;
      checking_ = true;
      chunkStart_ = chunkEnd;
      ++chunk_;
    }
  }
  std::fstream& file_;
  FileDigestFollower& digests_;
  const std::vector<ChunkIndex::Chunk>& chunks_;
  std::int64_t position_;
  EVP_MD_CTX* chunkSha_;
  std::size_t chunk_ = 0;
  std::int64_t chunkStart_ = 0;
  bool checking_ = true;
  const char* where_ = "copied";
  std::string problem_;
};

// The transfer is held by reference and must outlive this object. Both functions must be set, as
// run() calls them without testing for an empty one.
DeltaDownload::DeltaDownload(HttpDownload& transfer, std::function<bool()> keepGoing,
                             std::function<void(std::int64_t)> progress)
    : transfer_(transfer), keepGoing_(std::move(keepGoing)), progress_(std::move(progress)) {}

DeltaDownload::Outcome DeltaDownload::fail(const std::string& why) {
  why_ = why;
  return Outcome::Failed;
}

DeltaDownload::Outcome DeltaDownload::run(const Url& url, std::int64_t size, const Source& source,
                                          std::fstream& file, const std::string& partPath, std::int64_t start,
                                          bool wantSha256) {
  RangeReset reset{transfer_};
  fetched_ = 0;
  indexFetched_ = 0;
  copied_ = 0;
  // The index and every range on one connection where the server keeps it:
  // a connect (and a TLS handshake) per range would cost more than many a
  // range itself.
  transfer_.setKeepAlive(true);
  const int connectionsBefore = transfer_.connectionsOpened();
  int requests = 0;

  // The index's head, exactly the one the entry names, then the lists of
  // the groups that the cached file's index lacks.
  ChunkIndexFetch indexFetch(transfer_);
  std::string error;
  const std::optional<ChunkIndexHead> head = indexFetch.fetchHead(source.indexUrl, source.indexSize, source.indexSha256, error);
  // Nothing of the file is fetched before the index is whole.
  fetched_ = indexFetched_ = indexFetch.fetched();
  if (!head) return fail(error);
  if (static_cast<std::int64_t>(head->fileSize()) != size)
    return fail("the chunk index describes " + std::to_string(head->fileSize()) + " bytes, not the release's " +
                std::to_string(size));

  bool stored = false;
  const std::optional<ChunkIndex> cached = CachedFileIndex::of(source.cachedFile, head->parameters(), error, stored);
  if (!cached) return fail("the cached file cannot be read: " + error);
  const std::optional<ChunkIndex> index = indexFetch.complete(source.indexUrl, *head, *cached, error);
  fetched_ = indexFetched_ = indexFetch.fetched();
  requests += indexFetch.requests();
  if (!index && indexFetch.noGroupShared()) {
    why_ = error;
    return Outcome::NothingToReuse;
  }
  if (!index) return fail(error);
  const DeltaPlan plan = DeltaPlanner::plan(*index, *cached);
  // A cached file that holds (almost) none of the new one would cost
  // the chunk checks and a request per run for nothing: the whole file is
  // one request, with nothing to check but the file.
  if (plan.copiedBytes() * 100 < plan.fileSize() * kLeastReusedPercent) {
    std::ostringstream share;
    share.precision(2);
    share << (size > 0 ? 100.0 * static_cast<double>(plan.copiedBytes()) / static_cast<double>(size) : 0.0);
    why_ = "only " + std::to_string(plan.copiedBytes()) + " of its " + std::to_string(size) + " bytes (" +
           share.str() + " %) are in the cached file";
    return Outcome::NothingToReuse;
  }

  FileDigestFollower digests(partPath, wantSha256);
  Assembly assembly(file, digests, *index, start);
  std::vector<char> buffer(1u << 20);
  file.clear();
  file.seekp(start);

  std::ifstream old(PathFromUtf8(source.cachedFile), std::ios::binary);
  if (!old) return fail("the cached file cannot be opened");
  for (const DeltaPlan::Step& step : plan.steps()) {
    const auto stepEnd = static_cast<std::int64_t>(step.targetOffset + step.length);
    if (stepEnd <= start) continue;
    const std::int64_t skip = std::max<std::int64_t>(0, start - static_cast<std::int64_t>(step.targetOffset));
    const std::int64_t from = static_cast<std::int64_t>(step.targetOffset) + skip;
    const std::optional<Outcome> ended =
        step.kind == DeltaPlan::Step::Kind::Copy
            ? copyRun(old, static_cast<std::int64_t>(step.sourceOffset) + skip, stepEnd - from, source.cachedFile,
                      assembly, buffer)
            : fetchRun(url, from, stepEnd, assembly, requests);
    if (ended) return *ended;
  }
  if (!file.flush()) return fail("writing the file failed");
  if (assembly.position() != size) return fail("the assembled file is not " + std::to_string(size) + " bytes");
  md5_ = digests.finish();
  sha256_ = digests.sha256();
  if (md5_.empty()) return fail("the assembled file cannot be read back for its checksum");
  const double percent = size > 0 ? 100.0 * static_cast<double>(fetched_) / static_cast<double>(size) : 0.0;
  std::ostringstream share;
  share.precision(percent < 10 ? 2 : 3);
  share << percent;
  CLOG(CLog::Notice, kChannel,
       fetched_ << " of " << size << " bytes fetched (" << share.str() << " %) for " << url.logText() << "; " << copied_
                << " copied from " << source.cachedFile << "; " << requests << " requests on "
                << transfer_.connectionsOpened() - connectionsBefore << " connections; the cached file's index "
                << (stored ? "was stored" : "was made now") << "; the chunk index: " << indexFetch.fetched() << " of "
                << head->indexSize() << " bytes fetched (the head and " << indexFetch.listsFetched() << " of "
                << head->groups().size() << " group lists)");
  return Outcome::Complete;
}

std::optional<DeltaDownload::Outcome> DeltaDownload::copyRun(std::ifstream& old, std::int64_t sourceOffset,
                                                           std::int64_t length, const std::string& cachedFile,
                                                           Assembly& assembly, std::vector<char>& buffer) {
  assembly.setWhere("copied");
  std::ostream out(&assembly);
  old.seekg(static_cast<std::streamoff>(sourceOffset));
  for (std::int64_t left = length; left > 0;) {
    const auto want = static_cast<std::streamsize>(std::min<std::int64_t>(left, buffer.size()));
    old.read(buffer.data(), want);
    // Either way the cached file is not what its index says: the next run
    // indexes it afresh.
    if (old.gcount() != want) {
      CachedFileIndex::discard(cachedFile);
      return fail("the cached file ended early (it changed while in use)");
    }
    if (!out.write(buffer.data(), want)) {
      CachedFileIndex::discard(cachedFile);
      return fail(assembly.problem());
    }
    left -= want;
    copied_ += want;
    progress_(assembly.position());
    if (!keepGoing_()) return Outcome::Paused;
  }
  return std::nullopt;
}

std::optional<DeltaDownload::Outcome> DeltaDownload::fetchRun(const Url& url, std::int64_t from, std::int64_t end,
                                                            Assembly& assembly, int& requests) {
  assembly.setWhere("fetched");
  std::ostream out(&assembly);
  const std::int64_t length = end - from;
  transfer_.setOffset(from);
  transfer_.setRangeEnd(end - 1);
  transfer_.request(url);
  ++requests;
  if (!transfer_.ok()) {
    if (transfer_.status() == TransferStatus::ConnectionFailed) return Outcome::Interrupted;
    return fail("the server refused the range " + std::to_string(from) + "-" + std::to_string(end - 1) + " (HTTP " +
                std::to_string(transfer_.httpStatus()) + ")");
  }
  if (transfer_.httpStatus() != 206 || transfer_.wholeResource())
    return fail("the server answered HTTP " + std::to_string(transfer_.httpStatus()) +
                " to a range request: it does not serve ranges");
  if (transfer_.contentLength() != length)
    return fail("the server sent " + std::to_string(transfer_.contentLength()) + " bytes for a range of " +
                std::to_string(length));
  while (transfer_.hasMore()) {
    transfer_.readChunk(out);
    if (!assembly.problem().empty()) {
      transfer_.abandon();
      return fail(assembly.problem() + "; the file changed on the server after its index was written");
    }
    progress_(assembly.position());
    if (!keepGoing_()) {
      transfer_.abandon();
      return Outcome::Paused;
    }
  }
  fetched_ += transfer_.bytesRead();
  if (transfer_.status() == TransferStatus::Interrupted) return Outcome::Interrupted;
  if (transfer_.status() != TransferStatus::Complete || transfer_.bytesRead() != length)
    return fail("the range " + std::to_string(from) + "-" + std::to_string(end - 1) + " did not come whole");
  return std::nullopt;
}

}  // namespace UpdateManager
}  // namespace Selvane
