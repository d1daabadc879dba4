// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "Catalogue.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <openssl/evp.h>

#include <Poco/URI.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "ReleaseSigner.h"

namespace Selvane::Tools {

namespace fs = std::filesystem;
namespace pt = boost::property_tree;

namespace {

// Entries are small; anything bigger is not an entry and is not loaded.
constexpr std::uintmax_t maxEntryBytes = 16u << 20;

std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

bool isDecimal(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void writeJsonString(std::ostream& out, const std::string& text) {
  out << '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out << "\\\""; break;
      case '\\': out << "\\\\"; break;
      case '\n': out << "\\n"; break;
      case '\r': out << "\\r"; break;
      case '\t': out << "\\t"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out << escaped;
        } else {
          out << static_cast<char>(c);
        }
    }
  }
  out << '"';
}

// Boost's writer quotes every value and cannot write an empty array; the
// entry's sizes are numbers, so it gets its own small writer. A node with
// children is an object, or an array when its children have empty keys.
void writeJson(std::ostream& out, const pt::ptree& node, const std::string& key, int indent) {
  const std::string pad(static_cast<std::size_t>(indent) * 2, ' ');
  if (node.empty()) {
    if (key == "size" && isDecimal(node.data()))
      out << node.data();
    else
      writeJsonString(out, node.data());
    return;
  }
  const bool array = node.begin()->first.empty();
  out << (array ? "[\n" : "{\n");
  bool first = true;
  for (const auto& [childKey, child] : node) {
    if (!first) out << ",\n";
    first = false;
    out << pad << "  ";
    if (!array) {
      writeJsonString(out, childKey);
      out << ": ";
    }
    writeJson(out, child, childKey, indent + 1);
  }
  out << "\n" << pad << (array ? "]" : "}");
}

struct Entry {
  std::string text;
  std::string sku;
  std::string productId;
};

std::optional<Entry> loadEntry(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) > maxEntryBytes || ec) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  Entry entry;
  entry.text = trimmed(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  // The text is handed out as it is, so it must be exactly one object.
  if (entry.text.empty() || entry.text.front() != '{') return std::nullopt;
  try {
    std::istringstream stream(entry.text);
    pt::ptree tree;
    pt::read_json(stream, tree);
    entry.sku = tree.get<std::string>("product_sku", "");
    entry.productId = tree.get<std::string>("product_id", "");
  } catch (const pt::ptree_error&) {
    return std::nullopt;
  }
  if (entry.sku.empty()) return std::nullopt;
  return entry;
}

struct EvpFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

struct CopyResult {
  std::uint64_t size = 0;
  std::string md5;
  std::string sha256;
};

std::string hexOf(EVP_MD_CTX* md) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(md, digest, &length);
  static const char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 0xf];
  }
  return text;
}

// Copies source to target through a temporary file in target's folder,
// hashing on the way; the rename makes the new file appear whole.
CopyResult copyAndHash(const std::string& source, const fs::path& target) {
  std::ifstream in(source, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + source + ": " + std::strerror(errno));
  const fs::path temp = target.string() + ".part-" + std::to_string(::getpid());
  std::ofstream out(temp, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + temp.string() + ": " + std::strerror(errno));

  std::unique_ptr<EVP_MD_CTX, EvpFree> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), EVP_md5(), nullptr) != 1) throw std::runtime_error("MD5 unavailable");
  std::unique_ptr<EVP_MD_CTX, EvpFree> sha(EVP_MD_CTX_new());
  if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 unavailable");
  CopyResult result;
  std::vector<char> buffer(1u << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize n = in.gcount();
    if (n <= 0) break;
    EVP_DigestUpdate(md.get(), buffer.data(), static_cast<std::size_t>(n));
    EVP_DigestUpdate(sha.get(), buffer.data(), static_cast<std::size_t>(n));
    out.write(buffer.data(), n);
    result.size += static_cast<std::uint64_t>(n);
  }
  out.close();
  if (in.bad() || !out) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw std::runtime_error("copying " + source + " to " + target.string() + " failed");
  }
  result.md5 = hexOf(md.get());
  result.sha256 = hexOf(sha.get());
  fs::rename(temp, target);
  return result;
}

// Adds "sha256" and the maker's "signature" to one file's entry (the
// release's own, or a component's: kind non-empty).
void signFile(pt::ptree& node, const ReleaseSigner& signer, const Catalogue::Publication& p, const std::string& kind,
              const CopyResult& copied) {
  UpdateManager::ReleaseSignature::Release release;
  release.type = p.type;
  release.sku = p.sku;
  release.platform = p.platform;
  release.version = p.version;
  release.kind = kind;
  release.size = copied.size;
  release.sha256 = copied.sha256;
  signer.sign(release);
  node.put("sha256", release.sha256);
  node.put("signature", release.signature);
}

