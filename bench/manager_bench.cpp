// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The update manager's two costs that matter: setting up many products from
// a local resources server's replies, and an Update tick with nothing to do
// (it runs every 50 ms on the GUI thread).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Catalogue.h"
#include "ResourcesServer.h"
#include "UpdateManager.h"

namespace {

using namespace Selvane::UpdateManager;

constexpr int kProducts = 200;
constexpr int kTypes = 4;

// A catalogue of 200 products over 4 types in a temporary folder, served on
// 127.0.0.1 for the process's lifetime; HOME points into the same folder so
// that nothing touches the user's Downloads.
struct Setting {
  std::filesystem::path root;
  std::unique_ptr<Selvane::Tools::ResourcesServer> server;
  std::vector<ScannerProduct> products;

  Setting() {
    char pattern[] = "/tmp/manager-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    std::filesystem::create_directories(root / "home" / "Downloads");
    std::filesystem::create_directories(root / "catalogue");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "home" / ".config").c_str(), 1);
    const std::string installer = (root / "Setup.exe").string();
    std::ofstream(installer) << std::string(4096, 'x');

    Selvane::Tools::ResourcesServer::Options options;
    options.root = (root / "catalogue").string();
    server = std::make_unique<Selvane::Tools::ResourcesServer>(options);
    Selvane::Tools::Catalogue catalogue(options.root);
    for (int i = 0; i < kProducts; ++i) {
      Selvane::Tools::Catalogue::Publication publication;
      publication.type = "type" + std::to_string(i % kTypes);
      publication.sku = "SKU" + std::to_string(1000 + i);
      publication.version = "2." + std::to_string(i);
      publication.baseUrl = server->url();
      publication.installer = installer;
      catalogue.publish(publication);
      ScannerProduct product;
      product.id = publication.sku;
      product.type = publication.type;
      product.name = publication.sku;
      product.version = "1.0";
      products.push_back(product);
    }
  }
  ~Setting() {
    server.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

Setting& setting() {
  static Setting instance;
  return instance;
}

// A fresh manager per iteration: ProcessProductInfo (4 requests) and the
// set-up of all 200 products.
void BM_SetUp200ProductsOf4Types(benchmark::State& state) {
  Setting& s = setting();
  for (auto _ : state) {
    state.PauseTiming();
    auto manager = std::make_unique<UpdateManager>("", s.server->url());
    state.ResumeTiming();
    manager->AddProducts(s.products);
    state.PauseTiming();
    if (manager->GetProduct(ProductKey("SKU1199", "type3")).installer.status() != ProductStatus::UpdateNeeded) {
      state.SkipWithError("products not set up");
    }
    manager.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SetUp200ProductsOf4Types)->Unit(benchmark::kMillisecond)->Iterations(20);

// One timer tick over 200 products that wait ("update needed"): nothing to
// follow, nothing to hand over.
void BM_IdleUpdateTickOver200Products(benchmark::State& state) {
  Setting& s = setting();
  UpdateManager manager("", s.server->url());
  manager.AddProducts(s.products);
  for (auto _ : state) manager.Update();
}
BENCHMARK(BM_IdleUpdateTickOver200Products)->Unit(benchmark::kMicrosecond);

// The window's case: one product.
void BM_IdleUpdateTickOneProduct(benchmark::State& state) {
  Setting& s = setting();
  UpdateManager manager("", s.server->url());
  manager.AddProduct(s.products.front());
  for (auto _ : state) {
    manager.Update();
    manager.ProcessFinishedInstalls();
  }
}
BENCHMARK(BM_IdleUpdateTickOneProduct)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
