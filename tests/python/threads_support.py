"""Big calls for the thread tests, run in a child interpreter (`python threads_support.py
MODE`) so that each run reads VK_NUM_THREADS and its affinity mask afresh.

digest: prints one digest per result of the threaded roads (bytes, hashes, energies,
aggregation, filtering, LP/MPS text).
threads: runs the big calls, then prints the number of threads the process has and whether
every thread but the main one blocks SIGINT and SIGPROF.
sigprof: runs big calls under ITIMER_PROF and prints the expiries and the handler's runs.
"""

import hashlib
import os
import resource
import signal
import sys
import tempfile
import threading

import numpy as np

import _vk
from _vk import PyBqmTranslator, PyComparator, PyConstraint, PyLpTranslator, PyMpsTranslator
from _vk import PySolution, PyVtype

# Past every size from which a road splits its work: halves of the encoding (2^16 variables
# and terms), the hashing thread (4 MB), evaluation (2^23 units a thread, 4 blocks of 16
# samples), the fill, aggregation and filtering (2^18 values a thread).
CODEC_VARS, CODEC_QUADS = 70_000, 250_000
EVAL_VARS, EVAL_QUADS, SAMPLES, DISTINCT = 1_500, 500_000, 2_048, 1_200


def bqm(n_vars, n_quads, seed, name):
    rng = np.random.default_rng(seed)
    a, b = rng.integers(0, n_vars, size=(2, n_quads))
    keep = np.unique(np.minimum(a, b) * n_vars + np.maximum(a, b))
    keep = keep[keep // n_vars != keep % n_vars]
    rows, cols = (keep // n_vars).astype(np.uint64), (keep % n_vars).astype(np.uint64)
    quads = rng.integers(-9, 10, size=len(rows)).astype(float) / 4
    linear = rng.integers(-9, 10, size=n_vars).astype(float) / 8
    names = [f"x{i}" for i in range(n_vars)]
    return PyBqmTranslator.to_vk(names, PyVtype.Binary, 0.5, linear,
                                 np.arange(n_vars, dtype=np.uint64), quads, rows, cols, name)


def eval_model():
    model = bqm(EVAL_VARS, EVAL_QUADS, 7, "eval")
    xs = {v.name: v for v in model.variables()}
    rng = np.random.default_rng(8)
    for k in range(12):
        idx = rng.choice(EVAL_VARS, size=40, replace=False)
        lhs = _vk.quicksum(float(1 + i % 3) * xs[f"x{i}"] for i in idx)
        comparator = (PyComparator.Le, PyComparator.Ge, PyComparator.Eq)[k % 3]
        model.add_constraint(PyConstraint(lhs, 40.0, comparator), f"c{k}")
    return model


def rows_model():
    """Rows and columns past the sizes from which the LP and MPS writers make blocks on two
    threads, read from text."""
    rng = np.random.default_rng(9)
    lines = ["Minimize", " obj: x0", "Subject To"]
    for i in range(9_000):
        idx = rng.choice(6_000, size=4, replace=False).tolist()
        cs = rng.uniform(-9, 9, size=4).tolist()
        terms = " ".join(f"{'-' if c < 0 else '+'} {abs(c)!r} x{j}" for c, j in zip(cs, idx))
        lines.append(f" r{i}: {terms} <= {i / 7!r}")
    lines += ["General", " " + " ".join(f"x{j}" for j in range(0, 6_000, 3)), "End"]
    return PyLpTranslator.to_vk("\n".join(lines))


def samples():
    """Rows drawn from a pool, so that aggregation folds repeats."""
    rng = np.random.default_rng(9)
    pool = rng.integers(0, 2, size=(DISTINCT, EVAL_VARS)).astype(float)
    return pool[rng.integers(0, DISTINCT, size=SAMPLES)]


def digest(data):
    if isinstance(data, str):
        data = data.encode()
    return hashlib.sha256(data).hexdigest()[:16]


def results():
    codec = bqm(CODEC_VARS, CODEC_QUADS, 5, "codec")
    out = {
        "encode": digest(codec.encode(compress=False)),
        "encode compressed": digest(codec.encode(compress=True)),
        "hash": str(codec.hash()),
        "decode": digest(_vk.PyModel.decode(codec.encode(compress=False)).encode(compress=False)),
    }
    model = eval_model()
    table = samples()
    env = model.environment
    solution = PySolution.from_arrays(table, None, env, None, None, None, None, None)
    out["aggregation"] = digest(solution.encode())
    evaluated = model.evaluate(solution)
    out["energies"] = digest(np.asarray(evaluated.obj_values).tobytes())
    out["feasibility"] = digest(repr(evaluated.feasibility_ratio()))
    out["objective"] = digest(np.asarray(model.objective.evaluate(solution)).tobytes())
    kept = evaluated.filter(lambda row: True)
    out["filter"] = digest(np.asarray(kept.obj_values).tobytes())
    out["encode solution"] = digest(evaluated.encode())
    rows = rows_model()
    with tempfile.TemporaryDirectory() as folder:
        for tr in (PyLpTranslator, PyMpsTranslator):
            path = os.path.join(folder, "m.txt")
            tr.from_vk(codec, path)
            with open(path) as f:
                written = f.read()
            out[tr.__name__] = digest(written)
            out[tr.__name__ + " text"] = digest(tr.from_vk(codec))
            tr.from_vk(rows, path)
            with open(path) as f:
                out[tr.__name__ + " rows"] = digest(f.read())
    return out


def thread_report():
    codec = bqm(CODEC_VARS, CODEC_QUADS, 5, "codec")
    codec.hash()
    codec.encode()
    model = eval_model()
    model.evaluate(PySolution.from_arrays(samples(), None, model.environment, None, None, None,
                                          None, None))
    tasks = os.listdir("/proc/self/task")
    main = str(threading.get_native_id())
    masks_ok = True
    for task in tasks:
        if task == main:
            continue
        with open(f"/proc/self/task/{task}/status") as f:
            blocked = next(int(line.split()[1], 16) for line in f if line.startswith("SigBlk"))
        masks_ok &= all(blocked >> (s - 1) & 1 for s in (signal.SIGINT, signal.SIGPROF))
    print(len(tasks), masks_ok)


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def sigprof_report(period, expiries):
    """Big threaded calls, each well under `period` of CPU time, for half a period more than
    `expiries` periods, so that the last expiry is not caught mid-way."""
    codec = bqm(CODEC_VARS, CODEC_QUADS, 5, "codec")
    model = eval_model()
    solution = PySolution.from_arrays(samples(), None, model.environment, None, None, None,
                                      None, None)
    runs = []
    signal.signal(signal.SIGPROF, lambda *_: runs.append(1))
    start = cpu_seconds()
    signal.setitimer(signal.ITIMER_PROF, period, period)
    while cpu_seconds() - start < (expiries + 0.5) * period:
        codec.hash()
        codec.encode(compress=True)
        model.evaluate(solution)
    signal.setitimer(signal.ITIMER_PROF, 0, 0)
    print(int((cpu_seconds() - start) / period), len(runs))


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "digest":
        for key, value in results().items():
            print(key, value)
    elif mode == "threads":
        thread_report()
    elif mode == "sigprof":
        sigprof_report(float(sys.argv[2]), int(sys.argv[3]))
