#!/usr/bin/env bash
# Bad sectors on a block device: `quorvex backup`, `quorvex rescue` and `ddrescue -d` over the same read-only
# loop device, on a 32 MiB FAT16 image (mkfs.fat, mtools) whose deleted 7z follows 8
# unreadable sectors. faultfs (tests/support/faultfs) serves the image, fails the 8 sectors
# with errdelay_ms ms per failing read (a disk retrying inside) and logs every read; the
# figures are the failing reads it answered and the wall time of each run.
#
#   sudo bench/bad_sectors.sh [BUILD_DIR] [ERRDELAY_MS]     # defaults: build/release, 200
#
# Needs root, /dev/fuse, losetup, fusermount3, cc, pkg-config + libfuse3-dev, dosfstools,
# mtools, gddrescue.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
errdelay=${2:-200}
quorvex=$build/cli/quorvex
[ -x "$quorvex" ] || { echo "no $quorvex: build first (cmake --build --preset release)" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "needs root (FUSE mount and loop device)" >&2; exit 1; }
for tool in losetup fusermount3 cc pkg-config mkfs.fat mcopy mdel ddrescue; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done

work=$(mktemp -d /tmp/quorvex-badsect.XXXXXX)
loop=
cleanup() {
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null || true
  mountpoint -q "$work/mnt" 2>/dev/null && { fusermount3 -u "$work/mnt" || fusermount3 -u -z "$work/mnt"; }
  rm -rf "$work"
}
trap cleanup EXIT

cc -O2 "$here/tests/support/faultfs/faultfs.c" $(pkg-config --cflags --libs fuse3) -o "$work/faultfs"
head -c 40000 /dev/urandom >"$work/filler.bin"
mkfs.fat -C -F 16 -s 8 "$work/fat16.img" 32768 >/dev/null
mcopy -i "$work/fat16.img" "$work/filler.bin" ::/FILLER.BIN
mcopy -i "$work/fat16.img" "$here/tests/data/archive_cab_7z/lzma.7z" ::/LZMA.7Z
mdel -i "$work/fat16.img" ::/LZMA.7Z
start=$(python3 - "$work/fat16.img" "$here/tests/data/archive_cab_7z/lzma.7z" <<'EOF'
import sys
image = open(sys.argv[1], 'rb').read()
print(image.find(open(sys.argv[2], 'rb').read()[:512]))
EOF
)
bad_start=$((start - 8 * 512))
printf 'bad %d %d\nerrdelay_ms %d\nlog %s\n' "$bad_start" "$start" "$errdelay" "$work/reads.log" >"$work/faults.conf"
mkdir "$work/mnt"
"$work/faultfs" "$work/fat16.img" "$work/faults.conf" "$work/mnt"
for _ in $(seq 50); do [ -e "$work/mnt/disk.img" ] && break; sleep 0.1; done
loop=$(losetup -r -f --show "$work/mnt/disk.img")

failing() { awk '$3 < 0' "$work/reads.log" | wc -l; }
run() {  # LABEL COMMAND...
  local label=$1; shift
  blockdev --flushbufs "$loop" 2>/dev/null || true
  : >"$work/reads.log"
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>"$work/stderr" || echo "$label: exit $? ($(tail -n 1 "$work/stderr"))"
  t1=$(date +%s.%N)
  printf '%-16s failing reads %4d   wall %6.2f s\n' "$label" "$(failing)" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')"
}

echo "source $loop: 32 MiB FAT16, 8 bad sectors at byte $bad_start, errdelay_ms $errdelay"
run "quorvex backup" "$quorvex" backup "$loop" "$work/quorvex.img"
mkdir -p "$work/rescued"
run "quorvex rescue" "$quorvex" rescue "$loop" --out "$work/rescued" --quiet
run "ddrescue -d" ddrescue -d "$loop" "$work/ddrescue.img" "$work/ddrescue.map"
cmp -s "$work/quorvex.img" "$work/ddrescue.img" && echo "backup and ddrescue images: identical" || echo "backup and ddrescue images: differ"
for f in "$work"/rescued/*.7Z; do
  cmp -s "$f" "$here/tests/data/archive_cab_7z/lzma.7z" && echo "rescued 7z: byte-identical" || echo "rescued 7z: differs"
done
