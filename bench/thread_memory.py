"""Peak memory as the number of Python threads calling the big operations grows.

Each thread holds a big model of its own and, round after round, makes a solution of 512
samples from an array, evaluates a shared big model against it and encodes and hashes its own
model. A round runs under a lock, so that no two threads hold a round's solutions at once:
the peak then shows what the heaps keep after each thread's calls, which should not add up
with the number of threads. --overlap lets the rounds interleave, as the GIL would. Each count
runs in a fresh interpreter; the peak is its maximum resident set (ru_maxrss), and "after" is
its resident set once every thread has ended and dropped its model, which shows what the
heaps keep.
Run against the project's module:
    .venv/bin/python bench/thread_memory.py [--quick] [--threads 1,8,16] [--rounds N]
        [--vars N] [--overlap]
--quick divides the model by 10. Targets: the peak at 8 and 16 threads within 1.5x of 1 thread
(2x with --overlap), and "after" within 1.25x of 1 thread's.
"""

import os
import subprocess
import sys
import time

import _common  # noqa: F401  (the module from the project's venv)


def child(threads, n_vars, rounds, overlap):
    import resource
    import threading

    import numpy as np

    import _vk

    n_quad, n_samples = 5 * n_vars, 512
    rng = np.random.default_rng(5)
    rows = rng.integers(0, n_vars - 1, size=n_quad, dtype=np.uint64)
    cols = rows + 1 + rng.integers(0, n_vars - 1 - rows, dtype=np.uint64)
    quads = rng.integers(-9, 10, size=n_quad).astype(float)
    linear = rng.integers(-9, 10, size=n_vars).astype(float)
    names = [f"x{i}" for i in range(n_vars)]

    def big_model():
        return _vk.PyBqmTranslator.to_vk(
            names, _vk.PyVtype.Binary, 0.0, linear, np.arange(n_vars, dtype=np.uint64), quads,
            rows, cols, "big")

    shared = big_model()
    data = rng.integers(0, 2, size=(n_samples, n_vars)).astype(float)
    start = threading.Barrier(threads)
    turn = threading.Lock()
    energies = []

    def round_of(own):
        sol = _vk.PySolution.from_arrays(data, None, shared.environment, None, None, None, None,
                                         None)
        result = shared.evaluate(sol)
        energies.append(float(np.asarray(result.obj_values).sum()))
        del sol, result
        own.encode()
        own.hash()

    def work():
        own = big_model()
        start.wait()
        for _ in range(rounds):
            if overlap:
                round_of(own)
            else:
                with turn:
                    round_of(own)

    pool = [threading.Thread(target=work) for _ in range(threads)]
    for t in pool:
        t.start()
    for t in pool:
        t.join()
    assert len(set(energies)) <= 1, "energies differ between threads"
    del pool
    with open("/proc/self/statm") as f:
        after = int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024, after)


def main():
    args = sys.argv[1:]
    if args and args[0] == "--child":
        child(int(args[1]), int(args[2]), int(args[3]), args[4] == "overlap")
        return
    n_vars = 20_000 if "--quick" in args else 200_000
    if "--vars" in args:
        n_vars = int(args[args.index("--vars") + 1])
    overlap = "--overlap" in args
    counts = [1, 8, 16]
    if "--threads" in args:
        counts = [int(c) for c in args[args.index("--threads") + 1].split(",")]
    rounds = int(args[args.index("--rounds") + 1]) if "--rounds" in args else 3
    env = {k: v for k, v in os.environ.items() if k != "MALLOC_ARENA_MAX"}
    print(f"{n_vars} variables, {5 * n_vars} quadratic terms, 512 samples, {rounds} rounds "
          f"per thread, {'interleaved' if overlap else 'one at a time'}")
    print(f"{'threads':>7} {'peak GiB':>9} {'x 1 thread':>11} {'after GiB':>10} "
          f"{'x 1 thread':>11} {'seconds':>8}")
    base = None
    base_after = None
    for count in counts:
        began = time.perf_counter()
        mode = "overlap" if overlap else "turns"
        out = subprocess.run([sys.executable, __file__, "--child", str(count), str(n_vars),
                              str(rounds), mode], env=env, capture_output=True, text=True)
        seconds = time.perf_counter() - began
        if out.returncode != 0:
            print(f"{count:7} failed (status {out.returncode}): {out.stderr.strip()[-300:]}")
            continue
        peak, after = (int(v) for v in out.stdout.split()[-2:])
        base = base or (peak if count == 1 else None)
        base_after = base_after or (after if count == 1 else None)
        ratio = f"{peak / base:11.2f}" if base else ""
        ratio_after = f"{after / base_after:11.2f}" if base_after else ""
        print(f"{count:7} {peak / 2**30:9.2f} {ratio:>11} {after / 2**30:10.2f} {ratio_after:>11} "
              f"{seconds:8.1f}")


if __name__ == "__main__":
    main()
