"""The module's threads against the limit a process is given.

1. Evaluation, compressed encoding and hashing of a big model (200,000 variables, 10^6
   quadratic terms, 512 samples): on the whole machine, with VK_NUM_THREADS=1 and pinned to
   one CPU, which must time as VK_NUM_THREADS=1 does.
2. A pool of 8 processes evaluating at once: unlimited, with VK_NUM_THREADS=1 and each pinned
   to a CPU of its own (the usual pool set-up).
Each configuration runs in child interpreters; times are medians. Run against the project's
module:
    .venv/bin/python bench/threads_bench.py [--quick] [--baseline SITE] [--pool-size N]
--quick divides the models by 10 (a smoke run). --baseline puts another build's site-packages
folder (say, one of an earlier commit) side by side with the project's. The pool's processes
evaluate a model of 20,000 variables by default, so that 8 of them fit in memory beside each
other; --pool-size N sets its variables (N * 5 quadratic terms, 512 samples).
"""

import json
import os
import statistics
import subprocess
import sys
import time

import numpy as np

from _common import median_time  # (the module itself comes from the child's PYTHONPATH)

HERE = os.path.dirname(os.path.abspath(__file__))


# ---- in a child ----

def big_model(n_vars, n_quads, seed=5):
    import _vk
    rng = np.random.default_rng(seed)
    a, b = rng.integers(0, n_vars, size=(2, int(n_quads * 1.01) + 16))
    keys = np.unique(np.minimum(a, b) * n_vars + np.maximum(a, b))
    keys = keys[keys // n_vars != keys % n_vars][:n_quads]
    rows, cols = (keys // n_vars).astype(np.uint64), (keys % n_vars).astype(np.uint64)
    quads = rng.integers(-9, 10, size=len(keys)).astype(float)
    linear = rng.integers(-9, 10, size=n_vars).astype(float)
    names = [f"x{i}" for i in range(n_vars)]
    return _vk.PyBqmTranslator.to_vk(names, _vk.PyVtype.Binary, 0.0, linear,
                                     np.arange(n_vars, dtype=np.uint64), quads, rows, cols, "big")


def solution_for(model, n_samples, seed=6):
    import _vk
    n = len(model.variables())
    data = np.random.default_rng(seed).integers(0, 2, size=(n_samples, n)).astype(float)
    return _vk.PySolution.from_arrays(data, None, model.environment, None, None, None, None,
                                      None)


def child_ops(n_vars, n_quads, n_samples, repeats):
    model = big_model(n_vars, n_quads)
    solution = solution_for(model, n_samples)
    print(json.dumps({
        "evaluate": median_time(lambda: model.evaluate(solution), repeats),
        # Far shorter, so timed more often on a noisy machine.
        "encode": median_time(lambda: model.encode(compress=True), 4 * repeats),
        "hash": median_time(model.hash, 4 * repeats),
    }))


def child_pool(n_vars, n_quads, n_samples, repeats):
    model = big_model(n_vars, n_quads)
    solution = solution_for(model, n_samples)
    print("ready", flush=True)
    sys.stdin.readline()  # every process of the pool at once
    start = time.perf_counter()
    for _ in range(repeats):
        model.evaluate(solution)
    print(json.dumps(time.perf_counter() - start), flush=True)


# ---- the parent ----

def child_env(site, threads):
    env = dict(os.environ)
    env.pop("VK_NUM_THREADS", None)
    if threads is not None:
        env["VK_NUM_THREADS"] = threads
    # NumPy's threads stay out of the way; the module comes from `site`.
    env["OPENBLAS_NUM_THREADS"] = "1"
    env["PYTHONPATH"] = site
    return env


def start(site, mode, sizes, threads=None, cpus=None):
    pin = (lambda: os.sched_setaffinity(0, cpus)) if cpus is not None else None
    return subprocess.Popen(
        [sys.executable, os.path.abspath(__file__), "--child", mode, *map(str, sizes)],
        env=child_env(site, threads), stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
        preexec_fn=pin)


def ops(site, sizes, threads=None, cpus=None):
    out, _ = start(site, "ops", sizes, threads, cpus).communicate()
    return json.loads(out)


def pool(site, sizes, threads=None, pinned=False, rounds=3):
    """The pool's time until all are done and each process's mean, medians of `rounds`."""
    times = [pool_round(site, sizes, threads, pinned) for _ in range(rounds)]
    return statistics.median(t[0] for t in times), statistics.median(t[1] for t in times)


def pool_round(site, sizes, threads, pinned):
    cpus = sorted(os.sched_getaffinity(0))
    children = [start(site, "pool", sizes, threads, {cpus[k % len(cpus)]} if pinned else None)
                for k in range(8)]
    for c in children:
        if c.stdout.readline().strip() != "ready":
            sys.exit("a pool process failed")
    start_at = time.perf_counter()
    for c in children:
        c.stdin.write("go\n")
        c.stdin.flush()
    each = [json.loads(c.communicate()[0]) for c in children]
    return time.perf_counter() - start_at, statistics.mean(each)


def project_site():
    import glob
    found = glob.glob(os.path.join(HERE, "..", ".venv", "lib", "python3*", "site-packages"))
    if not found:
        sys.exit("no project venv: run `make setup`")
    return os.path.abspath(found[0])


def main():
    args = sys.argv[1:]
    if args and args[0] == "--child":
        mode, sizes = args[1], [int(x) for x in args[2:]]
        (child_ops if mode == "ops" else child_pool)(*sizes)
        return
    quick = "--quick" in args
    sites = {"this build": project_site()}
    if "--baseline" in args:
        sites["baseline"] = os.path.abspath(args[args.index("--baseline") + 1])
    pool_vars = 20_000
    if "--pool-size" in args:
        pool_vars = int(args[args.index("--pool-size") + 1])
    scale = 10 if quick else 1
    big = (200_000 // scale, 1_000_000 // scale, 512, 3)
    small = (pool_vars // scale, 5 * pool_vars // scale, 512, 3 if quick else 5)
    first = min(os.sched_getaffinity(0))
    table(sites, f"{os.cpu_count()} CPUs; model of {big[0]} variables, {big[1]} quadratic "
                 f"terms, {big[2]} samples; medians of {big[3]} (evaluate), {4 * big[3]} "
                 "(encode, hash)",
          ("evaluate", "encode", "hash"),
          [("whole machine", None, None), ("VK_NUM_THREADS=1", "1", None),
           ("pinned to one CPU", None, {first})],
          lambda site, threads, cpus: ops(site, big, threads, cpus).values())
    table(sites, f"\npool of 8 processes, each evaluating {small[3]} times at once a model of "
                 f"{small[0]} variables, {small[1]} quadratic terms, {small[2]} samples; "
                 "medians of 3 rounds",
          ("all done", "each"),
          [("unlimited", None, False), ("VK_NUM_THREADS=1", "1", False),
           ("each pinned to a CPU", None, True)],
          lambda site, threads, pinned: pool(site, small, threads, pinned))


def table(sites, title, columns, configs, measure):
    print(title)
    print(f"{'':12} {'configuration':22}" + "".join(f" {c:>9}" for c in columns))
    # The builds in turn for each configuration, so that a change in the machine's load
    # meanwhile falls on both.
    for config, *how in configs:
        for label, site in sites.items():
            print(f"{label:12} {config:22}" + "".join(f" {v:9.4f}" for v in measure(site, *how)),
                  flush=True)

if __name__ == "__main__":
    main()
