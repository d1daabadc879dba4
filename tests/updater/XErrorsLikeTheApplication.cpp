// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The window tests make real windows without a JUCE application, and JUCE
// installs its X error handler only for an application: without one, Xlib's
// own handler ends the test program at the first error. A window may be
// gone by the time JUCE asks the server about it (BadWindow from XQueryTree,
// seen now and then as windows are made and destroyed in quick succession);
// the updater, an application, ignores such an error through JUCE's
// handler, and so do its tests.
#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) would rename its words.
#include <X11/Xlib.h>

namespace {

int ignoreError(Display*, XErrorEvent*) { return 0; }

class XErrorsLikeTheApplication : public ::testing::Environment {
 public:
  void SetUp() override { XSetErrorHandler(&ignoreError); }
};

[[maybe_unused]] const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new XErrorsLikeTheApplication);

}  // namespace
