#!/usr/bin/python3
"""Checks a workbook's "AOI Statistics" sheet against Python's statistics module.

Usage: statistics_oracle.py WORKBOOK PLACES. The per-AOI figures are taken from
the file sheets (written with enough places that their rounding does not show
in the figures), the analysed files from "Summary". Prints each mismatch and
exits 1 on any.
"""
import math
import statistics
import sys

import openpyxl

SIZES = ["Area (%)", "Surface Area (px)", "Solid Angle (deg²)"]
FIGURES = ["N", "Mean", "SD", "Min", "Median", "Max", "CV (% of Mean)"]


def name_text(value):
    if isinstance(value, str):
        return value
    if float(value).is_integer():
        return str(int(value))
    return repr(float(value))


def expected(values, places):
    values = [v for v in values if isinstance(v, (int, float)) and math.isfinite(v)]
    if not values:
        return [0] + [None] * 6
    mean = statistics.fmean(values)
    sd = statistics.stdev(values) if len(values) > 1 else None
    cv = sd / mean * 100 if sd is not None and mean != 0 else None
    figures = [mean, sd, min(values), statistics.median(values), max(values)]
    rounded = [None if f is None else round(f, places) for f in figures]
    # A CV the places would round to 0 keeps two significant digits.
    if cv is not None:
        cv = round(cv, places) if round(cv, places) != 0 or cv == 0 else round(cv, 1 - math.floor(math.log10(abs(cv))))
    return [len(values)] + rounded + [cv]


def main():
    book = openpyxl.load_workbook(sys.argv[1])
    places = int(sys.argv[2])
    names = book.sheetnames
    assert names[-2:] == ["AOI Statistics", "Summary"], names
    analysed = book["Summary"].max_row - 1
    order, aois, files, values = [], {}, {}, {}
    for sheet in book.worksheets[:-2]:
        rows = list(sheet.iter_rows(values_only=True))
        header = list(rows[0])
        seen = set()
        for row in rows[1:]:
            name = name_text(row[header.index("AOI Name")])
            if name not in aois:
                order.append(name)
                aois[name], files[name], values[name] = 0, 0, {s: [] for s in SIZES}
            aois[name] += 1
            if name not in seen:
                seen.add(name)
                files[name] += 1
            for size in SIZES:
                if size in header:
                    values[name][size].append(row[header.index(size)])
    rows = list(book["AOI Statistics"].iter_rows(values_only=True))
    # The name table ends at the first empty row; blocks below it are other tables.
    rows = rows[:next((i for i, r in enumerate(rows) if all(c is None for c in r)), len(rows))]
    degrees = any(values[n][SIZES[2]] for n in order)
    sizes = SIZES if degrees else SIZES[:2]
    want_header = ["AOI Name", "AOIs", "Files", "Missing From"] + [f"{f} {s}" for s in sizes for f in FIGURES]
    failures = []
    if list(rows[0]) != want_header:
        failures.append(f"header {rows[0]} != {want_header}")
    if [r[0] for r in rows[1:]] != order:
        failures.append(f"names {[r[0] for r in rows[1:]]} != {order}")
    for row in rows[1:]:
        name = row[0]
        if name not in aois:
            continue
        want = [aois[name], files[name], analysed - files[name]]
        for size in sizes:
            want += expected(values[name][size], places)
        for column, (got, wanted) in enumerate(zip(row[1:], want), start=1):
            # A CV in per cent magnifies the inputs' rounding a hundredfold.
            scale = 100.0 if want_header[column].startswith("CV") else 1.0
            same = got == wanted if got is None or wanted is None else math.isclose(
                got, wanted, rel_tol=1e-9, abs_tol=scale * max(10.0 ** -places, 1e-9))
            if not same:
                failures.append(f"{name!r} {want_header[column]}: {got!r} != {wanted!r}")
    for failure in failures:
        print(failure)
    sys.exit(1 if failures else 0)


main()
