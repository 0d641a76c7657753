"""A daemon thread inside a module call that runs Python code letting the GIL go, while the
main thread exits: the interpreter ends that thread by unwinding its stack, which must pass
through the module's frames. Each run is a fresh interpreter; VK_EXIT_RUNS sets how many."""

import os
import subprocess
import sys

import pytest

RUNS = int(os.environ.get("VK_EXIT_RUNS", "5"))

PRELUDE = """
import sys, threading, time
sys.path.insert(0, {here!r})
import _vk
inside = threading.Event()

def linger(*_):
    inside.set()
    while True:
        time.sleep(0.0005)
"""

MAIN = """
threading.Thread(target=work, daemon=True).start()
inside.wait()
time.sleep(0.02)
"""

CASES = {
    "solution filter": """
def work():
    s = _vk.PySolution([{"x": 0}, {"x": 1}], None, None, None, None, None, None, None, None,
                       None, [_vk.PyVtype.Integer])
    s.filter(linger)
""",
    "python pass": """
from passes_support import Analysis

def work():
    m = _vk.PyModel("m", _vk.PySense.Min, _vk.PyEnvironment())
    _vk.PyPassManager([Analysis("slow", linger)]).run(m)
""",
    "metadata str": """
class Slow:
    def __str__(self):
        linger()

def work():
    m = _vk.PyModel("m", _vk.PySense.Min, _vk.PyEnvironment())
    m._metadata["k"] = Slow()
    str(m._metadata)
""",
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_exit_with_a_thread_inside_a_call(case):
    here = os.path.dirname(os.path.abspath(__file__))
    code = PRELUDE.format(here=here) + CASES[case] + MAIN
    runs = [
        subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
        for _ in range(RUNS)
    ]
    outcomes = [(p.wait(timeout=60), p.communicate()[1]) for p in runs]
    failed = [(status, err) for status, err in outcomes if status != 0]
    assert not failed, f"{len(failed)} of {RUNS} runs failed: {failed[0]}"
