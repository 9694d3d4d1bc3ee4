#!/usr/bin/env bash
# Screenshots of the windows for the documentation, taken under Xvfb with openbox drawing
# the frames, in the three languages: the main window collapsed, expanded with
# demo/demo.img open, and the search and recovery windows during a rescue of the demo
# image. Writes docs/screenshots/*.png.
# Usage: tools/screenshots.sh [BUILD_DIR]   (default: build-screenshots)
# Needs (Debian 12): xvfb, openbox, fonts-wqy-zenhei (the Chinese texts), qt6-base-dev.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-screenshots}
out=$here/docs/screenshots

missing=()
command -v Xvfb >/dev/null || missing+=(xvfb)
command -v openbox >/dev/null || missing+=(openbox)
fc-list 2>/dev/null | grep -qi "wenquanyi zen hei" || missing+=(fonts-wqy-zenhei)
if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]]; then apt-get install -y --no-install-recommends "${missing[@]}"
  else sudo apt-get install -y --no-install-recommends "${missing[@]}"; fi
fi

cmake -S "$here" -B "$build" -G Ninja -DQUORVEX_GUI=ON -DQUORVEX_TESTS=ON \
  -DQUORVEX_BENCH=OFF >/dev/null
cmake --build "$build" --target quorvex-gui-shots -j2
shots=$(find "$build" -type f -name quorvex-gui-shots -perm -u+x | head -n 1)

# A display of our own: the first free number from 90 on.
display=90
while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
wm=
trap 'kill $wm $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.1; done
DISPLAY=":$display" openbox >/dev/null 2>&1 &
wm=$!
sleep 1

mkdir -p "$out"
# The program picks its text variant from the locale's name alone.
for pair in "C:en" "zh_CN.UTF-8:zh_CN" "zh_TW.UTF-8:zh_TW"; do
  locale=${pair%%:*}
  tag=${pair##*:}
  env -u LC_ALL -u LC_MESSAGES LANG="$locale" QT_QPA_PLATFORM=xcb DISPLAY=":$display" \
    "$shots" "$out" "$tag" --framed
done
ls -1 "$out"
