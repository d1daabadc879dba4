// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConsoleProgress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

namespace Selvane {
namespace Updater {

namespace {
int percentOf(double fraction) {
  if (!(fraction > 0.0)) return 0;
  if (fraction >= 1.0) return 100;
  // 99.99 % is not done: only a whole download shows 100.
  return std::min(99, static_cast<int>(std::floor(fraction * 100.0)));
}
}  // namespace

ConsoleProgress::ConsoleProgress(std::ostream& out, Mode mode) : m_out(out), m_mode(mode) {}

std::string ConsoleProgress::formatBytes(std::int64_t bytes) {
  if (bytes < 0) bytes = 0;
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // 1023.96 KiB would print as "1024.0 KiB": the next unit reads better.
  while (value >= 1023.95 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string ConsoleProgress::formatDuration(std::chrono::seconds duration) {
  long long total = std::max<long long>(0, duration.count());
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  }
  return text;
}

std::string ConsoleProgress::progressText(std::int64_t done, std::int64_t total, double fraction, double rate) {
  std::string text = std::to_string(percentOf(fraction)) + "%  " + formatBytes(done);
  if (total > 0) text += " of " + formatBytes(total);
  if (rate >= 0.0) {
    text += "  " + formatBytes(static_cast<std::int64_t>(rate)) + "/s";
    if (total > 0 && rate > 0.0 && done < total) {
      // Whole seconds, rounded up: "0:00 left" only when nothing is.
      const double seconds = std::ceil(static_cast<double>(total - done) / rate);
      // A stalled transfer would promise centuries; past a day it says so.
      text += seconds > 86400.0 ? "  more than a day left"
                                : "  " + formatDuration(std::chrono::seconds(static_cast<long long>(seconds))) + " left";
    }
  }
  return text;
}

double ConsoleProgress::rate() const {
  if (m_samples.size() < 2) return -1.0;
  const auto span = m_samples.back().first - m_samples.front().first;
  // Under half a second, a burst of the first buffers says nothing.
  if (span < std::chrono::milliseconds(500)) return -1.0;
  const double seconds = std::chrono::duration<double>(span).count();
  return static_cast<double>(m_samples.back().second - m_samples.front().second) / seconds;
}

void ConsoleProgress::step(const std::string& text) {
  finish();
  m_samples.clear();
  m_lastTenth = 0;
  m_lastPercentDrawn = -1;
  m_drawn = false;
  if (m_mode == Mode::Quiet) return;
  m_out << text << '\n' << std::flush;
}

void ConsoleProgress::download(std::int64_t done, std::int64_t total, double fraction, Clock::time_point now) {
  if (m_mode == Mode::Quiet) return;
  // A restarted download begins again below what was measured.
  if (!m_samples.empty() && done < m_samples.back().second) m_samples.clear();
  m_samples.emplace_back(now, done);
  while (m_samples.size() > 2 && now - m_samples[1].first >= kRateWindow) m_samples.pop_front();

  const int percent = percentOf(fraction);
  if (m_mode == Mode::Lines) {
    const int tenth = percent / 10;
    if (tenth <= m_lastTenth) return;
    m_lastTenth = tenth;
    m_out << progressText(done, total, fraction, rate()) << '\n' << std::flush;
    return;
  }
  // The terminal: redrawn at most every kRedrawPeriod, except for the
  // line that says the download is whole.
  const bool whole = percent == 100 && m_lastPercentDrawn != 100;
  if (m_drawn && now - m_lastDraw < kRedrawPeriod && !whole) return;
  const std::string text = progressText(done, total, fraction, rate());
  m_out << '\r' << text;
  // Spaces over what a longer line before left.
  if (text.size() < m_lineLength) m_out << std::string(m_lineLength - text.size(), ' ');
  m_out << std::flush;
  m_lineLength = std::max(m_lineLength, text.size());
  m_lineOpen = true;
  m_drawn = true;
  m_lastDraw = now;
  m_lastPercentDrawn = percent;
}

void ConsoleProgress::notice(const std::string& text) {
  finish();
  m_out << "updater: " << text << '\n' << std::flush;
}

void ConsoleProgress::finish() {
  if (!m_lineOpen) return;
  m_out << '\n' << std::flush;
  m_lineOpen = false;
  m_lineLength = 0;
}

}  // namespace Updater
}  // namespace Selvane
