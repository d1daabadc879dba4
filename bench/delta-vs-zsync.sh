#!/usr/bin/env bash
# updater - brings an installed product up to its latest release.
# SPDX-License-Identifier: GPL-3.0-or-later
#
# A delta download (download_bench --delta: the chunk index, then the
# changed runs as single ranges, then the checks of a whole download)
# beside the whole download and beside zsync 0.6.2 (`zsyncmake` on the new
# file, `zsync -i OLD`), on three pairs of releases that the script makes
# the same every time (seeded):
#   a  a .zip of about 400 files (half text, half random; deflate per
#      entry, fixed timestamps), the next one with 8 files changed, 2 added
#   b  an uncompressed payload, 1 MiB inserted in the middle and four
#      64 KiB regions changed
#   c  a solid .xz archive (64 MiB dictionary, LZMA2's normal mode) whose
#      first (small) file changed: nothing to reuse (its members
#      half-compressible, so that it is about 128 MiB)
# nginx serves both releases on 127.0.0.1, first at full speed, then with
# limit_rate at 100 Mbit/s. For each: bytes on the wire (response bodies
# from nginx's log: the index or control file included) and wall time to a
# verified file, rounds alternating (full, delta, zsync), medians and
# ranges, and the per-round ratios to the full download (the delta's
# ranges on one kept-alive connection, the old file's index stored beside
# it as the cache stores it); how much of each new file the old one
# holds (from the two indexes); the peak
# memory of the delta download; and the time to make the index of the
# larger file against sha256sum of it.
#
# usage: bench/delta-vs-zsync.sh [SCALE] [ROUNDS] [SLOW_ROUNDS]
#   SCALE        size factor (default 1: a 256 MiB, b 256 MiB, c 128 MiB)
#   ROUNDS       at full speed (default 3)
#   SLOW_ROUNDS  at 100 Mbit/s (default 1)
#   BUILD=dir  where bin/download_bench, bin/chunk_index_bench and
#              bin/resources-server are (default build)
# Run by hand, niced; it writes about 8 x SCALE x 256 MiB of temporary files.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

scale=${1:-1}
rounds=${2:-3}
slow_rounds=${3:-1}
build=${BUILD:-build}
bench=$build/bin/download_bench
indexer=$build/bin/chunk_index_bench
rs=$build/bin/resources-server
for program in "$bench" "$indexer" "$rs"; do
  [ -x "$program" ] || { echo "no $program; build it first" >&2; exit 1; }
done
require_tools nginx zsync zsyncmake python3 sha256sum md5sum /usr/bin/time

bench_init delta-bench
mkdir -p "$work/data" "$work/cat" "$work/out"

echo "making the release pairs (scale $scale)"
python3 - "$work/data" "$scale" <<'PY'
import io, lzma, multiprocessing, random, sys, tarfile, zipfile
out, scale = sys.argv[1], float(sys.argv[2])
MiB = 1 << 20

def text(rng, size, pool):
    lines, n = [], 0
    while n < size:
        line = rng.choice(pool)
        lines.append(line)
        n += len(line)
    return "".join(lines).encode()[:size]

# a: 400 entries of about 640 KiB (x scale) each
rng = random.Random(1)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(3000)]
pool = [" ".join(rng.choice(words) for _ in range(rng.randint(5, 14))) + "\n" for _ in range(20000)]
entry = int(640 * 1024 * scale)
files = {}
for i in range(400):
    name = "content/%03d.%s" % (i, "txt" if i % 2 == 0 else "bin")
    files[name] = text(rng, entry, pool) if i % 2 == 0 else rng.randbytes(entry)
def write_zip(path, files):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name in sorted(files):
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, files[name])
write_zip(out + "/a-old.zip", files)
for i in range(5, 400, 50):          # 8 files changed
    name = sorted(files)[i]
    data = bytearray(files[name])
    at = len(data) // 3
    data[at:at + 4096] = rng.randbytes(4096) if name.endswith(".bin") else text(rng, 4096, pool)
    files[name] = bytes(data)
