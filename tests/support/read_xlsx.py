#!/usr/bin/python3
"""Prints a workbook as JSON, for tests that check what was written.

{"sheets": [{"name": ..., "header_bold": bool, "rows": [[cell, ...], ...]}],
 "properties": {"creator", "created", "description", ...},
 "custom_properties": [{"name": ..., "type": "i4" | "r8" | "lpwstr" | "bool", "value": ...}]}
With --layout, only each sheet's look instead: {"layout": [{"name": ...,
"widths": [width of column A, B, ... up to the last used column, null where
none is set], "formats": [[number format of each cell, ...], ...]}]}.
Cells keep their stored type: text as a JSON string, numbers as JSON numbers
(Python's repr, so doubles round-trip exactly), empty cells as null. Trailing
empty rows are dropped, so an empty sheet has no rows.
"""
import json
import sys
import xml.etree.ElementTree as ElementTree
import zipfile

import openpyxl

VALUE_TYPES = {
    "i4": int,
    "r8": float,
    "lpwstr": str,
    "bool": lambda text: text in ("1", "true"),
}


def custom_properties(path):
    """Custom document properties, in file order.

    Debian 12's openpyxl (3.0) does not read them, so docProps/custom.xml is
    read straight from the archive.
    """
    with zipfile.ZipFile(path) as archive:
        if "docProps/custom.xml" not in archive.namelist():
            return []
        root = ElementTree.fromstring(archive.read("docProps/custom.xml"))
    properties = []
    for prop in root:
        value = prop[0]
        kind = value.tag.rsplit("}", 1)[-1]
        properties.append({"name": prop.get("name"), "type": kind,
                           "value": VALUE_TYPES[kind](value.text or "")})
    return properties


def layout(workbook):
    """Column widths and every cell's number format, per sheet."""
    sheets = []
    for sheet in workbook.worksheets:
        widths = []
        for index in range(1, sheet.max_column + 1):
            letter = openpyxl.utils.get_column_letter(index)
            dimension = sheet.column_dimensions.get(letter)
            widths.append(dimension.width if dimension is not None and dimension.customWidth else None)
        formats = [[cell.number_format for cell in row] for row in sheet.iter_rows()]
        sheets.append({"name": sheet.title, "widths": widths, "formats": formats})
    return {"layout": sheets}


def main():
    workbook = openpyxl.load_workbook(sys.argv[1])
    if len(sys.argv) > 2 and sys.argv[2] == "--layout":
        json.dump(layout(workbook), sys.stdout, ensure_ascii=True)
        return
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
    props = workbook.properties
    properties = {
        "creator": props.creator,
        "last_modified_by": props.lastModifiedBy,
        "title": props.title,
        "description": props.description,
        "created": props.created.isoformat() if props.created else None,
    }
    json.dump({"sheets": sheets, "properties": properties,
               "custom_properties": custom_properties(sys.argv[1])}, sys.stdout, ensure_ascii=True)


if __name__ == "__main__":
    main()
