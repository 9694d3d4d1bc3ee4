#!/bin/sh
# Runs a command on a display of its own, Xvfb with openbox managing the windows, so that
# window tests see what a window manager makes of the windows. Exits 77 (skipped) when
# Xvfb or openbox is not installed.
# Usage: with_window_manager.sh COMMAND [ARG...]
command -v Xvfb >/dev/null 2>&1 || { echo "Xvfb is not installed (Debian: xvfb)"; exit 77; }
command -v openbox >/dev/null 2>&1 || { echo "openbox is not installed"; exit 77; }

display=120
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
wm=
cleanup() { [ -n "$wm" ] && kill "$wm" 2>/dev/null; kill "$xvfb" 2>/dev/null; }
trap cleanup EXIT
i=0
while [ ! -e "/tmp/.X11-unix/X$display" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
DISPLAY=":$display" openbox >/dev/null 2>&1 &
wm=$!
# openbox announces itself on the root window once it manages the screen.
i=0
while ! DISPLAY=":$display" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && [ $i -lt 100 ]; do
  sleep 0.1; i=$((i + 1))
done
DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$@"
