// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Selvane::Tools {

class ReleaseSigner;

// A release catalogue folder:
//
//   ROOT/resources/<type>/<platform>/<sku>.json   one entry (JSON object) per product
//   ROOT/files/...                                 release files, served under /files/...
//   ROOT/api/resources/<type>/<sku>/<platform>/latest
//                                                  the API answer for that one SKU, as a
//                                                  static file (see writeStaticReply)
//
// An entry is what the resources API hands out for the product, word for
// word; publish() writes them, and they may be edited by hand.
//
// The catalogue reads the disk on every call and keeps nothing in memory, so
// a publish (even by another process) shows at the next request. publish()
// replaces files by renaming, so a reader sees the old or the new file,
// never half of one. Every method may be called from any thread.
class Catalogue {
 public:
  // What publish() needs.
  struct Publication {
    std::string type = "soft";
    std::string sku;
    std::string version;      // a version the updater installs (isValidVersion)
    std::string baseUrl;      // http(s)://host[:port][/prefix]; permalinks start with it
    std::string platform = "windows";
    std::string installer;    // the installer (or package) file
    std::vector<std::pair<std::string, std::string>> components;  // kind, file
    std::string notesFile;    // HTML in UTF-8; empty: no release notes
    // Empty: keep what the previous entry had, else the SKU / base URL.
    std::string name;
    std::string productId;
    std::string productPage;
    // Set: the release and each component get "sha256" and "signature".
    const ReleaseSigner* signer = nullptr;
    // Release control. Staged to this share of the users, in hundredths of
    // a percent (1 to 9999; 10000 or -1: everyone); the release replaced
    // stays as "previous" for the others.
    int rolloutHundredths = -1;
    // > 0: the entry expires that many days after now ("expires").
    int expiresInDays = 0;
    // "rollback": true: offered also to users who have a newer version.
    bool rollback = false;
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  };

  // The longest expiry publish writes: ten years.
  static constexpr int kMaxExpiryDays = 3650;

  // root is not checked here; serve and publish report a missing folder.
  explicit Catalogue(std::string root);

  const std::string& root() const { return root_; }

  // The API answer {"resources":[...]}: for each id in order, the first entry
  // of type/platform whose "product_sku" or "product_id" equals it (an entry
  // appears once even when two ids name it). Unknown ids are left out.
  // Entry files that are not a JSON object with a "product_sku" are skipped
  // (their names are added to `skipped` when given). type and platform must
  // be safe names (isSafeName), else the answer is empty.
  std::string latest(const std::string& type, const std::string& platform, const std::vector<std::string>& ids,
                     std::vector<std::string>* skipped = nullptr) const;

  // The file that /files/<segments...> names: an existing regular file
  // inside ROOT/files, also after symbolic links are followed. nullopt when
  // a segment is empty, ".", "..", holds '\' or NUL, or the file is missing
  // or lies outside.
  std::optional<std::string> releaseFile(const std::vector<std::string>& segments) const;

  // Copies the installer and components into ROOT/files/<type>/<sku>/<version>/
  // and writes the entry, replacing the previous one of that SKU. Returns the
  // entry file's path. Throws std::runtime_error with a message for the user
  // when an argument is unusable or a file cannot be read or written; the
  // previous entry then stays as it was.
  std::string publish(const Publication& publication) const;

  // Widens (or halts, 0) the staged release of the SKU: its percent in
  // hundredths, 0 to 10000; 10000 completes it (no "rollout", no
  // "previous"). Throws std::runtime_error when the entry is missing or not
  // staged. Returns the entry file's path.
  std::string setRollout(const std::string& type, const std::string& sku, const std::string& platform,
                         int hundredths) const;

  // Re-signs the SKU's entry (and its "previous") with "expires" set to
  // expiresInDays after now, copying no file, so that a scheduled job keeps
  // a catalogue from expiring. Throws std::runtime_error when the entry is
  // missing or was published without a signing key.
  std::string refresh(const std::string& type, const std::string& sku, const std::string& platform,
                      int expiresInDays, const ReleaseSigner& signer,
                      std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;

  // A percent in hundredths as the entry writes it ("12.5", "3").
  static std::string percentText(int hundredths);
  // The "expires" text days after now.
  static std::string expiryIn(int days, std::chrono::system_clock::time_point now);

  // Writes ROOT/api/resources/<type>/<sku>/<platform>/latest: exactly the
  // bytes latest(type, platform, {sku}) answers, so that any static web
  // server or CDN serving ROOT answers the updater as `serve` does. Replaced
  // by renaming, so a reader never sees half a file. publish() calls it;
  // returns the file's path. Throws std::runtime_error when a name is not
  // safe (isSafeName) or the file cannot be written.
  std::string writeStaticReply(const std::string& type, const std::string& sku, const std::string& platform) const;

  // Letters, digits, '.', '_', '-'; not empty, not dots alone (a name the
  // updater would refuse, FileName::isSafe).
  static bool isSafeName(const std::string& name);
  // A release version the updater installs (UpdateManager::isReleaseVersion):
  // 2 to 4 dotted decimal numbers, each at most 65535, not all 0.
  static bool isValidVersion(const std::string& version);

 private:
  std::filesystem::path entryPath(const std::string& type, const std::string& sku, const std::string& platform) const;

  std::string root_;
};

}  // namespace Selvane::Tools
