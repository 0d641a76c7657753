"""A daemon thread inside a module call that runs Python code letting the GIL go, while the
main thread exits: the interpreter ends that thread by unwinding its stack, which must pass
through the module's frames. Each run is a fresh interpreter; VK_EXIT_RUNS sets how many.
The Python code may be a callback, or the clean-up of an object that the module lets go."""

import gc
import os
import subprocess
import sys
import threading

import pytest

import _vk
from passes_support import Analysis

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


# Each loop lets go, inside the module, of the last reference to an object whose clean-up runs
# Python code; the thread is mostly inside that clean-up when the interpreter exits.
RELEASES = {
    "metadata set_item": """
def work():
    data = _vk.PyModel("m", _vk.PySense.Min, None)._metadata
    while True:
        data.set_item("k", Slow())
        inside.set()
""",
    "metadata del_item": """
def work():
    data = _vk.PyModel("m", _vk.PySense.Min, None)._metadata
    while True:
        data.set_item("k", Slow())
        data.del_item("k")
        inside.set()
""",
    "model freed": """
def work():
    while True:
        m = _vk.PyModel("m", _vk.PySense.Min, None)
        m._metadata["k"] = Slow()
        del m
        inside.set()
""",
    "pass manager freed": """
from passes_support import Analysis

class SlowAnalysis(Analysis):
    def __del__(self):
        time.sleep(0.001)

def work():
    while True:
        manager = _vk.PyPassManager([SlowAnalysis("slow")])
        del manager
        inside.set()
""",
    "if-else pass freed": """
class Condition:
    def __call__(self, cache):
        return True
    def __del__(self):
        time.sleep(0.001)

def work():
    while True:
        branch = _vk.PyIfElsePass([], Condition(), _vk.PyPipeline([]), _vk.PyPipeline([]))
        del branch
        inside.set()
""",
    "outcome freed": """
def work():
    m = _vk.PyModel("m", _vk.PySense.Min, None)
    while True:
        outcome = _vk.PyTransformationOutcome(m, _vk.PyActionType.DidNothing, Slow())
        del outcome
        inside.set()
""",
    "computing finaliser": """
class Busy:
    def __del__(self):
        sum(i * i for i in range(2000))

def work():
    data = _vk.PyModel("m", _vk.PySense.Min, None)._metadata
    while True:
        data.set_item("k", Busy())
        inside.set()
""",
    "open file": """
import os

def work():
    data = _vk.PyModel("m", _vk.PySense.Min, None)._metadata
    while True:
        data.set_item("k", open(os.devnull, "w"))
        inside.set()
""",
}

SLOW = """
class Slow:
    def __del__(self):
        time.sleep(0.001)
"""


def run_fresh(code):
    """Runs `code` in RUNS fresh interpreters at once; asserts that every one exits with 0."""
    runs = [
        subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
        for _ in range(RUNS)
    ]
    outcomes = [(p.wait(timeout=60), p.communicate()[1]) for p in runs]
    failed = [(status, err) for status, err in outcomes if status != 0]
    assert not failed, f"{len(failed)} of {RUNS} runs failed: {failed[0]}"


HERE = os.path.dirname(os.path.abspath(__file__))


@pytest.mark.parametrize("case", sorted(CASES))
def test_exit_with_a_thread_inside_a_call(case):
    run_fresh(PRELUDE.format(here=HERE) + CASES[case] + MAIN)


@pytest.mark.parametrize("case", sorted(RELEASES))
def test_exit_with_a_thread_releasing_an_object(case):
    run_fresh(PRELUDE.format(here=HERE) + SLOW + RELEASES[case] + MAIN)


class Tracked:
    """Notes its finalisation (an append, which threads cannot interleave)."""

    freed = []

    def __del__(self):
        Tracked.freed.append(1)


@pytest.fixture
def freed():
    gc.collect()
    Tracked.freed.clear()
    yield lambda: len(Tracked.freed)


def model():
    return _vk.PyModel("m", _vk.PySense.Min, None)


# What the module lets go of is freed by the time the call returns, on every road.
def replace_item():
    data = model()._metadata
    data.set_item("k", Tracked())
    data.set_item("k", Tracked())
    data["k"] = Tracked()
    data.del_item("k")


def free_model():
    m = model()
    m._metadata["a"] = Tracked()
    m._metadata["b"] = Tracked()
    del m


def free_pass_manager():
    class Pass(Analysis, Tracked):
        pass

    manager = _vk.PyPassManager([Pass("a"), Pass("b")])
    del manager


def free_if_else():
    class Condition(Tracked):
        def __call__(self, cache):
            return True

    branch = _vk.PyIfElsePass([], Condition(), _vk.PyPipeline([]), _vk.PyPipeline([]))
    del branch


def free_outcome():
    outcome = _vk.PyTransformationOutcome(model(), _vk.PyActionType.DidNothing, Tracked())
    del outcome


def free_capsule():
    m = model()
    m._metadata["k"] = Tracked()
    capsules = m._to_capsule()
    del m
    del capsules


def filter_results():
    s = _vk.PySolution([{"x": 0}, {"x": 1}, {"x": 2}], None, None, None, None, None, None, None,
                       None, None, [_vk.PyVtype.Integer])

    class Answer(Tracked):
        def __bool__(self):
            return True

    # The predicate's answer must be a bool: a Tracked one fails, and is let go by the module.
    with pytest.raises(_vk.PyComputationError):
        s.filter(lambda view: Answer())


@pytest.mark.parametrize("road, count", [
    (replace_item, 3), (free_model, 2), (free_pass_manager, 2), (free_if_else, 1),
    (free_outcome, 1), (free_capsule, 1), (filter_results, 1),
])
def test_released_objects_are_freed_when_the_call_returns(freed, road, count):
    road()
    assert freed() == count


def test_a_replaced_item_is_freed_inside_the_call_that_replaced_it(freed):
    data = model()._metadata
    data["k"] = Tracked()
    data["k"] = 1
    assert freed() == 1
    data["k"] = Tracked()
    del data
    assert freed() == 2


def test_finalisers_see_the_metadata_table_usable():
    # A replaced object's finaliser may use the table it was taken out of.
    data = model()._metadata
    seen = []

    class Peek:
        def __del__(self):
            seen.append(dict(data.to_dict()))
            data["after"] = 2

    data["k"] = Peek()
    data["k"] = 1
    assert seen == [{"k": 1}]
    assert data.to_dict() == {"k": 1, "after": 2}


def test_objects_let_go_on_a_thread_are_freed_on_it(freed):
    # Each thread's waiting references are its own: freed before its call returns.
    def body():
        data = model()._metadata
        for _ in range(200):
            data.set_item("k", Tracked())

    threads = [threading.Thread(target=body) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert freed() == 4 * 200

