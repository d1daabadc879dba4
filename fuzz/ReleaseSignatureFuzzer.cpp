// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The "sha256" and "signature" members of a reply's entry, as arbitrary
// bytes, through AddResourceServerInfo with release keys (or without), and
// what must follow from them:
//
//   byte 0       bit 0: the entry is signed for real (by the fuzzer's own
//                key, over the text made from the entry's fields) and the
//                fuzzed signature text is dropped; bit 1: no keys compiled in
//   then         sha256 NUL signature NUL version   (missing pieces are "")
//
// Without keys, the entry passes exactly when its sha256 is absent or 64
// lower-case hex digits. With keys, a signature the fuzzer did not make
// never passes, and one it made passes exactly when the sha256 is well
// formed and the version holds no line break. A signature text that decodes
// as base64 encodes back to the same text (one value, one text).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "FuzzReleaseKey.h"
#include "resources/ProductDescription.h"
#include "resources/ReleaseSignature.h"

using Selvane::Fuzz::FuzzReleaseKey;
using Selvane::UpdateManager::ProductDescription;
using Selvane::UpdateManager::ReleaseSignature;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "release signature: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const bool signForReal = flags & 1u;
  const bool withKeys = !(flags & 2u);
  std::vector<std::string> pieces(1);
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0 && pieces.size() < 3) {
      pieces.emplace_back();
    } else {
      pieces.back() += static_cast<char>(data[i]);
    }
  }
  pieces.resize(3);
  const std::string& sha256 = pieces[0];
  std::string signature = pieces[1];
  const std::string version = pieces[2].empty() ? "2.0" : pieces[2];
  const std::uint64_t fileSize = size;

  std::vector<unsigned char> decoded;
  if (ReleaseSignature::decodeBase64(signature, 1u << 20, decoded) &&
      ReleaseSignature::encodeBase64(decoded.data(), decoded.size()) != signature) {
    fail("base64 text that is not the encoding of what it decodes to");
  }

  const ReleaseSignature::Release release{"soft", "SKU1", "windows", version, "", fileSize, sha256, ""};
  const std::string text = ReleaseSignature::signedText(release);
  if (signForReal) signature = text.empty() ? std::string() : FuzzReleaseKey::sign(text);

  boost::property_tree::ptree entry;
  entry.put("product_sku", "SKU1");
  entry.put("permalink", "https://127.0.0.1/setup.exe");
  entry.put("resources_site_link", "https://127.0.0.1/");
  entry.put("version", version);
  entry.put("size", std::to_string(fileSize));
  if (!sha256.empty()) entry.put("sha256", sha256);
  if (!signature.empty()) entry.put("signature", signature);

  ProductDescription description;
  description.id = "SKU1";
  description.type = "soft";
  const ReleaseSignature none({});
  if (!description.AddResourceServerInfo(entry, "", withKeys ? FuzzReleaseKey::verifier() : none)) return 0;
  const bool passed = description.signatureProblem.empty();
  const bool wellFormed = sha256.empty() || ReleaseSignature::isSha256Hex(sha256);

  if (!withKeys) {
    if (passed != wellFormed) fail("without keys: verdict '" + description.signatureProblem + "' on sha256 " + sha256);
  } else if (!signForReal) {
    if (passed) fail("a signature the fuzzer did not make passed");
  } else {
    const bool expected = !sha256.empty() && wellFormed && !text.empty();
    if (passed != expected) fail("a real signature: verdict '" + description.signatureProblem + "'");
  }
  if (description.sha256 != sha256) fail("sha256 not kept as the entry gives it");
  return 0;
}
