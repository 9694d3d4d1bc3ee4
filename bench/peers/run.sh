#!/usr/bin/env bash
# The whole quorvex rescue against reading the image and against the carvers people use today,
# on the same page-cached images, in one run.
#
#   bench/peers/run.sh [WORK]        (WORK defaults to /tmp/quorvex-perf)
#
# Builds the corpus (make_corpus.sh), then for every image of IMAGES runs, REPEAT times in turn
# (paired: one round runs every tool once, so load changes hit all of them alike):
#   cat IMAGE >/dev/null                        reading the image, the limit
#   quorvex rescue --types rar,zip,7z,cab       the default rescue: every saved archive checked,
#                                               on the other cores while the walks go on
#   ... --check-threads 0 (inturn)              the same, each archive checked in turn
#   quorvex rescue --classic --types ...        the classic walks, no archive checked
#   photorec /cmd ... (zip rar 7z cab enabled, everything else disabled), with the block size it
#                                               chooses, and again with blocksize,512
#   foremost -t zip,rar -c foremost.conf (7z and cab added)
# and prints per tool the median wall time, its ratio to cat, peak memory (/usr/bin/time) and
# what it found against the originals (score.py); then one line of ratios per image: the
# rescue, checked and unchecked, to cat, to PhotoRec (both block sizes) and to foremost. Last,
# the scaling of the default rescue on raw-1g, raw-2g and raw-4g: time and peak memory.
# With check_bench built beside quorvex, each image also gets the processor time of checking
# the archives its rescue saved, one after the other, and the least wall time those checks
# alone need on this machine's cores: what any checked rescue of the image pays on top of
# reading it.
#
# Needs (Debian): dosfstools mtools zip 7zip gcab imagemagick ffmpeg openssl python3 time
#                 testdisk foremost, and a Release build of quorvex:
#   cmake -S . -B build-perf -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEX_GUI=OFF -DQUORVEX_TESTS=OFF
#   ninja -C build-perf quorvex check_bench
# QUORVEX=/path/to/quorvex overrides the binary (CHECK_BENCH its check_bench); REPEAT, IMAGES and SCALE override the lists.
set -euo pipefail
export LC_ALL=C
HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$(cd "$HERE/../.." && pwd)
W=${1:-/tmp/quorvex-perf}
REPEAT=${REPEAT:-3}
IMAGES=${IMAGES:-"photos-2g fat32-2g raw-1g raw-128m fat32-4k"}
SCALE=${SCALE:-"raw-1g raw-2g raw-4g"}
TOOLS="cat quorvex inturn classic photorec photorec512 foremost"
QV=${QUORVEX:-}
if [[ -z $QV ]]; then
  for c in "$REPO/build-perf/cli/quorvex" "$REPO/build/cli/quorvex"; do [[ -x $c ]] && { QV=$c; break; }; done
fi
[[ -x ${QV:-} ]] || { echo "no quorvex binary: build it (see the top of this script) or set QUORVEX" >&2; exit 2; }
CB=${CHECK_BENCH:-$(dirname "$QV")/../bench/check_bench}
for t in mkfs.fat mcopy zip 7zz gcab convert ffmpeg openssl python3 photorec foremost /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "missing tool: $t" >&2; exit 2; }
done

"$HERE/make_corpus.sh" "$W"
OUT=$W/out
mkdir -p "$OUT"

# run_tool NAME IMAGE: one run into a fresh $OUT/NAME; appends "wall_s peak_kib" to $OUT/NAME.runs
run_tool() {
  local name=$1 img=$W/$2.img d=$OUT/$1
  rm -rf "$d"; mkdir -p "$d/files"
  sync   # the previous run's written files go to the disk outside the timing
  local cmd
  case $name in
    cat)         cmd=(sh -c 'cat "$1" >/dev/null' cat "$img") ;;
    quorvex)     cmd=("$QV" rescue "$img" --out "$d/files" --quiet --types rar,zip,7z,cab) ;;
    inturn)      cmd=("$QV" rescue "$img" --out "$d/files" --quiet --types rar,zip,7z,cab --check-threads 0) ;;
    classic)     cmd=("$QV" rescue "$img" --out "$d/files" --quiet --types rar,zip,7z,cab --classic) ;;
    photorec)    cmd=(photorec /log /d "$d/files/recup" /cmd "$img"
                   partition_none,options,paranoid,fileopt,everything,disable,zip,enable,rar,enable,7z,enable,cab,enable,search) ;;
    photorec512) cmd=(photorec /log /d "$d/files/recup" /cmd "$img"
                   partition_none,options,paranoid,fileopt,everything,disable,zip,enable,rar,enable,7z,enable,cab,enable,blocksize,512,search) ;;
    foremost)    rmdir "$d/files"; cmd=(foremost -Q -t zip,rar -c "$HERE/foremost.conf" -i "$img" -o "$d/files") ;;
  esac
  (cd "$d" && /usr/bin/time -f "%e %M" -o "$d/time" "${cmd[@]}" >"$d/stdout" 2>"$d/stderr") ||
    [[ $name == quorvex || $name == inturn || $name == classic ]] ||   # quorvex exits 3 when something was lost
    echo "  ($name on $2 exited non-zero; see $d/stderr)" >&2
  cat "$d/time" >> "$OUT/$name.runs"
}

