#!/usr/bin/python3
"""Coverage areas computed without GEOS, for tests that check the program's.

Reads a JSON list of cases from standard input:
  [{"width": w, "height": h, "polygons": [[[x, y], ...], ...]}, ...]
and prints one result per case:
  {"regions": [area, ...], "inside": [area, ...], "regions_inside": a, "union_inside": a,
   "union_outside": a}

Clipper (python3-pyclipper) works on integers: coordinates are scaled by 2**SHIFT
and must be multiples of 2**-SHIFT with magnitudes below 1e5, so the scaling is
exact. A polygon's region is its non-zero winding fill (every enclosed piece
once). Areas are summed exactly over Clipper's integer output.

With --exact, Clipper is left out: each area is integrated in rational
arithmetic over vertical slabs, between every vertex and crossing, of the
winding numbers. Slow, for the few cases where Clipper and the program differ
(Clipper too errs on some rings that retrace and touch themselves).
"""
import itertools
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
    return Fraction(twice, 2 * SCALE * SCALE)


def execute(operation, subjects, clips=()):
    """Clipper's result, its outer rings wound positively and its holes negatively.

    The fill is "positive" and the output strictly simple: on inputs whose rings
    touch themselves, Clipper's non-zero fill can take a piece for a hole of a
    piece it does not lie in, and its loosely simple output can mislead a later
    operation. Every input here is wound positively, so the two fills agree.
    """
    clipper = pyclipper.Pyclipper()
    clipper.StrictlySimple = True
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
    return clipper.Execute(operation, pyclipper.PFT_POSITIVE, pyclipper.PFT_POSITIVE)


def fill(path):
    """The non-zero fill of one path: the pieces it winds round positively, and
    apart from them those it winds round negatively (filled on the reversed path)."""
    return execute(pyclipper.CT_UNION, [path]) + execute(pyclipper.CT_UNION, [path[::-1]])


def solve(case):
    width, height = case["width"], case["height"]
    rectangle = []
    if width > 0 and height > 0:
        rectangle = [scaled([(0, 0), (width, 0), (width, height), (0, height)])]
    regions = [fill(scaled(p)) if len(p) >= 3 else [] for p in case["polygons"]]

    def inside(paths):
        return area(execute(pyclipper.CT_INTERSECTION, paths, rectangle)) if rectangle else Fraction(0)

    each_inside = [inside(region) for region in regions]
    united = execute(pyclipper.CT_UNION, [path for region in regions for path in region])
    # The part outside as the whole less the part inside: Clipper's difference
    # can go wrong where the union's rings touch the rectangle's edges.
    union_inside = inside(united)
    return {
        "regions": [float(area(region)) for region in regions],
        "inside": [float(a) for a in each_inside],
        "regions_inside": float(sum(each_inside)),
        "union_inside": float(union_inside),
        "union_outside": float(area(united) - union_inside),
    }


def edges(points):
    points = [(Fraction(x), Fraction(y)) for x, y in points]
    ring = zip(points, points[1:] + points[:1])
    return [(a, b) for a, b in ring if a != b]


def covered(rings, rectangle=None):
    """Exact area where some ring's winding number is not zero, within
    rectangle (width, height) when given. Between two neighbouring slab
    boundaries no edges cross, so the covered height is linear in x and its
    value at the slab's middle gives the slab's area."""
    every = [edge for ring in rings for edge in ring]
    xs = {x for (a, b) in every for x in (a[0], b[0])}
    for (a, b), (c, d) in itertools.combinations(every, 2):
        den = (b[0] - a[0]) * (d[1] - c[1]) - (b[1] - a[1]) * (d[0] - c[0])
        if den == 0:
            continue
        t = ((c[0] - a[0]) * (d[1] - c[1]) - (c[1] - a[1]) * (d[0] - c[0])) / den
        u = ((c[0] - a[0]) * (b[1] - a[1]) - (c[1] - a[1]) * (b[0] - a[0])) / den
        if 0 <= t <= 1 and 0 <= u <= 1:
            xs.add(a[0] + t * (b[0] - a[0]))
    low = high = None
    if rectangle is not None:
        width, height = (Fraction(v) for v in rectangle)
        low, high = Fraction(0), height
        xs = {x for x in xs if 0 < x < width} | {Fraction(0), width}
        for a, b in every:  # where edges cross the rectangle's top and bottom
            for y in (low, high):
                if min(a[1], b[1]) < y < max(a[1], b[1]):
                    x = a[0] + (y - a[1]) * (b[0] - a[0]) / (b[1] - a[1])
                    if 0 < x < width:
                        xs.add(x)
    xs = sorted(xs)
    total = Fraction(0)
    for x0, x1 in zip(xs, xs[1:]):
        middle = (x0 + x1) / 2
        spans = []
        for ring in rings:
            crossings = sorted(
                (a[1] + (middle - a[0]) * (b[1] - a[1]) / (b[0] - a[0]), 1 if b[0] > a[0] else -1)
                for a, b in ring
                if min(a[0], b[0]) < middle < max(a[0], b[0])
            )
            winding = 0
            for (y, step), (above, _) in zip(crossings, crossings[1:]):
                winding += step
                if winding != 0:
                    spans.append((y, above))
        length, reach = Fraction(0), None
        for y0, y1 in sorted(spans):
            if low is not None:
                y0, y1 = max(y0, low), min(y1, high)
            if reach is not None:
                y0 = max(y0, reach)
            if y1 > y0:
                length += y1 - y0
            reach = y1 if reach is None else max(reach, y1)
        total += length * (x1 - x0)
    return total


def solve_exactly(case):
    width, height = case["width"], case["height"]
    rectangle = (width, height) if width > 0 and height > 0 else None
    rings = [edges(p) for p in case["polygons"]]

    def inside(ring_list):
        return covered(ring_list, rectangle) if rectangle else Fraction(0)

    each_inside = [inside([ring]) for ring in rings]
    union_inside = inside(rings)
    return {
        "regions": [float(covered([ring])) for ring in rings],
        "inside": [float(a) for a in each_inside],
        "regions_inside": float(sum(each_inside)),
        "union_inside": float(union_inside),
        "union_outside": float(covered(rings) - union_inside),
    }


def main():
    method = solve_exactly if sys.argv[1:] == ["--exact"] else solve
    json.dump([method(case) for case in json.load(sys.stdin)], sys.stdout)


if __name__ == "__main__":
    main()
