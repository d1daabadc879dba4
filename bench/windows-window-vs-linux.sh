#!/usr/bin/env bash
# updater - brings an installed product up to its latest release.
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Start-up of the Windows build under Wine beside the Linux build, on the
# same virtual display and machine: from starting the program to its "Auto
# Update" window being on screen (showing "Downloading latest version..."),
# against the same local resources server and release. Rounds alternate
# (Linux, Wine, Linux, Wine ...); each prints both times and their ratio
# (Wine / Linux), and the end the medians.
#
# Wine runs in a prefix as a user's is: made once, before the rounds, and
# long-lived. A new prefix's first Wine session is not one: wineboot leaves
# two service managers running there (every later session has one), and
# the window's first COM call, which asks for rpcss to be started, waits
# 3 s for it in vain (Wine's "Failed to start RpcSs service"), once or more:
# our window comes after 3.8 to 10.8 s in that session, notepad's (no COM)
# as in any other. So the prefix is made, that session ended, and a new one
# started for the rounds.
#
# In that session Wine is kept up for the whole bench, as it is on a desktop
# where a Windows program runs: its server (wineserver -p), and its desktop
# and services (explorer, services, rpcss), which Wine ends with the last
# Windows program and starts again with the next one (seconds each time). A
# Wine program that stays open (notepad, on the same display) keeps them up,
# so that each round times our program and not Wine's start. One unmeasured
# round of each warms the file cache: the figures are a warm start.
#
# At the end, what Wine's own start costs is measured too, with a program
# that only opens a window (Wine's notepad): with Wine kept up; with Wine
# started afresh in the same prefix; and in a new prefix, made by wineboot
# (its time) and then in its first session, beside our window there.
#
# usage: bench/windows-window-vs-linux.sh [ROUNDS]
#   UPDATER_BUILD_DIR: the Linux build folder (default build) with
#   bin/updater, bin/resources-server and bin/x-intern-atoms;
#   UPDATER_WINDOWS_BUILD_DIR: the Windows one (default build-windows) with
#   bin/updater.exe.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
rounds="${1:-10}"
bin="$(cd "${UPDATER_BUILD_DIR:-build}" && pwd)/bin"
winbin="$(cd "${UPDATER_WINDOWS_BUILD_DIR:-build-windows}" && pwd)/bin"
require_tools Xvfb xdotool nginx curl python3 wine wineboot wineserver
for program in "$bin/updater" "$bin/resources-server" "$bin/x-intern-atoms" "$winbin/updater.exe"; do
  [ -f "$program" ] || { echo "missing $program: build it first" >&2; exit 1; }
done

bench_init windows-window-bench
wine_up=false
stop_wine() { if $wine_up; then wineserver -k >/dev/null 2>&1 || true; fi; }
trap 'stop_wine; bench_cleanup' EXIT

# A private home (Downloads for both builds) and Wine prefix; Wine's output
# goes to files (a pipe from Wine can hang).
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config"
mkdir -p "$HOME/Downloads" "$XDG_CONFIG_HOME" "$work/catalogue"
echo "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"" > "$XDG_CONFIG_HOME/user-dirs.dirs"
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# The display first: Wine's desktop, made by wineboot, draws every later
# window on the display it was started with.
virtual_display_start "$bin/x-intern-atoms"
wine_up=true
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# Makes the prefix $WINEPREFIX with wineboot, whose session stays up; sets
# took (milliseconds wineboot took).
make_prefix() {
  local start
  mkdir -p "$WINEPREFIX"
  start=$(now_ms)
  wineboot -i > "$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log" >&2; exit 1; }
  took=$(( $(now_ms) - start ))
}
end_session() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
}
make_prefix
prefix_ms=$took
end_session
wineserver -p  # stays up between the rounds

# Keeps Wine's desktop and services up between the rounds (see above).
keeper_pid=""
start_keeper() {
  wine notepad.exe > "$work/keeper.out" 2>&1 &
  keeper_pid=$!
  for _ in $(seq 600); do
    xdotool search --onlyvisible --name 'Notepad$' > /dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "Wine's notepad never opened its window" >&2
  exit 1
}
start_keeper

# The release (64 MiB) is served by nginx at 64 KiB/s: the download lasts
# past the measurement.
head -c $((64 * 1024 * 1024)) /dev/urandom > "$work/setup-bench.exe"
nginx_start "$work/catalogue" "limit_rate 64k;"
resources_server_start "$work/catalogue" "$bin/resources-server"
"$bin/resources-server" publish --root "$work/catalogue" --sku bench-product --version 2.0 \
  --base-url "http://127.0.0.1:$nginx_port" "$work/setup-bench.exe" > /dev/null

window_up() { xdotool search --onlyvisible --name '^Auto Update$' > /dev/null 2>&1; }

