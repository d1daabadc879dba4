#!/usr/bin/env bash
# updater - brings an installed product up to its latest release.
# SPDX-License-Identifier: GPL-3.0-or-later
#
# The updater application as a user meets it, on a virtual display:
#
# 1. Start-up: from starting the updater to its window being on screen
#    (showing "Downloading latest version..."), against a local resources
#    server. Rounds alternate the updater and xmessage, the smallest X client
#    at hand (A B A B), started and watched the same way, so that the
#    figure can be read against what this machine needs for any window.
# 2. Waiting: the CPU the updater uses while its download trickles in
#    (nginx limits the rate), measured over a fixed interval after the window
#    is up, side by side with curl fetching the same trickle. The 50 ms timer
#    must not spin.
#
# usage: bench/app-window-and-idle.sh [ROUNDS] [SECONDS]
#   UPDATER_BUILD_DIR: the build folder (default build) with bin/updater,
#   bin/resources-server and bin/x-intern-atoms.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
rounds="${1:-10}"
seconds="${2:-10}"
build="${UPDATER_BUILD_DIR:-build}"
bin="$(cd "$build" && pwd)/bin"
require_tools Xvfb xdotool xmessage nginx curl python3
for program in updater resources-server x-intern-atoms; do
  [ -x "$bin/$program" ] || { echo "missing $bin/$program: build it first" >&2; exit 1; }
done

bench_init app-bench

virtual_display_start "$bin/x-intern-atoms"

# A private home for the downloads.
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config"
mkdir -p "$HOME/Downloads" "$XDG_CONFIG_HOME" "$work/catalogue"
echo "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"" > "$XDG_CONFIG_HOME/user-dirs.dirs"

# The release (64 MiB) is served by nginx at 64 KiB/s: the download lasts.
head -c $((64 * 1024 * 1024)) /dev/urandom > "$work/setup-bench.bin"
nginx_start "$work/catalogue" "limit_rate 64k;"
port=$nginx_port

resources_server_start "$work/catalogue" "$bin/resources-server"
server=$rs_base
"$bin/resources-server" publish --root "$work/catalogue" --sku bench-product --version 2.0 \
  --base-url "http://127.0.0.1:$port" "$work/setup-bench.bin" > /dev/null
release_url="http://127.0.0.1:$port/files/soft/bench-product/2.0/setup-bench.bin"
for _ in $(seq 200); do curl -s -o /dev/null -r 0-0 "$release_url" && break; sleep 0.05; done

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Starts a program and prints the milliseconds until a visible window with
# this title exists, then its pid (left running).
window_time() {
  local title=$1; shift
  local start; start=$(now_ms)
  "$@" > /dev/null 2>&1 &
  local pid=$!
  for _ in $(seq 1000); do
    if xdotool search --onlyvisible --name "^$title\$" > /dev/null 2>&1; then
      echo "$(( $(now_ms) - start )) $pid"
      return
    fi
    kill -0 "$pid" 2>/dev/null || { echo "window $title never came" >&2; exit 1; }
  done
  echo "window $title never came" >&2
  exit 1
}

stop() { kill -9 "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }

# English, whatever the locale: the window is found by its title.
updater_cmd=("$bin/updater" --product-sku bench-product --server "$server" --language en)

printf '%-6s %12s %12s\n' round updater_ms xmessage_ms
updater_times=(); xmessage_times=()
for round in $(seq "$rounds"); do
  read -r tu pid < <(window_time "Auto Update" "${updater_cmd[@]}")
  stop "$pid"
  read -r tx pid < <(window_time "xmessage" xmessage -center "bench")
  stop "$pid"
  printf '%-6s %12s %12s\n' "$round" "$tu" "$tx"
  updater_times+=("$tu"); xmessage_times+=("$tx")
done
echo "window on screen: updater median $(median "${updater_times[@]}") ms ($(value_range "${updater_times[@]}")), xmessage median $(median "${xmessage_times[@]}") ms ($(value_range "${xmessage_times[@]}"))"

# CPU time per thread, in nanoseconds, from the scheduler's own account
# (/proc/PID/task/TID/schedstat). The clock-tick counts of /proc/PID/stat
# are sampled and, for a process that wakes often for a moment, disagree
# with each other by more than the figure measured here.
thread_ns() {
  local task
  for task in /proc/"$1"/task/*; do
    printf '%s %s %s\n' "${task##*/}" "$(awk '{print $1}' "$task/schedstat" 2>/dev/null || echo 0)" "$(cat "$task/comm" 2>/dev/null)"
  done
}
# Prints the process's share of one core over the interval, and each
# thread's into FILE.
cpu_percent() {
  local pid=$1 by_thread=$2
  thread_ns "$pid" > "$work/before"
  sleep "$seconds"
  thread_ns "$pid" > "$work/after"
  awk -v s="$seconds" -v out="$by_thread" 'NR == FNR {before[$1] = $2; next}
    {p = 100 * ($2 - before[$1]) / 1e9 / s; total += p; printf "  %-8s %-16s %6.2f\n", $1, $3, p > out}
    END {printf "%.2f", total}' "$work/before" "$work/after"
}

read -r _ pid < <(window_time "Auto Update" "${updater_cmd[@]}")
sleep 1  # past the start-up work
updater_cpu=$(cpu_percent "$pid" "$work/updater-threads")
echo "updater CPU by thread over ${seconds} s (% of one core; the first is the GUI thread):"
cat "$work/updater-threads"
updater_peak=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
[ -n "$(ls "$HOME/Downloads")" ] || echo "warning: the updater wrote nothing: is it downloading?" >&2
stop "$pid"

curl -s -o /dev/null "$release_url" &
pid=$!
sleep 1
curl_cpu=$(cpu_percent "$pid" /dev/null)
stop "$pid"
echo "CPU while a 64 KiB/s download runs (${seconds} s): updater ${updater_cpu} % of one core (peak memory ${updater_peak} KiB), curl ${curl_cpu} %"
