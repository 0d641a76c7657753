"""PyPassManager: construction, requirement checks, runs over copies, passes written in Python
run through their adapters (outcome forms, results, backwards), conditional passes and pipelines
inside runs, the constrained-to-unconstrained pipeline, texts and thread binding."""

import itertools
import threading

import numpy as np
import pytest

import _vk
from _vk import (
    PyActionType, PyAnalysisCache, PyAnalysisPassError, PyBounds, PyCompilationError,
    PyEnvironment, PyExpression, PyIfElsePass, PyIfElsePassError, PyInternalPanicError, PyMetaAnalysisPassError,
    PyModel, PyPassManager, PyPipeline, PySense, PySolution, PyToUnconstrainedBinaryPipeline,
    PyTransformationOutcome, PyTransformationPassError, PyVariable, PyVtype,
)
from passes_support import Analysis, Meta, Transformation


def small_model():
    env = PyEnvironment()
    x = PyVariable("x", PyVtype.Binary, None, env)
    y = PyVariable("y", PyVtype.Integer, PyBounds(0, 3), env)
    m = PyModel("m", PySense.Min, env)
    m.objective = x + 2 * y
    m.add_constraint(x + y <= 2, "c")
    return m


def probe(seen, *names):
    """An analysis named "probe" that records what the cache holds under each name."""

    def look(model, cache):
        seen.append({n: cache[n] for n in names})

    return Analysis("probe", look)


def test_empty_managers():
    m = small_model()
    for manager in (PyPassManager(None), PyPassManager([]), PyPassManager(passes=())):
        assert str(manager) == "PassManager\n"
        assert repr(manager) == "PassManager { passes: [] }"
        ir = manager.run(m)
        assert ir.execution_log == []
        assert str(ir.model) == str(m)
        assert ir.model.environment.id != m.environment.id


@pytest.mark.parametrize(
    "passes, error, message",
    [
        ("ab", TypeError, "argument 'passes': Can't extract `str` to `Vec`"),
        (3, TypeError, "argument 'passes': 'int' object cannot be cast as 'Sequence'"),
        ([Analysis("a"), 1], TypeError, "argument 'passes': failed to extract enum PyPass"),
        ([type("Empty", (_vk.PyAnalysisPass,), {})()], RuntimeError,
         "Empty is not a valid AnalysisPass: must override 'name'"),
    ],
)
def test_construction_refusals(passes, error, message):
    with pytest.raises(error, match=message):
        PyPassManager(passes)


def test_add_and_texts():
    manager = PyPassManager([Analysis("a")])
    t = Transformation("t")
    inner = PyPipeline([Transformation("b")], name="inner")
    assert manager.add(t) is None
    manager.add(inner)
    manager.add(Meta("m", lambda p, c: None))
    assert str(manager) == "PassManager\n🔎 a\n⚙️ t\n🛢️ inner\n  ⚙️ b\n🧠 m"
    assert repr(manager).startswith("PassManager { passes: [Analysis(Py(0x")
    assert f"Transformation(Py({hex(id(t))})), Pipeline(Py({hex(id(inner))})), MetaAnalysis(" in (
        repr(manager))
    with pytest.raises(TypeError, match="argument 'pass'"):
        manager.add(None)
    with pytest.raises(RuntimeError, match="must override 'backwards'"):
        manager.add(type("Half", (_vk.PyTransformationPass,), {"name": "h", "run": len})())
    assert str(manager).count("\n") == 5


@pytest.mark.parametrize(
    "passes, missing",
    [
        (lambda: [Analysis("a", requires=["x"])], ("a", "x")),
        (lambda: [Analysis("x", requires=["x"])], ("x", "x")),  # not its own provider
        (lambda: [Analysis("x"), Transformation("t", invalidates=["x"]),
                  Analysis("a", requires=["x"])], ("a", "x")),
        (lambda: [PyPipeline([Analysis("a", requires=["z"])], name="p")], ("p", "z")),
    ],
)
def test_unmet_requirements_stop_the_run_before_any_pass(passes, missing):
    first = Analysis("first")
    manager = PyPassManager([first] + passes())
    with pytest.raises(PyCompilationError) as caught:
        manager.run(small_model())
    assert str(caught.value) == (
        f"compilation error: Dependency issue: Pass '{missing[0]}' requires '{missing[1]}', "
        "which is not satisfied.")
    assert first.calls == 0


