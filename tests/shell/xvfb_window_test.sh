#!/usr/bin/env bash
# Starts the real program on a real X server (Xvfb, xcb platform), finds its
# main window by title, checks its size and keeps a screenshot as an artifact.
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
  for _ in $(seq 1 100); do
    window=$(xwininfo -root -tree | grep -F "\"$title\"" | awk "{print \$1}" | head -n1 || true)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "program ended early"; cat program.out; exit 1; }
    sleep 0.2
  done
  [ -n "$window" ] || { echo "no window titled \"$title\""; xwininfo -root -tree; exit 1; }
  info=$(xwininfo -id "$window")
  width=$(echo "$info" | awk "/Width:/ {print \$2}")
  height=$(echo "$info" | awk "/Height:/ {print \$2}")
  echo "window $window: ${width}x${height}"
  [ "$width" = 980 ] && [ "$height" = 780 ] || { echo "expected 980x780"; exit 1; }
  sleep 1  # let the first frame be painted
  /usr/bin/python3 -c "import os; from PIL import ImageGrab; ImageGrab.grab(xdisplay=os.environ[\"DISPLAY\"]).save(os.environ[\"ARTIFACTS\"] + \"/main_window.png\")"
  [ -f aoi_tool.log ] || { echo "aoi_tool.log was not opened at start-up"; exit 1; }
  kill "$pid"
  wait "$pid" 2>/dev/null || true
'
echo "screenshot: $artifacts/main_window.png"
