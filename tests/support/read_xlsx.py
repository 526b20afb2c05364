#!/usr/bin/python3
"""Prints a workbook as JSON, for tests that check what was written.

{"sheets": [{"name": ..., "header_bold": bool, "rows": [[cell, ...], ...]}],
 "properties": {"creator", "created", "description", ...},
 "custom_properties": [{"name": ..., "type": "i4" | "r8" | "lpwstr" | "bool", "value": ...}]}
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
