#!/usr/bin/env python3
"""Prints the golden table of tests/core/util_number_text_test.cpp.

Each row is the bit pattern of a double and its plain number text, taken from the
shortest round-trip digits of repr() and written out in fixed notation.
"""
import math
import random
import struct
from decimal import Decimal


def bits(v):
    return struct.unpack("<Q", struct.pack("<d", v))[0]


def from_bits(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


def plain(v):
    if math.isnan(v):
        return "NaN"
    if math.isinf(v):
        return "inf" if v > 0 else "-inf"
    text = format(Decimal(repr(v)).normalize(), "f")
    assert "e" not in text.lower() and float(text) == v
    return text


def main():
    edges = [
        0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 0.1, 0.2, 0.3, 1 / 3, 2.5, 3.0, 100.0, 1e-7, 1e-5,
        1e-4, 123.456, 1e15, 1e16, 1e20, 1e21, 1e22, 1e23, 1e300, -1e300,
        2.0**53 - 1, 2.0**53, 2.0**53 + 2, 2.0**63, 2.0**64, 5e-324, -5e-324,
        2.2250738585072014e-308, 2.225073858507201e-308, 1.7976931348623157e308,
        -1.7976931348623157e308, 4.35, 0.015625, 9.999999999999999e22,
        math.inf, -math.inf, math.nan,
    ]
    rng = random.Random(20261215)
    patterns = [bits(v) for v in edges]
    patterns += [rng.getrandbits(64) for _ in range(120)]
    # Doubles of moderate size, where the texts carry both integer and fraction digits.
    patterns += [bits(rng.uniform(-1e6, 1e6)) for _ in range(40)]
    for b in patterns:
        print(f'    {{0x{b:016x}u, "{plain(from_bits(b))}"}},')


if __name__ == "__main__":
    main()
