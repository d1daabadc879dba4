# shellcheck shell=bash
# updater - brings an installed product up to its latest release.
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Helpers shared by the comparison scripts in bench/. Source it after
# `set -euo pipefail`; it defines functions and a few globals and starts
# nothing by itself. Everything listens on and talks to 127.0.0.1 only.
#
#   bench_init NAME              makes $work (a temporary folder) and installs
#                                the EXIT trap that stops what the script
#                                started and removes $work
#   bench_track PID              the trap kills PID (and its children) too
#   require_tools TOOL...        exits with a message if a tool is missing
#   free_port                    prints a free TCP port on 127.0.0.1
#   nginx_start ROOT [LINE...]   one-process nginx serving ROOT on
#                                127.0.0.1:$nginx_port, extra server lines
#                                appended; waits until it answers. Set the
#                                array nginx_wrapper (e.g. /usr/bin/time -v -o
#                                FILE) to start it under another program.
#   nginx_stop                   stops it gracefully and waits for it
#   resources_server_start ROOT COMMAND...
#                                COMMAND (the resources-server program, maybe
#                                behind a wrapper) `serve`s ROOT on an
#                                ephemeral port; sets rs_pid and rs_base (its
#                                URL)
#   resources_server_stop        stops it and waits for it
#   stop_process PID [SIGNAL]    signals PID's children if it has any (PID
#                                is a wrapper such as time), else PID; waits
#   median VALUE...              middle value, mean of the two middle ones
#                                for an even count
#   value_range VALUE...         "LOW .. HIGH"
#   median_and_range VALUE...    "median M (range LOW .. HIGH)", three
#                                decimals each
#   peak_rss_kib FILE            peak memory from a `/usr/bin/time -v -o FILE`
#   now_s                        wall-clock seconds, nanosecond resolution
#   elapsed_s T0 T1              T1 - T0, three decimals

require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup installs it)" >&2; exit 1; }
  done
}

bench_pids=()
nginx_pid=""
nginx_port=""
nginx_wrapper=()
work=""

bench_cleanup() {
  # Only the processes this script started, by their ids.
  nginx_stop
  resources_server_stop
  local pid
  for pid in "${bench_pids[@]}"; do
    pkill -P "$pid" 2>/dev/null || true
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  [ -z "$work" ] || rm -rf "$work"
}

bench_init() {  # name
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1-XXXXXX")
  trap bench_cleanup EXIT
}

bench_track() { bench_pids+=("$1"); }

# A private display (Xvfb) with the window-manager atoms a toolkit looks
# for, and no window manager; DISPLAY names it. Stopped with the bench.
virtual_display_start() {  # x-intern-atoms program
  # shellcheck source=scripts/lib.sh
  . scripts/lib.sh
  xvfb_start "$work/display" "$1"
  bench_track "$xvfb_pid"
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

stop_process() {  # pid [signal]
  local pid=$1 signal=${2:-TERM} children
  children=$(pgrep -P "$pid" || true)
  if [ -n "$children" ]; then
    # shellcheck disable=SC2086  # one pid per word
    kill -"$signal" $children 2>/dev/null || true
  else
    kill -"$signal" "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
}

# nginx in one process (master_process off), so a wrapper such as
# /usr/bin/time sees all of it.
nginx_start() {  # root [server line...]
  local root=$1; shift
  local dir="$work/nginx" line
  mkdir -p "$dir/logs" "$dir/tmp"
  nginx_port=$(free_port)
  {
    cat <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $dir/tmp;
  proxy_temp_path $dir/tmp;
  fastcgi_temp_path $dir/tmp;
  uwsgi_temp_path $dir/tmp;
  scgi_temp_path $dir/tmp;
  server {
    listen 127.0.0.1:$nginx_port;
    root $root;
CONF
    for line in "$@"; do echo "    $line"; done
    echo "  }"
    echo "}"
  } > "$dir/nginx.conf"
  "${nginx_wrapper[@]}" nginx -p "$dir" -c "$dir/nginx.conf" > /dev/null 2> "$work/nginx.err" &
  nginx_pid=$!
  # Any HTTP answer (a 404 included) means it is listening.
  local _
  for _ in $(seq 200); do
    curl -s -o /dev/null "http://127.0.0.1:$nginx_port/" && return
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "nginx did not start" >&2
  cat "$work/nginx.err" "$dir/logs/error.log" >&2 2>/dev/null || true
  exit 1
}

nginx_stop() {
  [ -n "$nginx_pid" ] || return 0
  stop_process "$nginx_pid" QUIT
  nginx_pid=""
}

rs_pid=""
rs_base=""
resources_server_start() {  # root command...
  local root=$1; shift
  local _
  "$@" serve --root "$root" --port 0 --quiet > "$work/rs.out" 2> "$work/rs.err" &
  rs_pid=$!
  for _ in $(seq 200); do grep -q '^listening on ' "$work/rs.out" 2>/dev/null && break; sleep 0.05; done
  rs_base=$(sed -n 's/^listening on //p' "$work/rs.out")
  [ -n "$rs_base" ] || { echo "resources-server did not start" >&2; cat "$work/rs.err" >&2; exit 1; }
}

resources_server_stop() {
  [ -n "$rs_pid" ] || return 0
  stop_process "$rs_pid" TERM
  rs_pid=""
}

median() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

value_range() {
  printf '%s\n' "$@" | sort -n | awk 'NR == 1 { low = $1 } { high = $1 } END { print low " .. " high }'
}

# For ratios: three decimals throughout.
median_and_range() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "median %.3f (range %.3f .. %.3f)\n", m, v[1], v[NR] }'
}

peak_rss_kib() { awk -F': ' '/Maximum resident set size/ { print $2 }' "$1"; }

now_s() { date +%s.%N; }

elapsed_s() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