def test_requirements_met_by_earlier_passes_and_pipelines():
    manager = PyPassManager([
        PyPipeline([Analysis("x")], name="p"),
        Analysis("a", requires=["x", "p"]),
    ])
    log = manager.run(small_model()).execution_log
    assert [e.pass_name for e in log] == ["p", "a"]
    assert log[0].kind == PyActionType.DidPipeline
    assert [e.pass_name for e in log[0].components] == ["x"]


def test_runs_never_touch_the_given_model():
    m = small_model()
    before = str(m)

    def grow(model, cache):
        v = model.add_variable("z", PyVtype.Binary)
        model.add_constraint(v <= 1, "d")
        return (model, PyActionType.DidTransform)

    manager = PyPassManager([Transformation("grow", grow)])
    first, second = manager.run(m), manager.run(m)
    assert str(m) == before and m.environment.num_variables == 2
    assert first is not second
    assert first.model.environment.id != second.model.environment.id
    assert first.model.num_constraints == 2 and "z" in str(first.model)


def test_outcome_forms_accepted():
    info = object()
    forms = {
        "tuple2": lambda m, c: (m, PyActionType.DidTransform),
        "tuple3": lambda m, c: (m, PyActionType.DidTransform, None),
        "tuple3info": lambda m, c: (m, PyActionType.DidTransform, info),
        "object": lambda m, c: PyTransformationOutcome(m, PyActionType.DidTransform, info),
        "nothing": lambda m, c: (m, PyActionType.DidNothing, info),
    }
    seen = []
    passes = [Transformation(n, f) for n, f in forms.items()] + [probe(seen, *forms)]
    log = PyPassManager(passes).run(small_model()).execution_log
    kinds = [e.kind for e in log[:-1]]
    assert kinds == [PyActionType.DidTransform, PyActionType.DidTransform,
                     PyActionType.DidAnalysisTransform, PyActionType.DidAnalysisTransform,
                     PyActionType.DidNothing]
    # Python infos are cached as the objects themselves; DidNothing drops the info.
    assert seen == [{"tuple2": None, "tuple3": None, "tuple3info": info, "object": info,
                     "nothing": None}]
    assert seen[0]["tuple3info"] is info


def test_the_framework_continues_with_a_copy_of_the_returned_model():
    kept = []

    def keep(model, cache):
        kept.append(model)
        return (model, PyActionType.DidTransform)

    def rename_kept(model, cache):
        kept[0].name = "changed later"
        return (model, PyActionType.DidNothing)

    ir = PyPassManager([Transformation("k", keep), Transformation("r", rename_kept)]).run(
        small_model())
    assert ir.model.name == "m"


@pytest.mark.parametrize(
    "result, expected",
    [
        (lambda m: [m, PyActionType.DidTransform], "'list' object cannot be cast as 'tuple'"),
        (lambda m: (m, PyActionType.DidTransform, None, None),
         "expected tuple of length 3, but got tuple of length 4"),
        (lambda m: (m, 0), "'int' object cannot be cast as 'PyActionType'"),
        (lambda m: ("model", PyActionType.DidNothing),
         "failed to extract field PyTransformationOutcome::Tuple2.0, caused by TypeError: "
         "failed to extract field PyTransformationOutcome::Tuple2.0"),
        (lambda m: None, "'NoneType' object has no attribute 'model'"),
    ],
)
def test_outcome_forms_refused(result, expected):
    manager = PyPassManager([Transformation("t", lambda m, c: result(m))])
    with pytest.raises(PyTransformationPassError) as caught:
        manager.run(small_model())
    text = str(caught.value)
    assert text.startswith(
        "error in Transformation pass 't': TypeError: failed to extract enum "
        "PyTransformationOutcome ('Structured | Tuple2 | Tuple3')\n- variant Structured "
        "(Structured): ")
    assert text.count("\n- variant ") == 3
    assert expected in text


