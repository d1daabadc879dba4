// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// One background download from launch to its final state, as the update
// manager runs it: transfer, size check and MD5 (and the SHA-256 of a
// signed release when given). Prints the state and the seconds it took;
// exits 0 only when the download is Complete. With --delta, the file is
// built from CACHED by a delta download (bench/delta-vs-zsync.sh).
//
// usage: download_bench URL FILE MD5 SIZE [SHA256]
//          [--delta CACHED INDEX_URL INDEX_SIZE INDEX_SHA256]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "download/BackgroundDownloader.h"

using namespace Selvane::UpdateManager;

int main(int argc, char** argv) {
  DownloadItem item;
  if (argc >= 10 && std::string(argv[argc - 5]) == "--delta") {
    item.cachedFile = argv[argc - 4];
    item.chunksUrl = Url::fromLink(argv[argc - 3]);
    item.chunksSize = std::strtoll(argv[argc - 2], nullptr, 10);
    item.chunksSha256 = argv[argc - 1];
    argc -= 5;
  }
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s URL FILE MD5 SIZE [SHA256] [--delta CACHED INDEX_URL INDEX_SIZE INDEX_SHA256]\n",
                 argv[0]);
    return 2;
  }
  item.url = Selvane::UpdateManager::Url::fromLink(argv[1]);
  item.path = argv[2];
  item.checksum = argv[3];
  item.size = std::strtoll(argv[4], nullptr, 10);
  if (argc == 6) item.sha256 = argv[5];

  BackgroundDownloader downloader;
  const auto start = std::chrono::steady_clock::now();
  downloader.launch(item, true);
  // The manager polls every 50 ms; a finer poll keeps the figure honest.
  DownloadState state;
  while ((state = downloader.state()) == DownloadState::Idle || state == DownloadState::InProgress) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%s %.3f\n", DownloadStateName(state), took.count());
  return state == DownloadState::Complete ? 0 : 1;
}
