"""Signals and exceptions that are no Exception, as Python treats them: a handler that does not
raise lets a run of passes go on and return its result, one that raises stops it with its
exception; KeyboardInterrupt and SystemExit raised by Python code the module calls come out
unchanged, while an Exception keeps the module's conversion."""

import os
import signal
import subprocess
import time

import pytest

import _vk
from _vk import PyComparator, PyConstraint, PyModel, PyPassManager, PySolution
from passes_support import Analysis, Meta, Transformation

BOUND = 0.5  # seconds within which a handler's exception must follow its signal


class Stop(BaseException):
    """An exception of one's own outside Exception, as a framework might raise."""


def penalised(n=3000, k=2):
    """Equalities the pipeline squares into the objective: some tenths of a second."""
    m = PyModel("penalty", _vk.PySense.Min, None)
    ys = [m.add_variable(f"y{i}") for i in range(n)]
    m.objective = _vk.quicksum(ys)
    for c in range(k):
        lhs = _vk.quicksum((1.0 + c) * y for y in ys)
        m.add_constraint(PyConstraint(lhs, 10.0, PyComparator.Eq), f"e{c}")
    return m


def pipeline():
    return PyPassManager([_vk.PyToUnconstrainedBinaryPipeline.create(2.0)])


@pytest.fixture
def alarm():
    """Installs a SIGALRM handler and a timer (first, interval); both are undone after."""
    old = signal.getsignal(signal.SIGALRM)

    def start(handler, first, interval=0.0):
        signal.signal(signal.SIGALRM, handler)
        signal.setitimer(signal.ITIMER_REAL, first, interval)

    yield start
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, old)


def back_values(manager, ir):
    """The objective values of one all-zero sample translated back: evaluated against the
    run's record of its input."""
    names = [v.name for v in ir.model.environment.variables()]
    sample = PySolution.from_dict({n: 0.0 for n in names}, None, ir.model, None, None, None, None)
    return list(manager.backwards(sample, ir).obj_values)


def test_a_run_of_native_passes_runs_a_quiet_handler_and_returns_its_result(alarm):
    model = penalised()
    manager = pipeline()
    expected = manager.run(model)
    calls = []

    def handler(*_):
        calls.append(time.monotonic())
        if len(calls) == 2:
            # The caller's model changes under the run: the record keeps it as it was.
            model.objective = model.objective + 1000.0

    alarm(handler, 0.02, 0.02)
    start = time.monotonic()
    ir = manager.run(model)
    end = time.monotonic()
    alarm(signal.SIG_IGN, 0)
    assert [c for c in calls if c < end - 0.05], "the handler ran only after the run"
    assert ir.model.hash() == expected.model.hash()
    assert back_values(manager, ir) == back_values(manager, expected)
    assert end - start < 10


@pytest.mark.parametrize("call", ["pipeline", "integer to binary"])
def test_a_raising_alarm_handler_stops_a_native_run_soon(alarm, call):
    if call == "pipeline":
        model = penalised()
        run = lambda: pipeline().run(model)  # noqa: E731
    else:
        model = PyModel("ints", _vk.PySense.Min, None)
        xs = [model.add_variable(f"x{i}", _vk.PyVtype.Integer, lower=0, upper=2**40)
              for i in range(8_000)]
        model.objective = _vk.quicksum(xs)
        cache = _vk.PyAnalysisCache()
        run = lambda: _vk.PyIntegerToBinaryPass().run(model, cache)  # noqa: E731
    before = model.hash()
    start = time.monotonic()
    run()
    took = time.monotonic() - start
    sent = []

    def handler(*_):
        sent.append(time.monotonic())
        raise TimeoutError("time is up")

    wait = took / 4
    alarm(handler, wait)
    start = time.monotonic()
    with pytest.raises(TimeoutError, match="time is up"):
        run()
    answered = time.monotonic()
    assert sent and answered - sent[0] < BOUND, (took, answered - sent[0])
    assert model.hash() == before


