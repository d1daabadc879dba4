#!/usr/bin/env bash
# updater - brings an installed product up to its latest release.
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Compares one HttpDownload transfer (request to last chunk, into a file) with
# `curl -o FILE`, over plain HTTP and over HTTPS, from nginx on 127.0.0.1.
# Rounds alternate the two (A B A B), each starting from a deleted target file
# and a warm page cache on the server side. Prints each round, the median of
# the per-round throughput ratios (curl time / transfer time: 1.0 is curl's
# throughput) with their range, and the peak memory of the transfer for a
# 64 MiB and for the full-size file. Then the cost of a redirect: a 4 KiB
# file fetched through a one-hop `302` against the direct link, alternated
# in the same run, so that the difference is the hop (the redirect may add
# one round trip, no more).
#
# usage: bench/http-transfer-vs-curl.sh [SIZE_MIB] [ROUNDS]
#   SIZE_MIB  file size (default 1024)    ROUNDS  default 9
#   HTTP_TRANSFER_BENCH=path  the program (default build/bin/http_transfer_bench)
# Run by hand; it writes SIZE_MIB x 2 of temporary files.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

size_mib=${1:-1024}
rounds=${2:-9}
bench=${HTTP_TRANSFER_BENCH:-build/bin/http_transfer_bench}
[ -x "$bench" ] || { echo "no $bench; build it first (cmake --build build --target http_transfer_bench)" >&2; exit 1; }
require_tools nginx curl openssl cmp /usr/bin/time python3

bench_init http-bench
mkdir -p "$work/root" "$work/out"
echo "making a ${size_mib} MiB and a 64 MiB file"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$work/root/big.bin"
head -c "$((64 * 1024 * 1024))" /dev/urandom > "$work/root/small.bin"
head -c 4096 /dev/urandom > "$work/root/tiny.bin"

# A throwaway self-signed certificate for localhost, trusted by both clients.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

# One server, plain HTTP on $nginx_port and HTTPS on $tls_port.
tls_port=$(free_port)
nginx_start "$work/root" "listen 127.0.0.1:$tls_port ssl;" \
  "ssl_certificate $work/cert.pem;" "ssl_certificate_key $work/key.pem;" \
  "location = /moved.bin { return 302 /tiny.bin; }"
port=$nginx_port

export SSL_CERT_FILE="$work/cert.pem"
target="$work/out/big.bin"
prepare() {
  rm -f "$target"
  cat "$work/root/big.bin" > /dev/null   # the server reads from a warm cache
}

run() {  # label base_url goal
  local label=$1 base=$2 goal=$3 ratios=()
  echo
  echo "$label: $base/big.bin"
  printf '%-6s %10s %12s %8s\n' round curl_s transfer_s ratio
  for r in $(seq "$rounds"); do
    prepare
    t0=$(now_s)
    curl -s --cacert "$work/cert.pem" -o "$target" "$base/big.bin"
    t1=$(now_s)
    cmp -s "$target" "$work/root/big.bin" || { echo "curl fetched a different file" >&2; exit 1; }
    tc=$(elapsed_s "$t0" "$t1")

    prepare
    read -r status tt < <("$bench" "$base/big.bin" "$target")
    [ "$status" = Complete ] || { echo "http_transfer_bench ended $status" >&2; exit 1; }
    cmp -s "$target" "$work/root/big.bin" || { echo "the transfer wrote a different file" >&2; exit 1; }

    ratio=$(awk -v a="$tc" -v b="$tt" 'BEGIN { printf "%.3f", a / b }')
    ratios+=("$ratio")
    printf '%-6s %10s %12s %8s\n' "$r" "$tc" "$tt" "$ratio"
  done
  echo "$label throughput transfer / curl: $(median_and_range "${ratios[@]}") over $rounds rounds (goal >= $goal)"
}

peak() {  # url
  rm -f "$work/out/peak.bin"
  /usr/bin/time -v -o "$work/peak.time" "$bench" "$1" "$work/out/peak.bin" > /dev/null
  peak_rss_kib "$work/peak.time"
}

run "HTTP " "http://127.0.0.1:$port" 0.90
run "HTTPS" "https://localhost:$tls_port" 0.95
echo
echo "peak memory of http_transfer_bench (KiB): HTTP 64 MiB $(peak "http://127.0.0.1:$port/small.bin")," \
  "${size_mib} MiB $(peak "http://127.0.0.1:$port/big.bin"); HTTPS 64 MiB $(peak "https://localhost:$tls_port/small.bin")," \
  "${size_mib} MiB $(peak "https://localhost:$tls_port/big.bin")"

# A redirect against the direct link, same file, same run: the difference
# per fetch is the hop's extra round trip (and connection).
echo
echo "redirect: /moved.bin (302 -> /tiny.bin) against /tiny.bin"
printf '%-6s %10s %12s %10s\n' round direct_s redirect_s extra_ms
extras=()
for r in $(seq "$rounds"); do
  rm -f "$work/out/direct.bin" "$work/out/moved.bin"
  read -r s1 td < <("$bench" "http://127.0.0.1:$port/tiny.bin" "$work/out/direct.bin")
  read -r s2 tr < <("$bench" "http://127.0.0.1:$port/moved.bin" "$work/out/moved.bin")
  [ "$s1 $s2" = "Complete Complete" ] || { echo "redirect round ended $s1 / $s2" >&2; exit 1; }
  cmp -s "$work/out/moved.bin" "$work/root/tiny.bin" || { echo "the redirect fetched a different file" >&2; exit 1; }
  extra=$(awk -v a="$tr" -v b="$td" 'BEGIN { printf "%.1f", (a - b) * 1000 }')
  extras+=("$extra")
  printf '%-6s %10s %12s %10s\n' "$r" "$td" "$tr" "$extra"
done
echo "redirect: extra time per fetch (ms): $(median_and_range "${extras[@]}") over $rounds rounds"
