#!/usr/bin/env bash
# Builds the targets without widgets (core, analysis, batch, preview core) with
# address + undefined-behaviour sanitizers and runs their tests, then runs them
# again under the thread sanitizer (the batch, the analysis and the log use real
# threads; resampling and painting use library thread pools).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"

core_flags=(-DQO_WERROR=ON -DQO_CORE_ONLY=ON -DQO_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug)

asan_dir=${BUILD_DIR:-$root/build-sanitize}
BUILD_DIR=$asan_dir bash "$root/scripts/build.sh" "${core_flags[@]}" -DQO_SANITIZE=address,undefined
(cd "$asan_dir" && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$root/scripts/lsan.supp" \
  UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure --timeout 600 -j "$(nproc)")

tsan_dir=${TSAN_BUILD_DIR:-$root/build-tsan}
BUILD_DIR=$tsan_dir bash "$root/scripts/build.sh" "${core_flags[@]}" -DQO_SANITIZE=thread
(cd "$tsan_dir" && TSAN_OPTIONS="halt_on_error=1 suppressions=$root/scripts/tsan.supp" ctest --output-on-failure --timeout 600 -j "$(nproc)")