def test_a_sigint_handler_that_does_not_raise_lets_the_run_go_on():
    # Sent from outside: the run holds the GIL, so no thread of this process could send it.
    model = penalised()
    manager = pipeline()
    expected = manager.run(model).model.hash()
    seen = []
    old = signal.signal(signal.SIGINT, lambda *_: seen.append(True))
    try:
        killer = subprocess.Popen(["sh", "-c", f"sleep 0.1; kill -INT {os.getpid()}"])
        try:
            deadline = time.monotonic() + 5
            hashes = []
            while not seen and time.monotonic() < deadline:
                hashes.append(manager.run(model).model.hash())
        finally:
            killer.wait()
    finally:
        signal.signal(signal.SIGINT, old)
    assert seen
    assert set(hashes) == {expected}


# ---- exceptions raised by Python code the module calls ----


def small_model():
    m = PyModel("small", _vk.PySense.Min, None)
    x = m.add_variable("x")
    y = m.add_variable("y")
    m.objective = x + 2.0 * y
    return m


def small_solution(m):
    return PySolution.from_dict({"x": 1.0, "y": 0.0}, None, m, None, None, None, None)


class RaisingOn(Transformation):
    """A transformation whose `name` or `requires`, the one named, raises."""

    def __init__(self, attribute, exc):
        super().__init__("t")
        self.attribute, self.exc = attribute, exc

    def _read(self, attribute, value):
        if attribute == self.attribute:
            raise self.exc
        return value

    name = property(lambda self: self._read("name", self._name))
    requires = property(lambda self: self._read("requires", self._requires))


class BadOutcome:
    def __init__(self, exc):
        self.exc = exc

    @property
    def model(self):
        raise self.exc


def raiser(exc):
    def f(*_):
        raise exc

    return f


def run_with(*passes):
    m = small_model()
    return PyPassManager(list(passes)).run(m)


def callbacks(exc):
    """(kind, call) for each kind of Python code the module calls, each raising `exc`."""
    m = small_model()

    def backwards():
        transformed = lambda model, _: (model, _vk.PyActionType.DidTransform)  # noqa: E731
        manager = PyPassManager([Transformation("t", transformed, back=raiser(exc))])
        manager.backwards(small_solution(m), manager.run(m))

    def if_else():
        branch = _vk.PyIfElsePass([], raiser(exc), _vk.PyPipeline([]), _vk.PyPipeline([]))
        PyPassManager([branch]).run(m)

    class Number:
        def __float__(self):
            raise exc

        def __index__(self):
            raise exc

    return [
        ("filter predicate", lambda: small_solution(m).filter(raiser(exc))),
        ("transformation _run", lambda: run_with(Transformation("t", outcome=raiser(exc)))),
        ("_backwards", backwards),
        ("analysis _run", lambda: run_with(Analysis("a", raiser(exc)))),
        ("meta-analysis _run", lambda: run_with(Meta("meta", raiser(exc)))),
        ("if-else condition", if_else),
        ("name", lambda: run_with(RaisingOn("name", exc))),
        ("requires", lambda: run_with(RaisingOn("requires", exc))),
        ("outcome field", lambda: run_with(Transformation("t", outcome=lambda *_: BadOutcome(exc)))),
        ("operand __float__", lambda: m.objective * Number()),
        ("power __index__", lambda: m.objective ** Number()),
        ("iterable", lambda: _vk.quicksum(raiser(exc)() for _ in range(1))),
    ]


KINDS = [kind for kind, _ in callbacks(Stop())]


@pytest.mark.parametrize("exc_type", [KeyboardInterrupt, SystemExit, Stop])
@pytest.mark.parametrize("kind", KINDS)
def test_an_exception_that_is_no_exception_comes_out_of_a_callback_unchanged(kind, exc_type):
    exc = exc_type("from the callback")
    call = dict(callbacks(exc))[kind]
    with pytest.raises(exc_type) as info:
        call()
    assert info.value is exc


@pytest.mark.parametrize("kind, converted", [
    ("filter predicate", _vk.PyComputationError),
    ("transformation _run", _vk.PyTransformationPassError),
    ("analysis _run", _vk.PyAnalysisPassError),
    ("if-else condition", _vk.PyIfElsePassError),
    ("requires", _vk.PyInternalPanicError),
])
def test_an_exception_keeps_its_conversion(kind, converted):
    call = dict(callbacks(ValueError("plain")))[kind]
    with pytest.raises(converted, match="ValueError: plain"):
        call()
