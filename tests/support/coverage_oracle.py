#!/usr/bin/python3
"""Coverage areas computed without GEOS, for tests that check the program's.

Reads a JSON list of cases from standard input:
  [{"width": w, "height": h, "polygons": [[[x, y], ...], ...]}, ...]
and prints one result per case:
  {"regions": [area, ...], "regions_inside": a, "union_inside": a, "union_outside": a}

Clipper (python3-pyclipper) works on integers: coordinates are scaled by 2**SHIFT
and must be multiples of 2**-SHIFT with magnitudes below 1e5, so the scaling is
exact. A polygon's region is its non-zero winding fill (every enclosed piece
once). Areas are summed exactly over Clipper's integer output.
"""
import json
import sys
from fractions import Fraction

import pyclipper

SHIFT = 44
SCALE = 1 << SHIFT


def scaled(points):
    out = []
    for x, y in points:
        sx, sy = Fraction(x) * SCALE, Fraction(y) * SCALE
        if sx.denominator != 1 or sy.denominator != 1:
            raise ValueError("coordinate is not a multiple of 2**-%d: %r" % (SHIFT, (x, y)))
        out.append((int(sx), int(sy)))
    return out


def area(paths):
    """Exact area of Clipper output (outer rings positive, holes negative)."""
    twice = 0
    for path in paths:
        n = len(path)
        twice += sum(path[i - 1][0] * path[i][1] - path[i][0] * path[i - 1][1] for i in range(n))
    return float(Fraction(twice, 2 * SCALE * SCALE))


def execute(operation, subjects, clips=()):
    clipper = pyclipper.Pyclipper()
    added = False
    for path in subjects:
        try:
            clipper.AddPath(path, pyclipper.PT_SUBJECT, True)
            added = True
        except pyclipper.ClipperException:  # a path that encloses nothing
            pass
    if not added:
        return []
    for path in clips:
        clipper.AddPath(path, pyclipper.PT_CLIP, True)
    return clipper.Execute(operation, pyclipper.PFT_NONZERO, pyclipper.PFT_NONZERO)


def solve(case):
    width, height = case["width"], case["height"]
    rectangle = []
    if width > 0 and height > 0:
        rectangle = [scaled([(0, 0), (width, 0), (width, height), (0, height)])]
    regions = [execute(pyclipper.CT_UNION, [scaled(p)]) if len(p) >= 3 else [] for p in case["polygons"]]

    def inside(paths):
        return area(execute(pyclipper.CT_INTERSECTION, paths, rectangle)) if rectangle else 0.0

    united = execute(pyclipper.CT_UNION, [path for region in regions for path in region])
    outside = execute(pyclipper.CT_DIFFERENCE, united, rectangle) if rectangle else united
    return {
        "regions": [area(region) for region in regions],
        "regions_inside": sum(inside(region) for region in regions),
        "union_inside": inside(united),
        "union_outside": area(outside),
    }


def main():
    json.dump([solve(case) for case in json.load(sys.stdin)], sys.stdout)


if __name__ == "__main__":
    main()
