// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdaterProgressBar.h"

namespace Selvane {
namespace Updater {

UpdaterProgressBar::UpdaterProgressBar(double& storage) : juce::ProgressBar(storage), m_progress(storage) {
  setPercentageDisplay(true);
}

void UpdaterProgressBar::setValue(double value) {
  if (value == m_progress) return;
  m_progress = value;
  repaint();
  if (auto* handler = getAccessibilityHandler()) handler->notifyAccessibilityEvent(juce::AccessibilityEvent::valueChanged);
}

void UpdaterProgressBar::paint(juce::Graphics& g) {
  juce::String text;
  if (m_progress >= 0.0 && m_progress <= 1.0) text << juce::roundToInt(m_progress * 100.0) << '%';
  getLookAndFeel().drawProgressBar(g, *this, getWidth(), getHeight(), m_progress, text);
}

}  // namespace Updater
}  // namespace Selvane
