#!/usr/bin/env bash
# updater - brings an installed product up to its latest release.
# SPDX-License-Identifier: GPL-3.0-or-later
#
# What a signed release costs the download: the same background download
# from launch to Complete, once as an unsigned release (size and MD5) and
# once as a signed one (size, MD5 and the SHA-256 the signature covers, both
# computed while the bytes arrive). nginx serves the release on 127.0.0.1.
# Rounds alternate the two (A B A B), each from a deleted target file and a
# warm page cache on the server side; prints each round, the median of the
# per-round ratios (signed / unsigned) with its range, then the peak memory
# of the signed download for a 64 MiB and for the full-size release.
#
# usage: bench/signed-vs-unsigned-download.sh [SIZE_MIB] [ROUNDS]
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
require_tools nginx md5sum sha256sum /usr/bin/time python3

bench_init signed-bench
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
sha_big=$(sha256sum "$work/root/big.bin" | cut -d' ' -f1)
md5_small=$(md5sum "$work/root/small.bin" | cut -d' ' -f1)
sha_small=$(sha256sum "$work/root/small.bin" | cut -d' ' -f1)
size_big=$(stat -c %s "$work/root/big.bin")
size_small=$(stat -c %s "$work/root/small.bin")
target="$work/out/big.bin"

prepare() {
  rm -f "$target"
  cat "$work/root/big.bin" > /dev/null   # the server reads from a warm cache
}

run() {  # extra arguments of download_bench
  prepare
  local state t
  read -r state t < <("$bench" "$base/big.bin" "$target" "$md5_big" "$size_big" "$@")
  [ "$state" = Complete ] || { echo "download_bench ended $state" >&2; exit 1; }
  echo "$t"
}

ratios=()
printf '%-6s %12s %12s %8s\n' round unsigned_s signed_s ratio
for r in $(seq "$rounds"); do
  tu=$(run)
  ts=$(run "$sha_big")
  ratio=$(awk -v a="$tu" -v b="$ts" 'BEGIN { printf "%.3f", b / a }')
  ratios+=("$ratio")
  printf '%-6s %12s %12s %8s\n' "$r" "$tu" "$ts" "$ratio"
done

peak() {  # url md5 size sha256
  rm -f "$work/out/peak.bin"
  /usr/bin/time -v -o "$work/peak.time" "$bench" "$1" "$work/out/peak.bin" "$2" "$3" "$4" > /dev/null
  peak_rss_kib "$work/peak.time"
}
peak_small=$(peak "$base/small.bin" "$md5_small" "$size_small" "$sha_small")
peak_big=$(peak "$base/big.bin" "$md5_big" "$size_big" "$sha_big")

echo
echo "time signed / unsigned: $(median_and_range "${ratios[@]}") over $rounds rounds (goal <= 1.10)"
echo "peak memory of a signed download: 64 MiB release ${peak_small} KiB, ${size_mib} MiB release ${peak_big} KiB"