# median FILE: the run with the median wall time, as "wall_s peak_kib"
median() { sort -n "$1" | awk '{ w[NR] = $1; m[NR] = $2 } END { i = int((NR + 1) / 2); print w[i], m[i] }'; }

load() { cut -d' ' -f1-3 /proc/loadavg; }
start_s=$(date +%s)
echo
echo "machine: $(nproc) cores, load average at start $(load); quorvex: $QV"
SUMMARY=""
for image in $IMAGES; do
  img=$W/$image.img
  [[ -f $img ]] || { echo "no $img" >&2; continue; }
  truth=$W/truth/$image
  n_truth=$(ls "$truth" | wc -l)
  cat "$img" > /dev/null   # into the page cache
  for tool in $TOOLS; do rm -f "$OUT/$tool.runs"; done
  declare -A SCORE=()
  CHECKS=""
  for round in $(seq 1 "$REPEAT"); do
    for tool in $TOOLS; do
      run_tool "$tool" "$image"
      if [[ $round == 1 && $tool != cat ]]; then SCORE[$tool]=$(python3 "$HERE/score.py" "$OUT/$tool/files" "$truth"); fi
      if [[ $round == 1 && $tool == quorvex && -x $CB ]]; then CHECKS=$("$CB" "$OUT/quorvex/files" | tail -2); fi
      rm -rf "$OUT/$tool/files"   # give the disk and the page cache back to the image
    done
  done
  echo
  echo "== $image: $(( $(stat -c %s "$img") >> 20 )) MiB, $n_truth original archives, median of $REPEAT paired rounds =="
  printf '%-12s %8s %7s %9s %10s %7s %7s\n' tool wall_s x_cat peak_MiB identical broken other
  declare -A WALL=()
  for tool in $TOOLS; do
    read -r wall mem < <(median "$OUT/$tool.runs")
    WALL[$tool]=$wall
    ratio=$(awk -v a="$wall" -v b="${WALL[cat]}" 'BEGIN{printf "%.2f", (b > 0 ? a / b : 0)}')
    if [[ $tool == cat ]]; then id=- br=- ot=-; else read -r id br ot _ <<< "${SCORE[$tool]}"; fi
    printf '%-12s %8s %7s %9s %10s %7s %7s\n' "$tool" "$wall" "$ratio" "$(( mem / 1024 ))" "$id" "$br" "$ot"
  done
  SUMMARY+=$(awk -v n="$image" -v c="${WALL[cat]}" -v q="${WALL[quorvex]}" -v u="${WALL[classic]}" \
    -v p="${WALL[photorec]}" -v p5="${WALL[photorec512]}" -v f="${WALL[foremost]}" 'function r(a, b) { return b > 0 ? a / b : 0 }
    BEGIN { printf "%-10s %7.2f %7.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f\n", n, r(q, c), r(u, c),
      r(q, p), r(q, p5), r(q, f), r(u, p), r(u, p5), r(u, f), r(p, c), r(f, c) }')$'\n'
  if [[ -n $CHECKS ]]; then
    echo "checks of quorvex's saved archives alone, in turn: $(awk '{print $4 " s of processor for " $2 " archives"; exit}' <<< "$CHECKS")"
    echo "  $(tail -1 <<< "$CHECKS")"
  fi
  echo "(load average now $(load))"
done

echo
echo "== ratios of median wall times: the rescue checked (default) and unchecked (--classic) to cat and to the peers =="
printf '%-10s %7s %7s %8s %8s %8s %8s %8s %8s %8s %8s\n' image chk/cat unc/cat chk/phr chk/p512 chk/frm \
  unc/phr unc/p512 unc/frm phr/cat frm/cat
printf '%s' "$SUMMARY"

echo
echo "== scaling: quorvex rescue --types rar,zip,7z,cab (checked), median of $REPEAT =="
printf '%-10s %9s %10s %9s %9s %9s %11s %10s %9s\n' image MiB sectors map_KiB cat_s wall_s ns_sector MiB_s peak_MiB
for image in $SCALE; do
  img=$W/$image.img
  [[ -f $img ]] || continue
  bytes=$(stat -c %s "$img"); sectors=$(( bytes / 512 ))
  cat "$img" > /dev/null
  rm -f "$OUT/quorvex.runs" "$OUT/cat.runs"
  for _ in $(seq 1 "$REPEAT"); do run_tool cat "$image"; run_tool quorvex "$image"; rm -rf "$OUT/quorvex/files"; done
  read -r cwall _ < <(median "$OUT/cat.runs")
  read -r wall mem < <(median "$OUT/quorvex.runs")
  awk -v b="$bytes" -v s="$sectors" -v c="$cwall" -v w="$wall" -v m="$mem" -v n="$image" 'BEGIN{
    printf "%-10s %9d %10d %9d %9.2f %9.2f %11.1f %10.0f %9.1f\n", n, b / 1048576, s, s / 8 / 1024, c, w,
      (s ? w * 1e9 / s : 0), (w > 0 ? b / 1048576 / w : 0), m / 1024}'
done
echo "(load average at the end $(load); bench took $(( $(date +%s) - start_s )) s)"
