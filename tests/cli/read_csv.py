#!/usr/bin/python3
"""Prints a CSV or TSV file as JSON rows, as Python's csv module reads it.

usage: read_csv.py FILE [tab]
Bytes that are not UTF-8 come back as the \\udcXX escapes of "surrogateescape".
"""
import csv
import json
import sys


def main():
    delimiter = "\t" if len(sys.argv) > 2 and sys.argv[2] == "tab" else ","
    with open(sys.argv[1], newline="", encoding="utf-8", errors="surrogateescape") as f:
        rows = list(csv.reader(f, delimiter=delimiter))
    json.dump(rows, sys.stdout, ensure_ascii=True)


if __name__ == "__main__":
    main()
