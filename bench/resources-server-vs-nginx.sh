#!/usr/bin/env bash
# updater - brings an installed product up to its latest release.
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Compares resources-server with nginx serving the same file over loopback to
# `curl -o /dev/null`: rounds alternate nginx and resources-server (A B A B),
# each download from a warm page cache; prints each round, the median of the
# per-round throughput ratios (resources-server / nginx) with its range, and
# the peak memory of both servers (/usr/bin/time -v).
#
# usage: bench/resources-server-vs-nginx.sh [SIZE_MIB] [ROUNDS]
#   SIZE_MIB  file size (default 1024)    ROUNDS  default 5
#   RESOURCES_SERVER=path  the program (default build/bin/resources-server)
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${1:-1024}
rounds=${2:-5}
server=${RESOURCES_SERVER:-build/bin/resources-server}
[ -x "$server" ] || { echo "no $server; build it first (cmake --build build --target resources-server)" >&2; exit 1; }
for tool in nginx curl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup installs it)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/rs-bench-XXXXXX")
time_rs=""; time_nginx=""
cleanup() {
  # Only the processes this script started, by their ids.
  for pid in $time_rs $time_nginx; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/root/files" "$work/nginx/logs"
echo "making a ${size_mib} MiB file"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$work/root/files/big.bin"

# resources-server, on a free port.
/usr/bin/time -v -o "$work/rs.time" "$server" serve --root "$work/root" --port 0 --quiet \
  > "$work/rs.out" 2> "$work/rs.err" &
time_rs=$!
for _ in $(seq 200); do grep -q '^listening on ' "$work/rs.out" 2>/dev/null && break; sleep 0.05; done
rs_url="$(sed -n 's/^listening on //p' "$work/rs.out")/files/big.bin"
[ -n "$rs_url" ] || { echo "resources-server did not start" >&2; cat "$work/rs.err" >&2; exit 1; }

# nginx in one process (master_process off), so /usr/bin/time sees it all.
nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/nginx/tmp;
  proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp;
  uwsgi_temp_path $work/nginx/tmp;
  scgi_temp_path $work/nginx/tmp;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/root;
  }
}
CONF
/usr/bin/time -v -o "$work/nginx.time" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" \
  > /dev/null 2> "$work/nginx.err" &
time_nginx=$!
nginx_url="http://127.0.0.1:$nginx_port/files/big.bin"
for _ in $(seq 200); do curl -s -o /dev/null -r 0-0 "$nginx_url" && break; sleep 0.05; done

fetch() { curl -s -o /dev/null -w '%{time_total} %{size_download}\n' "$1"; }

expected=$((size_mib * 1024 * 1024))
cat "$work/root/files/big.bin" > /dev/null   # warm the page cache once
ratios=()
printf '%-6s %12s %12s %8s\n' round nginx_s server_s ratio
for r in $(seq "$rounds"); do
  cat "$work/root/files/big.bin" > /dev/null
  read -r tn sn < <(fetch "$nginx_url")
  cat "$work/root/files/big.bin" > /dev/null
  read -r ts ss < <(fetch "$rs_url")
  [ "$sn" = "$expected" ] && [ "$ss" = "$expected" ] || { echo "short download: nginx $sn, server $ss" >&2; exit 1; }
  ratio=$(awk -v a="$tn" -v b="$ts" 'BEGIN { printf "%.3f", a / b }')   # throughput ratio
  ratios+=("$ratio")
  printf '%-6s %12s %12s %8s\n' "$r" "$tn" "$ts" "$ratio"
done

# Stop both: signal the servers themselves (children of time), then read
# their peak memory.
kill -TERM "$(pgrep -P "$time_rs")" 2>/dev/null || true
kill -QUIT "$(pgrep -P "$time_nginx")" 2>/dev/null || true
wait "$time_rs" "$time_nginx" 2>/dev/null || true
time_rs=""; time_nginx=""

sorted=$(printf '%s\n' "${ratios[@]}" | sort -n)
median=$(printf '%s\n' "$sorted" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
low=$(printf '%s\n' "$sorted" | head -1)
high=$(printf '%s\n' "$sorted" | tail -1)
peak() { awk -F': ' '/Maximum resident set size/ { print $2 }' "$1"; }
echo
echo "throughput resources-server / nginx: median $median (range $low .. $high) over $rounds rounds"
echo "peak memory: resources-server $(peak "$work/rs.time") KiB, nginx $(peak "$work/nginx.time") KiB"
