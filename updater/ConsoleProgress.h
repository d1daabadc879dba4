// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <string>
#include <utility>

namespace Selvane {
namespace Updater {

// The unattended mode's progress on standard error. On a terminal, the
// download is one line redrawn in place (percent, bytes of total, rate, time
// left), as curl or pip draw it; elsewhere (a pipe, a file) a plain line
// every 10 % so that a log stays short; quiet writes no progress at all.
// Steps ("Downloading latest version...") are lines of their own in the
// first two modes; notices (errors, what the user must act on) are written
// in every mode, as "updater: TEXT".
//
// The time is passed in, so what is drawn depends on the calls alone. Not
// thread-safe: one thread writes. The stream must outlive the object.
class ConsoleProgress {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Mode { Terminal, Lines, Quiet };

  // The least time between two redraws of the terminal's line.
  static constexpr std::chrono::milliseconds kRedrawPeriod{200};
  // The rate is measured over this much of the latest history.
  static constexpr std::chrono::seconds kRateWindow{5};

  ConsoleProgress(std::ostream& out, Mode mode);

  // A step of the update, on a line of its own; a new step starts the
  // download's measures afresh.
  void step(const std::string& text);
  // The download at now: done bytes of total (0 or less: unknown) and the
  // fraction done (0 to 1), which the percent shows.
  void download(std::int64_t done, std::int64_t total, double fraction, Clock::time_point now);
  // "updater: TEXT" on a line of its own, in every mode.
  void notice(const std::string& text);
  // Ends the terminal's line being redrawn, if one is.
  void finish();

  // "512 B", "1.5 KiB", "12.3 MiB", "1.1 GiB".
  static std::string formatBytes(std::int64_t bytes);
  // "0:07", "12:34", "1:02:03".
  static std::string formatDuration(std::chrono::seconds duration);
  // The progress line without any terminal control: "42%  12.3 MiB of 29.0
  // MiB  1.2 MiB/s  0:14 left"; the rate (bytes a second, negative: not
  // known yet) and what depends on it are left out while unknown.
  static std::string progressText(std::int64_t done, std::int64_t total, double fraction, double rate);

 private:
  // Bytes a second over the kept history; negative while too short.
  double rate() const;

  std::ostream& m_out;
  Mode m_mode;
  // A terminal line is being redrawn (and has this many characters).
  bool m_lineOpen = false;
  std::size_t m_lineLength = 0;
  Clock::time_point m_lastDraw{};
  bool m_drawn = false;
  int m_lastPercentDrawn = -1;
  // The highest tenth written in Lines mode since the step began.
  int m_lastTenth = 0;
  std::deque<std::pair<Clock::time_point, std::int64_t>> m_samples;
};

}  // namespace Updater
}  // namespace Selvane
