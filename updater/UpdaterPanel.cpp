// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdaterPanel.h"

#include <algorithm>

namespace Selvane {
namespace Updater {

// Stacks a status line over a progress bar and two buttons, and routes clicks to callbacks
// supplied by the owner. The constructor registers the panel as listener on both buttons, so their
// clicks arrive in buttonClicked, which picks the callback by the button's address. resized
// derives the children's positions from the panel's current size.
UpdaterPanel::UpdaterPanel(const juce::String& name, std::function<void()> launchInstallerAction,
                           std::function<void()> quitAction)
    : juce::Component(name),
      m_message("message", juce::String()),
      m_progressBar(m_progress),
      m_launchButton("Launch Installer"),
      m_quitButton("Quit"),
      m_launchInstallerAction(std::move(launchInstallerAction)),
      m_quitAction(std::move(quitAction)) {
  m_message.setJustificationType(juce::Justification::centred);

  for (juce::TextButton* button : {&m_launchButton, &m_quitButton}) {
    button->addListener(this);
    button->setColour(juce::TextButton::buttonColourId, juce::Colour(0xff47464d));
    button->setColour(juce::TextButton::textColourOffId, juce::Colour(0xffffffff));
    button->setColour(juce::TextButton::textColourOnId, juce::Colour(0xffffffff));
  }

  addAndMakeVisible(m_message);
  addAndMakeVisible(m_progressBar);
  // Unlike addAndMakeVisible, this leaves the button hidden until setVisible(true) is called on
  // it.
  addChildComponent(m_launchButton);
  addChildComponent(m_quitButton);
}

UpdaterPanel::~UpdaterPanel() {
  m_launchButton.removeListener(this);
  m_quitButton.removeListener(this);
}

void UpdaterPanel::setMessage(const std::string& message) {
  m_message.setText(juce::String::fromUTF8(message.c_str(), static_cast<int>(message.size())),
                    juce::sendNotificationAsync);
}

void UpdaterPanel::resized() {
  const int w = getWidth();
  const int h = getHeight();
  // A height of 120 gives min(60, 40) = 40, so the bar spans y 55 to 95; the half-height limit
  // applies only below 80.
  const int barHeight = std::min(h / 2, 40);
  m_message.setFont(juce::Font(20.0f));
  m_message.setBounds(0, 0, w, h / 2);
  // The bar and the buttons share the lower half: the window never shows
  // them together.
  m_progressBar.setBounds(25, h - barHeight - 25, w - 50, barHeight);
  // Subtracting half the 110 width centres each button on a quarter point: at width 500, x is 70
  // and 320.
  m_launchButton.setBounds(w / 4 - 55, h - 55, 110, 30);
  m_quitButton.setBounds(w * 3 / 4 - 55, h - 55, 110, 30);
}

void UpdaterPanel::buttonClicked(juce::Button* button) {
  // Calling an empty std::function throws, so a click without an action is ignored.
  if (button == &m_launchButton && m_launchInstallerAction) {
    m_launchInstallerAction();
  } else if (button == &m_quitButton && m_quitAction) {
    m_quitAction();
  }
}

}  // namespace Updater
}  // namespace Selvane
