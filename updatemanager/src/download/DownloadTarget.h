// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <boost/filesystem/path.hpp>

namespace Selvane {
namespace UpdateManager {

// Where a download lives in the Downloads folder, and which files there are
// the updater's own. The Downloads folder is the user's: a download must
// never overwrite or delete a file the updater did not write.
//
// For a download meant to be called NAME ("Setup.exe"):
// - while it arrives it is NAME.part, next to its final place;
// - once its size and checksum are verified, NAME.confirm (the installer's
//   record) is written, and then NAME.part is renamed to NAME: a NAME
//   without a NAME.confirm is never the updater's;
// - when NAME is taken by anything that is not the updater's own verified
//   download, the download goes to the first free "NAME (1).EXT",
//   "NAME (2).EXT", ... as browsers do.
//
// Nothing is recorded anywhere else: a later run finds its files again by
// these names alone. The updater's own files are
// - a verified download: a regular file (not a link) with a regular
//   NAME.confirm beside it; one whose record no longer matches it is
//   still the updater's, taken back as the download to resume (reclaim);
// - a partial download: a regular NAME.part (not a link, no other hard link
//   to it) whose NAME is free. A NAME.part beside a taken NAME is left
//   alone: a browser keeps its own NAME.part next to a placeholder NAME.
// Links, folders and anything else at these names are never written
// through, resumed or deleted; the download takes another name instead.
//
// Pure functions of the file system; any thread; nothing throws.
class DownloadTarget {
 public:
  // How many "NAME (k).EXT" are tried before a download is refused.
  static constexpr int kMaxAlternatives = 100;

  enum class Found {
    Verified,  // the updater's own verified download is there
    Partial,   // the updater's own NAME.part is there, to resume
    Fresh,     // neither name is taken: a new download goes here
    None,      // every name is taken
  };
  struct Place {
    boost::filesystem::path file;  // the final name; empty when Found::None
    Found found = Found::None;
  };

  // file + ".part" / file + ".confirm".
  static boost::filesystem::path partPathOf(const boost::filesystem::path& file);
  static boost::filesystem::path confirmPathOf(const boost::filesystem::path& file);
  // "Setup (k).exe" beside "Setup.exe"; k = 0 gives file itself.
  static boost::filesystem::path alternative(const boost::filesystem::path& file, int k);

  // True when nothing at all (not even a dangling link) is at path.
  static bool isFree(const boost::filesystem::path& path);
  // True when file is the updater's own verified download.
  static bool isOwnDownload(const boost::filesystem::path& file);
  // Bytes in the updater's own file.part; -1 when there is none.
  static std::int64_t partialBytes(const boost::filesystem::path& file);

  // Longest file name, in bytes, that common file systems take.
  static constexpr std::size_t kMaxNameBytes = 255;
  // Why no name can be found for `wanted` whatever the folder holds: its
  // .part or .confirm name would pass kMaxNameBytes (the text says which);
  // "" when its names fit.
  static std::string nameProblem(const boost::filesystem::path& wanted);

  // Where the download meant for `wanted` (the plain NAME in its folder)
  // is: its verified download under any of the names, else its partial
  // download, else the first name that is free together with its .part
  // (and whose .confirm name is free or holds a plain file).
  static Place locate(const boost::filesystem::path& wanted);

  // Writes the record for a name (its .confirm); false when it cannot.
  using Recorder = std::function<bool(const boost::filesystem::path& name)>;

  // Renames file.part to file, or to the first free alternative when file
  // was taken meanwhile; never replaces anything. record, when given, is
  // called for the chosen name right before the rename, and its .confirm
  // is removed again when that name turns out to be taken. Returns the name
  // it took; empty, with the reason in error, when none could be taken or
  // recorded.
  static boost::filesystem::path settle(const boost::filesystem::path& file, std::string& error,
                                        const Recorder& record = Recorder());

  // Takes back the updater's own file whose record no longer matches it (a
  // shorter file is a paused download): file becomes file.part again, to be
  // resumed, when it holds bytes and that name is free; otherwise it is
  // deleted. Its .confirm goes either way. Call only for a file that had its
  // .confirm beside it (isOwnDownload) when its record was read; anything
  // else at file stays. False, with the reason in error, when file stays.
  static bool reclaim(const boost::filesystem::path& file, std::string& error);

  // Deletes the updater's own files for file: its .part, and file with its
  // .confirm when file is the updater's own verified download (a .confirm
  // left beside a free name goes too). Anything else stays. False, with the
  // reason in error, when one of them could not be removed.
  static bool removeOwnFiles(const boost::filesystem::path& file, std::string& error);
};

}  // namespace UpdateManager
}  // namespace Selvane
