#!/usr/bin/env bash
# updater - brings an installed product up to its latest release.
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Compares a background download from launch to Complete (transfer, size
# check, MD5) with what a user would do instead: `curl -o FILE` followed by
# `md5sum FILE`, and what a signed release costs on top: the same download
# given the SHA-256 the signature covers (computed beside the MD5 while the
# bytes arrive). nginx serves the release on 127.0.0.1. Rounds alternate the
# three (A B C A B C), each starting from a deleted target file and a warm
# page cache on the server side; prints each round, the medians of the
# per-round time ratios (download_bench / curl+md5sum, signed / unsigned)
# with their ranges, then the peak memory of download_bench for a 64 MiB and
# for the full-size release, unsigned and signed.
#
# usage: bench/download-vs-curl-md5sum.sh [SIZE_MIB] [ROUNDS]
#   SIZE_MIB  release size (default 1024)    ROUNDS  default 5
#   DOWNLOAD_BENCH=path  the program (default build/bin/download_bench)
# Run by hand; it writes SIZE_MIB x 3 of temporary files.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

size_mib=${1:-1024}
rounds=${2:-5}
bench=${DOWNLOAD_BENCH:-build/bin/download_bench}
[ -x "$bench" ] || { echo "no $bench; build it first (cmake --build build --target download_bench)" >&2; exit 1; }
require_tools nginx curl md5sum sha256sum /usr/bin/time python3

bench_init dl-bench
mkdir -p "$work/root" "$work/out"
make_release() {  # name size_mib
  head -c "$(($2 * 1024 * 1024))" /dev/urandom > "$work/root/$1"
}
echo "making a ${size_mib} MiB and a 64 MiB release"
make_release big.bin "$size_mib"
make_release small.bin 64

nginx_start "$work/root"
base="http://127.0.0.1:$nginx_port"

md5_big=$(md5sum "$work/root/big.bin" | cut -d' ' -f1)
md5_small=$(md5sum "$work/root/small.bin" | cut -d' ' -f1)
sha_big=$(sha256sum "$work/root/big.bin" | cut -d' ' -f1)
sha_small=$(sha256sum "$work/root/small.bin" | cut -d' ' -f1)
size_big=$(stat -c %s "$work/root/big.bin")
size_small=$(stat -c %s "$work/root/small.bin")
target="$work/out/big.bin"

prepare() {
  rm -f "$target"
  cat "$work/root/big.bin" > /dev/null   # the server reads from a warm cache
}

updater_run() {  # extra arguments of download_bench (the SHA-256 of a signed release)
  prepare
  local state t
  read -r state t < <("$bench" "$base/big.bin" "$target" "$md5_big" "$size_big" "$@")
  [ "$state" = Complete ] || { echo "download_bench ended $state" >&2; exit 1; }
  echo "$t"
}

ratios=()
signed_ratios=()
printf '%-6s %14s %14s %8s %10s %8s\n' round curl+md5sum_s updater_s ratio signed_s ratio
for r in $(seq "$rounds"); do
  prepare
  t0=$(now_s)
  curl -s -o "$target" "$base/big.bin"
  sum=$(md5sum "$target" | cut -d' ' -f1)
  t1=$(now_s)
  [ "$sum" = "$md5_big" ] || { echo "curl fetched a different file" >&2; exit 1; }
  tc=$(elapsed_s "$t0" "$t1")

  tu=$(updater_run)
  ts=$(updater_run "$sha_big")

  ratio=$(awk -v a="$tc" -v b="$tu" 'BEGIN { printf "%.3f", b / a }')
  signed_ratio=$(awk -v a="$tu" -v b="$ts" 'BEGIN { printf "%.3f", b / a }')
  ratios+=("$ratio")
  signed_ratios+=("$signed_ratio")
  printf '%-6s %14s %14s %8s %10s %8s\n' "$r" "$tc" "$tu" "$ratio" "$ts" "$signed_ratio"
done

peak() {  # url md5 size [sha256]
  rm -f "$work/out/peak.bin"
  /usr/bin/time -v -o "$work/peak.time" "$bench" "$1" "$work/out/peak.bin" "${@:2}" > /dev/null
  peak_rss_kib "$work/peak.time"
}
peak_small=$(peak "$base/small.bin" "$md5_small" "$size_small")
peak_big=$(peak "$base/big.bin" "$md5_big" "$size_big")
peak_small_signed=$(peak "$base/small.bin" "$md5_small" "$size_small" "$sha_small")
peak_big_signed=$(peak "$base/big.bin" "$md5_big" "$size_big" "$sha_big")

echo
echo "time updater / (curl -o + md5sum): $(median_and_range "${ratios[@]}") over $rounds rounds (goal <= 1.2)"
echo "time signed / unsigned download: $(median_and_range "${signed_ratios[@]}") over $rounds rounds (goal <= 1.10)"
echo "peak memory of download_bench: 64 MiB release ${peak_small} KiB, ${size_mib} MiB release ${peak_big} KiB"
echo "  signed: 64 MiB release ${peak_small_signed} KiB, ${size_mib} MiB release ${peak_big_signed} KiB"
