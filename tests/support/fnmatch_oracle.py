#!/usr/bin/python3
"""Wildcard matching by the C library and by Python, for tests that check the program's.

Reads a JSON list of [pattern, text] pairs from standard input and prints a
JSON list of booleans, one per pair: whether the pattern matches with fnmatch
rules and no flags (`*` crosses `/` and leading dots, `\\` quotes the next
character, `[!...]` and `[^...]` negate).

ASCII pairs go to the C library's fnmatch(pattern, text, 0). Its C.UTF-8
locale (the only UTF-8 one a bare system has) lets `??` match a single "é",
so pairs with other characters go to Python's fnmatch.fnmatchcase, which
matches code points; it takes `\\` literally and `[^` as a member, so such
pairs must have neither in the pattern.
"""
import ctypes
import fnmatch
import json
import locale
import sys


def main():
    locale.setlocale(locale.LC_ALL, "C.UTF-8")
    libc = ctypes.CDLL(None)
    libc.fnmatch.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]
    libc.fnmatch.restype = ctypes.c_int
    out = []
    for pattern, text in json.load(sys.stdin):
        if pattern.isascii() and text.isascii():
            out.append(libc.fnmatch(pattern.encode(), text.encode(), 0) == 0)
        elif "\\" in pattern or "[^" in pattern:
            sys.exit("no oracle for %r against %r" % (pattern, text))
        else:
            out.append(fnmatch.fnmatchcase(text, pattern))
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