def test_an_action_other_than_transform_or_nothing_is_a_fault():
    manager = PyPassManager(
        [Transformation("t", lambda m, c: (m, PyActionType.DidAnalysis))])
    with pytest.raises(PyInternalPanicError,
                       match="unexpected action type from TransformationPass!"):
        manager.run(small_model())


def test_failures_of_passes_written_in_python():
    def boom(model, cache):
        raise ValueError("boom")

    class NoUnderscoreRun(_vk.PyAnalysisPass):
        name = "plain"

        def run(self, model, cache):
            return 1

    cases = [
        (Analysis("a", boom), PyAnalysisPassError, "error in Analysis pass 'a': ValueError: boom"),
        (Transformation("t", boom), PyTransformationPassError,
         "error in Transformation pass 't': ValueError: boom"),
        (Meta("m", lambda p, c: boom(p, c)), PyMetaAnalysisPassError,
         "error in MetaAnalysis pass 'm': ValueError: boom"),
        (NoUnderscoreRun(), PyAnalysisPassError,
         "error in Analysis pass 'plain': AttributeError: 'NoUnderscoreRun' object has no "
         "attribute '_run'"),
    ]
    for p, error, message in cases:
        with pytest.raises(error) as caught:
            PyPassManager([p]).run(small_model())
        assert str(caught.value) == message


def test_analysis_results_stored_and_read_back():
    payloads = {"text": "abc", "dict": {"a": 1}, "bytes": b"ab", "mixed": [1, "a"], "int": 3}
    names = {"tuple": ("u", "v"), "empty": []}
    passes = [Analysis(k, lambda m, c, v=v: v) for k, v in {**payloads, **names}.items()]
    passes.append(Analysis("none", lambda m, c: None))
    seen = []
    passes.append(probe(seen, *payloads, *names, "none"))
    passes.append(probe(seen, *names))
    PyPassManager(passes).run(small_model())
    for key, value in payloads.items():
        assert seen[0][key] is value
    assert seen[0]["tuple"] == ["u", "v"] and seen[0]["empty"] == []
    assert seen[0]["none"] is None
    # Native lists come back as new objects each time.
    assert seen[0]["tuple"] is not seen[1]["tuple"]


def test_info_objects_returned_by_analyses_become_native_values():
    seen = []

    def if_else_info(model, cache):
        return cache["cond"]

    then = PyPipeline([Analysis("in-branch")])
    passes = [
        PyIfElsePass([], lambda c: True, then, PyPipeline([]), name="cond"),
        Analysis("copy", if_else_info),
        probe(seen, "cond", "copy"),
    ]
    PyPassManager(passes).run(small_model())
    cond, copy = seen[0]["cond"], seen[0]["copy"]
    assert type(cond).__name__ == "IfElseInfo" and cond.fulfilled_condition is True
    assert type(copy) is type(cond) and copy is not cond and copy.fulfilled_condition is True
    with pytest.raises(TypeError):
        type(cond)()


def test_meta_analysis_sees_the_whole_pass_list():
    got = []
    a = Analysis("a")
    inner_meta = Meta("inner", lambda passes, cache: got.append(passes) or "seen")
    inner = PyPipeline([inner_meta], name="p")
    branch = PyIfElsePass([], lambda c: True, PyPipeline([]), PyPipeline([]), name="ie")
    seen = []
    PyPassManager([a, branch, inner, probe(seen, "inner")]).run(small_model())
    passes = got[0]
    assert passes[0] is a and passes[2] is inner and type(passes[1]) is PyIfElsePass
    assert len(passes) == 4
    assert seen[0]["inner"] == "seen"


def test_meta_analysis_inside_a_native_pipeline_sees_the_top_level_list():
    got = []
    native = PyToUnconstrainedBinaryPipeline.create(1.0)
    native.add(Meta("m", lambda passes, cache: got.append(passes)))
    empty = PyModel("e", PySense.Min, PyEnvironment())
    PyPassManager([native]).run(empty)
    assert got == [[native]]


