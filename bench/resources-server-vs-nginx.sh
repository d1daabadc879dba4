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
. bench/lib.sh

size_mib=${1:-1024}
rounds=${2:-5}
server=${RESOURCES_SERVER:-build/bin/resources-server}
[ -x "$server" ] || { echo "no $server; build it first (cmake --build build --target resources-server)" >&2; exit 1; }
require_tools nginx curl /usr/bin/time python3

bench_init rs-bench
mkdir -p "$work/root/files"
echo "making a ${size_mib} MiB file"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$work/root/files/big.bin"

# Both servers run under /usr/bin/time for their peak memory.
resources_server_start "$work/root" /usr/bin/time -v -o "$work/rs.time" "$server"
rs_url="$rs_base/files/big.bin"
nginx_wrapper=(/usr/bin/time -v -o "$work/nginx.time")
nginx_start "$work/root"
nginx_url="http://127.0.0.1:$nginx_port/files/big.bin"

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

# Stop both before reading their peak memory: time writes it on exit.
resources_server_stop
nginx_stop

echo
echo "throughput resources-server / nginx: $(median_and_range "${ratios[@]}") over $rounds rounds"
echo "peak memory: resources-server $(peak_rss_kib "$work/rs.time") KiB, nginx $(peak_rss_kib "$work/nginx.time") KiB"