std::string urlSegment(const std::string& text) {
  std::string encoded;
  Poco::URI::encode(text, "/?#;,%+ ", encoded);
  return encoded;
}

}  // namespace

Catalogue::Catalogue(std::string root) : root_(std::move(root)) {}

bool Catalogue::isSafeName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

bool Catalogue::isValidVersion(const std::string& version) {
  std::size_t pieces = 0;
  std::size_t start = 0;
  while (true) {
    const auto dot = version.find('.', start);
    const std::string piece = version.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!isDecimal(piece) || piece.size() > 5 || std::stoul(piece) > 65535 || ++pieces > 4) return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

bool Catalogue::isValidUtf8(const std::string& text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra;
    std::uint32_t code;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      extra = 1;
      code = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      extra = 2;
      code = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      extra = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= n) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      code = (code << 6) | (cc & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static const std::uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (code < minimum[extra] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) return false;
    i += extra + 1;
  }
  return true;
}

std::string Catalogue::latest(const std::string& type, const std::string& platform,
                              const std::vector<std::string>& ids, std::vector<std::string>* skipped) const {
  std::vector<Entry> entries;
  if (isSafeName(type) && isSafeName(platform)) {
    const fs::path folder = fs::path(root_) / "resources" / type / platform;
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".json") files.push_back(it->path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      if (auto entry = loadEntry(file))
        entries.push_back(std::move(*entry));
      else if (skipped)
        skipped->push_back(file.string());
    }
  }

  std::string answer = "{\"resources\":[";
  std::set<std::size_t> given;
  for (const auto& id : ids) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].sku != id && (entries[i].productId.empty() || entries[i].productId != id)) continue;
      if (given.insert(i).second) {
        if (given.size() > 1) answer += ",";
        answer += entries[i].text;
      }
      break;
    }
  }
  return answer + "]}";
}

