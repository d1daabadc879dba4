// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Selvane {
namespace UpdateManager {

// Checks that a release file the resources server announces was signed by
// the product's maker, so that whoever controls the server, a CDN or a
// mirror cannot have the updater run a file of their own.
//
// Keys are Ed25519. A public key is written as the base64 of its 32 raw
// bytes; a signature is the base64 of its 64 bytes. What is signed is this
// UTF-8 text, every line ending in "\n" (and nothing else):
//
//   the release's installer          a component of the release
//   updater-release-1                updater-component-1
//   <type>                           <type>
//   <SKU>                            <SKU>
//   <platform>                       <platform>
//   <version>                        <version>
//   <size in decimal>                <kind>
//   <SHA-256, 64 lower-case hex>     <size in decimal>
//                                    <SHA-256, 64 lower-case hex>
//
// The SKU, the platform and the version are in the text so that a signed
// file of another product or of an older release cannot be served in place
// of this one. A field holding a line break cannot be signed (it would make
// two texts alike) and is refused.
//
// The maker compiles the public keys in (build setting UPDATER_RELEASE_KEYS,
// one key per line); a signature by any of them is good, so keys can be
// rotated. Without keys nothing is checked but a SHA-256 the entry gives.
//
// Immutable after construction: any thread may call the const members.
class ReleaseSignature {
 public:
  // The signed fields of one file, as the release entry gives them.
  struct Release {
    std::string type;
    std::string sku;
    std::string platform;
    std::string version;
    std::string kind;  // empty: the release's installer; else the component's kind
    std::uint64_t size = 0;
    std::string sha256;     // "" when the entry has none
    std::string signature;  // base64; "" when the entry has none
  };

  enum class Result {
    Good,               // verified by a compiled key (or nothing to check without keys)
    MissingSha256,      // keys compiled in, the entry has no "sha256"
    MissingSignature,   // keys compiled in, the entry has no "signature"
    MalformedSha256,    // not 64 lower-case hexadecimal digits
    MalformedSignature, // not base64 of exactly 64 bytes
    MalformedField,     // a signed field holds a line break
    NoKeyVerifies,      // no compiled key verifies the signature over the text
    FileDiffers,        // the file's SHA-256 is not the one signed
  };

  // publicKeys: base64 public keys. Throws std::invalid_argument naming the
  // first one that is not the base64 of a 32-byte Ed25519 key.
  explicit ReleaseSignature(const std::vector<std::string>& publicKeys);
  ~ReleaseSignature();
  ReleaseSignature(const ReleaseSignature&) = delete;
  ReleaseSignature& operator=(const ReleaseSignature&) = delete;

  // The keys compiled into this program (checked by the build; a key that
  // still fails to load is left out with an error line, so a program whose
  // keys are all unusable refuses every release rather than none).
  static const ReleaseSignature& compiledIn();

  // True when there is at least one key: releases must then be signed.
  bool checksSignatures() const { return !m_keys.empty(); }

  // The entry's own verdict, before any byte of the file is fetched: its
  // SHA-256 is well formed, and with keys, its signature over the text made
  // from its fields verifies with one of them. Without keys, a missing
  // SHA-256 and the signature are not looked at. Never throws.
  Result check(const Release& release) const;

  // Good when the file's SHA-256 (lower-case hex, as computed while it
  // arrived) is the entry's; FileDiffers otherwise. Without keys and
  // without a "sha256" in the entry there is nothing to compare: Good.
  Result checkFile(const Release& release, const std::string& fileSha256) const;

  // The text that is signed (see above); "" when a field holds a line break.
  static std::string signedText(const Release& release);

  // Which check failed, for log lines: "no \"sha256\" in the entry", ...
  static const char* describe(Result result);

  // 64 lower-case hexadecimal digits.
  static bool isSha256Hex(const std::string& text);

  // Strict base64 (RFC 4648 alphabet, "=" padding, no blanks, canonical):
  // false for anything else. Never decodes more than maxBytes bytes.
  static bool decodeBase64(const std::string& text, std::size_t maxBytes, std::vector<unsigned char>& out);
  static std::string encodeBase64(const unsigned char* data, std::size_t size);

 private:
  // Defined in the source generated from UPDATER_RELEASE_KEYS (a target of
  // its own, so that another build of the program can carry other keys).
  static std::vector<std::string> compiledKeys();

  struct Key;
  std::vector<std::unique_ptr<Key>> m_keys;
};

}  // namespace UpdateManager
}  // namespace Selvane
