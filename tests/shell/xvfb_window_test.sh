#!/usr/bin/env bash
# Starts the real program on a real X server (Xvfb, xcb platform), finds its
# main window by title, checks its size and keeps a screenshot as an artifact.
# Each step waits for what it needs (the window, its first frame), never for a
# set time, and gives up only when the program has ended.
# Usage: xvfb_window_test.sh <program> <artifact folder>
set -euo pipefail
xvfb_run=$(realpath "$(dirname "$0")/../settings_ui/xvfb_run.sh")
program=$(realpath "$1")
artifacts=$(realpath -m "$2")
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

export PROGRAM=$program ARTIFACTS=$artifacts
# Xvfb picks its own free display: no race with other X servers starting at the same time.
bash "$xvfb_run" bash -euo pipefail -c '
  "$PROGRAM" >program.out 2>&1 &
  pid=$!
  title="Quorrel - Ostrelle v2.2"
  window=""
  until [ -n "$window" ]; do
    kill -0 "$pid" 2>/dev/null || { echo "program ended without a window titled \"$title\""; cat program.out; exit 1; }
    sleep 0.2
    window=$(xwininfo -root -tree | grep -F "\"$title\"" | awk "{print \$1}" | head -n1 || true)
  done
  info=$(xwininfo -id "$window")
  width=$(echo "$info" | awk "/Width:/ {print \$2}")
  height=$(echo "$info" | awk "/Height:/ {print \$2}")
  left=$(echo "$info" | awk "/Absolute upper-left X:/ {print \$4}")
  top=$(echo "$info" | awk "/Absolute upper-left Y:/ {print \$4}")
  echo "window $window: ${width}x${height} at $left,$top"
  [ "$width" = 980 ] && [ "$height" = 780 ] || { echo "expected 980x780"; exit 1; }
  # The screenshot is taken once the window shows more than one colour: its first frame is painted.
  /usr/bin/python3 - "$pid" "$left" "$top" "$width" "$height" <<"EOF"
import os, sys, time
from PIL import ImageGrab
pid, left, top, width, height = map(int, sys.argv[1:])
while True:
    shot = ImageGrab.grab(xdisplay=os.environ["DISPLAY"])
    colours = shot.crop((left, top, left + width, top + height)).getcolors(2)
    if colours is None:
        break
    os.kill(pid, 0)  # raises when the program has ended
    time.sleep(0.1)
shot.save(os.environ["ARTIFACTS"] + "/main_window.png")
EOF
  [ -f aoi_tool.log ] || { echo "aoi_tool.log was not opened at start-up"; exit 1; }
  kill "$pid"
  wait "$pid" 2>/dev/null || true
'
echo "screenshot: $artifacts/main_window.png"