std::optional<std::string> Catalogue::releaseFile(const std::vector<std::string>& segments) const {
  if (segments.empty()) return std::nullopt;
  fs::path path = fs::path(root_) / "files";
  for (const auto& segment : segments) {
    if (segment.empty() || segment == "." || segment == ".." ||
        segment.find_first_of(std::string("\\\0", 2)) != std::string::npos)
      return std::nullopt;
    path /= segment;
  }
  std::error_code ec;
  const fs::path base = fs::canonical(fs::path(root_) / "files", ec);
  if (ec) return std::nullopt;
  const fs::path real = fs::canonical(path, ec);
  if (ec || !fs::is_regular_file(real, ec)) return std::nullopt;
  // A symbolic link inside the catalogue must not lead out of it.
  const std::string prefix = base.string() + "/";
  if (real.string().compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return real.string();
}

std::string Catalogue::publish(const Publication& p) const {
  if (!fs::is_directory(root_)) {
    std::error_code ec;
    fs::create_directories(root_, ec);
    if (ec) throw std::runtime_error("cannot create the catalogue folder " + root_ + ": " + ec.message());
  }
  for (const auto& [what, value] : {std::pair<std::string, std::string>{"type", p.type},
                                    {"SKU", p.sku},
                                    {"platform", p.platform}})
    if (!isSafeName(value))
      throw std::runtime_error("the " + what + " \"" + value + "\" must be letters, digits, '.', '_' or '-'");
  if (!isValidVersion(p.version))
    throw std::runtime_error("the version \"" + p.version +
                             "\" must be 1 to 4 dot-separated decimal numbers, each at most 65535");
  std::string baseUrl = p.baseUrl;
  while (!baseUrl.empty() && baseUrl.back() == '/') baseUrl.pop_back();
  {
    std::string lower = baseUrl.substr(0, 8);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0)
      throw std::runtime_error("the base URL \"" + p.baseUrl + "\" must begin with http:// or https://");
  }

  // Every file goes to one folder under its own name, which is also the
  // name the updater gives it in the Downloads folder: names must differ.
  std::vector<std::pair<std::string, std::string>> files;  // kind ("" for the installer), source
  files.emplace_back("", p.installer);
  for (const auto& component : p.components) {
    if (component.first.empty()) throw std::runtime_error("a component needs a kind (KIND=FILE)");
    files.push_back(component);
  }
  std::set<std::string> names;
  for (const auto& [kind, source] : files) {
    const std::string name = fs::path(source).filename().string();
    if (!fs::is_regular_file(source)) throw std::runtime_error("no such file: " + source);
    if (!isSafeName(name))
      throw std::runtime_error("the file name \"" + name + "\" must be letters, digits, '.', '_' or '-'");
    if (!names.insert(name).second) throw std::runtime_error("two files are named " + name);
  }

  std::string notes;
  if (!p.notesFile.empty()) {
    std::ifstream in(p.notesFile, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the release notes " + p.notesFile);
    notes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The updater cannot decode anything else, and fails on it.
    if (!isValidUtf8(notes)) throw std::runtime_error("the release notes " + p.notesFile + " are not valid UTF-8");
  }

  const fs::path entryFile = fs::path(root_) / "resources" / p.type / p.platform / (p.sku + ".json");
  pt::ptree entry;
  if (auto previous = loadEntry(entryFile)) {
    std::istringstream stream(previous->text);
    pt::read_json(stream, entry);
  }

  const fs::path folder = fs::path(root_) / "files" / p.type / p.sku / p.version;
  fs::create_directories(folder);
  fs::create_directories(entryFile.parent_path());
  const std::string urlFolder =
      baseUrl + "/files/" + urlSegment(p.type) + "/" + urlSegment(p.sku) + "/" + urlSegment(p.version) + "/";

  pt::ptree components;
  std::string permalink;
  CopyResult installer;
  for (const auto& [kind, source] : files) {
    const std::string name = fs::path(source).filename().string();
    const CopyResult copied = copyAndHash(source, folder / name);
    if (kind.empty()) {
      installer = copied;
      permalink = urlFolder + urlSegment(name);
      continue;
    }
    pt::ptree component;
    component.put("permalink", urlFolder + urlSegment(name));
    component.put("checksum", copied.md5);
    // The component's release identity: its content, so an unchanged
    // component is not installed again with the next version.
    component.put("hash", copied.md5);
    component.put("kind", kind);
    component.put("size", std::to_string(copied.size));
    if (p.signer) signFile(component, *p.signer, p, kind, copied);
    components.push_back({"", component});
  }

  entry.put("product_sku", p.sku);
  if (!p.productId.empty()) entry.put("product_id", p.productId);
  if (!p.name.empty() || entry.get<std::string>("name", "").empty()) entry.put("name", p.name.empty() ? p.sku : p.name);
  entry.put("version", p.version);
  entry.put("permalink", permalink);
  entry.put("size", std::to_string(installer.size));
  entry.put("checksum", installer.md5);
  entry.erase("sha256");
  entry.erase("signature");
  if (p.signer) signFile(entry, *p.signer, p, "", installer);
  if (!p.productPage.empty())
    entry.put("links.product_page.href", p.productPage);
  else if (entry.get<std::string>("links.product_page.href", "").empty() &&
           entry.get<std::string>("resources_site_link", "").empty())
    entry.put("links.product_page.href", baseUrl + "/");
  // Notes and components describe one release: never carry them over.
  entry.erase("release_notes_html");
  if (!notes.empty()) entry.put("release_notes_html", notes);
  entry.erase("components");
  if (!components.empty()) entry.add_child("components", components);

  std::ostringstream text;
  writeJson(text, entry, "", 0);
  text << "\n";
  const fs::path temp = entryFile.string() + ".part-" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text.str();
    out.close();
    if (!out) throw std::runtime_error("cannot write " + temp.string());
  }
  fs::rename(temp, entryFile);
  writeStaticReply(p.type, p.sku, p.platform);
  return entryFile.string();
}

std::string Catalogue::writeStaticReply(const std::string& type, const std::string& sku,
                                        const std::string& platform) const {
  for (const std::string& name : {type, sku, platform})
    if (!isSafeName(name)) throw std::runtime_error("the name \"" + name + "\" must be letters, digits, '.', '_' or '-'");
  const fs::path file = fs::path(root_) / "api" / "resources" / type / sku / platform / "latest";
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) throw std::runtime_error("cannot create " + file.parent_path().string() + ": " + ec.message());
  const std::string text = latest(type, platform, {sku});
  const fs::path temp = file.string() + ".part-" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      fs::remove(temp, ec);
      throw std::runtime_error("cannot write " + temp.string());
    }
  }
  fs::rename(temp, file, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw std::runtime_error("cannot replace " + file.string() + ": " + ec.message());
  }
  return file.string();
}

}  // namespace Selvane::Tools
