// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// One HttpDownload transfer, from request to the last readChunk, written into
// a file through std::ofstream as the background downloader does. Prints the
// transfer status and the seconds it took. HTTPS trusts the platform's store
// (SSL_CERT_FILE). Run by bench/http-transfer-vs-curl.sh.
//
// usage: http_transfer_bench URL OUTPUT_FILE
#include <chrono>
#include <fstream>
#include <iomanip>
#include <iostream>

#include "net/HttpDownload.h"
#include "net/SSLContextInitializer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: http_transfer_bench URL OUTPUT_FILE\n";
    return 2;
  }
  Poco::Selvane::SSLContextInitializer tls;
  Selvane::UpdateManager::HttpDownload transfer;
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  if (!out) {
    std::cerr << "cannot open " << argv[2] << "\n";
    return 2;
  }

  const auto start = std::chrono::steady_clock::now();
  transfer.request(argv[1]);
  if (transfer.ok()) {
    while (transfer.hasMore()) transfer.readChunk(out);
  }
  out.close();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

  std::cout << Selvane::UpdateManager::TransferStatusName(transfer.status()) << " " << std::fixed
            << std::setprecision(3) << elapsed.count() << "\n";
  return transfer.status() == Selvane::UpdateManager::TransferStatus::Complete ? 0 : 1;
}