files["content/new-1.txt"] = text(rng, entry, pool)
files["content/new-2.bin"] = rng.randbytes(entry)
write_zip(out + "/a-new.zip", files)

# b: a payload, 1 MiB inserted in the middle, four 64 KiB regions changed
rng = random.Random(2)
size = int(256 * MiB * scale)
# In pieces: one randbytes call takes at most 2^31 bits (256 MiB does not
# fit); below 64 MiB the bytes are those of a single call.
old = b"".join(rng.randbytes(min(64 * MiB, size - at)) for at in range(0, size, 64 * MiB))
open(out + "/b-old.bin", "wb").write(old)
new = bytearray(old[:size // 2] + rng.randbytes(MiB) + old[size // 2:])
for k in range(4):
    at = (k * 2 + 1) * len(new) // 9
    new[at:at + 65536] = rng.randbytes(65536)
open(out + "/b-new.bin", "wb").write(bytes(new))

# c: a solid xz of a tar whose first, small file (a change log) gains a
# line. The members are half-compressible (16 symbols), so that LZMA2
# really compresses them: random bytes would be stored as they are, and
# much of them reused. LZMA2 restarts its range coder every 64 KiB of
# output, and whether two streams fall back into step after a change
# depends on the mode and on the change. Tried on this data: the fast
# presets left 69-99 % of the new file reusable after a small file's
# lines grew or changed, with a small or a 64 MiB dictionary; the normal
# mode (its choices from adaptive prices) left 0 % after this change, but
# 95 % after a change of one digit on each line, the length kept. Here the line added also moves
# every later member by a 512-byte tar block; the normal mode, with the
# 64 MiB dictionary of xz -9 and the match finder of the lower presets
# (xz -9 itself takes minutes): nothing is reusable (the bench prints the
# share, so that a change of this data shows).
rng = random.Random(3)
log = b"".join(b"release 1.%d: fixes\n" % k for k in range(50))
members = [("0-changes.txt", log)]
total = int(128 * MiB * scale)
sixteen = bytes(b"abcdefghijklmnop"[i % 16] for i in range(256))
for i in range(16):
    members.append(("%02d-data.txt" % (i + 1), rng.randbytes(2 * total // 16).translate(sixteen)))
SOLID = [{"id": lzma.FILTER_LZMA2, "preset": 4, "dict_size": 64 * MiB, "mode": lzma.MODE_NORMAL,
          "mf": lzma.MF_HC4, "nice_len": 8, "depth": 4}]
def write_xz(path, members):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.size, info.mtime = len(data), 1704067200
            tar.addfile(info, io.BytesIO(data))
    open(path, "wb").write(lzma.compress(raw.getvalue(), filters=SOLID))
changed = [("0-changes.txt", log + b"release 2.0: new sounds, the old ones fixed and retuned\n")] + members[1:]
# Both at once: each takes about half a minute per 128 MiB.
old = multiprocessing.Process(target=write_xz, args=(out + "/c-old.tar.xz", members))
old.start()
write_xz(out + "/c-new.tar.xz", changed)
old.join()
if old.exitcode != 0:
    sys.exit("making c-old.tar.xz failed")
PY

nginx_start "$work/cat" "access_log $work/access.log;"
base="http://127.0.0.1:$nginx_port"

# Publishes each new release as the maker would (its index beside it), and
# the zsync control file beside that.
declare -A url md5 size idx_url idx_size idx_sha
for pair in a b c; do
  new=$(ls "$work/data/$pair-new."*)
  name=$(basename "$new")
  "$rs" publish --root "$work/cat" --sku "PAIR$pair" --version 2.0 --base-url "$base" "$new" > /dev/null
  read -r url[$pair] md5[$pair] size[$pair] idx_url[$pair] idx_size[$pair] idx_sha[$pair] < <(python3 - \
    "$work/cat/resources/soft/windows/PAIR$pair.json" <<'PY'
import json, sys
e = json.load(open(sys.argv[1]))
c = e["chunks"]
print(e["permalink"], e["checksum"], e["size"], c["permalink"], c["size"], c["sha256"])
PY
)
  folder="$work/cat/files/soft/PAIR$pair/2.0"
  (cd "$folder" && zsyncmake -u "$name" -o "$name.zsync" "$name" 2> /dev/null)
done

log_lines() { [ -f "$work/access.log" ] && wc -l < "$work/access.log" || echo 0; }
# Response bodies logged since line $1.
wire_since() { awk -v from="$1" 'NR > from { sum += $10 } END { print sum + 0 }' "$work/access.log"; }

run_full() {  # pair -> "seconds bytes"
  local p=$1 from t0 t1; from=$(log_lines); rm -f "$work/out/full"
  t0=$(now_s)
  "$bench" "${url[$p]}" "$work/out/full" "${md5[$p]}" "${size[$p]}" > /dev/null
  t1=$(now_s)
  echo "$(elapsed_s "$t0" "$t1") $(wire_since "$from")"
}
run_delta() {  # pair -> "seconds bytes"
  local p=$1 from t0 t1 old; from=$(log_lines); rm -f "$work/out/delta" "$work/out/delta.part"
  old=$(ls "$work/data/$p-old."* | grep -v "\.chunks$")
  t0=$(now_s)
  "$bench" "${url[$p]}" "$work/out/delta" "${md5[$p]}" "${size[$p]}" \
    --delta "$old" "${idx_url[$p]}" "${idx_size[$p]}" "${idx_sha[$p]}" > /dev/null
  t1=$(now_s)
  echo "$(elapsed_s "$t0" "$t1") $(wire_since "$from")"
}
run_zsync() {  # pair -> "seconds bytes"
  local p=$1 from t0 t1 old sum; from=$(log_lines); rm -f "$work/out/zsync" "$work/out/zsync.part"
  old=$(ls "$work/data/$p-old."* | grep -v "\.chunks$")
  t0=$(now_s)
  (cd "$work/out" && zsync -q -i "$old" -o zsync "${url[$p]}.zsync" > /dev/null 2>&1)
  sum=$(md5sum "$work/out/zsync" | cut -d' ' -f1)
  t1=$(now_s)
  [ "$sum" = "${md5[$p]}" ] || { echo "zsync made a different file" >&2; exit 1; }
  echo "$(elapsed_s "$t0" "$t1") $(wire_since "$from")"
}

# "median [low..high]" of the values.
spread() { echo "$(median "$@") [$(value_range "$@" | sed 's/ \.\. /../')]"; }

measure() {  # label rounds
  local label=$1 n=$2 p r
  echo
  echo "== $label =="
  echo "(times: median [range] in seconds; delta/full and zsync/full: per-round ratios)"
  printf '%-4s %10s %22s %9s %22s %9s %22s %7s %7s %22s %22s\n' pair full_bytes full_s delta_B delta_s zsync_B zsync_s \
    delta_% zsync_% delta/full zsync/full
  for p in a b c; do
    local tf=() td=() tz=() rd=() rz=() bf bd bz
    for r in $(seq "$n"); do
      read -r t bf < <(run_full "$p"); tf+=("$t")
      read -r t bd < <(run_delta "$p"); td+=("$t")
      read -r t bz < <(run_zsync "$p"); tz+=("$t")
      rd+=("$(awk -v a="${td[-1]}" -v b="${tf[-1]}" 'BEGIN { printf "%.3f", a / b }')")
      rz+=("$(awk -v a="${tz[-1]}" -v b="${tf[-1]}" 'BEGIN { printf "%.3f", a / b }')")
    done
    printf '%-4s %10s %22s %9s %22s %9s %22s %7s %7s %22s %22s\n' "$p" "$bf" "$(spread "${tf[@]}")" "$bd" \
      "$(spread "${td[@]}")" "$bz" "$(spread "${tz[@]}")" \
      "$(awk -v a="$bd" -v b="${size[$p]}" 'BEGIN { printf "%.2f", 100 * a / b }')" \
      "$(awk -v a="$bz" -v b="${size[$p]}" 'BEGIN { printf "%.2f", 100 * a / b }')" \
      "$(spread "${rd[@]}")" "$(spread "${rz[@]}")"
  done
}

# The cache indexes a release file when it keeps it (CachedFileIndex,
# OLD.chunks beside it); one untimed delta per pair does the same here, so
# that the timed ones start as an updater's would.
for p in a b c; do
  rm -f "$work/data/$p-old."*.chunks
  run_delta "$p" > /dev/null
done

# How much of each new file the old one holds: the new file's chunks found
# in the old one's stored index (a delta below 1 % fetches the whole file).
python3 - "$work" <<'PY'
import glob, sys
def chunks(data):
    # Format 2: the head (28 bytes, the file's size, the chunk and group
    # counts, 22 bytes a group), then every group's list in order.
    assert data[:8] == b"UPDCHUNK" and data[8] == 2
    count = int.from_bytes(data[36:44], "little")
    groups = int.from_bytes(data[44:52], "little")
    at, out = 52 + 22 * groups, []
    for _ in range(count):
        length = shift = 0
        while True:
            byte = data[at]; at += 1
            length |= (byte & 0x7F) << shift; shift += 7
            if not byte & 0x80: break
        out.append((length, data[at:at + 16])); at += 16
    return out
work, shares = sys.argv[1], []
for pair in "abc":
    old_index = [p for p in glob.glob(work + "/data/%s-old.*.chunks" % pair)][0]
    new_index = glob.glob(work + "/cat/files/soft/PAIR%s/2.0/*.chunks" % pair)[0]
    old = set(chunks(open(old_index, "rb").read()[24:]))  # after the cache's stamp
    new = chunks(open(new_index, "rb").read())
    reused = sum(n for n, d in new if (n, d) in old)
    shares.append("%s %.2f %%" % (pair, 100.0 * reused / sum(n for n, _ in new)))
print("\nreusable (the new file's chunks found in the old one's index): " + ", ".join(shares))
PY

measure "loopback, full speed ($rounds rounds)" "$rounds"

# Peak memory of the delta download of the largest pair.
rm -f "$work/out/peak" "$work/out/peak.part"
/usr/bin/time -v -o "$work/peak.time" "$bench" "${url[b]}" "$work/out/peak" "${md5[b]}" "${size[b]}" \
  --delta "$work/data/b-old.bin" "${idx_url[b]}" "${idx_size[b]}" "${idx_sha[b]}" > /dev/null
echo
echo "peak memory of the delta download (b): $(peak_rss_kib "$work/peak.time") KiB"

# The index of the largest file against sha256sum of it, alternated.
cat "$work/data/b-new.bin" > /dev/null
ri=()
for r in $(seq "$rounds"); do
  t0=$(now_s); sha256sum "$work/data/b-new.bin" > /dev/null; t1=$(now_s); ts=$(elapsed_s "$t0" "$t1")
  read -r _ _ ti < <("$indexer" "$work/data/b-new.bin")
  ri+=("$(awk -v a="$ts" -v b="$ti" 'BEGIN { printf "%.3f", b / a }')")
done
echo "index / sha256sum of b-new ($(stat -c %s "$work/data/b-new.bin") bytes): $(median_and_range "${ri[@]}")"

nginx_stop
nginx_start "$work/cat" "access_log $work/access.log;" "limit_rate 12500k;"
base_limited="http://127.0.0.1:$nginx_port"
for p in a b c; do
  url[$p]=${url[$p]/$base/$base_limited}
  idx_url[$p]=${idx_url[$p]/$base/$base_limited}
done
measure "100 Mbit/s (limit_rate 12500k), $slow_rounds rounds" "$slow_rounds"
