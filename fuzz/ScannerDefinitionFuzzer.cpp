// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Scanner::load on an arbitrary definition file, then find for every product
// it accepted (which runs the rules the file built). HOME, XDG_CONFIG_HOME
// and WINEPREFIX point into a private folder, so folder tokens and registry
// rules resolve there. The only exception load may raise is CException (an
// unknown macro); after a complete load the products are sorted and each
// has its rule set.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CException.h"
#include "FuzzTempDir.h"
#include "scanner/Scanner.h"

using Selvane::UpdateManager::ProductKey;
using Selvane::UpdateManager::Scanner;
using Selvane::UpdateManager::ScannerProduct;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "scanner definition: %s\n", what.c_str());
  std::abort();
}

const Selvane::Fuzz::FuzzTempDir& folder() {
  static const Selvane::Fuzz::FuzzTempDir dir("updater-fuzz-scanner");
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  folder().empty("home/.config");
  folder().empty("wine");
  setenv("HOME", folder().file("home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", folder().file("home/.config").c_str(), 1);
  setenv("WINEPREFIX", folder().file("wine").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = folder().write("definition.json", std::string(reinterpret_cast<const char*>(data), size));

  Scanner scanner;
  bool loaded = false;
  bool complete = true;
  try {
    loaded = scanner.load(path);
  } catch (const Selvane::CException&) {
    complete = false;  // an unknown macro: loading stopped, products unsorted
  }
  const std::vector<ScannerProduct> products = scanner.products();
  if (!loaded && complete && !products.empty()) fail("a refused file left products");

  for (std::size_t i = 0; i < products.size(); ++i) {
    const ProductKey key(products[i].id, products[i].type);
    if (products[i].version != "not_installed") fail("a product loaded with a version");
    if (!scanner.hasRules(key)) fail("a product without its rule set");
    if (complete && i > 0 && key < ProductKey(products[i - 1].id, products[i - 1].type)) fail("products not sorted");
  }
  if (!complete) return 0;
  for (const ScannerProduct& product : products) {
    const ScannerProduct found = scanner.find(ProductKey(product.id, product.type));
    if (found.id != product.id || found.type != product.type) fail("find answered for another product");
    if (found.uninstallerFound &&
        (found.uninstallerIndex < 0 || static_cast<std::size_t>(found.uninstallerIndex) >= found.uninstallers.size())) {
      fail("uninstallerIndex outside the candidates");
    }
  }
  return 0;
}
