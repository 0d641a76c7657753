#!/usr/bin/env python3
"""Prints the golden tables of tests/core/util_unicode_test.cpp, with CPython as the oracle:
UTF-8 decoding with ill-formed input (bytes.decode with "replace", which replaces each
maximal ill-formed subpart by U+FFFD) and full upper- and lower-casing (str.upper and
str.lower). Only characters of long standing are used, so Unicode versions agree.
"""

DECODE = [
    b"", b"abc", "é€😀".encode(), b"\x80", b"\xbf\x80", b"\xc0\xaf", b"\xc1\xbf", b"\xc2",
    b"\xc2a", b"\xe0\x80\xaf", b"\xe0\xa0", b"\xe2\x82", b"\xe2\x82\xac\xe2", b"\xed\xa0\x80",
    b"\xed\x9f\xbf", b"\xef\xbf\xbf", b"\xf0\x8f\xbf\xbf", b"\xf0\x90\x80\x80", b"\xf4\x8f\xbf\xbf",
    b"\xf4\x90\x80\x80", b"\xf5\x80", b"\xff\xfe", b"\xf0\x9f\x98", b"a\xf0\x9f\x98b",
    b"\xf1\x80\x80\xc2\xa9",
]

CASES = [
    "", "abc", "straße", "ﬁx", "ŉ", "ΐ", "ǆ", "İstanbul", "ΟΔΟΣ", "Σ", "ﬓ", "Ärger", "x_1,(y)",
    "ﬃ", "ǰ", "ᾳ", "ʼn", "ⅷ", "ｚ",
]


def c_bytes(b):
    return '"' + "".join(f"\\x{x:02x}" for x in b) + '"'


def c_u32(s):
    return 'U"' + s.replace("\ufffd", "\\uFFFD") + '"'


def main():
    print("// decode")
    for b in DECODE:
        d = b.decode("utf-8", "replace")
        print(f"    {{std::string_view({c_bytes(b)}, {len(b)}), {c_u32(d)}}},")
    print("// case")
    for s in CASES:
        print(f'    {{"{s}", "{s.upper()}", "{s.lower()}"}},')


if __name__ == "__main__":
    main()
