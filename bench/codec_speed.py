"""Speed of the binary encoding, its decoding and the content hash, against a memory copy.

A model of 200,000 variables (half Binary, half Integer in [0, 10]) with an objective of
10^6 terms (one linear term per variable, four quadratic partners each). Each round times
a copy of the encoded bytes, encode(compress=False), decode and hash() side by side; the
medians and their ratios to the copy are printed (MB/s over the uncompressed bytes).
Run against the project's module:
    .venv/bin/python bench/codec_speed.py [--quick] [--rounds N]
--quick divides the model by 10 (a smoke run).
"""

import gc
import statistics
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


def main():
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
    print(f"encoding: {size / 1e6:.1f} MB uncompressed")

    paths = {
        "memory copy": lambda: bytearray(data),
        "copy, twice (bytes(bytearray))": lambda: bytes(bytearray(data)),
        "encode(compress=False)": lambda: model.encode(compress=False),
        "decode": lambda: PyModel.decode(data),
        "hash()": lambda: model.hash(),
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


if __name__ == "__main__":
    main()
