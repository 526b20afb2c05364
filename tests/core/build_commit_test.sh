#!/usr/bin/env bash
# cmake/build_commit.cmake: the checkout's commit; empty outside a checkout, in a folder
# below the top of one, and without git; no rewrite when the commit has not changed.
# Usage: build_commit_test.sh <source dir> <git or empty>
set -euo pipefail
source_dir=$1
git=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=$work/build_commit.cpp

commit_of() {  # <source dir> <git>
  cmake -DSOURCE_DIR="$1" -DGIT="$2" -DOUTPUT="$out" -P "$source_dir/cmake/build_commit.cmake"
  sed -n 's/.*return "\(.*\)";.*/\1/p' "$out"
}
check() {  # <case> <got> <expected>
  [ "$2" = "$3" ] || { echo "FAIL $1: got '$2', expected '$3'"; exit 1; }
  echo "ok: $1"
}

mkdir "$work/plain"
check "not a checkout" "$(commit_of "$work/plain" "$git")" ""
check "git missing" "$(commit_of "$source_dir" /nonexistent/git)" ""
check "git not found at configure time" "$(commit_of "$source_dir" "")" ""
if [ -n "$git" ] && "$git" -C "$source_dir" rev-parse --verify -q HEAD >/dev/null 2>&1; then
  check "a folder inside the checkout" "$(commit_of "$source_dir/core" "$git")" ""
  head=$("$git" -C "$source_dir" rev-parse --short=12 HEAD)
  check "checkout" "$(commit_of "$source_dir" "$git")" "$head"
  touch -d 2000-01-01 "$out"
  commit_of "$source_dir" "$git" >/dev/null
  check "same commit leaves the file alone" "$(stat -c %Y "$out")" "$(date -d 2000-01-01 +%s)"
else
  echo "not built from a git checkout: the checkout cases are skipped"
fi
