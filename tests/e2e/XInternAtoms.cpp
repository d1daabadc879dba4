// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// x-intern-atoms [NAME...]: creates the named atoms on the X server in
// DISPLAY; without names, the window-manager atoms listed below, the one
// list every script and test display uses. A display without a window
// manager has none of them, and toolkits only set a window state (such as
// "always on top") whose atom already exists; without them the real window
// also gets an X error as it is placed. Run it on a server started with
// -noreset, or the atoms go when the last client leaves.
#include <X11/Xlib.h>

#include <cstdio>
#include <iterator>
#include <vector>

namespace {

const char* const kWindowManagerAtoms[] = {
    "WM_PROTOCOLS",
    "WM_TAKE_FOCUS",
    "WM_DELETE_WINDOW",
    "WM_CHANGE_STATE",
    "WM_STATE",
    "_NET_SUPPORTED",
    "_NET_WM_STATE",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_ALLOWED_ACTIONS",
    "_NET_WM_ACTION_CLOSE",
    "_NET_WM_PID",
    "_NET_WM_PING",
    "_NET_ACTIVE_WINDOW",
    "_NET_WM_NAME",
};

} // namespace

int main(int argc, char** argv) {
  std::vector<const char*> names(argv + 1, argv + argc);
  if (names.empty())
    names.assign(std::begin(kWindowManagerAtoms),
                 std::end(kWindowManagerAtoms));
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "x-intern-atoms: cannot open the display\n");
    return 1;
  }
  for (const char* name : names) {
    if (XInternAtom(display, name, False) == None) {
      std::fprintf(stderr, "x-intern-atoms: cannot create %s\n", name);
      XCloseDisplay(display);
      return 1;
    }
  }
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
