"""Speed of the binary encoding, its decoding and the content hash, against a memory copy.

A model of 200,000 variables (half Binary, half Integer in [0, 10]) with an objective of
10^6 terms (one linear term per variable, four quadratic partners each). Each round times
a copy of the encoded bytes, encode(compress=False), decode and hash() side by side; the
medians and their ratios to the copy are printed (MB/s over the uncompressed bytes).
Run against the project's module:
    .venv/bin/python bench/codec_speed.py [--quick] [--rounds N]
--quick divides the model by 10 (a smoke run).

Beside our own paths, the tools they stand against: hashlib's SHA-256 of the bytes of
encode(compress=False) against hash(), and Zstandard's one-shot decompression of the frame
(libzstd through ctypes, into a buffer made once) plus our decode of the raw bytes against the
decode of the compressed bytes; each round gives its own ratio (above 1: ours is faster),
printed as the median and the min-max of the rounds. The run repeats itself in child
processes pinned with taskset: VK_NUM_THREADS=1 on one core (--cpus, "7" by default) and
VK_NUM_THREADS=2 on two (--cpus2, "6,7").
"""

import ctypes
import ctypes.util
import gc
import hashlib
import os
import statistics
import subprocess
import sys
import time

import _common  # noqa: F401  (the module from the project's venv)
from _vk import PyEnvironment, PyModel, PySense, PyVtype, quicksum


def build(n):
    model = PyModel("bench", PySense.Min, PyEnvironment())
    xs = []
    for i in range(n):
        if i % 2 == 0:
            xs.append(model.add_variable(f"x{i}", PyVtype.Binary))
        else:
            xs.append(model.add_variable(f"x{i}", PyVtype.Integer, 0, 10))
    terms = [(1.0 + (i % 97) / 8) * x for i, x in enumerate(xs)]
    for k in (1, 2, 3, 4):
        step = 7919 * k
        terms.extend((0.5 + k) * xs[i] * xs[(i + step) % n] for i in range(n))
    model.objective = quicksum(terms)
    return model


def timed(fn):
    gc.collect()
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def varint(data, at):
    value = shift = 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, at


def zstd_frame(encoded):
    """The Zstandard frame inside both envelopes of a compressed encoding."""
    assert encoded[0] == 0x12
    size, at = varint(encoded, 1)
    inner = encoded[at:at + size]
    assert inner[:3] == b"\x08\x01\x12"
    size, at = varint(inner, 3)
    return inner[at:at + size]


def zstd_decompressor(frame):
    """Zstandard's one-shot decompression of the frame into a buffer made once."""
    lib = ctypes.CDLL(ctypes.util.find_library("zstd") or "libzstd.so.1")
    lib.ZSTD_getFrameContentSize.restype = ctypes.c_ulonglong
    lib.ZSTD_decompress.restype = ctypes.c_size_t
    size = lib.ZSTD_getFrameContentSize(frame, len(frame))
    out = ctypes.create_string_buffer(size)

    def run():
        assert lib.ZSTD_decompress(out, size, frame, len(frame)) == size

    return run


def pinned():
    """Runs this benchmark in children pinned to one core and to two."""
    cpus = {"--cpus": "7", "--cpus2": "6,7"}
    for flag in cpus:
        if flag in sys.argv:
            cpus[flag] = sys.argv[sys.argv.index(flag) + 1]
    args = [a for a in sys.argv[1:]]
    for flag, threads in (("--cpus", 1), ("--cpus2", 2)):
        print(f"== VK_NUM_THREADS={threads}, taskset -c {cpus[flag]}", flush=True)
        env = dict(os.environ, VK_NUM_THREADS=str(threads))
        subprocess.run(["taskset", "-c", cpus[flag], sys.executable, os.path.abspath(__file__),
                        "--child"] + args, env=env, check=True)


def main():
    if "--child" not in sys.argv:
        pinned()
        return
    quick = "--quick" in sys.argv
    rounds = 9
    if "--rounds" in sys.argv:
        rounds = int(sys.argv[sys.argv.index("--rounds") + 1])
    n = 20_000 if quick else 200_000
    start = time.perf_counter()
    model = build(n)
    print(f"model: {n} variables, {len(model.objective.linear_items())} linear and "
          f"{len(model.objective.quadratic_items())} quadratic terms "
          f"(built in {time.perf_counter() - start:.1f} s)")

    # Correctness before timing: stable bytes, a faithful decode, an equal hash.
    data = model.encode(compress=False)
    back = PyModel.decode(data)
    assert back.equal_contents(model) and model.equal_contents(back)
    assert back.encode(compress=False) == data
    assert back.hash() == model.hash()
    assert bytearray(data) == data
    size = len(data)
    packed = model.encode()
    assert PyModel.decode(packed).encode(compress=False) == data
    print(f"encoding: {size / 1e6:.1f} MB uncompressed, {len(packed) / 1e6:.1f} MB compressed")
    unpack = zstd_decompressor(zstd_frame(packed))

    paths = {
        "memory copy": lambda: bytearray(data),
        "copy, twice (bytes(bytearray))": lambda: bytes(bytearray(data)),
        "encode(compress=False)": lambda: model.encode(compress=False),
        "decode": lambda: PyModel.decode(data),
        "hash()": lambda: model.hash(),
        "hashlib sha256(encode bytes)": lambda: hashlib.sha256(data).digest(),
        "decode compressed": lambda: PyModel.decode(packed),
        "zstd decompress of the frame": unpack,
    }
    times = {name: [] for name in paths}
    for _ in range(rounds):
        for name, fn in paths.items():
            times[name].append(timed(fn))
    copy = statistics.median(times["memory copy"])
    targets = {"encode(compress=False)": 0.3, "decode": 0.1, "hash()": 0.2}
    print(f"{'path':32} {'median ms':>10} {'MB/s':>9} {'x copy':>8} {'target':>7}")
    for name in paths:
        t = statistics.median(times[name])
        ratio = copy / t
        target = targets.get(name)
        mark = "" if target is None else f"{target:.1f}{'' if ratio >= target else ' !'}"
        print(f"{name:32} {t * 1e3:10.2f} {size / 1e6 / t:9.0f} {ratio:8.3f} {mark:>7}")
    hashes = [s / h for s, h in zip(times["hashlib sha256(encode bytes)"], times["hash()"])]
    unpacks = [(z + d) / c for z, d, c in zip(times["zstd decompress of the frame"],
                                               times["decode"], times["decode compressed"])]
    for name, ratios, target in (("hash: SHA-256 time / ours", hashes, 1.0),
                                 ("compressed decode: (zstd + raw decode) / ours", unpacks,
                                  1 / 1.1)):
        mid = statistics.median(ratios)
        print(f"{name:48} {mid:5.2f} ({min(ratios):.2f}-{max(ratios):.2f}) target {target:.2f}"
              f"{'' if mid >= target else ' !'}")


if __name__ == "__main__":
    main()
