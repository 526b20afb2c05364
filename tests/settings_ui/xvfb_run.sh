#!/usr/bin/env bash
# Runs a test program on its own real X server (Xvfb, xcb platform).
# Xvfb picks a free display itself (-displayfd), so parallel runs cannot collide.
# Nothing here waits for a set time: each step waits for what it needs, however
# slow a loaded machine is, and stops as soon as Xvfb is gone.
# Usage: xvfb_run.sh <program> [arguments...]
set -euo pipefail
work=$(mktemp -d)
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
# Xvfb writes its display number, then closes the pipe; should it end first, the read meets the end.
display=""
read -r display <"$work/display" || true
[ -n "$display" ] || { echo "Xvfb gave no display"; cat "$work/xvfb.log"; exit 1; }
# The number comes before the server takes clients on a loaded machine: a client
# started now may be refused ("could not connect to display"). Wait until one is served.
until xdpyinfo -display ":$display" >/dev/null 2>&1; do
  kill -0 "$server" 2>/dev/null || { echo "Xvfb ended before serving :$display"; cat "$work/xvfb.log"; exit 1; }
  sleep 0.1
done
DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$@"
