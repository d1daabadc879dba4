// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

#include "UpdaterProgressBar.h"

namespace Selvane {
namespace Updater {

// The update window's content: a status line, a progress bar, and two
// buttons ("Launch Installer", "Quit") that start hidden. The owner decides
// what is shown; the panel only lays it out and forwards the clicks.
//
// GUI thread only. The actions are called on the GUI thread from inside
// buttonClicked; they may be empty.
class UpdaterPanel : public juce::Component, private juce::Button::Listener {
 public:
  UpdaterPanel(const juce::String& name, std::function<void()> launchInstallerAction,
               std::function<void()> quitAction);
  ~UpdaterPanel() override;

  // Replaces the status line's text (UTF-8); the label repaints later.
  void setMessage(const std::string& message);

  // 0 to 1 for a fraction (shown as a percentage), -1 for an empty bar
  // without text. The bar repaints only when the value changes.
  void setProgress(double progress) { m_progressBar.setValue(progress); }

  juce::Label& messageLabel() { return m_message; }
  juce::ProgressBar& progressBar() { return m_progressBar; }
  juce::TextButton& launchButton() { return m_launchButton; }
  juce::TextButton& quitButton() { return m_quitButton; }

  void resized() override;

 private:
  void buttonClicked(juce::Button* button) override;

  double m_progress = 0.0;  // the bar's value; declared before the bar
  juce::Label m_message;
  UpdaterProgressBar m_progressBar;
  juce::TextButton m_launchButton;
  juce::TextButton m_quitButton;
  std::function<void()> m_launchInstallerAction;
  std::function<void()> m_quitAction;
};

}  // namespace Updater
}  // namespace Selvane
