#!/usr/bin/env python3
"""Prints the golden table of tests/core/util_siphash_test.cpp.

The oracle is CPython 3.11 itself: it hashes bytes with SipHash-1-3 (cutoff 0), keyed by
bytes derived from PYTHONHASHSEED, and returns the result as a signed 64-bit number with
-1 replaced by -2. Seed 0 gives the zero key. A small SipHash-1-3 written here, checked
against CPython on every non-empty input, supplies the empty input (which CPython hashes
as 0 without SipHash).
"""
import subprocess
import sys

MASK = (1 << 64) - 1


def rotl(x, b):
    return ((x << b) | (x >> (64 - b))) & MASK


def siphash13(k0, k1, data):
    v0 = k0 ^ 0x736F6D6570736575
    v1 = k1 ^ 0x646F72616E646F6D
    v2 = k0 ^ 0x6C7967656E657261
    v3 = k1 ^ 0x7465646279746573

    def rnd():
        nonlocal v0, v1, v2, v3
        v0 = (v0 + v1) & MASK; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32)
        v2 = (v2 + v3) & MASK; v3 = rotl(v3, 16); v3 ^= v2
        v0 = (v0 + v3) & MASK; v3 = rotl(v3, 21); v3 ^= v0
        v2 = (v2 + v1) & MASK; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32)

    n = len(data)
    full = n - n % 8
    for i in range(0, full, 8):
        m = int.from_bytes(data[i:i + 8], "little")
        v3 ^= m; rnd(); v0 ^= m
    b = ((n & 0xFF) << 56) | int.from_bytes(data[full:], "little")
    v3 ^= b; rnd(); v0 ^= b
    v2 ^= 0xFF
    rnd(); rnd(); rnd()
    return v0 ^ v1 ^ v2 ^ v3


def hash_key(seed):
    """The SipHash key CPython derives from PYTHONHASHSEED=seed."""
    if seed == 0:
        return 0, 0
    x = seed
    out = bytearray()
    for _ in range(16):
        x = (x * 214013 + 2531011) & 0xFFFFFFFF
        out.append((x >> 16) & 0xFF)
    return int.from_bytes(out[:8], "little"), int.from_bytes(out[8:], "little")


def cpython_hashes(seed, inputs):
    code = "import sys\nfor line in sys.stdin: print(hash(bytes.fromhex(line.strip())))"
    res = subprocess.run([sys.executable, "-c", code], input="\n".join(d.hex() for d in inputs),
                         env={"PYTHONHASHSEED": str(seed)}, capture_output=True, text=True,
                         check=True)
    return [int(t) for t in res.stdout.split()]


def main():
    inputs = [bytes(range(n)) for n in range(1, 21)]
    inputs += [b"hello world", bytes((i * 37 + 11) & 0xFF for i in range(1000))]
    for seed in (0, 12345):
        k0, k1 = hash_key(seed)
        for data, h in zip(inputs, cpython_hashes(seed, inputs)):
            mine = siphash13(k0, k1, data)
            signed = mine - (1 << 64) if mine >> 63 else mine
            assert (-2 if signed == -1 else signed) == h, (seed, data)
        for data in [b""] + inputs[:-1]:
            print(f'    {{0x{k0:016x}u, 0x{k1:016x}u, "{data.hex()}", '
                  f'0x{siphash13(k0, k1, data):016x}u}},')
        # The long input is rebuilt by the test from the same formula.
        print(f'    {{0x{k0:016x}u, 0x{k1:016x}u, kLong, 0x{siphash13(k0, k1, inputs[-1]):016x}u}},')


if __name__ == "__main__":
    main()
