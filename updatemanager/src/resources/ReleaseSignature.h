// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

namespace Selvane {
namespace UpdateManager {

// Checks that a release file the resources server announces was signed by
// the product's maker, so that whoever controls the server, a CDN or a
// mirror cannot have the updater run a file of their own.
//
// Keys are Ed25519. A public key is written as the base64 of its 32 raw
// bytes; a signature is the base64 of its 64 bytes. What is signed is a
// UTF-8 text, every line ending in "\n" (and nothing else). Version 2, which
// publish writes:
//
//   the release's installer          a component of the release
//   updater-release-2                updater-component-2
//   <type>                           <type>
//   <SKU>                            <SKU>
//   <platform>                       <platform>
//   <version>                        <version>
//   <size in decimal>                <kind>
//   <SHA-256, 64 lower-case hex>     <size in decimal>
//   <"expires" as given, or empty>   <SHA-256, 64 lower-case hex>
//   <rollback: 1 or 0>               <"expires" as given, or empty>
//   <number of components>           <rollback: 1 or 0>
//   <kind> <size> <SHA-256>          (one line per component, in the
//                                     entry's order)
//
// Version 1 (still verified, so that releases signed before stay good) is
// the first seven lines on the left ("updater-release-1") and the first
// eight on the right ("updater-component-1"): it binds no expiry, no
// rollback flag and no list of components.
//
// The type, the SKU and the platform are the ones the updater ASKED for,
// never what the entry says of itself: a signed entry of another product
// served with a "product_id" of this one never verifies. The version is in
// the text so that an older release cannot be relabelled; the list of
// components so that none can be dropped from a signed release. A field
// holding a line break cannot be signed (it would make two texts alike) and
// is refused.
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
    std::string expires{};  // the entry's "expires" exactly as given; "" when none
    bool rollback = false;  // the entry's "rollback": true
    // The release's components (kind, size, SHA-256), in the entry's order;
    // part of the installer's text only (kind empty).
    struct Component {
      std::string kind;
      std::uint64_t size = 0;
      std::string sha256;
    };
    std::vector<Component> components{};
  };

  // The versions of the signed text (see above).
  enum class Format { Version1 = 1, Version2 = 2 };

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
  // Version 2 is tried first, then version 1; format (when given) is set to
  // the one that verified, so that the caller knows what the signature
  // binds (only version 2 binds the expiry, the rollback flag and the
  // components). Without keys it is left alone.
  Result check(const Release& release, Format* format = nullptr) const;

  // Good when the file's SHA-256 (lower-case hex, as computed while it
  // arrived) is the entry's; FileDiffers otherwise. Without keys and
  // without a "sha256" in the entry there is nothing to compare: Good.
  Result checkFile(const Release& release, const std::string& fileSha256) const;

  // The text that is signed (see above); "" when a field holds a line break.
  static std::string signedText(const Release& release, Format format = Format::Version2);

  // The release's installer as a release entry of the resources reply
  // gives it ("size", "sha256", "signature", "expires", "rollback" and each
  // "components" element's "kind", "size" and "sha256"), for the type, SKU
  // and platform that were asked for. A size that is no number is 0 (and
  // then verifies with nothing the maker signed).
  static Release installerOf(const boost::property_tree::ptree& entry, const std::string& type,
                             const std::string& sku, const std::string& platform);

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
