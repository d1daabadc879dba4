# shellcheck shell=bash
# updater - brings an installed product up to its latest release.
# SPDX-License-Identifier: GPL-3.0-or-later
#
# What the scripts do alike, written once. Source it (after
# `set -euo pipefail`); it defines functions and starts nothing by itself.
#
#   compiler_cache BASE        sets the array `launcher` to the CMake options
#                              that compile through ccache (empty without
#                              ccache) and exports CCACHE_BASEDIR (kept when
#                              set, else BASE) and CCACHE_NOHASHDIR, so that
#                              a clone elsewhere finds the objects another one
#                              compiled
#   xvfb_start FILE [ATOMS]    starts Xvfb on a display number it picks itself
#                              (-displayfd, written to FILE), exports DISPLAY
#                              and sets xvfb_pid; with ATOMS (the
#                              x-intern-atoms program) also makes the
#                              window-manager atoms a toolkit looks for, its
#                              default list (no window manager runs there).
#                              Fails with a message when Xvfb did not start.
#                              The caller stops it (kill "$xvfb_pid").

compiler_cache() {  # base
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$1} CCACHE_NOHASHDIR=1
  fi
}

xvfb_pid=""
xvfb_start() {  # display-file [x-intern-atoms]
  local file=$1 atoms=${2:-} fd
  rm -f "$file"
  # -displayfd: Xvfb writes the number of a display nobody uses once it
  # accepts clients; no lock files to probe, no race with another server.
  # -noreset keeps the atoms when the last client leaves.
  exec {fd}>"$file"
  Xvfb -displayfd "$fd" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  exec {fd}>&-
  local _
  for _ in $(seq 200); do
    [ -s "$file" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ ! -s "$file" ]; then
    echo "Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=":$(head -n 1 "$file")"
  if [ -n "$atoms" ]; then
    "$atoms"
  fi
}
