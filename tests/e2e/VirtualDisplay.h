// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "ChildProcess.h"
#include "Screenshot.h"
#include "TempDir.h"

namespace Selvane::Test {

// A private X display for GUI tests: an Xvfb server (1280 x 800, 24 bits) on
// a free display number, stopped with the object. There is no window
// manager, so the window-manager atoms are interned at start (with
// -noreset they survive the clients): toolkits set states such as "always
// on top" only when the atoms already exist.
//
// The helpers run the X tools (xwd, xdotool, xprop) against this display
// and block until they end (at most 20 s each). Not thread-safe.
class VirtualDisplay {
 public:
  struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
  };

  // Throws std::runtime_error when Xvfb or the atom tool cannot start.
  // internAtoms: the tool that interns atoms (given the display in DISPLAY).
  explicit VirtualDisplay(const std::string& internAtomsTool);
  ~VirtualDisplay();

  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // ":N", for DISPLAY.
  const std::string& name() const { return name_; }

  // The id of the visible window with exactly this title, if any.
  std::optional<std::string> findWindow(const std::string& title);
  std::optional<Geometry> geometry(const std::string& windowId);
  // The atom names in the window's _NET_WM_STATE ("" when it has none).
  std::string windowState(const std::string& windowId);
  // Moves the pointer to (x, y) on the screen and clicks the left button.
  bool click(int x, int y);
  // Captures the whole screen.
  Screenshot capture();
  // Writes the last capture to pngPath as PNG (for a person to look at).
  bool saveLastCapture(const std::string& pngPath);

 private:
  // Runs an X tool on this display; its standard output, or nothing when it
  // failed or did not end in time.
  std::optional<std::string> run(const std::string& program, const std::vector<std::string>& args);

  TempDir dir_;
  std::unique_ptr<ChildProcess> server_;
  std::string name_;
  std::string lastCapture_;
};

}  // namespace Selvane::Test
