// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "VirtualDisplay.h"

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "WaitUntil.h"

namespace Selvane::Test {

namespace {

using namespace std::chrono_literals;

// A file that can't be opened reads as "", so the constructor can poll a file that doesn't exist
// yet.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The path of a program found in PATH, or the name itself.
std::string which(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::string candidate = folder + "/" + name;
    std::ifstream probe(candidate);
    if (probe.good()) return candidate;
  }
  return name;
}

}  // namespace

VirtualDisplay::VirtualDisplay(const std::string& internAtomsTool) : dir_("updater-xvfb") {
  // -displayfd picks a free display number and writes it on that descriptor
  // (standard output here) once the server accepts clients.
  const std::string out = dir_.file("xvfb.out");
  server_ = std::make_unique<ChildProcess>(
      which("Xvfb"),
      std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                               "-noreset"},
      out, dir_.file("xvfb.err"));
  std::string number;
  waitUntil(
      [&] {
        const std::string text = readFile(out);
        // Without the newline the number may be half written: "1" could be the start of "12\n".
        // The wait also ends once the server has exited, leaving number empty.
        if (text.find('\n') == std::string::npos) return !server_->running();
        number = text.substr(0, text.find('\n'));
        return true;
      },
      20s);
  // An empty number covers both an early exit and the 20 s running out; "99\n" gives the name
  // ":99".
  if (number.empty()) throw std::runtime_error("Xvfb did not start: " + readFile(dir_.file("xvfb.err")));
  name_ = ":" + number;

  // The tool's own list: the one every display of the scripts gets too.
  ChildProcess atoms(internAtomsTool, {internAtomsTool}, dir_.file("atoms.out"), dir_.file("atoms.err"),
                     {{"DISPLAY", name_}});
  // wait gives an empty optional when time runs out, and that compares unequal to 0, so a hung
  // tool throws just as a failing one does.
  if (atoms.wait(20s) != 0) throw std::runtime_error("cannot intern atoms: " + readFile(dir_.file("atoms.err")));
}

// Waits for the server here because dir_, which holds its output files, is destroyed after this
// body.
VirtualDisplay::~VirtualDisplay() {
  if (server_) {
    server_->signal(SIGTERM);
    server_->wait(10s);
  }
}

// Each call reuses tool.out and tool.err, so the output is read before returning and calls must
// not overlap. A timeout and a non-zero exit both give nullopt.
std::optional<std::string> VirtualDisplay::run(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string out = dir_.file("tool.out");
  ChildProcess tool(which(program), argv, out, dir_.file("tool.err"), {{"DISPLAY", name_}});
  const std::optional<int> status = tool.wait(20s);
  if (status != 0) return std::nullopt;
  return readFile(out);
}

std::optional<std::string> VirtualDisplay::findWindow(const std::string& title) {
  // xdotool matches the name as a regular expression; the anchors keep "Setup" from matching
  // "Setup - Error".
  const auto out = run("xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"});
  if (!out || out->empty()) return std::nullopt;
  // With several matches, one id per line, the first is taken.
  return out->substr(0, out->find('\n'));
}

std::optional<VirtualDisplay::Geometry> VirtualDisplay::geometry(const std::string& windowId) {
  const auto out = run("xdotool", {"getwindowgeometry", "--shell", windowId});
  if (!out) return std::nullopt;
  Geometry g;
  std::istringstream lines(*out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    // For "WIDTH=640", equals is 5 and atoi reads from "640". Other keys are ignored, and a
    // missing one leaves its field at 0.
    const int value = std::atoi(line.c_str() + equals + 1);
    if (key == "X") g.x = value;
    if (key == "Y") g.y = value;
    if (key == "WIDTH") g.width = value;
    if (key == "HEIGHT") g.height = value;
  }
  return g;
}

std::string VirtualDisplay::windowState(const std::string& windowId) {
  // A failed xprop also gives "", the same as no output.
  return run("xprop", {"-id", windowId, "_NET_WM_STATE"}).value_or("");
}

bool VirtualDisplay::click(int x, int y) {
  // --sync holds the click back until the pointer has moved.
  return run("xdotool", {"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}).has_value();
}

Screenshot VirtualDisplay::capture() {
  const std::string xwd = dir_.file("capture.xwd");
  if (!run("xwd", {"-root", "-silent", "-out", xwd})) throw std::runtime_error("xwd failed on " + name_);
  // Set only after xwd succeeds, and before parsing, so the raw capture can still be saved if
  // fromXwd throws. The next capture overwrites the file.
  lastCapture_ = xwd;
  return Screenshot::fromXwd(xwd);
}

bool VirtualDisplay::saveLastCapture(const std::string& pngPath) {
  // The prefixes fix both formats, whatever the file names end in.
  return !lastCapture_.empty() && run("convert", {"xwd:" + lastCapture_, "png:" + pngPath}).has_value();
}

}  // namespace Selvane::Test
