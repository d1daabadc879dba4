// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "resources/ReleaseSignature.h"

#include <stdexcept>

#include <boost/property_tree/ptree.hpp>
#include <openssl/evp.h>

#include "DecimalNumber.h"

#include "CLog.h"

namespace Selvane {
namespace UpdateManager {

namespace {

// Turns a release entry into a fixed multi-line text and verifies its Ed25519 signature through
// OpenSSL against a list of public keys. The constructor decodes the base64 keys into OpenSSL key
// objects; installerOf reads an entry's fields, signedText lays them out, and check decodes the
// signature and tries it over that text with the keys in turn. checkFile then compares the hash of
// the received file with the entry's, so it relies on check having vouched for that hash first. An
// empty key list turns signature checking off.
constexpr std::size_t kPublicKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives the 6-bit value of a character: 'a' is 26, '9' is 61. The -1 also covers '=', which
// decodeBase64 then accepts or refuses by its position.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

struct MdContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

// Owns one OpenSSL key. A null key is allowed: freeing it does nothing, and check() passes over it
// while it still counts as a key in m_keys.
struct ReleaseSignature::Key {
  EVP_PKEY* key = nullptr;
  ~Key() { EVP_PKEY_free(key); }
};

ReleaseSignature::ReleaseSignature(const std::vector<std::string>& publicKeys) {
  for (std::size_t i = 0; i < publicKeys.size(); ++i) {
    std::vector<unsigned char> raw;
    // decodeBase64 only sets an upper bound, so a shorter key has to be refused by the size test.
    // The number in the message counts from 1.
    if (!decodeBase64(publicKeys[i], kPublicKeyBytes, raw) || raw.size() != kPublicKeyBytes) {
      throw std::invalid_argument("release key " + std::to_string(i + 1) +
                                  " is not the base64 of a 32-byte Ed25519 public key");
    }
    auto key = std::make_unique<Key>();
    // The Key owns the result before it is tested, so a throw here or for a later key frees
    // everything loaded so far.
    key->key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size());
    if (key->key == nullptr) {
      throw std::invalid_argument("release key " + std::to_string(i + 1) + " is not a usable Ed25519 public key");
    }
    m_keys.push_back(std::move(key));
  }
}

// Defined here because destroying m_keys needs the complete Key, which the header only declares.
ReleaseSignature::~ReleaseSignature() = default;

// The instance is built once, on first use, and never deleted, so the reference stays valid until
// the program ends. One key that fails to load replaces the whole set with the refusing instance.
const ReleaseSignature& ReleaseSignature::compiledIn() {
  static const ReleaseSignature* const instance = [] {
    const std::vector<std::string> lines = compiledKeys();
    try {
      return new ReleaseSignature(lines);
    } catch (const std::invalid_argument& error) {
      // The build checks the keys file, so this is a broken build: refuse
      // every release rather than fall back to checking nothing.
      CLOG(CLog::Error, "description", "Compiled-in release keys: " << error.what());
      auto* refuseAll = new ReleaseSignature({});
      // The null key makes m_keys non-empty, so check() demands a signature yet finds nothing to
      // verify it with. An empty list would instead mean that no signature is needed.
      refuseAll->m_keys.push_back(std::make_unique<Key>());
      return refuseAll;
    }
  }();
  return *instance;
}

ReleaseSignature::Result ReleaseSignature::check(const Release& release, Format* format) const {
  // A malformed hash is refused even without keys; a missing one matters only when there are keys.
  if (!release.sha256.empty() && !isSha256Hex(release.sha256)) return Result::MalformedSha256;
  if (m_keys.empty()) return Result::Good;
  if (release.sha256.empty()) return Result::MissingSha256;
  if (release.signature.empty()) return Result::MissingSignature;

  std::vector<unsigned char> signature;
  // A base64 text of 64 bytes is 88 characters: a longer one is refused
  // before anything is decoded.
  if (!decodeBase64(release.signature, kSignatureBytes, signature) || signature.size() != kSignatureBytes) {
    return Result::MalformedSignature;
  }
  bool anyText = false;
  for (const Format tried : {Format::Version2, Format::Version1}) {
    const std::string text = signedText(release, tried);
    // An empty text means a line break in a field of this version. Version 1 is still tried when
    // only a field that Version 2 adds holds one.
    if (text.empty()) continue;
    anyText = true;
    for (const auto& key : m_keys) {
      if (key->key == nullptr) continue;
      // A new context for each attempt, freed on every way out of the loop body. Failing to get or
      // set one up counts as this key not verifying.
      std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
      if (!context) continue;
      // The digest type must be null because Ed25519 does its own hashing; for the same reason the
      // text is passed in one call rather than in pieces.
      if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key->key) != 1) continue;
      // Only 1 means verified: OpenSSL returns 0 or a negative value for a mismatch or an error.
      if (EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                           reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1) {
        if (format != nullptr) *format = tried;
        return Result::Good;
      }
    }
  }
  return anyText ? Result::NoKeyVerifies : Result::MalformedField;
}

ReleaseSignature::Result ReleaseSignature::checkFile(const Release& release, const std::string& fileSha256) const {
  if (release.sha256.empty() && m_keys.empty()) return Result::Good;
  // An empty fileSha256 never matches, so a hash that was not computed cannot pass, even against
  // an entry without one. The comparison is exact text, hence the lower-case rule in isSha256Hex.
  return !fileSha256.empty() && fileSha256 == release.sha256 ? Result::Good : Result::FileDiffers;
}

