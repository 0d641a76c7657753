"""The module's own threads: one limit (VK_NUM_THREADS, the CPUs the process may run on), the
same results whatever the count, and signals left to the thread Python handles them on. Each
case runs in a child interpreter (threads_support.py), which reads the limit afresh."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

SUPPORT = Path(__file__).with_name("threads_support.py")
CPUS = sorted(os.sched_getaffinity(0))


def start(mode, *args, threads=None, cpus=None):
    env = dict(os.environ)
    env.pop("VK_NUM_THREADS", None)
    # NumPy's own threads would be counted with ours.
    env.update(OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1", MKL_NUM_THREADS="1")
    if threads is not None:
        env["VK_NUM_THREADS"] = threads
    pin = (lambda: os.sched_setaffinity(0, cpus)) if cpus is not None else None
    return subprocess.Popen([sys.executable, str(SUPPORT), mode, *args], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            preexec_fn=pin)


def output(child):
    out, err = child.communicate(timeout=300)
    assert child.returncode == 0, err
    return out


def test_results_are_bit_for_bit_the_same_for_every_thread_count():
    children = {n: start("digest", threads=n) for n in ("1", "2", "8")}
    digests = {n: output(c).splitlines() for n, c in children.items()}
    assert len(digests["1"]) == 16
    assert digests["2"] == digests["1"]
    assert digests["8"] == digests["1"]


@pytest.mark.skipif(len(CPUS) < 3, reason="needs three CPUs")
def test_threads_follow_the_limit_and_block_signals():
    # (VK_NUM_THREADS, CPUs to run on, the threads the process ends with: the main one and
    # the parked helpers, never more than the limit; every road of the calls is worth more)
    whole = (3, len(CPUS))
    cases = [
        ("1", None, (1, 1)),
        ("8", CPUS[:1], (1, 1)),
        ("2", None, (2, 2)),
        (" 3\n", CPUS[:2], (2, 2)),
        (None, CPUS[:2], (2, 2)),
        # Values that set no limit: the whole machine.
        ("0", None, whole),
        ("-2", None, whole),
        ("four", None, whole),
        (None, None, whole),
    ]
    children = [start("threads", threads=t, cpus=c) for t, c, _ in cases]
    for (threads, cpus, (low, high)), child in zip(cases, children):
        count, masks = output(child).split()
        case = f"VK_NUM_THREADS={threads!r}, CPUs {cpus}"
        assert low <= int(count) <= high, (case, count)
        assert masks == "True", case


def test_a_profiling_signal_runs_its_handler_at_every_expiry():
    # Every 0.5 s of CPU time, over threaded calls of far less each: a signal handed to a
    # helper thread would run the handler late, and the expiries meanwhile with it as one.
    expiries, runs = map(int, output(start("sigprof", "0.5", "8")).split())
    assert expiries >= 8
    # On a busy machine the kernel may merge one into another still pending.
    assert runs >= expiries - 1, (expiries, runs)