def test_backwards_through_passes_written_in_python():
    m = small_model()
    stored = []

    def store(solution, cache):
        stored.append(solution)
        return solution

    cases = [
        (lambda s, c: s, None),
        (store, "Solution reference leaked out of backwards scope."),
        (lambda s, c: None, "'NoneType' object cannot be cast as 'PySolution'"),
        (lambda s, c: 1 / 0, "ZeroDivisionError: division by zero"),
    ]
    for back, message in cases:
        t = Transformation("t", lambda m, c: (m, PyActionType.DidTransform), back)
        manager = PyPassManager([t])
        ir = manager.run(m)
        sol = PySolution.from_dict({"x": 1, "y": 1}, m.environment, None, None, None, None, None)
        if message is None:
            out = manager.backwards(sol, ir)
            assert out is not sol and list(out.obj_values) == [3.0]
            assert sol.obj_values is None
        else:
            with pytest.raises(PyTransformationPassError) as caught:
                manager.backwards(sol, ir)
            assert str(caught.value) == f"error in Transformation pass 't': {message}"


def test_backwards_skips_passes_that_did_nothing_and_accepts_foreign_records():
    m = small_model()
    t = Transformation("t")  # DidNothing
    ir = PyPassManager([t]).run(m)
    other = PyPassManager([Transformation("u", back=lambda s, c: s)])
    sol = PySolution.from_dict({"x": 0, "y": 2}, m.environment, None, None, None, None, None)
    out = other.backwards(sol, ir)
    assert t.backwards_calls == 0 and list(out.obj_values) == [4.0]
    with pytest.raises(TypeError, match="argument 'ir'"):
        other.backwards(sol, m)
    with pytest.raises(TypeError, match="argument 'solution'"):
        other.backwards(m, ir)


@pytest.mark.parametrize("answer, branch", [(True, "then"), (False, "otherwise"),
                                            (np.bool_(True), "then"), (np.False_, "otherwise")])
def test_conditions_choose_the_branch_and_see_the_cache(answer, branch):
    seen = []
    then, otherwise = Analysis("then"), Analysis("otherwise")

    def condition(cache):
        seen.append(cache["a"])
        assert isinstance(cache, PyAnalysisCache)
        return answer

    ie = PyIfElsePass(["a"], condition, PyPipeline([then]), PyPipeline([otherwise]), name="ie")
    log = PyPassManager([Analysis("a", lambda m, c: ["r"]), ie]).run(small_model()).execution_log
    assert seen == [["r"]]
    assert (then.calls, otherwise.calls) == ((1, 0) if branch == "then" else (0, 1))
    assert log[1].kind == PyActionType.DidIfElse
    assert [e.pass_name for e in log[1].components] == [branch]


@pytest.mark.parametrize(
    "condition, message",
    [
        (lambda c: 1, "error in IfElse pass: error during computation: TypeError: 'int' object "
                      "cannot be cast as 'PyBool'"),
        (lambda c: (_ for _ in ()).throw(ValueError("no")),
         "error in IfElse pass: error during computation: ValueError: no"),
        (lambda: True, "error in IfElse pass: error during computation: TypeError: "),
    ],
)
def test_condition_failures(condition, message):
    then = Analysis("then")
    ie = PyIfElsePass([], condition, PyPipeline([then]), PyPipeline([]))
    with pytest.raises(PyIfElsePassError) as caught:
        PyPassManager([ie]).run(small_model())
    assert str(caught.value).startswith(message)
    assert then.calls == 0


def test_branch_failures_are_wrapped():
    ie = PyIfElsePass([], lambda c: True, PyPipeline([Analysis("a", lambda m, c: 1 / 0)]),
                      PyPipeline([]))
    with pytest.raises(PyIfElsePassError) as caught:
        PyPassManager([ie]).run(small_model())
    assert str(caught.value) == (
        "error in IfElse pass: error in Analysis pass 'a': ZeroDivisionError: division by zero")


