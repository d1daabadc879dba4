// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include "resources/ReleaseSignature.h"

namespace Selvane::Tools {

// The maker's Ed25519 release key, held to sign what publish writes. The
// updater checks the signatures against the public half compiled into it
// (see ReleaseSignature for the text that is signed).
//
// Immutable after construction; sign() may be called from any thread.
class ReleaseSigner {
 public:
  // Loads a PKCS#8 PEM private key. Throws std::runtime_error with a
  // message for the user when the file cannot be read or holds anything but
  // an Ed25519 private key.
  explicit ReleaseSigner(const std::string& pemFile);
  ~ReleaseSigner();
  ReleaseSigner(const ReleaseSigner&) = delete;
  ReleaseSigner& operator=(const ReleaseSigner&) = delete;

  // Makes a new key and writes it to pemFile as PKCS#8 PEM, readable by its
  // owner only (0600). Refuses (std::runtime_error) when pemFile exists, also
  // as a dangling symbolic link: a key is never overwritten. Returns the
  // public key line (base64 of the 32 raw bytes), as the keys file takes it.
  static std::string generate(const std::string& pemFile);

  // The public key line of this key.
  std::string publicKeyLine() const;

  // Sets the release's "signature" (base64 of 64 bytes) over the text made
  // from its fields. Throws std::runtime_error when a field cannot be signed
  // (a line break in it) or signing fails.
  void sign(UpdateManager::ReleaseSignature::Release& release) const;

 private:
  struct Key;
  std::unique_ptr<Key> m_key;
};

}  // namespace Selvane::Tools
