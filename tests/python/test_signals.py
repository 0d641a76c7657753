"""Signals and exceptions that are no Exception, as Python treats them: a handler that does not
raise lets a run of passes go on and return its result, one that raises stops it with its
exception; KeyboardInterrupt and SystemExit raised by Python code the module calls come out
unchanged, while an Exception keeps the module's conversion. A handler that changes what a
call in progress reads is refused, and its exception stops the call."""

import os
import signal
import subprocess
import sys
import time

import pytest

import _vk
from _vk import PyComparator, PyConstraint, PyModel, PyPassManager, PySolution
from passes_support import Analysis, Meta, Transformation

BOUND = 0.5  # seconds within which a handler's exception must follow its signal
# The module's sanitizer build (make test-asan-module) runs every call several times slower.
SLOWER = 4 if os.environ.get("VK_SANITIZED") == "1" else 1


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
    assert end - start < 10 * SLOWER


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


# ---- a handler that changes what the call reads ----

REFUSED = "cannot change while a call in progress reads it"


def mutation_cases():
    """name -> builder of (call, change, state, result key) over inputs big enough that the
    call outlasts the timer. Run in a child: a change that reached the reader would crash it."""
    import numpy as np

    from _vk import PyAnalysisCache, PyBqmTranslator, PyChangeSensePass, PyLpTranslator
    from _vk import PyMpsTranslator, PyQuboTranslator, PyVariable, PyVtype

    rng = np.random.default_rng(1)

    def spread(n_vars, partners, rows=0):
        first = np.arange(n_vars).repeat(partners)
        second = (first + rng.integers(1, n_vars // 2, size=len(first))) % n_vars
        m = PyBqmTranslator.to_vk(
            [f"x{i}" for i in range(n_vars)], PyVtype.Binary, 0.5,
            rng.integers(-9, 10, size=n_vars) / 8.0, np.arange(n_vars, dtype=np.uint64),
            rng.integers(-9, 10, size=len(first)) / 4.0, first.astype(np.uint64),
            second.astype(np.uint64), "big")
        xs = m.environment.variables()
        row = _vk.quicksum(xs)
        for k in range(rows):
            m.add_constraint(PyConstraint(row, 1.0 + k, PyComparator.Le), f"c{k}")
        return m, xs

    def samples(m, n):
        table = rng.integers(0, 2, size=(n, m.environment.num_variables)).astype(float)
        return PySolution.from_arrays(table, None, m.environment, None, None, None, None, None)

    def extra(xs):
        return PyConstraint(xs[0] + xs[1], 1.0, PyComparator.Le)

    def writer(translator):
        m, _ = spread(100_000, 5, rows=20)
        return (lambda: translator.from_vk(m), lambda: setattr(m, "objective", m.objective + 1.0),
                m.hash, None)

    def lp_writer():
        m, _ = spread(100_000, 5, rows=20)
        return lambda: PyLpTranslator.from_vk(m), lambda: m.constraints.remove("c0"), m.hash, None

    def evaluation_column():
        m, _ = spread(2_000, 200)
        sol = samples(m, 8_000)
        return (lambda: m.evaluate(sol), lambda: sol.remove_var("x0"), sol.encode,
                lambda r: list(r.obj_values))

    def evaluation_objective():
        m, xs = spread(2_000, 200)
        sol = samples(m, 8_000)
        view = m.objective

        def change():
            v = view
            v += xs[0] * xs[1]

        return lambda: m.evaluate(sol), change, m.hash, lambda r: list(r.obj_values)

    def expression_text():
        m, xs = spread(100_000, 10)
        e = m.objective + 0.0

        def change():
            f = e
            f += xs[0]

        return lambda: str(e), change, e.encode, None

    def product():
        env = _vk.PyEnvironment()
        fs = [PyVariable(f"f{i}", PyVtype.Binary, None, env) for i in range(1_500)]
        left, right = _vk.quicksum(fs), _vk.quicksum((1.0 + i % 3) * f for i, f in enumerate(fs))

        def change():
            r = right
            r *= 2.0

        return lambda: left * right, change, right.encode, lambda r: r.encode()

    def long_sum():
        m, _ = spread(200_000, 40)
        e = m.objective + 0.0  # of its own: 8 million products, copied and merged by a sum

        def change():
            f = e
            f *= 2.0

        return lambda: e + e, change, e.encode, lambda r: r.encode()

    def deep_clone():
        m, _ = spread(200_000, 40)
        return (lambda: m.deep_clone(), lambda: m.add_variable("fresh"),
                lambda: (m.environment.num_variables, m.hash()), lambda r: r.hash())

    def encode():
        m, _ = spread(200_000, 10)
        return (lambda: m.encode(),
                lambda: PyVariable("fresh", PyVtype.Integer, None, m.environment),
                lambda: m.environment.num_variables, None)

    def equal_contents():
        m, xs = spread(200_000, 10, rows=2)
        twin = m.deep_clone()
        ys = twin.environment.variables()
        return (lambda: m.equal_contents(twin), lambda: twin.add_constraint(extra(ys), "extra"),
                twin.hash, None)

    def collection_text():
        m, xs = spread(20_000, 1, rows=100)
        return (lambda: str(m.constraints),
                lambda: m.constraints.__setitem__("c0", extra(xs)), m.hash, None)

    def own_collection_text():
        # A collection of its own over two environments: the one of its last constraint too.
        m, xs = spread(20_000, 1, rows=100)
        coll = _vk.PyConstraintCollection()
        for k, (_, c) in enumerate(m.constraints.items()):
            coll.add_constraint(c, f"c{k}")
        env = _vk.PyEnvironment()
        z = PyVariable("z", PyVtype.Binary, None, env)
        coll.add_constraint(PyConstraint(z + 0.0, 1.0, PyComparator.Le), "last")
        return (lambda: str(coll), lambda: PyVariable("fresh", PyVtype.Binary, None, env),
                lambda: env.num_variables, None)

    def model_change():
        # A change that polls (a long left side's copy) holds its model as a read does: the
        # change is made through a second object on the same record, which no borrow holds.
        m, _ = spread(200_000, 10)
        twin = PyModel._from_capsule(m._to_capsule())
        c = PyConstraint(m.objective, 1.0, PyComparator.Le)
        return (lambda: m.add_constraint(c), lambda: setattr(twin, "name", "other"),
                lambda: m.name, None)

    def solution_print():
        m, _ = spread(20_000, 1)
        sol = m.evaluate(samples(m, 20))
        zeros = np.zeros(20)
        return (lambda: sol.print("row", 10**6, 10, 20_000, 20, "after"),
                lambda: setattr(sol, "obj_values", zeros), sol.encode, None)

    def bqm():
        m, _ = spread(200_000, 10)
        return (lambda: PyBqmTranslator.from_vk(m), lambda: setattr(m, "name", "other"),
                lambda: m.name, lambda r: (r[0], r[1][:100], r[2][:100]))

    def qubo():
        matrix = rng.integers(-9, 10, size=(3_000, 3_000)).astype(float)
        m = PyQuboTranslator.to_vk(matrix, 1.0, None, None, None)
        first = m.environment.variables()[0]
        return (lambda: PyQuboTranslator.from_vk(m), lambda: ~first,
                lambda: m.environment.num_variables, lambda r: r.matrix.tobytes())

    def pass_input():
        # The pass works on a copy, but holds the caller's model for the whole run.
        m, _ = spread(200_000, 20)
        return (lambda: PyChangeSensePass(_vk.PySense.Max).run(m, PyAnalysisCache()),
                lambda: setattr(m, "objective", m.objective + 1.0), m.hash,
                lambda r: r.model.hash())

    return {
        "MPS writer, objective replaced": lambda: writer(PyMpsTranslator),
        "LP writer, constraint removed": lp_writer,
        "evaluation, sample column removed": evaluation_column,
        "evaluation, objective view added to": evaluation_objective,
        "expression text, expression added to": expression_text,
        "product, factor scaled in place": product,
        "long sum, operand scaled in place": long_sum,
        "deep clone, variable added through the model": deep_clone,
        "encoding, variable created in the environment": encode,
        "equal contents, constraint added to the other": equal_contents,
        "constraints text, constraint replaced": collection_text,
        "own constraints text, variable created in the second environment":
            own_collection_text,
        "constraint added, model renamed meanwhile": model_change,
        "solution print, series replaced": solution_print,
        "BQM translation, model renamed": bqm,
        "QUBO translation, variable inverted first": qubo,
        "native pass, input's objective replaced": pass_input,
    }


def mutation_child(name, threaded=False):
    call, change, state, key = mutation_cases()[name]()
    key = key or (lambda r: r)
    before = state()
    # Timed on a second call, as the one the timer falls into: the first may fault in pages
    # that later calls find kept. The key's own work is not the call's.
    call()
    began = time.monotonic()
    result = call()
    took = time.monotonic() - began
    expected = key(result)
    del result
    changed = []

    def make_change(*_):
        changed.append("refused")  # replaced once the change went through
        change()
        changed[-1] = "done"

    handler = make_change
    if threaded:
        # The handler waits without raising; another thread makes the change meanwhile.
        import threading
        go, done = threading.Event(), threading.Event()

        def other():
            go.wait()
            try:
                make_change()
            except RuntimeError as e:
                changed.append(str(e))
            done.set()

        threading.Thread(target=other, daemon=True).start()

        def handler(*_):
            go.set()
            done.wait(10)

    signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, min(0.05, took / 4))
    try:
        outcome = "same result" if key(call()) == expected else "other result"
    except RuntimeError as e:
        outcome = str(e)
    signal.setitimer(signal.ITIMER_REAL, 0)
    time.sleep(0.06)  # a timer that came late runs its handler now
    print(round(took, 2), changed, outcome, "same" if state() == before else "changed",
          sep="\n", flush=True)


MUTATIONS = [
    # (case, the class the refusal names)
    ("MPS writer, objective replaced", "PyModel"),
    ("LP writer, constraint removed", "PyConstraintCollection"),
    ("evaluation, sample column removed", "PySolution"),
    ("evaluation, objective view added to", "PyExpression"),
    ("expression text, expression added to", "PyExpression"),
    ("product, factor scaled in place", "PyExpression"),
    ("long sum, operand scaled in place", "PyExpression"),
    ("deep clone, variable added through the model", "PyEnvironment"),
    ("encoding, variable created in the environment", "PyEnvironment"),
    ("equal contents, constraint added to the other", "PyModel"),
    ("constraints text, constraint replaced", "PyConstraintCollection"),
    ("own constraints text, variable created in the second environment", "PyEnvironment"),
    ("constraint added, model renamed meanwhile", "PyModel"),
    ("solution print, series replaced", "PySolution"),
    ("BQM translation, model renamed", "PyModel"),
    ("QUBO translation, variable inverted first", "PyEnvironment"),
    ("native pass, input's objective replaced", "PyModel"),
]


@pytest.mark.parametrize("case, refused_by", MUTATIONS)
def test_a_handler_cannot_change_what_a_call_in_progress_reads(case, refused_by):
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    proc = subprocess.run([sys.executable, __file__, "mutate", case], capture_output=True,
                          text=True, env=env, timeout=300)
    assert proc.returncode == 0, proc.stderr[-2000:]
    took, changed, outcome, state = proc.stdout.splitlines()
    refusal = f"{refused_by} {REFUSED}"
    # The handler ran while the call read the object: its change was refused, its exception
    # stopped the call, and the object is as it was.
    assert (changed, outcome, state) == ("['refused']", refusal, "same"), (took, proc.stdout)


def test_a_thread_that_runs_while_a_handler_waits_is_refused_too():
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    proc = subprocess.run(
        [sys.executable, __file__, "mutate", "MPS writer, objective replaced", "threaded"],
        capture_output=True, text=True, env=env, timeout=300)
    assert proc.returncode == 0, proc.stderr[-2000:]
    took, changed, outcome, state = proc.stdout.splitlines()
    # The handler raised nothing: the call went on and wrote the model as it found it.
    assert (changed, outcome, state) == (str(["refused", f"PyModel {REFUSED}"]), "same result",
                                         "same"), (took, proc.stdout)


# ---- every mutating method of the stub, refused while a call reads its record ----

STUB = os.path.join(os.path.dirname(__file__), "..", "..", "src", "python", "_vk.pyi")
# What changes a record without saying so in its types: a variable made in an environment.
UNTYPED_CHANGES = {"PyVariable.__new__", "PyVariable.inv", "PyVariable.__invert__"}
NOT_A_RECORD = {
    # Read by no call in place: nothing to pin (the metadata table, timings, passes, outcomes).
    "PyModel._metadata =", "PyModelMetadata", "PyTiming", "PyPassManager", "PyPipeline",
    "PyTransformationOutcome", "PyTransformationPass", "PyAnalysisPass", "PyMetaAnalysisPass",
    # An analysis's run: its None is the analysis's answer, not a change.
    "PyCheckModelSpecsAnalysis.run",
}


def stub_mutators():
    """The changing members of the stub's classes: setters (a property's setter or a writable
    annotation), in-place operators, item assignment and deletion, and methods that return
    None or whose names say they add, set or remove; with UNTYPED_CHANGES."""
    import ast

    with open(STUB) as f:
        tree = ast.parse(f.read())
    found = set(UNTYPED_CHANGES)
    for cls in (n for n in tree.body if isinstance(n, ast.ClassDef)):
        for node in cls.body:
            if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
                if "ClassVar" not in ast.unparse(node.annotation):
                    found.add(f"{cls.name}.{node.target.id} =")
            if not isinstance(node, ast.FunctionDef):
                continue
            decorators = [ast.unparse(d) for d in node.decorator_list]
            name = node.name
            returns = ast.unparse(node.returns) if node.returns else ""
            if any(d.endswith(".setter") for d in decorators):
                found.add(f"{cls.name}.{name} =")
            elif name in ("__iadd__", "__isub__", "__imul__", "__ipow__", "__setitem__",
                          "__delitem__"):
                found.add(f"{cls.name}.{name}")
            elif "staticmethod" in decorators or "classmethod" in decorators or \
                    name.startswith("_"):
                continue
            elif returns == "None" or name.startswith(("add_", "set_", "remove_", "del_")):
                found.add(f"{cls.name}.{name}")
    return found


def mutator_readers(scale=1):
    """class -> builder of (a long call that reads one record of the class, {mutator: change
    of that record}). The change is made while the call reads; `scale` divides the sizes."""
    import numpy as np

    from _vk import PySense, PyVariable, PyVtype

    def big_model(rows=0, n=100_000, partners=5):
        n = max(n // scale, 40)
        rng = np.random.default_rng(3)
        first = np.arange(n).repeat(partners)
        second = (first + rng.integers(1, n // 2, size=len(first))) % n
        m = _vk.PyBqmTranslator.to_vk(
            [f"x{i}" for i in range(n)], PyVtype.Binary, 0.5, rng.integers(-9, 10, size=n) / 8.0,
            np.arange(n, dtype=np.uint64), rng.integers(-9, 10, size=len(first)) / 4.0,
            first.astype(np.uint64), second.astype(np.uint64), "big")
        xs = m.environment.variables()
        for k in range(rows):
            m.add_constraint(PyConstraint(_vk.quicksum(xs[:20_000 // scale]), 1.0 + k,
                                          PyComparator.Le), f"c{k}")
        return m, xs

    def model():
        m, xs = big_model(rows=1)
        e = xs[0] + xs[1]
        c = PyConstraint(e, 1.0, PyComparator.Le)
        coll = _vk.PyConstraintCollection()
        return lambda: _vk.PyMpsTranslator.from_vk(m), {
            "PyModel.name =": lambda: setattr(m, "name", "other"),
            "PyModel.sense =": lambda: setattr(m, "sense", PySense.Max),
            "PyModel.objective =": lambda: setattr(m, "objective", e),
            "PyModel.constraints =": lambda: setattr(m, "constraints", coll),
            "PyModel.add_constraint": lambda: m.add_constraint(c, "more"),
            "PyModel.add_objective": lambda: m.add_objective(e),
            "PyModel.set_objective": lambda: m.set_objective(e, None),
            "PyModel.set_sense": lambda: m.set_sense(PySense.Max),
            "PyModel.substitute": lambda: m.substitute(xs[0], xs[1]),
            "PyModel.add_variable": lambda: m.add_variable("fresh"),
            "PyModel.add_variable_with_fallback": lambda: m.add_variable_with_fallback("fresh"),
            "PyVariable.__new__": lambda: PyVariable("fresh", PyVtype.Binary, None,
                                                     m.environment),
            "PyVariable.inv": lambda: xs[0].inv(),
            "PyVariable.__invert__": lambda: ~xs[0],
        }

    def expression():
        m, xs = big_model(n=100_000, partners=10)
        e = m.objective + 0.0

        def in_place(op):
            def change():
                f = e
                if op == "+":
                    f += xs[0]
                elif op == "-":
                    f -= xs[0]
                elif op == "*":
                    f *= 2.0
                else:
                    f **= 1
            return change

        changes = {f"PyExpression.__i{name}__": in_place(op) for name, op in
                   (("add", "+"), ("sub", "-"), ("mul", "*"), ("pow", "**"))}
        changes["quicksum(start=)"] = lambda: _vk.quicksum([xs[0]], start=e)
        return lambda: str(e), changes

    def collection():
        m, xs = big_model(rows=100, n=20_000, partners=1)
        coll = m.constraints
        c = PyConstraint(xs[0] + xs[1], 1.0, PyComparator.Le)
        return lambda: str(coll), {
            "PyConstraintCollection.add_constraint": lambda: coll.add_constraint(c, "more"),
            "PyConstraintCollection.__iadd__": lambda: coll.__iadd__((c, "more")),
            "PyConstraintCollection.__setitem__": lambda: coll.__setitem__("c0", c),
            "PyConstraintCollection.remove": lambda: coll.remove("c0"),
        }

    def constraint():
        m, xs = big_model(n=100_000, partners=10)
        c = PyConstraint(m.objective, 1.0, PyComparator.Le)
        twin = PyConstraint(m.objective, 1.0, PyComparator.Le)
        return lambda: c.equal_contents(twin), {
            "PyConstraint.name =": lambda: setattr(c, "name", "other")}

    def solution():
        m, _ = big_model(n=20_000, partners=1)
        table = np.random.default_rng(4).integers(0, 2, size=(20, len(m.environment.variables()))).astype(float)
        sol = m.evaluate(PySolution.from_arrays(table, None, m.environment, None, None, None,
                                                None, None))
        zeros, timing = np.zeros(20), _vk.PyTimer.start().stop()
        return lambda: sol.print("row", 10**6, 10, 20_000, 20, "after"), {
            "PySolution.obj_values =": lambda: setattr(sol, "obj_values", zeros),
            "PySolution.raw_energies =": lambda: setattr(sol, "raw_energies", zeros),
            "PySolution.runtime =": lambda: setattr(sol, "runtime", timing),
            "PySolution.add_var": lambda: sol.add_var("fresh", list(zeros), None),
            "PySolution.add_vars": lambda: sol.add_vars(["fresh"], [list(zeros)], None),
            "PySolution.remove_var": lambda: sol.remove_var("x0"),
            "PySolution.remove_vars": lambda: sol.remove_vars(["x0"]),
        }

    return {"PyModel": model, "PyExpression": expression, "PyConstraintCollection": collection,
            "PyConstraint": constraint, "PySolution": solution}


# Module functions that change an argument's record in place.
FUNCTION_CHANGES = {"quicksum(start=)"}

# The class each reader's refusals name: a variable made in the model's environment is refused
# by it.
REFUSER = {"PyModel.add_variable": "PyEnvironment",
           "PyModel.add_variable_with_fallback": "PyEnvironment",
           "PyVariable.__new__": "PyEnvironment", "PyVariable.inv": "PyEnvironment",
           "PyVariable.__invert__": "PyEnvironment"}


def mutators_child(cls):
    call, changes = mutator_readers()[cls]()
    call()
    began = time.monotonic()
    call()
    took = time.monotonic() - began
    for name, change in changes.items():
        seen = []

        def handler(*_):
            try:
                change()
                seen.append("done")
            except RuntimeError as e:
                seen.append(str(e))
                raise

        signal.signal(signal.SIGALRM, handler)
        for _ in range(3):  # a busy machine may finish the call before the timer
            seen.clear()
            signal.setitimer(signal.ITIMER_REAL, min(0.05, took / 4))
            try:
                call()
            except RuntimeError:
                pass
            signal.setitimer(signal.ITIMER_REAL, 0)
            time.sleep(0.06)
            if seen:
                break
        print(name, "|", seen[0] if seen else "late", flush=True)


def test_the_table_of_changes_covers_every_mutating_method_of_the_stub():
    # A new changing method of the stub is given a change below or a reason in NOT_A_RECORD.
    named = set()
    for build in mutator_readers(scale=1000).values():
        named |= set(build()[1])
    stub = stub_mutators()
    unpinned = {m for m in stub if m in NOT_A_RECORD or m.split(".")[0] in NOT_A_RECORD}
    assert sorted(stub - unpinned - named) == []
    assert sorted(named - stub - FUNCTION_CHANGES) == []


@pytest.mark.parametrize("cls", ["PyModel", "PyExpression", "PyConstraintCollection",
                                 "PyConstraint", "PySolution"])
def test_every_mutating_method_is_refused_while_a_call_reads_its_record(cls):
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    proc = subprocess.run([sys.executable, __file__, "mutators", cls], capture_output=True,
                          text=True, env=env, timeout=600)
    assert proc.returncode == 0, proc.stderr[-2000:]
    outcomes = dict(line.split(" | ") for line in proc.stdout.splitlines())
    expected = {name: f"{REFUSER.get(name, cls)} {REFUSED}" for name in outcomes}
    assert outcomes == expected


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


if __name__ == "__main__" and sys.argv[1:2] == ["mutate"]:
    mutation_child(sys.argv[2], threaded=sys.argv[3:] == ["threaded"])
if __name__ == "__main__" and sys.argv[1:2] == ["mutators"]:
    mutators_child(sys.argv[2])