def test_shared_pipelines_are_run_as_they_are_at_run_time():
    then = PyPipeline([], name="then")
    ie = PyIfElsePass([], lambda c: True, then, then)
    holder = PyPipeline([ie], name="holder")
    manager = PyPassManager([holder])
    late = Analysis("late")
    then.add(late)
    manager.run(small_model())
    assert late.calls == 1
    holder.add(Analysis("later"))
    log = manager.run(small_model()).execution_log
    assert [e.pass_name for e in log[0].components][1] == "later"


def test_add_during_a_run_is_refused():
    errors = []
    manager = PyPassManager([])

    def add_self(model, cache):
        try:
            manager.add(Analysis("x"))
        except RuntimeError as e:
            errors.append(str(e))
        errors.append(str(manager))  # reading is allowed

    manager.add(Analysis("adder", add_self))
    manager.run(small_model())
    assert errors == ["Already borrowed", "PassManager\n🔎 adder"]


def test_managers_belong_to_their_thread():
    manager = PyPassManager([])
    pipeline = PyPipeline([])
    branch = PyIfElsePass([], bool, pipeline, pipeline)
    errors = []

    def use():
        for call in (lambda: manager.run(small_model()), lambda: str(manager),
                     lambda: len(pipeline), lambda: PyPassManager([pipeline]).run(small_model()),
                     lambda: PyPipeline([branch])):
            try:
                call()
            except BaseException as e:  # the boundary's fault class is no Exception
                errors.append(str(e))

    t = threading.Thread(target=use)
    t.start()
    t.join()
    assert len(errors) == 5
    assert "PyPassManager is unsendable, but sent to another thread" in errors[0]
    assert "PyPipeline is unsendable, but sent to another thread" in errors[2]
    assert "PyPipeline is unsendable, but sent to another thread" in errors[3]
    assert "PyIfElsePass is unsendable, but sent to another thread" in errors[4]
    # The owning thread still uses them.
    log = PyPassManager([PyPipeline([branch]), pipeline]).run(small_model()).execution_log
    assert len(log) == 2


# ---- the constrained-to-unconstrained pipeline ----

PIPELINE_PASSES = [
    ("🔎", "check-specs"), ("⚙️", "binary-spin"), ("⚙️", "change-sense"), ("🔎", "specs"),
    ("⚙️", "ge-to-le-constraints"), ("🔎", "min-value-for-constraint"),
    ("⚙️", "le-to-eq-constraints"), ("⚙️", "integer-to-binary"), ("🔎", "max-bias"),
    ("⚙️", "equality-constraints-to-quadratic-penalty"),
]


@pytest.mark.parametrize("factor", [2.0, 2, float("nan"), -1])
def test_factory_pipeline(factor):
    p = PyToUnconstrainedBinaryPipeline.create(factor)
    assert type(p) is PyPipeline
    assert (p.name, len(p), p.requires) == ("constrained-to-unconstrained", 10, [])
    assert p.satisfies == {n for _, n in PIPELINE_PASSES} - {"specs", "min-value-for-constraint"}
    assert str(p) == "🛢️ constrained-to-unconstrained\n" + "\n".join(
        f"  {sign} {name}" for sign, name in PIPELINE_PASSES)
    with pytest.raises(TypeError, match="cannot be converted to PyPass"):
        p.passes


def test_factory_refusals_counter_and_independence():
    with pytest.raises(TypeError, match="argument 'penalty_factor'"):
        PyToUnconstrainedBinaryPipeline.create("x")
    with pytest.raises(TypeError, match="missing 1 required positional argument"):
        PyToUnconstrainedBinaryPipeline.create()
    with pytest.raises(TypeError):
        PyToUnconstrainedBinaryPipeline()
    before = int(PyPipeline([]).name.removeprefix("pipeline-"))
    a = PyToUnconstrainedBinaryPipeline.create(penalty_factor=1)
    b = PyToUnconstrainedBinaryPipeline.create(1)
    after = int(PyPipeline([]).name.removeprefix("pipeline-"))
    assert after == before + 3
    a.add(Analysis("extra"))
    assert (len(a), len(b)) == (11, 10)


