#!/usr/bin/python3
"""Prints a workbook as JSON, for tests that check what was written.

{"sheets": [{"name": ..., "header_bold": bool, "rows": [[cell, ...], ...]}]}
Cells keep their stored type: text as a JSON string, numbers as JSON numbers
(Python's repr, so doubles round-trip exactly), empty cells as null. Trailing
empty rows are dropped, so an empty sheet has no rows.
"""
import json
import sys

import openpyxl


def main():
    workbook = openpyxl.load_workbook(sys.argv[1])
    sheets = []
    for sheet in workbook.worksheets:
        rows = [list(row) for row in sheet.iter_rows(values_only=True)]
        while rows and all(cell is None for cell in rows[-1]):
            rows.pop()
        first = sheet.cell(row=1, column=1)
        sheets.append({
            "name": sheet.title,
            "header_bold": bool(first.font and first.font.b),
            "rows": rows,
        })
    json.dump({"sheets": sheets}, sys.stdout, ensure_ascii=True)


if __name__ == "__main__":
    main()
