#!/usr/bin/env bash
# Sets up, builds and starts the program in the current folder
# (config.json and aoi_tool.log are kept there).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
BUILD_DIR=${BUILD_DIR:-$root/build} bash "$root/scripts/build.sh" -DQO_BUILD_TESTS=OFF -DQO_BUILD_BENCH=OFF
exec "${BUILD_DIR:-$root/build}/app/quorrel-ostrelle"
