#!/usr/bin/python3
"""Checks a --key-frames-csv against the AOI files it came from.

    key_frame_check.py ROWS.csv PLACES AOI_FILE...

Recomputes every named AOI's key frames with a shoelace sum of its own,
rounds to PLACES like the program, and prints JSON: how many rows were
compared and every disagreement (file, AOI, key frame, expected, found).
"""
import csv
import json
import os
import sys


def shoelace(points):
    n = len(points)
    if n < 3:
        return 0.0
    twice = 0.0
    for i in range(n):
        x1, y1 = points[i]
        x2, y2 = points[(i + 1) % n]
        twice += x1 * y2 - x2 * y1
    return abs(twice) / 2


def expected_rows(path):
    with open(path, encoding="utf-8-sig") as f:
        document = json.load(f)
    media = document["Media"]
    area = media["Width"] * media["Height"]
    for aoi in document["Aois"]:
        if "Name" not in aoi:
            continue
        for k, frame in enumerate(aoi["KeyFrames"], 1):
            points = [(v["X"], v["Y"]) for v in frame.get("Vertices", [])]
            px = shoelace(points) if points else None
            yield (os.path.basename(path), str(aoi["Name"]), k,
                   px, None if px is None else px / area * 100)


def main():
    rows_path, places, files = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    with open(rows_path, newline="", encoding="utf-8") as f:
        found = list(csv.DictReader(f))
    expected = [row for path in files for row in expected_rows(path)]
    problems = []
    if len(found) != len(expected):
        problems.append(f"{len(found)} rows, {len(expected)} expected")
    # Rounded at a place's half, two sums of the same area may round apart:
    # allow one unit in the last place.
    unit = 10.0 ** -places * 1.5
    for row, (name, aoi, k, px, percent) in zip(found, expected):
        where = f"{name} {aoi} #{k}"
        if (row["file"], row["aoi_name"], int(row["key_frame"])) != (name, aoi, k):
            problems.append(f"{where}: row is {row['file']} {row['aoi_name']} #{row['key_frame']}")
            continue
        for field, value in (("area_px", px), ("area_percent", percent)):
            if value is None:
                if row[field] != "":
                    problems.append(f"{where}: {field} {row[field]}, none expected")
            elif row[field] == "" or abs(float(row[field]) - round(value, places)) > unit:
                problems.append(f"{where}: {field} {row[field]}, {round(value, places)} expected")
    print(json.dumps({"rows": len(found), "problems": problems[:20]}))


if __name__ == "__main__":
    main()
