#!/usr/bin/python3
"""Solid angles of AOI polygons on a flat screen, computed in 60-digit decimal
arithmetic, for tests that check the program's.

Reads a JSON list of cases from standard input:
  [{"screen_px": [w, h], "screen_mm": [w, h], "distance_mm": d,
    "stimulus": [width, height], "polygon": [[x, y], ...]}, ...]
("centre" placement) and prints one solid angle in deg² per case.

Another formula than the program's: the polygon's signed solid angle is the
sum, over its edges PQ, of the triangles (F, P, Q) with F the foot of the
perpendicular from the eye, each by Van Oosterom and Strackee:
  tan(Ω/2) = cross(P, Q) / (|P||Q| + P·Q + D(|P| + |Q|)),
whose denominator has no negative term once |P||Q| + P·Q is taken as
|P × Q|² / (|P||Q| − P·Q) where P·Q < 0. The screen positions and the
numerators are exact rationals; the rest carries 60 digits, or N with
--digits N (a polygon far smaller than its distance from F needs more: the
edges' terms cancel).
"""
import json
import sys
from decimal import Decimal, getcontext
from fractions import Fraction

getcontext().prec = 60
getcontext().Emax = 999999
getcontext().Emin = -999999


def dec(fraction):
    return Decimal(fraction.numerator) / Decimal(fraction.denominator)


def atan(x):
    """atan of a Decimal, by halving the argument and the Taylor series."""
    if x == 0:
        return Decimal(0)
    getcontext().prec += 10
    if x < 0:
        result = -atan(-x)
    elif x > 1:
        result = pi() / 2 - atan(1 / x)
    else:
        halvings = 0
        while x > Decimal("0.01"):
            x = x / (1 + (1 + x * x).sqrt())
            halvings += 1
        term, total, n, x2 = x, x, 1, x * x
        while True:
            term = -term * x2
            n += 2
            step = term / n
            if abs(step) < Decimal(10) ** (-getcontext().prec - 5) * abs(total):
                break
            total += step
        result = total * (1 << halvings)
    getcontext().prec -= 10
    return +result


_PI = None


def pi():
    global _PI
    if _PI is None:
        getcontext().prec += 10
        # Machin: π/4 = 4 atan(1/5) − atan(1/239), by the series directly.
        def series(inverse):
            x = Decimal(1) / inverse
            term, total, n = x, x, 1
            while abs(term) > Decimal(10) ** (-getcontext().prec - 5):
                term = -term * x * x
                n += 2
                total += term / n
            return total

        _PI = 4 * (4 * series(5) - series(239))
        getcontext().prec -= 10
    return _PI


def solid_angle_deg2(case):
    sw, sh = (Fraction(v) for v in case["screen_px"])
    mw, mh = (Fraction(v) for v in case["screen_mm"])
    d = Fraction(case["distance_mm"])
    width, height = (Fraction(v) for v in case["stimulus"])
    kx, ky = mw / sw, mh / sh
    points = [((Fraction(x) - width / 2) * kx, (Fraction(y) - height / 2) * ky) for x, y in case["polygon"]]
    if len(points) < 3:
        return 0.0
    dd = dec(d)
    total = Decimal(0)
    for (px, py), (qx, qy) in zip(points, points[1:] + points[:1]):
        cross = px * qy - py * qx
        if cross == 0:
            continue
        p_norm = dec(px * px + py * py + d * d).sqrt()
        q_norm = dec(qx * qx + qy * qy + d * d).sqrt()
        dot = px * qx + py * qy + d * d
        if dot >= 0:
            near = p_norm * q_norm + dec(dot)
        else:
            squared = d * d * ((qx - px) ** 2 + (qy - py) ** 2) + cross * cross
            near = dec(squared) / (p_norm * q_norm - dec(dot))
        total += atan(dec(cross) / (near + dd * (p_norm + q_norm)))
    degrees = 180 / pi()
    return float(abs(2 * total) * degrees * degrees)


def main():
    if sys.argv[1:2] == ["--digits"]:
        getcontext().prec = int(sys.argv[2])
    json.dump([solid_angle_deg2(case) for case in json.load(sys.stdin)], sys.stdout)


if __name__ == "__main__":
    main()