def test_factory_pipeline_runs_and_translates_back():
    m = small_model()
    manager = PyPassManager([PyToUnconstrainedBinaryPipeline.create(2.0)])
    ir = manager.run(m)
    out = ir.model
    assert out.num_constraints == 0
    assert "x" in str(out) and "Binary" in str(out)
    names = ["x", "y_b0", "y_b1", "slack_c_b0", "slack_c_b1"]
    sol = PySolution.from_dict({n: 0 for n in names} | {"x": 1, "y_b0": 1}, out.environment,
                               None, None, None, None, None)
    back = manager.backwards(sol, ir)
    assert sorted(back.variable_names) == ["x", "y"]
    assert list(back.obj_values) == [3.0]


# Small constrained models over binary, spin and integer variables, each with a brute-force
# optimum: the pipeline's unconstrained binary model must keep every feasible point.


def model_binary():
    env = PyEnvironment()
    a, b, c = (PyVariable(n, PyVtype.Binary, None, env) for n in "abc")
    m = PyModel("binary", PySense.Min, env)
    m.objective = -1.0 * a - b - c + a * b
    m.add_constraint(a + b + c >= 2, "atleast")
    m.add_constraint(a + c <= 1, "atmost")
    return m


def model_integer_ge():
    # x - y >= 1 is slack at the optimum x = 3, y = 0.
    env = PyEnvironment()
    x = PyVariable("x", PyVtype.Integer, PyBounds(0, 3), env)
    y = PyVariable("y", PyVtype.Integer, PyBounds(0, 3), env)
    m = PyModel("integer_ge", PySense.Max, env)
    m.objective = 1.0 * x
    m.add_constraint(x - y >= 1, "diff")
    m.add_constraint(x + y <= 3, "cap")
    return m


def model_spin_and_integer():
    env = PyEnvironment()
    s = PyVariable("s", PyVtype.Spin, None, env)
    b = PyVariable("b", PyVtype.Binary, None, env)
    n = PyVariable("n", PyVtype.Integer, PyBounds(1, 4), env)
    m = PyModel("spin_and_integer", PySense.Min, env)
    m.objective = s + 2 * b - n
    m.add_constraint(b + n <= 3, "c1")
    m.add_constraint(s + n == 2, "c2")
    m.add_constraint(n - s >= 2, "c3")
    return m


def model_negative_bounds():
    env = PyEnvironment()
    x = PyVariable("x", PyVtype.Integer, PyBounds(-2, 2), env)
    y = PyVariable("y", PyVtype.Integer, PyBounds(0, 2), env)
    m = PyModel("negative_bounds", PySense.Min, env)
    m.objective = 1.0 * x + y
    m.add_constraint(2 * x + y <= 2, "c")
    return m


def domain(v):
    if v.vtype == PyVtype.Spin:
        return (-1, 1)
    if v.vtype == PyVtype.Binary:
        return (0, 1)
    return range(int(v.bounds.lower), int(v.bounds.upper) + 1)


def results_of(samples, model):
    return list(PySolution.from_dicts(samples, None, model, None, None, None, None).results)


def brute_force_optimum(m):
    vs = m.variables()
    grid = [dict(zip((v.name for v in vs), vals)) for vals in itertools.product(*map(domain, vs))]
    values = [r.obj_value for r in results_of(grid, m) if r.feasible]
    return min(values) if m.sense == PySense.Min else max(values)


@pytest.mark.parametrize("build", [model_binary, model_integer_ge, model_spin_and_integer,
                                   model_negative_bounds], ids=lambda f: f.__name__)
