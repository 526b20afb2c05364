#!/usr/bin/env bash
# Builds the core (no widgets) with address + undefined sanitizers and runs its tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
build_dir=${BUILD_DIR:-$root/build-sanitize}
BUILD_DIR=$build_dir bash "$root/scripts/build.sh" -DQO_WERROR=ON -DQO_SANITIZE=ON -DQO_CORE_ONLY=ON \
  -DQO_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
cd "$build_dir"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure --timeout 600 -j "$(nproc)"
