"""A signal handler that resizes the caller's array while a call reads it: the call either
read it whole first and returns its result, or stops with a TypeError; it never reads the
memory the resize freed (which crashed the process) nor mixes old and new values."""

import os
import signal
import subprocess
import sys

import pytest

import _vk

MOVED = {"array was resized or reallocated while in use",
         "array changed its dimensions or element type while in use"}


def cases():
    """name -> (array, call on it, key of its result); each reads long enough for the timer."""
    import numpy as np

    from _vk import PyBqmTranslator, PyQuboTranslator, PySolution, PyVariable, PyVtype

    rng = np.random.default_rng(1)

    def from_arrays():
        env = _vk.PyEnvironment()
        for i in range(2000):
            PyVariable(f"x{i}", PyVtype.Binary, None, env)
        a = rng.integers(0, 2, size=(9_000, 2000)).astype(float)  # filled in two slabs
        return a, lambda: PySolution.from_arrays(a, None, env, None, None, None, None, None), \
            lambda s: s.encode()

    def qubo():
        a = rng.integers(-9, 10, size=(3_000, 3_000)).astype(float)
        return a, lambda: PyQuboTranslator.to_vk(a, 1.0, None, None, None), lambda m: m.hash()

    def obj_values():
        env = _vk.PyEnvironment()
        PyVariable("x", PyVtype.Binary, None, env)
        sol = PySolution.from_dict({"x": 1.0}, env, None, None, None, None, None)
        a = rng.random(10_000_000)

        def call():
            sol.obj_values = a
            return sol

        return a, call, lambda s: s.obj_values.tobytes()

    def bqm():
        # The first array the translation reads; the variables are few, so none is polled
        # before it.
        n = 5_000_000
        a = np.arange(n, dtype=np.uint64) % 1000
        linear = rng.integers(-9, 10, size=n).astype(float)
        names = [f"x{i}" for i in range(1000)]
        empty = np.zeros(0, dtype=np.uint64)
        return a, lambda: PyBqmTranslator.to_vk(
            names, PyVtype.Binary, 0.0, linear, a, np.zeros(0), empty, empty, "m"), \
            lambda m: m.hash()

    return {"from_arrays": from_arrays, "QUBO to_vk": qubo, "obj_values setter": obj_values,
            "BQM to_vk": bqm}


def child(name, shape):
    array, call, key = cases()[name]()
    expected = key(call())
    fired = []

    def resize(*_):
        if not fired:
            fired.append(True)
            array.resize(eval(shape), refcheck=False)

    signal.signal(signal.SIGALRM, resize)
    signal.setitimer(signal.ITIMER_REAL, 0.002, 0.002)
    try:
        outcome = "same result" if key(call()) == expected else "other result"
    except TypeError as e:
        outcome = str(e)
    signal.setitimer(signal.ITIMER_REAL, 0)
    print(outcome, fired, sep="\n", flush=True)


@pytest.mark.parametrize("shape", ["10", "(array.shape[0] * 2,) + array.shape[1:]"])
@pytest.mark.parametrize("case", ["from_arrays", "QUBO to_vk", "obj_values setter", "BQM to_vk"])
def test_a_handler_that_resizes_the_array_never_leaves_the_call_reading_freed_memory(case, shape):
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    proc = subprocess.run([sys.executable, __file__, case, shape], capture_output=True,
                          text=True, env=env, timeout=300)
    assert proc.returncode == 0, proc.stderr[-2000:]
    outcome, fired = proc.stdout.splitlines()
    assert fired == "[True]", proc.stdout
    assert outcome == "same result" or outcome in MOVED, proc.stdout


if __name__ == "__main__":
    child(sys.argv[1], sys.argv[2])