// A non-empty kind selects the component layout. An installer with two components gives 12 lines
// in Version 2, heading included, and 7 in Version 1. The order and the final line break are part
// of what is signed, so changing either invalidates existing signatures.
std::string ReleaseSignature::signedText(const Release& release, Format format) {
  const bool component = !release.kind.empty();
  const bool second = format == Format::Version2;
  const std::string size = std::to_string(release.size);
  const std::string rollback = release.rollback ? "1" : "0";
  std::vector<std::string> lines{release.type, release.sku, release.platform, release.version};
  if (component) lines.push_back(release.kind);
  lines.push_back(size);
  lines.push_back(release.sha256);
  if (second) {
    lines.push_back(release.expires);
    lines.push_back(rollback);
    if (!component) {
      // The count comes before the component lines and is written even when it is 0.
      lines.push_back(std::to_string(release.components.size()));
      for (const Release::Component& part : release.components)
        lines.push_back(part.kind + " " + std::to_string(part.size) + " " + part.sha256);
    }
  }
  std::string text = std::string(component ? "updater-component-" : "updater-release-") + (second ? "2\n" : "1\n");
  for (const std::string& line : lines) {
    if (line.find_first_of("\r\n") != std::string::npos) return std::string();
    text += line;
    text += '\n';
  }
  return text;
}

ReleaseSignature::Release ReleaseSignature::installerOf(const boost::property_tree::ptree& entry,
                                                        const std::string& type, const std::string& sku,
                                                        const std::string& platform) {
  // kind stays empty, which marks the result as the installer for signedText. Absent fields become
  // empty text, so check() reports them rather than this function failing.
  Release release;
  release.type = type;
  release.sku = sku;
  release.platform = platform;
  release.version = entry.get<std::string>("version", "");
  release.size = DecimalNumber::parse(entry.get<std::string>("size", "")).value_or(0);
  release.sha256 = entry.get<std::string>("sha256", "");
  release.signature = entry.get<std::string>("signature", "");
  release.expires = entry.get<std::string>("expires", "");
  // Only the exact text "true" sets the flag; anything else, or nothing, is signed as 0.
  release.rollback = entry.get<std::string>("rollback", "") == "true";
  if (const auto list = entry.get_child_optional("components")) {
    for (const auto& element : *list) {
      Release::Component part;
      part.kind = element.second.get<std::string>("kind", "");
      part.size = DecimalNumber::parse(element.second.get<std::string>("size", "")).value_or(0);
      part.sha256 = element.second.get<std::string>("sha256", "");
      release.components.push_back(std::move(part));
    }
  }
  return release;
}

const char* ReleaseSignature::describe(Result result) {
  switch (result) {
    case Result::Good:
      return "signature and SHA-256 good";
    case Result::MissingSha256:
      return "no \"sha256\" in the entry";
    case Result::MissingSignature:
      return "no \"signature\" in the entry";
    case Result::MalformedSha256:
      return "\"sha256\" is not 64 lower-case hexadecimal digits";
    case Result::MalformedSignature:
      return "\"signature\" is not the base64 of a 64-byte signature";
    case Result::MalformedField:
      return "a signed field holds a line break";
    case Result::NoKeyVerifies:
      return "the signature verifies with no compiled-in release key";
    case Result::FileDiffers:
      return "the file's SHA-256 is not the one the entry gives";
  }
  // Reached only for a value outside the enumeration. Without a default case, compilers can warn
  // when a new Result has no text.
  return "unknown";
}

bool ReleaseSignature::isSha256Hex(const std::string& text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool ReleaseSignature::decodeBase64(const std::string& text, std::size_t maxBytes, std::vector<unsigned char>& out) {
  out.clear();
  // Whole groups may exceed the limit by the two bytes padding can drop: 88 characters give 66,
  // which passes for 64 bytes. The final size test settles the exact length.
  if (text.empty() || text.size() % 4 != 0 || text.size() / 4 * 3 > maxBytes + 2) return false;
  std::size_t padding = 0;
  if (text[text.size() - 1] == '=') ++padding;
  if (text[text.size() - 2] == '=') ++padding;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      int value = base64Value(c);
      if (value < 0) {
        // "=" only as the padding at the very end.
        if (c != '=' || !last || k < 4 - padding) return false;
        value = 0;
      }
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    // The casts keep the low 8 bits of each shift. "QQ==" makes the group 0x410000 and yields the
    // single byte 0x41; "QR==" makes 0x411000, whose leftover bits are refused below.
    out.push_back(static_cast<unsigned char>(group >> 16));
    if (!last || padding < 2) out.push_back(static_cast<unsigned char>(group >> 8));
    if (!last || padding < 1) out.push_back(static_cast<unsigned char>(group));
    // Canonical form: the bits the padding drops are zero, so that one
    // value has one text.
    if (last && ((padding == 1 && (group & 0xff) != 0) || (padding == 2 && (group & 0xffff) != 0))) return false;
  }
  return out.size() <= maxBytes;
}

std::string ReleaseSignature::encodeBase64(const unsigned char* data, std::size_t size) {
  std::string text;
  // Rounds up to whole groups: 32 bytes take 44 characters, 64 take 88.
  text.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    std::uint32_t group = static_cast<std::uint32_t>(data[i]) << 16;
    // Missing bytes stay zero, which gives the canonical form decodeBase64 insists on.
    if (i + 1 < size) group |= static_cast<std::uint32_t>(data[i + 1]) << 8;
    if (i + 2 < size) group |= data[i + 2];
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += i + 1 < size ? kAlphabet[(group >> 6) & 63] : '=';
    text += i + 2 < size ? kAlphabet[group & 63] : '=';
  }
  return text;
}

}  // namespace UpdateManager
}  // namespace Selvane
