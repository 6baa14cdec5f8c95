#!/usr/bin/python3
"""Writes src/tarvik-report/unicode_classes.h, the ranges of code points past
ASCII that tarvik-report's masker counts as digits (every character with a
digit value: decimal digits of every script, full-width, superscript,
circled and the like) and as letters (which end a run of digits); every
other code point joins digits as punctuation does. Made from the Unicode
tables of Python's unicodedata.

  make_unicode_classes.py > src/tarvik-report/unicode_classes.h
  make_unicode_classes.py --check src/tarvik-report/unicode_classes.h
"""
import sys
import unicodedata


def ranges(pred):
    out, start = [], None
    for c in range(0x80, 0x110000):
        if pred(chr(c)):
            if start is None:
                start = c
        elif start is not None:
            out.append((start, c - 1))
            start = None
    if start is not None:
        out.append((start, 0x10FFFF))
    return out


def is_digit(ch):
    return unicodedata.digit(ch, None) is not None


def is_letter(ch):
    return not is_digit(ch) and unicodedata.category(ch).startswith("L")


def table(name, rs):
    lines = ["static const code_range_t %s[] = {" % name]
    row = []
    for lo, hi in rs:
        row.append("{0x%X, 0x%X}," % (lo, hi))
        if len(row) == 6:
            lines.append("    " + " ".join(row))
            row = []
    if row:
        lines.append("    " + " ".join(row))
    lines.append("};")
    return "\n".join(lines)


def header():
    return "\n".join([
        "// Made by tests/make_unicode_classes.py from Unicode %s: do not edit." % unicodedata.unidata_version,
        "// Code points past ASCII with a digit value, and letters; each table",
        "// sorted, its ranges apart.",
        "#ifndef TARVIK_REPORT_UNICODE_CLASSES_H",
        "#define TARVIK_REPORT_UNICODE_CLASSES_H",
        "",
        "struct code_range_t {",
        "    unsigned lo, hi;",
        "};",
        "",
        table("unicode_digits", ranges(is_digit)),
        "",
        table("unicode_letters", ranges(is_letter)),
        "",
        "#endif",
        "",
    ])


if __name__ == "__main__":
    text = header()
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        with open(sys.argv[2], encoding="ascii") as f:
            if f.read() != text:
                sys.exit("%s differs from what this Python's Unicode %s gives"
                         % (sys.argv[2], unicodedata.unidata_version))
    elif len(sys.argv) == 1:
        sys.stdout.write(text)
    else:
        sys.exit(__doc__)
