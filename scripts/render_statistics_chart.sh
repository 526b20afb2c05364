#!/usr/bin/env bash
# Renders the "AOI Statistics" chart of a real workbook for the README:
# writes a small study (12 stimuli with AOIs named "Face", "Text", "Logo", ...),
# runs quorrel-ostrelle-batch on it with "aoi_statistics" on, prints the
# workbook with LibreOffice and crops the chart from the statistics sheet's page.
#
# Needs LibreOffice (libreoffice-calc, an optional tool: nothing else uses it)
# and pdfinfo / pdftoppm / pdftotext (poppler-utils).
#
# Usage: scripts/render_statistics_chart.sh [OUTPUT.png]   (default docs/statistics_chart.png)
# The batch program is taken from $BUILD_DIR (default build/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/docs/statistics_chart.png}")
batch=${BUILD_DIR:-$root/build}/cli/quorrel-ostrelle-batch
for tool in soffice pdfinfo pdftoppm pdftotext; do
    command -v "$tool" >/dev/null || { echo "$tool is needed (LibreOffice, poppler-utils)" >&2; exit 1; }
done
[ -x "$batch" ] || { echo "build the program first: $batch is missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The study: ad pages of 1920 x 1080 px. Each AOI is a polygon around a region
# whose size varies from page to page as it would in real material; "Price" is
# on 9 pages only and one page has two "Text" blocks.
python3 - "$work/study" <<'EOF'
import json, math, os, random, sys

folder = sys.argv[1]
os.makedirs(folder)
rng = random.Random(18)
# name: typical width and height in px, relative spread
kinds = {
    "Face": (300, 360, 0.12),
    "Text": (620, 180, 0.20),
    "Logo": (180, 110, 0.10),
    "Product": (520, 480, 0.18),
    "Price": (160, 90, 0.15),
    "Brand Name": (340, 70, 0.08),
}

def polygon(w, h, corners):
    """A w x h rectangle, or an ellipse of `corners` points, at a random place."""
    x0 = rng.uniform(0, 1920 - w)
    y0 = rng.uniform(0, 1080 - h)
    if corners == 0:
        points = [(0, 0), (w, 0), (w, h), (0, h)]
    else:
        points = [(w / 2 + w / 2 * math.cos(2 * math.pi * k / corners),
                   h / 2 + h / 2 * math.sin(2 * math.pi * k / corners)) for k in range(corners)]
    return [{"X": round(x0 + x, 1), "Y": round(y0 + y, 1)} for x, y in points]

for page in range(1, 13):
    aois = []
    for name, (w, h, spread) in kinds.items():
        if name == "Price" and page % 4 == 0:
            continue
        for _ in range(2 if name == "Text" and page == 5 else 1):
            scale = max(0.3, rng.gauss(1.0, spread))
            corners = 24 if name == "Face" else 0
            aois.append({"Name": name, "KeyFrames": [{"Seconds": 0.0, "Vertices": polygon(w * scale, h * scale, corners)}]})
    with open(os.path.join(folder, "ad_%02d.aois" % page), "w") as f:
        json.dump({"Media": {"Width": 1920, "Height": 1080}, "Aois": aois}, f, indent=1)
EOF

echo '{"aoi_statistics": true, "decimal_places": 2}' > "$work/config.json"
SOURCE_DATE_EPOCH=1765670400 "$batch" --quiet --config "$work/config.json" --xlsx "$work/study.xlsx" "$work/study"

# The whole workbook as PDF (a page per file sheet); the chart's page is the
# one whose text holds its title.
(cd "$work" && HOME="$work" soffice --headless --convert-to pdf study.xlsx >/dev/null 2>&1)
pages=$(pdfinfo "$work/study.pdf" | awk '/^Pages:/ {print $2}')
page=
for ((p = 1; p <= pages; p++)); do
    if pdftotext -f "$p" -l "$p" "$work/study.pdf" - | grep -q "AOI size by name"; then
        page=$p
        break
    fi
done
[ -n "$page" ] || { echo "no page shows the chart" >&2; exit 1; }

# Where the chart is, roughly, from its texts: the y-axis title at its left,
# the chart title at its top and the x-axis title at its bottom, the title
# centred. In points, with room to spare.
read -r left top right bottom < <(
    pdftotext -bbox -f "$page" -l "$page" "$work/study.pdf" - | python3 -c '
import re, sys
words = re.findall(r"<word xMin=\"([\d.]+)\" yMin=\"([\d.]+)\" xMax=\"([\d.]+)\" yMax=\"([\d.]+)\">([^<]*)</word>",
                   sys.stdin.read())
def box(index):
    return [float(v) for v in words[index][:4]]
texts = [w[4] for w in words]
def phrase(*parts):
    return next(i for i in range(len(texts)) if tuple(texts[i:i + len(parts)]) == parts)
title = phrase("AOI", "size", "by", "name")
axis = texts.index("\u00b1")  # of "Mean Area (%) ± SD", on its side
x_title = phrase("AOI", "name")
left = box(axis)[0] - 20
centre = (box(title)[0] + box(title + 3)[2]) / 2
print(round(left), round(box(title)[1] - 20), round(2 * centre - left), round(box(x_title + 1)[3] + 20))
')
# Then exactly: the chart's frame in that area, with a small margin.
dpi=600
px() { echo $(( ($1 * dpi + 36) / 72 )); }
x=$(px "$left")
y=$(px "$top")
w=$(( $(px "$right") - x ))
h=$(( $(px "$bottom") - y ))
pdftoppm -gray -r "$dpi" -f "$page" -l "$page" -singlefile -x "$x" -y "$y" -W "$w" -H "$h" \
    "$work/study.pdf" "$work/area"
read -r fx fy fw fh < <(python3 - "$work/area.pgm" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
# P5: magic, width, height, maxval, each after white space, then one byte per pixel.
fields, at = [], 0
while len(fields) < 4:
    while data[at:at + 1].isspace():
        at += 1
    end = at
    while not data[end:end + 1].isspace():
        end += 1
    fields.append(data[at:end])
    at = end
width, height = int(fields[1]), int(fields[2])
pixels = data[at + 1:]
white = 255
# The frame's lines are the outermost rows and columns drawn along most of the
# area; table text beside the chart, or grid lines inside it, are not.
rows = [r for r in range(height) if width - pixels[r * width:(r + 1) * width].count(white) > width // 2]
columns = [c for c in range(width) if height - pixels[c::width].count(white) > height // 2]
pad = 8
print(columns[0] - pad, rows[0] - pad, columns[-1] - columns[0] + 1 + 2 * pad, rows[-1] - rows[0] + 1 + 2 * pad)
PY
)
pdftoppm -png -r "$dpi" -f "$page" -l "$page" -singlefile -x $((x + fx)) -y $((y + fy)) -W "$fw" -H "$fh" \
    "$work/study.pdf" "$work/chart"
mkdir -p "$(dirname "$out")"
cp "$work/chart.png" "$out"
echo "$out"
