#!/usr/bin/env python3
"""Writes src/core/unicode_tables.inc from the Unicode Character Database.

Reads UnicodeData.txt, CaseFolding.txt and PropList.txt (on Debian they come
with the unicode-data package, in /usr/share/unicode) and writes four sorted
tables that src/core/unicode.cpp searches by binary search:

  kWhiteSpace  ranges of code points with the White_Space property
  kPrint       ranges of printable code points: general category L, M, N, P
               or S (UnicodeData.txt field 2)
  kLowerCase   the simple lower-case mapping (UnicodeData.txt field 13)
  kCaseFold    the simple case folding (CaseFolding.txt statuses C and S)

ASCII is left out of the tables because the C++ code handles it inline; this
script checks that the ASCII facts the code relies on still hold, so a future
Unicode version that broke them fails here instead of silently.

Usage:
  scripts/gen-unicode-tables.py [--ucd DIR] [--out FILE] [--check]

--check compares the would-be output with the existing file and exits 1 when
they differ, without writing anything.
"""

import argparse
import os
import re
import sys

MAX_CODE_POINT = 0x10FFFF
ASCII_WHITE_SPACE = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20}
ASCII_UPPER_TO_LOWER = {c: c + 32 for c in range(ord("A"), ord("Z") + 1)}
# Letters, marks, numbers, punctuation and symbols; the space U+0020 (Zs) is
# added by unicode.cpp itself, and no other separator counts.
PRINT_CATEGORIES = ("L", "M", "N", "P", "S")
ASCII_PRINT = set(range(0x21, 0x7F))


def fail(message):
    sys.exit("gen-unicode-tables: " + message)


