#!/usr/bin/env bash
# Sets up, builds with warnings as errors and runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
build_dir=${BUILD_DIR:-$root/build}
BUILD_DIR=$build_dir bash "$root/scripts/build.sh" -DQO_WERROR=ON -DQO_BUILD_TESTS=ON
cd "$build_dir"
ctest --output-on-failure --timeout 300 -j "$(nproc)"
