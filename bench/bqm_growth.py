"""Growth of PyBqmTranslator.from_vk against NumPy's tolist of the arrays it returns.

A binary model of n/4 variables and n quadratic terms (four partners an owner) is made with
PyBqmTranslator.to_vk, for n of 10^5 and 10^6. Each child process (a fresh one for every size
and round, so that no size inherits the heap of another) builds its model, then times from_vk
and the tolist() of its four number lists as arrays (linear and quadratic biases as float64,
rows and columns as int64) in turn, and reports the minimum of each. The exponent of a round
is log10(t(10^6) / t(10^5)); the median and min-max over the rounds are printed, ours beside
tolist's, with the minor faults per quadratic term of each. Run against the project's module:
    .venv/bin/python bench/bqm_growth.py [--rounds N] [--reps N] [--cpu C]
"""

import gc
import json
import math
import os
import resource
import statistics
import subprocess
import sys
import time

import numpy as np

import _common  # noqa: F401  (the module from the project's venv)
from _vk import PyBqmTranslator, PyVtype

SIZES = (100_000, 1_000_000)


def model(n):
    owners = n // 4
    rng = np.random.default_rng(7)
    rows = np.arange(owners, dtype=np.uint64).repeat(4)
    steps = np.tile(np.array([1, 7, 31, 127], dtype=np.uint64), owners)
    cols = (rows + steps) % np.uint64(owners + 128)
    nvars = owners + 128
    names = [f"v{i}" for i in range(nvars)]
    return PyBqmTranslator.to_vk(names, PyVtype.Binary, 0.0, rng.random(nvars),
                                 np.arange(nvars, dtype=np.uint64), rng.random(n), rows, cols,
                                 None)


def faults():
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt


def child(n, reps):
    m = model(n)
    out = PyBqmTranslator.from_vk(m)
    arrays = [np.asarray(out[1], dtype=np.float64), np.asarray(out[2], dtype=np.float64),
              np.asarray(out[3], dtype=np.int64), np.asarray(out[4], dtype=np.int64)]
    assert len(arrays[1]) == n
    del out
    paths = {"from_vk": lambda: PyBqmTranslator.from_vk(m),
             "tolist": lambda: [a.tolist() for a in arrays]}
    best = {name: float("inf") for name in paths}
    flt = {name: [] for name in paths}
    for _ in range(reps):
        for name, fn in paths.items():
            gc.collect()
            f0 = faults()
            start = time.perf_counter()
            result = fn()
            took = time.perf_counter() - start
            flt[name].append(faults() - f0)
            del result
            best[name] = min(best[name], took)
    print(json.dumps({"n": n, "best": best,
                      "faults": {k: min(v) / n for k, v in flt.items()}}))


def main():
    args = sys.argv[1:]
    if args and args[0] == "--child":
        child(int(args[1]), int(args[2]))
        return
    opt = {"--rounds": "5", "--reps": "5", "--cpu": "7"}
    for flag in opt:
        if flag in args:
            opt[flag] = args[args.index(flag) + 1]
    rounds, reps = int(opt["--rounds"]), opt["--reps"]
    results = []
    for r in range(rounds):
        got = {}
        # The sizes take turns, in alternate order from round to round.
        for n in (SIZES if r % 2 == 0 else SIZES[::-1]):
            line = subprocess.run(
                ["taskset", "-c", opt["--cpu"], sys.executable, os.path.abspath(__file__),
                 "--child", str(n), reps], check=True, capture_output=True, text=True).stdout
            got[n] = json.loads(line.strip().splitlines()[-1])
        results.append(got)
        small, large = got[SIZES[0]], got[SIZES[1]]
        print(f"round {r + 1}: " + "  ".join(
            f"{k} {small['best'][k] * 1e3:.1f} -> {large['best'][k] * 1e3:.1f} ms "
            f"(faults/term {small['faults'][k]:.3f} -> {large['faults'][k]:.3f})"
            for k in small["best"]), flush=True)
    span = math.log10(SIZES[1] / SIZES[0])
    for k in ("from_vk", "tolist"):
        exps = [math.log(g[SIZES[1]]["best"][k] / g[SIZES[0]]["best"][k]) / math.log(10) / span
                for g in results]
        print(f"{k:8} exponent {statistics.median(exps):.2f} ({min(exps):.2f}-{max(exps):.2f})")
    ratios = [(g[SIZES[1]]["best"]["from_vk"] / g[SIZES[1]]["best"]["tolist"]) for g in results]
    print(f"from_vk / tolist at 10^6: {statistics.median(ratios):.2f} "
          f"({min(ratios):.2f}-{max(ratios):.2f})")


if __name__ == "__main__":
    main()