def read_lines(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()
    except OSError as e:
        fail("cannot read %s: %s" % (path, e.strerror))


def file_version(lines, stem, path):
    # The first line names the file and its version: "# PropList-15.0.0.txt".
    m = re.match(r"#\s*%s-(\d+\.\d+\.\d+)\.txt" % re.escape(stem), lines[0] if lines else "")
    if not m:
        fail("%s does not start with a '# %s-<version>.txt' line" % (path, stem))
    return m.group(1)


def strip_comment(line):
    return line.split("#", 1)[0].strip()


def parse_white_space(path):
    lines = read_lines(path)
    version = file_version(lines, "PropList", path)
    points = set()
    for line in lines:
        data = strip_comment(line)
        if not data:
            continue
        cps, prop = [f.strip() for f in data.split(";")[:2]]
        if prop != "White_Space":
            continue
        lo, _, hi = cps.partition("..")
        points.update(range(int(lo, 16), int(hi or lo, 16) + 1))
    if not points:
        fail("%s lists no White_Space code points" % path)
    return version, points


def parse_lower_case(path):
    mapping = {}
    for line in read_lines(path):
        if not line.strip():
            continue
        fields = line.split(";")
        if len(fields) != 15:
            fail("%s: expected 15 fields in %r" % (path, line))
        if fields[13]:
            mapping[int(fields[0], 16)] = int(fields[13], 16)
    if not mapping:
        fail("%s has no lower-case mappings" % path)
    return mapping


def parse_print(path):
    """Code points whose general category makes them printable.

    Large blocks are listed as a pair of "<..., First>" and "<..., Last>"
    lines; every code point between them shares their category. Code points
    that are not listed are unassigned (Cn) and so not printable.
    """
    points = set()
    first = None
    for line in read_lines(path):
        if not line.strip():
            continue
        fields = line.split(";")
        if len(fields) != 15:
            fail("%s: expected 15 fields in %r" % (path, line))
        cp, name, category = int(fields[0], 16), fields[1], fields[2]
        if name.endswith(", First>"):
            first = cp
            continue
        if name.endswith(", Last>"):
            if first is None:
                fail("%s: %04X ends a range that never started" % (path, cp))
            block, first = range(first, cp + 1), None
        else:
            block = (cp,)
        if category.startswith(PRINT_CATEGORIES):
            points.update(block)
    if first is not None:
        fail("%s: a range starting at %04X never ends" % (path, first))
    if not points:
        fail("%s has no printable characters" % path)
    return points


def parse_case_fold(path):
    lines = read_lines(path)
    version = file_version(lines, "CaseFolding", path)
    mapping = {}
    for line in lines:
        data = strip_comment(line)
        if not data:
            continue
        code, status, target = [f.strip() for f in data.split(";")[:3]]
        # C is shared by simple and full folding, S is the simple-only choice
        # where F would change the length; T is the Turkic variant, left out.
        if status not in ("C", "S"):
            continue
        cp = int(code, 16)
        if cp in mapping:
            fail("%s: two simple foldings for %04X" % (path, cp))
        mapping[cp] = int(target, 16)
    if not mapping:
        fail("%s has no simple case foldings" % path)
    return version, mapping


def to_ranges(points):
    ranges = []
    for cp in sorted(points):
        if ranges and ranges[-1][1] + 1 == cp:
            ranges[-1][1] = cp
        else:
            ranges.append([cp, cp])
    return ranges


def to_case_ranges(mapping):
    """Groups a code point mapping into (lo, hi, stride, delta) ranges.

    A range maps lo, lo+stride, ... hi by adding delta; stride 2 covers the
    alternating upper/lower blocks (U+0100 Ā ā Ă ă ...). Because the input is
    sorted and a stride-2 range only grows by steps of exactly 2, the code
    points it skips are never in the mapping, so ranges never interleave.
    """
    ranges = []
    for cp in sorted(mapping):
        delta = mapping[cp] - cp
        if ranges:
            last = ranges[-1]
            step = cp - last[1]
            if last[3] == delta:
                if last[0] == last[1] and step in (1, 2):
                    last[1], last[2] = cp, step
                    continue
                if step == last[2]:
                    last[1] = cp
                    continue
        ranges.append([cp, cp, 1, delta])
    return ranges


def expand_case_ranges(ranges):
    out = {}
    for lo, hi, stride, delta in ranges:
        for cp in range(lo, hi + 1, stride):
            out[cp] = cp + delta
    return out


def check_scalar(cp, what):
    if not (0 <= cp <= MAX_CODE_POINT) or 0xD800 <= cp <= 0xDFFF:
        fail("%s maps to %X, which is not a Unicode scalar value" % (what, cp))


def split_ascii(mapping, expected, name):
    ascii_part = {cp: t for cp, t in mapping.items() if cp < 0x80}
    if ascii_part != expected:
        fail("the ASCII part of the %s no longer is A-Z to a-z; unicode.cpp assumes it" % name)
    rest = {cp: t for cp, t in mapping.items() if cp >= 0x80}
    for cp, target in rest.items():
        check_scalar(target, "%s of %04X" % (name, cp))
    return rest


def render(version, ucd_dir, white_space, printable, lower, fold):
    out = []
    w = out.append
    w("// Generated by scripts/gen-unicode-tables.py; do not edit.")
    w("// Source: Unicode %s, from UnicodeData.txt (general category, field 2;" % version)
    w("// simple lower-case mapping, field 13), CaseFolding.txt (statuses C and S)")
    w("// and PropList.txt (White_Space), read from %s" % ucd_dir)
    w("// (Debian package unicode-data).")
    w("// Regenerate: python3 scripts/gen-unicode-tables.py [--ucd DIR]")
    w("// ASCII is handled inline by unicode.cpp and is not in these tables.")
    w("")
    w('constexpr std::string_view kTablesUnicodeVersion = "%s";' % version)
    w("")
    w("// Code points with the White_Space property, as inclusive ranges.")
    w("constexpr CodeRange kWhiteSpace[] = {")
    for lo, hi in white_space:
        w("    {0x%04X, 0x%04X}," % (lo, hi))
    w("};")
    w("")
    w("// Printable code points (general category L, M, N, P or S), as inclusive ranges.")
    w("constexpr CodeRange kPrint[] = {")
    for lo, hi in printable:
        w("    {0x%04X, 0x%04X}," % (lo, hi))
    w("};")
    for name, comment, ranges in (
        ("kLowerCase", "Simple lower-case mapping", lower),
        ("kCaseFold", "Simple case folding", fold),
    ):
        w("")
        w("// %s: {lo, hi, stride, delta} maps lo, lo+stride, ... hi by adding delta." % comment)
        w("constexpr CaseRange %s[] = {" % name)
        for lo, hi, stride, delta in ranges:
            w("    {0x%04X, 0x%04X, %d, %d}," % (lo, hi, stride, delta))
        w("};")
    return "\n".join(out) + "\n"


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--ucd", default="/usr/share/unicode",
                        help="folder with UnicodeData.txt, CaseFolding.txt, PropList.txt")
    parser.add_argument("--out", default=os.path.join(root, "src", "core", "unicode_tables.inc"))
    parser.add_argument("--check", action="store_true",
                        help="only report whether the output file is up to date")
    args = parser.parse_args()

    prop_version, white_space = parse_white_space(os.path.join(args.ucd, "PropList.txt"))
    fold_version, fold = parse_case_fold(os.path.join(args.ucd, "CaseFolding.txt"))
    lower = parse_lower_case(os.path.join(args.ucd, "UnicodeData.txt"))
    printable = parse_print(os.path.join(args.ucd, "UnicodeData.txt"))
    if prop_version != fold_version:
        fail("PropList.txt is Unicode %s but CaseFolding.txt is %s" % (prop_version, fold_version))

    if {cp for cp in white_space if cp < 0x80} != ASCII_WHITE_SPACE:
        fail("the ASCII White_Space set changed; unicode.cpp assumes TAB..CR and SPACE")
    white_space = {cp for cp in white_space if cp >= 0x80}
    if max(white_space) > 0xFFFF:
        fail("a White_Space code point above U+FFFF; TrimSpace's backward scan assumes at most 3 bytes")
    if {cp for cp in printable if cp < 0x80} != ASCII_PRINT:
        fail("the printable ASCII set changed; unicode.cpp assumes '!' to '~'")
    printable = {cp for cp in printable if cp >= 0x80}
    lower = split_ascii(lower, ASCII_UPPER_TO_LOWER, "lower-case mapping")
    fold = split_ascii(fold, ASCII_UPPER_TO_LOWER, "case folding")

    lower_ranges = to_case_ranges(lower)
    fold_ranges = to_case_ranges(fold)
    # The grouping is the only clever step; prove it loses nothing.
    if expand_case_ranges(lower_ranges) != lower or expand_case_ranges(fold_ranges) != fold:
        fail("internal error: the range tables do not reproduce the mappings")

    text = render(prop_version, args.ucd, to_ranges(white_space), to_ranges(printable), lower_ranges, fold_ranges)

    if args.check:
        try:
            with open(args.out, encoding="utf-8") as f:
                current = f.read()
        except OSError:
            current = None
        if current != text:
            print("%s is out of date; run scripts/gen-unicode-tables.py" % args.out, file=sys.stderr)
            return 1
        return 0

    with open(args.out, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    print("wrote %s: Unicode %s, %d white-space ranges, %d printable ranges, %d lower-case ranges, "
          "%d folding ranges" % (args.out, prop_version, len(to_ranges(white_space)), len(to_ranges(printable)),
                                 len(lower_ranges), len(fold_ranges)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