# Starts a program and sets took (milliseconds until its window is visible)
# and pid (left running).
took=""
pid=""
window_time() {
  local start
  start=$(now_ms)
  "$@" > "$work/program.out" 2> "$work/program.err" &
  pid=$!
  for _ in $(seq 3000); do
    if window_up; then
      took=$(( $(now_ms) - start ))
      return
    fi
    kill -0 "$pid" 2>/dev/null || break
  done
  echo "the window never came: $*" >&2
  cat "$work/program.out" "$work/program.err" >&2
  exit 1
}

# Ends a program and waits until its window has gone, so that the next
# round finds its own.
stop() {
  kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  for _ in $(seq 200); do window_up || return 0; sleep 0.05; done
  echo "a window stayed after its program ended" >&2
  exit 1
}

linux_cmd=("$bin/updater" --product-sku bench-product --server "$rs_base")
wine_cmd=(wine "$winbin/updater.exe" --product-sku bench-product --server "$rs_base")

# Warm-up, not measured.
window_time "${linux_cmd[@]}"; stop "$pid"
window_time "${wine_cmd[@]}"; stop "$pid"

printf '%-6s %10s %10s %8s\n' round linux_ms wine_ms ratio
linux_times=(); wine_times=(); ratios=()
for round in $(seq "$rounds"); do
  window_time "${linux_cmd[@]}"; tl=$took; stop "$pid"
  window_time "${wine_cmd[@]}"; tw=$took; stop "$pid"
  ratio=$(awk -v w="$tw" -v l="$tl" 'BEGIN { printf "%.3f", w / l }')
  printf '%-6s %10s %10s %8s\n' "$round" "$tl" "$tw" "$ratio"
  linux_times+=("$tl"); wine_times+=("$tw"); ratios+=("$ratio")
done
# What Wine's own start costs, apart from our program: a second notepad
# window with Wine kept up, then with Wine ended first (server, desktop and
# services started again, as the first Windows program of a session finds
# them), then in a new prefix's first session.
notepad_time() {
  local start
  start=$(now_ms)
  wine notepad.exe > "$work/notepad.out" 2>&1 &
  local np=$!
  for _ in $(seq 3000); do
    if [ "$(xdotool search --onlyvisible --name 'Notepad$' 2>/dev/null | wc -l)" -ge "$1" ]; then
      took=$(( $(now_ms) - start ))
      kill -9 "$np" 2>/dev/null || true
      wait "$np" 2>/dev/null || true
      # Gone before the next round counts windows.
      for _ in $(seq 200); do
        [ "$(xdotool search --onlyvisible --name 'Notepad$' 2>/dev/null | wc -l)" -lt "$1" ] && return
        sleep 0.05
      done
      echo "a notepad window stayed after its program ended" >&2
      exit 1
    fi
    sleep 0.02
  done
  echo "notepad never opened its window" >&2
  exit 1
}
warm_np=(); cold_np=(); new_np=(); new_us=()
for _ in $(seq 3); do notepad_time 2; warm_np+=("$took"); done
kill -9 "$keeper_pid" 2>/dev/null || true
wait "$keeper_pid" 2>/dev/null || true
for _ in $(seq 3); do
  end_session
  notepad_time 1; cold_np+=("$took")
done
end_session
# A new prefix, as a user's first Windows program finds it: wineboot, then
# its first session (kept up by notepad, as above, so that only the
# prefix's state differs from the rounds').
export WINEPREFIX="$work/wine-new"
mkdir -p "$WINEPREFIX"
wineserver -p
make_prefix
new_prefix_ms=$took
start_keeper
for _ in $(seq 3); do notepad_time 2; new_np+=("$took"); done
for _ in $(seq 3); do window_time "${wine_cmd[@]}"; new_us+=("$took"); stop "$pid"; done
kill -9 "$keeper_pid" 2>/dev/null || true
wait "$keeper_pid" 2>/dev/null || true
echo "Wine's notepad window: Wine kept up median $(median "${warm_np[@]}") ms, Wine started afresh median $(median "${cold_np[@]}") ms"
echo "a new prefix: wineboot ${prefix_ms} ms (the bench's), ${new_prefix_ms} ms (a second one); in its first session notepad's window median $(median "${new_np[@]}") ms ($(value_range "${new_np[@]}")), updater.exe's $(median "${new_us[@]}") ms ($(value_range "${new_us[@]}"))"
echo "window on screen: Linux median $(median "${linux_times[@]}") ms ($(value_range "${linux_times[@]}")), Wine median $(median "${wine_times[@]}") ms ($(value_range "${wine_times[@]}"))"
echo "Wine / Linux: $(median_and_range "${ratios[@]}")"
