// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "FuzzReleaseKey.h"

#include <cstdio>
#include <cstdlib>

#include <boost/property_tree/ptree.hpp>
#include <openssl/evp.h>

namespace Selvane::Fuzz {

using UpdateManager::ReleaseSignature;

namespace {

// Derives one fixed Ed25519 key pair and signs release entries with it. The private key and the
// verifier built from its public half are function-local statics, made on first use and kept until
// exit. signEntry() builds each text through ReleaseSignature, the class that also checks it, and
// sign() turns that text into base64.
EVP_PKEY* privateKey() {
  static EVP_PKEY* const key = [] {
    unsigned char seed[32];
    for (int i = 0; i < 32; ++i) seed[i] = static_cast<unsigned char>(i * 7 + 3);
    return EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed);
  }();
  return key;
}

}  // namespace

const ReleaseSignature& FuzzReleaseKey::verifier() {
  static const ReleaseSignature* const keys = [] {
    unsigned char raw[32];
    std::size_t length = sizeof raw;
    EVP_PKEY_get_raw_public_key(privateKey(), raw, &length);
    return new ReleaseSignature({ReleaseSignature::encodeBase64(raw, length)});
  }();
  return *keys;
}

std::string FuzzReleaseKey::sign(const std::string& text) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned char signature[64];
  std::size_t length = sizeof signature;
  // No digest is named because Ed25519 hashes internally and signs in one call. length goes in as
  // the buffer's 64 bytes and comes back as the bytes written.
  if (context == nullptr || EVP_DigestSignInit(context, nullptr, nullptr, nullptr, privateKey()) != 1 ||
      EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(text.data()), text.size()) !=
          1) {
    std::fprintf(stderr, "fuzz release key: signing failed\n");
    std::abort();
  }
  EVP_MD_CTX_free(context);
  return ReleaseSignature::encodeBase64(signature, length);
}

void FuzzReleaseKey::signEntry(boost::property_tree::ptree& entry, const std::string& type, const std::string& sku,
                               const std::string& platform) {
  const ReleaseSignature::Release release = ReleaseSignature::installerOf(entry, type, sku, platform);
  const std::string text = ReleaseSignature::signedText(release);
  if (!text.empty()) entry.put("signature", sign(text));
  const auto list = entry.get_child_optional("components");
  if (!list) return;
  // element refers into entry itself, so each put below changes the caller's tree.
  for (auto& element : *list) {
    // A component's text is the release's with the component's own kind,
    // size and SHA-256, read as the entry's are.
    const ReleaseSignature::Release own = ReleaseSignature::installerOf(element.second, type, sku, platform);
    // Starting from the release's fields ties the component to that release; its component list is
    // cleared, and a component without a kind stays unsigned.
    ReleaseSignature::Release part = release;
    part.components.clear();
    part.kind = element.second.get<std::string>("kind", "");
    part.size = own.size;
    part.sha256 = own.sha256;
    const std::string partText = ReleaseSignature::signedText(part);
    if (!partText.empty() && !part.kind.empty()) element.second.put("signature", sign(partText));
  }
}

}  // namespace Selvane::Fuzz
