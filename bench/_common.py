"""What the Python benchmarks share. Importing it puts the project's venv, where
`pip install .` put the module, on the path of the benchmark's own environment (bench/setup),
whose peer libraries it must not replace."""

import glob
import importlib
import os
import statistics
import sys
import time

_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
for _path in glob.glob(os.path.join(_ROOT, ".venv", "lib", "python3*", "site-packages")):
    if _path not in sys.path:
        sys.path.append(_path)


def peer(name):
    """A peer library, or None where the benchmark's environment lacks it."""
    try:
        return importlib.import_module(name)
    except ImportError:
        return None


def run_times(fn, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return times


def median_time(fn, repeats):
    return statistics.median(run_times(fn, repeats))


def best_time(fn, repeats):
    return min(run_times(fn, repeats))
