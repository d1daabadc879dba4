// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include "resources/ReleaseSignature.h"

namespace Selvane::Test {

// A fresh Ed25519 key pair made with OpenSSL directly, so that the updater's
// verifier is checked against a signer of its own, not against itself.
class TestReleaseKey {
 public:
  TestReleaseKey();
  ~TestReleaseKey();
  TestReleaseKey(const TestReleaseKey&) = delete;
  TestReleaseKey& operator=(const TestReleaseKey&) = delete;

  // The public key line, as a keys file holds it.
  std::string publicLine() const;
  // The base64 signature of text.
  std::string sign(const std::string& text) const;
  // Signs release's text (ReleaseSignature::signedText) into its signature.
  void sign(UpdateManager::ReleaseSignature::Release& release) const;

  // SHA-256 of bytes, 64 lower-case hex digits.
  static std::string sha256Hex(const std::string& bytes);

 private:
  struct Key;
  std::unique_ptr<Key> m_key;
};

}  // namespace Selvane::Test
