#!/usr/bin/env bash
# Checks the package as a distribution would, then runs it from an unpacked root: the
# desktop entry and the AppStream metadata validate, lintian finds no error, the .tar.gz
# holds the same tree as the .deb, the command-line program analyses a small corpus, and
# the window program shows its window on a real X server.
# Usage: check_package.sh [--require-cli] [--artifacts DIR] DEB TGZ
#        check_package.sh [--require-cli] [--artifacts DIR] --cpack BUILD_DIR
# --cpack packages BUILD_DIR into a scratch folder first. Without --require-cli the
# command-line program is checked when the package holds it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/.." && pwd)

require_cli=0
artifacts=""
build_dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --require-cli) require_cli=1; shift ;;
    --artifacts) artifacts=$2; shift 2 ;;
    --cpack) build_dir=$2; shift 2 ;;
    *) break ;;
  esac
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts=$(realpath -m "${artifacts:-$work/artifacts}")
mkdir -p "$artifacts"

step() { echo "== $*"; }
fail() { echo "FAIL: $*"; exit 1; }

if [ -n "$build_dir" ]; then
  step "cpack $build_dir"
  cpack --config "$build_dir/CPackConfig.cmake" -B "$work/dist" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack"; }
  deb=$(echo "$work"/dist/*.deb)
  tgz=$(echo "$work"/dist/*.tar.gz)
else
  [ $# -eq 2 ] || { sed -n '6,7p' "$0"; exit 2; }
  deb=$(realpath "$1")
  tgz=$(realpath "$2")
fi
[ -f "$deb" ] && [ -f "$tgz" ] || fail "no package: $deb $tgz"

step "control fields of $(basename "$deb")"
dpkg-deb --field "$deb" Package Version Architecture Section Depends
version=$(dpkg-deb --field "$deb" Version)
[ "$(basename "$deb")" = "quorrel-ostrelle_${version}_$(dpkg-deb --field "$deb" Architecture).deb" ] ||
  fail "file name does not follow the control fields"
# Found by dpkg-shlibdeps, not listed by hand.
dpkg-deb --field "$deb" Depends | grep -q "libqt6widgets6" || fail "no library dependencies"

step "contents"
root=$work/root
dpkg-deb -x "$deb" "$root"
expected=(
  usr/bin/quorrel-ostrelle
  usr/share/applications/quorrel-ostrelle.desktop
  usr/share/icons/hicolor/scalable/apps/quorrel-ostrelle.svg
  usr/share/metainfo/org.example.QuorrelOstrelle.metainfo.xml
  usr/share/man/man1/quorrel-ostrelle.1.gz
  usr/share/doc/quorrel-ostrelle/copyright
  usr/share/doc/quorrel-ostrelle/changelog.gz
)
cli=$root/usr/bin/quorrel-ostrelle-batch
if [ -e "$cli" ] || [ "$require_cli" = 1 ]; then
  expected+=(usr/bin/quorrel-ostrelle-batch usr/share/man/man1/quorrel-ostrelle-batch.1.gz)
fi
for f in "${expected[@]}"; do
  [ -f "$root/$f" ] || fail "missing $f"
done
for size in 48 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/quorrel-ostrelle.png
  file "$png" | grep -q "PNG image data, $size x $size" || fail "no ${size}px icon"
done
# The archive unpacks to the very same tree.
deb_list=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./||; s|/$||' | grep -v '^$' | sort)
tgz_list=$(tar -tzf "$tgz" | sed 's|^\./||; s|/$||' | grep -v '^$' | sort)
diff <(echo "$deb_list") <(echo "$tgz_list") || fail "the .tar.gz and the .deb hold different files"

step "one version everywhere"
metainfo=$root/usr/share/metainfo/org.example.QuorrelOstrelle.metainfo.xml
release=$(grep -o -m1 '<release version="[^"]*"' "$metainfo" | cut -d'"' -f2)
changelog=$(zcat "$root/usr/share/doc/quorrel-ostrelle/changelog.gz" | dpkg-parsechangelog -l- -S Version)
man_version=$(zcat "$root/usr/share/man/man1/quorrel-ostrelle.1.gz" | sed -n 's/^\.TH .*"quorrel-ostrelle \([^"]*\)".*/\1/p')
echo "package $version, metainfo $release, changelog $changelog, manual $man_version"
[ "$release" = "$version" ] && [ "$changelog" = "$version" ] && [ "$man_version" = "$version" ] ||
  fail "versions differ"

step "manual pages as man shows them"
# Without groff warnings, every heading whole (roff ends a heading at a double quote inside
# it, and help2man takes headings from --help as they are), and what the page says right.
man_pages=("$root/usr/share/man/man1/quorrel-ostrelle.1.gz")
[ -e "$cli" ] && man_pages+=("$root/usr/share/man/man1/quorrel-ostrelle-batch.1.gz")
for page in "${man_pages[@]}"; do
  name=$(basename "$page" .1.gz)
  MANWIDTH=100 MANROFFOPT=-rHY=0 man --warnings -l "$page" 2>"$work/man-warnings.txt" | col -b \
    >"$artifacts/$name.txt"
  [ ! -s "$work/man-warnings.txt" ] || { cat "$work/man-warnings.txt"; fail "$name(1): groff warnings"; }
  shown=$(sed 's/^ *//' "$artifacts/$name.txt")
  while IFS= read -r heading; do
    grep -qxF -- "$heading" <<<"$shown" ||
      fail "$name(1): the heading [$heading] shows as [$(grep -F -- "${heading:0:12}" <<<"$shown" | head -1)]"
  done < <(zcat "$page" | sed -n 's/^\.S[HS] *//p' | sed 's/^"\(.*\)"$/\1/')
  grep -qx 'ENVIRONMENT' <<<"$shown" && grep -qx 'SOURCE_DATE_EPOCH' <<<"$shown" ||
    fail "$name(1) does not explain SOURCE_DATE_EPOCH"
done
tr -s '[:space:]' ' ' <"$artifacts/quorrel-ostrelle.txt" | grep -qF "exported as a PNG, JPEG, SVG or PDF picture" ||
  fail "quorrel-ostrelle(1) does not name every export format"

step "desktop-file-validate, appstreamcli validate"
desktop-file-validate "$root/usr/share/applications/quorrel-ostrelle.desktop"
appstreamcli validate --no-net "$metainfo"

step "lintian"
lintian --fail-on error --info "$deb" >"$artifacts/lintian.txt" 2>&1 ||
  { cat "$artifacts/lintian.txt"; fail "lintian reports errors"; }
cat "$artifacts/lintian.txt"

if [ -e "$cli" ]; then
  step "quorrel-ostrelle-batch from the unpacked package"
  "$cli" --version | tee "$work/version.txt"
  grep -qF "$version" "$work/version.txt" || fail "--version does not name $version"
  corpus=$work/corpus
  mkdir -p "$corpus/b"
  square='[{"X":0,"Y":0},{"X":SIDE,"Y":0},{"X":SIDE,"Y":SIDE},{"X":0,"Y":SIDE}]'
  cat >"$corpus/a.aois" <<EOF
{"Aois":[{"Name":"Small","KeyFrames":[{"Vertices":${square//SIDE/10}}]},
         {"Name":"Large","KeyFrames":[{"Vertices":${square//SIDE/20}}]}],
 "Media":{"Width":100,"Height":100}}
EOF
  cat >"$corpus/b/c.aois" <<'EOF'
{"Aois":[{"Name":"Triangle","KeyFrames":[{"Vertices":[{"X":0,"Y":0},{"X":50,"Y":0},{"X":0,"Y":50}]}]}],
 "Media":{"Width":100,"Height":100}}
EOF
  (cd "$work" && "$cli" --csv results.csv --xlsx results.xlsx corpus) || fail "the batch failed"
  /usr/bin/python3 - "$work/results.csv" <<'EOF' || fail "wrong results"
import csv, sys
rows = {(r["aoi_name"], float(r["area_px"]), float(r["area_percent"])) for r in csv.DictReader(open(sys.argv[1]))}
expected = {("Small", 100.0, 1.0), ("Large", 400.0, 4.0), ("Triangle", 1250.0, 12.5)}
print("csv rows:", sorted(rows))
sys.exit(rows != expected)
EOF
  sheets=$(/usr/bin/python3 "$source_dir/tests/support/read_xlsx.py" "$work/results.xlsx" |
    /usr/bin/python3 -c 'import json, sys; print(" ".join(s["name"] for s in json.load(sys.stdin)["sheets"]))')
  echo "workbook sheets: $sheets"
  [ "$(echo "$sheets" | wc -w)" = 3 ] && [ "${sheets##* }" = Summary ] || fail "wrong workbook sheets"
elif [ "$require_cli" = 1 ]; then
  fail "the package has no quorrel-ostrelle-batch"
else
  echo "(no quorrel-ostrelle-batch in this package: its checks are skipped)"
fi

step "window program from the unpacked package, under Xvfb"
bash "$source_dir/tests/shell/xvfb_window_test.sh" "$root/usr/bin/quorrel-ostrelle" "$artifacts"

echo "package checks passed: $(basename "$deb")"
