#!/usr/bin/env bash
# What checking every saved archive costs, and what the hole search costs at its worst.
#
#   bench/verify.sh [WORK]      (WORK defaults to /tmp/quorvex-verify)
#
# 1. A raw image (4 KiB clusters) holding 24 archives made by zip, 7zz and gcab (64 KiB to
#    8 MiB of text and random content), one after the other on the cluster grid. Printed: the
#    default rescue (every archive checked on the other cores while the walks go on), the
#    same with --check-threads 0 (each archive checked in turn), the --classic rescue (nothing
#    checked), and the archivers' own tests over the same archives (unzip -t, 7zz t,
#    cabextract -t).
# 2. The worst case of the hole search: a raw image of 7z archives of 8 MiB, each split by a
#    hole of 3 clusters whose size the next header's CRC gives away, and each with one byte
#    of its packed data flipped, so that no position of the hole checks and the search runs
#    to its budget (256 walks or 256 MiB per archive). Printed: the time per archive.
#
# Needs: zip 7zip gcab cabextract unzip python3 time, and a build of quorvex:
#   cmake -S . -B build-perf -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEX_GUI=OFF -DQUORVEX_TESTS=OFF
#   ninja -C build-perf quorvex
# QUORVEX=/path/to/quorvex overrides the binary; REPEAT (default 3) the runs kept best of.
set -euo pipefail
export LC_ALL=C
HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$(cd "$HERE/.." && pwd)
W=${1:-/tmp/quorvex-verify}
REPEAT=${REPEAT:-3}
Q=${QUORVEX:-$REPO/build-perf/cli/quorvex}
[ -x "$Q" ] || { echo "no quorvex binary at $Q (see the header of this script)" >&2; exit 2; }
for tool in zip 7zz gcab cabextract unzip python3; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done
mkdir -p "$W"
cd "$W"

best() {  # best wall time of REPEAT runs of "$@", in seconds
  local best=""
  for _ in $(seq "$REPEAT"); do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    t1=$(date +%s.%N)
    best=$(python3 -c "b='$best'; t=$t1-$t0; print(f'{t:.3f}' if not b or t<float(b) else b)")
  done
  echo "$best"
}

# --- the archives ------------------------------------------------------------------------
rm -rf src arch && mkdir -p src arch
python3 - <<'EOF'
import os, random
random.seed(11)
words = "ledger invoice minutes budget report draft contract appendix summary figures".split()
for i, size in enumerate([64 << 10, 256 << 10, 1 << 20, 4 << 20, 8 << 20, 2 << 20, 512 << 10, 3 << 20]):
    with open(f"src/text{i}.txt", "w") as f:
        n = 0
        while n < size:
            line = " ".join(random.choice(words) for _ in range(12)) + "\n"
            f.write(line); n += len(line)
    with open(f"src/noise{i}.bin", "wb") as f:
        f.write(random.randbytes(size // 4))
EOF
for i in 0 1 2 3 4 5 6 7; do
  (cd src && zip -q -X "../arch/a$i.zip" "text$i.txt" "noise$i.bin")
  (cd src && 7zz a -bd -bso0 "../arch/a$i.7z" "text$i.txt" "noise$i.bin")
  (cd src && gcab -c -z "../arch/a$i.cab" "text$i.txt" "noise$i.bin")
done
python3 - <<'EOF'
import glob
c = 4096
with open("checked.img", "wb") as img:
    img.write(b"\0" * c)
    for name in sorted(glob.glob("arch/*")):
        data = open(name, "rb").read()
        img.write(data + b"\0" * (-len(data) % c))
    img.write(b"\0" * c)
EOF
total=$(du -cb arch/* | tail -1 | cut -f1)
cat checked.img >/dev/null
mkdir -p out-default out-classic

t_default=$(best "$Q" rescue checked.img --out "$W/out-default" --types zip,7z,cab --fs other --cluster 4K --quiet)
t_serial=$(best "$Q" rescue checked.img --out "$W/out-default" --types zip,7z,cab --fs other --cluster 4K --quiet --check-threads 0)
t_classic=$(best "$Q" rescue checked.img --out "$W/out-classic" --types zip,7z,cab --fs other --cluster 4K --quiet --classic)
"$Q" rescue checked.img --out "$W/out-default" --types zip,7z,cab --fs other --cluster 4K --quiet | tail -1
t_unzip=$(best sh -c 'for f in arch/*.zip; do unzip -tqq "$f"; done')
t_7z=$(best sh -c 'for f in arch/*.7z; do 7zz t -bd "$f"; done')
t_cab=$(best sh -c 'for f in arch/*.cab; do cabextract -tq "$f"; done')
echo
echo "== checking: 24 archives, $((total >> 20)) MiB, best of $REPEAT (load $(cut -d' ' -f1-3 /proc/loadavg)) =="
printf '%-34s %8s\n' "run" "wall_s"
printf '%-34s %8s\n' "quorvex rescue (checked)" "$t_default"
printf '%-34s %8s\n' "  --check-threads 0 (in turn)" "$t_serial"
printf '%-34s %8s\n' "quorvex rescue --classic" "$t_classic"
printf '%-34s %8s\n' "unzip -t + 7zz t + cabextract -t" "$(python3 -c "print(f'{$t_unzip+$t_7z+$t_cab:.3f}')")"
printf '%-34s %8s\n' "  unzip -t" "$t_unzip"
printf '%-34s %8s\n' "  7zz t" "$t_7z"
printf '%-34s %8s\n' "  cabextract -t" "$t_cab"

# --- the worst case of the hole search --------------------------------------------------------
python3 - <<'EOF'
import random
random.seed(12)
c = 4096
src = open("arch/a4.7z", "rb").read()      # about 5 MiB: 8 MiB of text, 2 MiB of noise
with open("hopeless.img", "wb") as img:
    img.write(b"\0" * c)
    for k in range(4):
        a = bytearray(src)
        a[len(a) // 3] ^= 0xFF             # a flipped byte: no position of the hole checks
        cut = (len(a) // 2) // c * c
        img.write(a[:cut] + random.randbytes(3 * c) + a[cut:] + b"\0" * (-len(a) % c))
    img.write(b"\0" * c)
EOF
mkdir -p out-hopeless
t_hopeless=$(best "$Q" rescue hopeless.img --out "$W/out-hopeless" --types 7z --fs other --cluster 4K --quiet)
t_plain=$(best "$Q" rescue hopeless.img --out "$W/out-classic" --types 7z --fs other --cluster 4K --quiet --classic)
echo
echo "== hole search at its budget: 4 damaged 7z archives of $(($(stat -c %s arch/a4.7z) >> 10)) KiB, best of $REPEAT =="
printf '%-34s %8s\n' "quorvex rescue (searching)" "$t_hopeless"
printf '%-34s %8s\n' "quorvex rescue --classic" "$t_plain"
printf '%-34s %8s\n' "search per archive" "$(python3 -c "print(f'{($t_hopeless-$t_plain)/4:.3f}')")"
