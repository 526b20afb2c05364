#!/usr/bin/python3
"""Writes a corpus of AOI files as people export them from video studies.

Each file has AOIS_PER_FILE drawn polygons (simple 12-gons inside a
1920 x 1080 stimulus, pretty-printed, float coordinates); about one AOI in
ten has a second key frame, moved and resized, with "Seconds" and
"IsActive" as exporters write them.

    key_frame_corpus.py FOLDER [FILES] [SEED]
    key_frame_corpus.py --video FILE AOIS FRAMES

The second form writes one file of AOIS squares, each moving and growing
over FRAMES key frames (1,000 x 1,000 is the large case).
"""
import json
import math
import os
import random
import sys

AOIS_PER_FILE = 20
VERTICES = 12


def polygon(rng):
    rx = 40 + 160 * rng.random()
    ry = 40 + 160 * rng.random()
    cx = 1.15 * rx + (1920 - 2.3 * rx) * rng.random()
    cy = 1.15 * ry + (1080 - 2.3 * ry) * rng.random()
    points = []
    for v in range(VERTICES):
        angle = 2 * math.pi * v / VERTICES
        radius = 0.75 + 0.25 * rng.random()
        points.append({"X": round(cx + rx * radius * math.cos(angle), 4),
                       "Y": round(cy + ry * radius * math.sin(angle), 4)})
    return points


def aoi_file(rng, index):
    aois = []
    for a in range(AOIS_PER_FILE):
        frames = [{"Seconds": 0.0, "IsActive": True, "Vertices": polygon(rng)}]
        if rng.random() < 0.1:
            frames.append({"Seconds": round(1 + 10 * rng.random(), 3), "IsActive": rng.random() < 0.8,
                           "Vertices": polygon(rng)})
        aois.append({"Name": f"AOI {a + 1}", "Color": "#ff0000", "KeyFrames": frames})
    return {"Version": 2, "Aois": aois,
            "Media": {"File": f"stimulus_{index}.png", "Width": 1920, "Height": 1080}}


def video(path, aois, frames):
    with open(path, "w") as out:
        out.write('{"Media": {"Width": 1920, "Height": 1080}, "Aois": [')
        for a in range(aois):
            out.write(("," if a else "") + '{"Name": "AOI %d", "KeyFrames": [' % (a + 1))
            out.write(",".join(
                '{"Seconds": %g, "IsActive": true, "Vertices": [{"X": %d, "Y": %d}, {"X": %d, "Y": %d}, '
                '{"X": %d, "Y": %d}, {"X": %d, "Y": %d}]}'
                % (k / 30, k, a, k + 10 + k % 7, a, k + 10 + k % 7, a + 10, k, a + 10) for k in range(frames)))
            out.write("]}")
        out.write("]}")


def main():
    if sys.argv[1] == "--video":
        video(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
        return
    folder = sys.argv[1]
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    os.makedirs(folder, exist_ok=True)
    for i in range(files):
        with open(os.path.join(folder, f"file_{i:04d}.aois"), "w") as out:
            json.dump(aoi_file(rng, i), out, indent=2)


if __name__ == "__main__":
    main()
