// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// x-intern-atoms NAME...: creates the named atoms on the X server in DISPLAY.
// A display without a window manager has none of the window-manager atoms,
// and toolkits only set a window state (such as "always on top") whose atom
// already exists. Run it on a server started with -noreset, or the atoms go
// when the last client leaves.
#include <X11/Xlib.h>

#include <cstdio>

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "x-intern-atoms: cannot open the display\n");
    return 1;
  }
  for (int i = 1; i < argc; ++i) {
    if (XInternAtom(display, argv[i], False) == None) {
      std::fprintf(stderr, "x-intern-atoms: cannot create %s\n", argv[i]);
      XCloseDisplay(display);
      return 1;
    }
  }
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