def test_factory_pipeline_keeps_every_feasible_point(build):
    m = build()
    before = str(m)
    manager = PyPassManager([PyToUnconstrainedBinaryPipeline.create(4.0)])
    ir = manager.run(m)
    out = ir.model
    assert (out.num_constraints, out.sense) == (0, PySense.Min)
    names = [v.name for v in out.variables()]
    assert all(v.vtype == PyVtype.Binary for v in out.variables())
    grid = [dict(zip(names, bits)) for bits in itertools.product((0, 1), repeat=len(names))]
    # Every translated sample carries what the input model itself gives for it.
    back = manager.backwards(
        PySolution.from_dicts(grid, None, out, None, None, None, None), ir)
    assert back.sense == m.sense
    translated = list(back.results)
    samples = [r.sample.to_dict() for r in translated]
    assert {n for s in samples for n in s} == {v.name for v in m.variables()}
    for r, ref in zip(translated, results_of(samples, m)):
        assert (r.obj_value, r.feasible) == (ref.obj_value, ref.feasible)
    # The lowest energy of the binary model translates back to an optimum of the input.
    energies = [r.obj_value for r in results_of(grid, out)]
    best = grid[energies.index(min(energies))]
    top = next(iter(manager.backwards(
        PySolution.from_dict(best, None, out, None, None, None, None), ir).results))
    assert top.feasible and top.obj_value == brute_force_optimum(m)
    assert str(m) == before


# ---- the record of the input model ----
# A run of native passes only takes its record after the passes (from the given model when a
# pass transformed, else the output read in a copy of its environment); a run with Python code
# in it takes the record first. Either way backwards evaluates against the model as it came.


def two_binaries(constrained):
    env = PyEnvironment()
    a, b = (PyVariable(n, PyVtype.Binary, None, env) for n in "ab")
    m = PyModel("m", PySense.Min, env)
    m.objective = 2.0 * a - b + 3 * a * b
    if constrained:
        m.add_constraint(a + b == 1, "one")
    return m, a


GRID = [{"a": a, "b": b} for a in (0, 1) for b in (0, 1)]


def summary(solution):
    return (sorted(solution.variable_names), list(solution.obj_values),
            [r.feasible for r in solution.results])


def with_python(kind, meddle=lambda: None):
    """The factory pipeline behind Python code that calls `meddle` while the run goes on."""
    factory = PyToUnconstrainedBinaryPipeline.create(2.0)
    if kind == "pipeline":
        return [PyPipeline([Analysis("py", lambda m, c: meddle())]), factory]
    if kind == "if-else":
        return [PyIfElsePass([], lambda c: meddle() or True, factory, PyPipeline([]))]
    return [factory]


@pytest.mark.parametrize("constrained", [False, True], ids=["unchanged", "transformed"])
@pytest.mark.parametrize("kind", ["native", "pipeline", "if-else"])
def test_record_is_the_input_whatever_happens_to_input_and_output(constrained, kind):
    m, a = two_binaries(constrained)
    reference = summary(PySolution.from_dicts(GRID, None, m, None, None, None, None))
    manager = PyPassManager(with_python(kind))
    ir = manager.run(m)
    out = ir.model
    sol = PySolution.from_dicts(GRID, out.environment, None, None, None, None, None)
    assert summary(manager.backwards(sol, ir)) == reference

    # The given model changes after the run; the output changes, and so does its environment,
    # which every read of the record's model shares.
    m.objective = 7.0 * a
    m.add_constraint(a == 0, "late")
    out.objective = out.objective * 2
    out.add_variable("late", PyVtype.Binary)
    out.substitute(out.environment.variables()[0], PyExpression.const(1.0, out.environment))
    assert summary(manager.backwards(sol, ir)) == reference
    assert ir.model.num_constraints == 0


@pytest.mark.parametrize("kind", ["pipeline", "if-else"])
def test_python_code_in_a_run_cannot_reach_its_record(kind):
    # Python code that changes the given model during a run that transforms: the record is the
    # model as the run found it.
    m, a = two_binaries(True)
    reference = summary(PySolution.from_dicts(GRID, None, m, None, None, None, None))

    def meddle():
        m.objective = 100.0 * a

    manager = PyPassManager(with_python(kind, meddle))
    ir = manager.run(m)
    assert str(m.objective) == str(100.0 * a)
    sol = PySolution.from_dicts(GRID, ir.model.environment, None, None, None, None, None)
    assert summary(manager.backwards(sol, ir)) == reference
