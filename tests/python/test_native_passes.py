"""The native transformation pass classes used one at a time: surface, construction, run on a
copy of a model, backwards with a cache, and the errors the passes raise."""

import math
import re

import pytest

from _vk import (
    PyActionType,
    PyConstraintCollection,
    PyMaxBiasAnalysis,
    PyMinValueForConstraintsAnalysis,
    PyNoConstraintForKeyError,
    PyPassManager,
    PyPipeline,
    PyToUnconstrainedBinaryPipeline,
    PyAnalysisCache,
    PyBinarySpinPass,
    PyChangeSensePass,
    PyEnvironment,
    PyEqualityConstraintsToQuadraticPenaltyPass,
    PyGeToLeConstraintsPass,
    PyIntegerToBinaryPass,
    PyLeToEqConstraintsPass,
    PyModel,
    PySense,
    PySolution,
    PyTransformationOutcome,
    PyTransformationPassError,
    PyUnbounded,
    PyVeskModelError,
    PyVtype,
)
from passes_support import Analysis

B, S, I = PyVtype.Binary, PyVtype.Spin, PyVtype.Integer

# class, constructor arguments, name, requires, invalidates
SURFACE = [
    (PyChangeSensePass, (PySense.Min,), "change-sense", [], ["specs"]),
    (PyGeToLeConstraintsPass, (), "ge-to-le-constraints", [], ["specs"]),
    (PyLeToEqConstraintsPass, (), "le-to-eq-constraints", ["min-value-for-constraint"],
     ["specs", "min-value-for-constraint"]),
    (PyEqualityConstraintsToQuadraticPenaltyPass, (2.0,),
     "equality-constraints-to-quadratic-penalty", ["max-bias"], ["specs"]),
    (PyBinarySpinPass, (B, None), "binary-spin", [], []),
    (PyIntegerToBinaryPass, (), "integer-to-binary", [], ["specs"]),
]
PASSES = [cls(*args) for cls, args, *_ in SURFACE]
IDS = [cls.__name__ for cls, *_ in SURFACE]


def mixed_model(sense=PySense.Max):
    """Binary x, spin s, integer i in [1, 4]; an objective over all three; one constraint of
    each comparator."""
    m = PyModel("mixed", sense, PyEnvironment())
    x = m.add_variable("x", B)
    s = m.add_variable("s", S)
    i = m.add_variable("i", I, 1, 4)
    m.objective = 2 * x - 3 * s * x + i + 1
    m.add_constraint(x + i <= 3, "le")
    m.add_constraint(x - s >= -1, "ge")
    m.add_constraint(s + i == 2, "eq")
    return m


def terms(expr):
    """Every term as (variable names, coefficient), sorted; the offset as ((), c)."""
    out = [((v.name,), c) for v, c in expr.linear_items()]
    out += [((a.name, b.name), c) for a, b, c in expr.quadratic_items()]
    if expr.get_offset() != 0:
        out.append(((), expr.get_offset()))
    return sorted(out)


def snapshot(model):
    return (model.name, model.sense, terms(model.objective),
            [(k, str(c)) for k, c in model.constraints.items()],
            [(v.name, v.vtype) for v in model.environment.variables()])


# ---- surface ----


@pytest.mark.parametrize("cls, args, name, requires, invalidates", SURFACE, ids=IDS)
def test_names_and_lists(cls, args, name, requires, invalidates):
    p = cls(*args)
    assert p.name == name
    assert p.requires == requires and p.invalidates == invalidates
    first = p.requires
    assert first is not p.requires
    first.append("x")
    assert p.requires == requires
    assert p.invalidates is not p.invalidates
    for attr in ("name", "requires", "invalidates"):
        with pytest.raises(AttributeError):
            setattr(p, attr, 1)


def test_name_does_not_depend_on_the_arguments():
    assert PyChangeSensePass(PySense.Max).name == "change-sense"
    assert PyBinarySpinPass(S, "p").name == PyBinarySpinPass(I, None).name == "binary-spin"
    assert PyEqualityConstraintsToQuadraticPenaltyPass(-1).name.startswith("equality")


def test_method_signatures():
    for p in PASSES:
        assert type(p).run.__text_signature__ == "($self, model, cache)"
        assert type(p).backwards.__text_signature__ == "($self, solution, cache)"


# ---- construction ----


@pytest.mark.parametrize(
    "make",
    [
        lambda: PyChangeSensePass(sense=PySense.Max),
        lambda: PyEqualityConstraintsToQuadraticPenaltyPass(2),
        lambda: PyEqualityConstraintsToQuadraticPenaltyPass(penalty_scaling=math.nan),
        lambda: PyEqualityConstraintsToQuadraticPenaltyPass(-math.inf),
        lambda: PyBinarySpinPass(I, None),
        lambda: PyBinarySpinPass(vtype=PyVtype.Real, prefix=""),
    ],
)
def test_constructions_that_are_accepted(make):
    make()


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: PyChangeSensePass(), "missing 1 required positional argument: 'sense'"),
        (lambda: PyChangeSensePass(0), "argument 'sense': 'int' object cannot be cast as 'PySense'"),
        (lambda: PyChangeSensePass(B), "argument 'sense': 'PyVtype' object cannot be cast"),
        (lambda: PyEqualityConstraintsToQuadraticPenaltyPass("2"), "argument 'penalty_scaling'"),
        (lambda: PyBinarySpinPass(B), "missing 1 required positional argument: 'prefix'"),
        (lambda: PyBinarySpinPass(B, 1), "argument 'prefix': 'int' object cannot be cast as 'str'"),
        (lambda: PyBinarySpinPass(1, 1), "argument 'vtype': 'int' object cannot be cast"),
        (lambda: PyGeToLeConstraintsPass(1), "takes 0 positional arguments but 1 was given"),
        (lambda: PyLeToEqConstraintsPass(x=1), "unexpected keyword argument 'x'"),
        (lambda: PyIntegerToBinaryPass(None), "takes 0 positional arguments"),
    ],
)
def test_construction_errors(make, message):
    with pytest.raises(TypeError, match=re.escape(message)):
        make()


# ---- run: the given model is only copied ----


@pytest.mark.parametrize("p", PASSES, ids=IDS)
def test_run_leaves_the_model_and_returns_a_model_of_its_own(p):
    m = PyModel("plain", PySense.Min, PyEnvironment())
    x = m.add_variable("x")
    m.objective = 3 * x
    m._metadata["k"] = 1
    before = snapshot(m)
    cache = PyAnalysisCache()
    try:
        out = p.run(m, cache)
    except PyVeskModelError:
        # le-to-eq and eq-to-penalty need cache entries; their errors are tested below.
        assert p.requires
        return
    assert isinstance(out, PyTransformationOutcome)
    assert out.action == PyActionType.DidNothing
    assert snapshot(m) == before and m._metadata["k"] == 1
    assert out.model.environment.id != m.environment.id
    assert snapshot(out.model) == before
    assert len(out.model._metadata) == 0
    assert cache["change-sense"] is None


def test_run_accepts_keywords():
    out = PyChangeSensePass(PySense.Min).run(cache=PyAnalysisCache(), model=mixed_model())
    assert out.action == PyActionType.DidTransform


def test_change_sense():
    same = PyChangeSensePass(PySense.Max).run(mixed_model(), PyAnalysisCache())
    assert same.action == PyActionType.DidNothing and same.analysis is None
    assert snapshot(same.model) == snapshot(mixed_model())
    flipped = PyChangeSensePass(PySense.Min).run(mixed_model(), PyAnalysisCache())
    assert flipped.action == PyActionType.DidTransform and flipped.analysis is None
    assert flipped.model.sense == PySense.Min
    assert terms(flipped.model.objective) == [
        ((), -1.0), (("i",), -1.0), (("x",), -2.0), (("x", "s"), 3.0)]
    assert str(flipped.model.constraints) == str(mixed_model().constraints)


def test_ge_to_le():
    out = PyGeToLeConstraintsPass().run(mixed_model(), PyAnalysisCache())
    assert out.action == PyActionType.DidTransform and out.analysis is None
    ge = out.model.constraints["ge"]
    assert str(ge.comparator) == "PyComparator.Le" and ge.rhs == 1.0
    assert terms(ge.lhs) == [(("s",), 1.0), (("x",), -1.0)]
    assert str(out.model.constraints["le"]) == str(mixed_model().constraints["le"])
    m = mixed_model()
    m.constraints = PyConstraintCollection()
    assert PyGeToLeConstraintsPass().run(m, PyAnalysisCache()).action == PyActionType.DidNothing


@pytest.mark.parametrize(
    "target, prefix, start, old",
    [(B, None, "x_", S), (S, None, "s_", B), (B, "b", "b_", S), (S, "Q", "Q_", B)],
)
def test_binary_spin(target, prefix, start, old):
    m = mixed_model()
    out = PyBinarySpinPass(target, prefix).run(m, PyAnalysisCache())
    assert out.action == PyActionType.DidTransform
    info = out.analysis
    assert type(info).__name__ == "PyBinarySpinInfo"
    assert info.old_vtype == old and info.new_vtype == target
    replaced = "s" if target == B else "x"
    assert list(info.map) == [replaced]
    new_name = info.map[replaced]
    assert new_name.startswith(start) and len(new_name) > len(start)
    names = {v.name: v.vtype for v in out.model.environment.variables()}
    assert replaced not in names and names[new_name] == target
    assert {v.name for v in m.environment.variables()} == {"x", "s", "i"}
    # Nothing of the other type left: a second run does nothing.
    again = PyBinarySpinPass(target, prefix).run(out.model, PyAnalysisCache())
    assert again.action == PyActionType.DidNothing and again.analysis is None


def test_binary_spin_rewrites_spin_as_binary():
    m = PyModel("m", PySense.Min, PyEnvironment())
    s = m.add_variable("s", S)
    m.objective = 4 * s + 1
    out = PyBinarySpinPass(B, "b").run(m, PyAnalysisCache())
    (new,) = out.analysis.map.values()
    # s = 1 - 2 b
    assert terms(out.model.objective) == [((), 5.0), ((new,), -8.0)]


def test_binary_spin_empty_prefix_makes_invalid_names():
    with pytest.raises(PyTransformationPassError, match="error in Transformation pass "
                       "'binary-spin': variable name '_"):
        PyBinarySpinPass(S, "").run(mixed_model(), PyAnalysisCache())


@pytest.mark.parametrize(
    "target, name", [(I, "Integer"), (PyVtype.Real, "Real"), (PyVtype.InvertedBinary,
                                                             "InvertedBinary")])
def test_binary_spin_unsupported_target(target, name):
    p = PyBinarySpinPass(target, None)
    with pytest.raises(PyTransformationPassError) as info:
        p.run(mixed_model(), PyAnalysisCache())
    assert str(info.value) == (
        f"error in Transformation pass 'binary-spin': Vtype '{name}' not supported.")


def test_integer_to_binary():
    out = PyIntegerToBinaryPass().run(mixed_model(), PyAnalysisCache())
    assert out.action == PyActionType.DidTransform
    info = out.analysis
    assert type(info).__name__ == "IntegerToBinaryInfo"
    assert list(info.varmap) == ["i"] and info.offsetmap == {"i": 1}
    weights = info.varmap["i"]
    assert sorted(weights.values()) == [1, 2]  # the range 1..4 is 0..3 above the offset
    names = {v.name: v.vtype for v in out.model.environment.variables()}
    assert "i" not in names and all(names[n] == B for n in weights)
    # i = 1 + sum of the weighted binaries, also inside the constraints
    lin = dict(terms(out.model.objective))
    assert lin[()] == 2.0 and all(lin[(n,)] == w for n, w in weights.items())


@pytest.mark.parametrize(
    "lower, upper, side",
    [(None, 3, "lower"), (0, None, "upper"), (None, None, "lower and upper")],
)
def test_integer_to_binary_refuses_unbounded(lower, upper, side):
    m = PyModel("m", PySense.Min, PyEnvironment())
    v = m.add_variable("n", I, PyUnbounded if lower is None else lower,
                       PyUnbounded if upper is None else upper)
    m.objective = 1 * v
    with pytest.raises(PyVeskModelError) as info:
        PyIntegerToBinaryPass().run(m, PyAnalysisCache())
    assert type(info.value) is PyVeskModelError
    assert str(info.value) == (
        f"internal VeskModel error: 'Integer variable 'n' cannot be unbounded at {side} "
        "for this pass.'")


@pytest.mark.parametrize(
    "p, text",
    [
        (PyLeToEqConstraintsPass(), "required cache does not exist or is malformed."),
        (PyEqualityConstraintsToQuadraticPenaltyPass(1.0),
         "expected cache entry 'max-bias' missing, requires 'MaxBiasAnalysis' to be executed "
         "first."),
    ],
)
@pytest.mark.parametrize("constrained", [True, False])
def test_missing_cache_entries(p, text, constrained):
    m = mixed_model()
    if not constrained:
        m.constraints = PyConstraintCollection()
    with pytest.raises(PyVeskModelError) as info:
        p.run(m, PyAnalysisCache())
    assert type(info.value) is PyVeskModelError
    assert str(info.value) == f"internal VeskModel error: '{text}'"


# ---- backwards ----


def solution_of(model, rows, obj_values=True):
    env = None if obj_values else model.environment
    names = [v.name for v in model.environment.variables()]
    sols = [PySolution.from_dict(dict(zip(names, r)), env, model if obj_values else None,
                                 None, None, None, None) for r in rows]
    return PySolution.from_many(sols, model if obj_values else None) if len(sols) > 1 else sols[0]


def bare_solution():
    """One sample of one binary variable, without objective values."""
    env = PyEnvironment()
    PyModel("b", PySense.Min, env).add_variable("x")
    return PySolution.from_dict({"x": 1}, env, None, None, None, None, None)


@pytest.mark.parametrize("p", PASSES[1:], ids=IDS[1:])
def test_backwards_with_an_empty_cache_copies_the_solution(p):
    m = mixed_model()
    sol = solution_of(m, [[1, -1, 2], [0, 1, 3]])
    text = str(sol)
    back = p.backwards(sol, PyAnalysisCache())
    assert isinstance(back, PySolution) and back is not sol
    assert back == sol and str(back) == text
    assert str(sol) == text


def test_change_sense_backwards_negates_and_flips():
    m = mixed_model()
    sol = solution_of(m, [[1, -1, 2]])
    obj = sol.obj_values.tolist()
    for target in (PySense.Min, PySense.Max):
        back = PyChangeSensePass(target).backwards(sol, PyAnalysisCache())
        assert back.obj_values.tolist() == [-v for v in obj]
        assert back.sense != sol.sense
    assert sol.obj_values.tolist() == obj
    bare = bare_solution()
    back = PyChangeSensePass(PySense.Min).backwards(bare, PyAnalysisCache())
    assert back.obj_values is None and back.sense != bare.sense


# ---- argument errors of run and backwards ----


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda p: p.run(1, PyAnalysisCache()), "argument 'model': 'int' object cannot be cast"),
        (lambda p: p.run(1, {}), "argument 'model'"),
        (lambda p: p.run(mixed_model(), {}),
         "argument 'cache': 'dict' object cannot be cast as 'PyAnalysisCache'"),
        (lambda p: p.run(mixed_model()), "missing 1 required positional argument: 'cache'"),
        (lambda p: p.backwards(mixed_model(), PyAnalysisCache()),
         "argument 'solution': 'PyModel' object cannot be cast as 'PySolution'"),
        (lambda p: p.backwards(bare_solution(), None),
         "argument 'cache': 'NoneType' object cannot be cast"),
    ],
)
@pytest.mark.parametrize("p", PASSES, ids=IDS)
def test_method_argument_errors(p, call, message):
    with pytest.raises(TypeError, match=re.escape(message)):
        call(p)


# ---- runs and backwards with caches a pass manager filled ----


def cache_with(model, *analyses):
    """The cache of a run whose analyses, written in Python, hand back the results of the
    native analyses: what a run stores for the native ones."""
    passes = [Analysis(a.name, lambda m, c, a=a: a.run(m, c)) for a in analyses]
    return PyPassManager(passes).run(model).cache


def test_le_to_eq_with_minimal_values():
    m = mixed_model()
    cache = cache_with(m, PyMinValueForConstraintsAnalysis())
    out = PyLeToEqConstraintsPass().run(m, cache)
    assert out.action == PyActionType.DidTransform
    assert out.analysis == ["slack_le"]
    slack = out.model.get_variable("slack_le")
    assert slack.vtype == I
    le = out.model.constraints["le"]
    assert str(le.comparator) == "PyComparator.Eq"
    assert terms(le.lhs) == [(("i",), 1.0), (("slack_le",), -1.0), (("x",), 1.0)]
    assert str(out.model.constraints["ge"]) == str(m.constraints["ge"])
    assert cache["le-to-eq-constraints"] is None


def test_le_to_eq_without_le_constraints_reports_an_empty_list():
    m = mixed_model()
    m.constraints = PyConstraintCollection()
    m.add_constraint(m.get_variable("x") >= 0, "ge")
    out = PyLeToEqConstraintsPass().run(m, cache_with(m, PyMinValueForConstraintsAnalysis()))
    assert out.action == PyActionType.DidNothing
    assert out.analysis == [] and out.analysis is not None


def test_le_to_eq_needs_an_entry_for_each_le_constraint():
    m = mixed_model()
    other = mixed_model()
    other.constraints = PyConstraintCollection()
    other.add_constraint(other.get_variable("x") <= 0, "elsewhere")
    cache = cache_with(other, PyMinValueForConstraintsAnalysis())
    with pytest.raises(PyNoConstraintForKeyError) as info:
        PyLeToEqConstraintsPass().run(m, cache)
    assert str(info.value) == (
        "no constraint for key: cache does not contain an entry for constraint 'le'")


def equality_model():
    m = PyModel("eq", PySense.Min, PyEnvironment())
    x, y = m.add_variable("x"), m.add_variable("y")
    m.objective = 4 * x - 2 * y
    m.add_constraint(x + y == 1, "one")
    return m


@pytest.mark.parametrize("scaling, weight", [(2, 8.0), (0.5, 2.0), (-1.0, -4.0)])
def test_equality_penalty_weight_is_max_bias_times_scaling(scaling, weight):
    m = equality_model()
    cache = cache_with(m, PyMaxBiasAnalysis())
    out = PyEqualityConstraintsToQuadraticPenaltyPass(scaling).run(m, cache)
    assert out.action == PyActionType.DidTransform and out.analysis is None
    assert out.model.num_constraints == 0
    # 4x - 2y + w (x + y - 1)^2 with x^2 = x for binaries
    assert terms(out.model.objective) == sorted(
        [((), weight), (("x",), 4.0 - weight), (("y",), -2.0 - weight),
         (("x", "y"), 2 * weight)])


def test_equality_penalty_uses_weight_one_for_zero_bias():
    m = equality_model()
    m.objective = m.objective * 0
    out = PyEqualityConstraintsToQuadraticPenaltyPass(3).run(m, cache_with(m, PyMaxBiasAnalysis()))
    assert terms(out.model.objective) == [((), 3.0), (("x",), -3.0), (("x", "y"), 6.0),
                                          (("y",), -3.0)]


def test_equality_penalty_refuses_inequalities_and_skips_empty_models():
    m = mixed_model()
    cache = cache_with(m, PyMaxBiasAnalysis())
    with pytest.raises(PyVeskModelError) as info:
        PyEqualityConstraintsToQuadraticPenaltyPass(1).run(m, cache)
    assert str(info.value) == (
        "internal VeskModel error: 'cannot move inequality constraints to objective. Transform "
        "inequality constraints to equality constraints using the 'GeToLeConstraintsPass' and "
        "the 'LeToEqConstraintsPass' first.'")
    m.constraints = PyConstraintCollection()
    out = PyEqualityConstraintsToQuadraticPenaltyPass(1).run(m, cache)
    assert out.action == PyActionType.DidNothing


def pipeline_record():
    """A spin, an integer and a <= constraint through the constrained-to-unconstrained pipeline."""
    m = PyModel("p", PySense.Min, PyEnvironment())
    s = m.add_variable("s", S)
    i = m.add_variable("i", I, 0, 2)
    m.objective = s + i
    m.add_constraint(i - s <= 2, "c")
    return m, PyPassManager([PyToUnconstrainedBinaryPipeline.create(1.0)]).run(m)


def test_backwards_of_each_pass_with_the_pipeline_cache():
    _, ir = pipeline_record()
    cache = ir.cache
    spin_name = cache["binary-spin"].map["s"]
    assert cache["integer-to-binary"].offsetmap == {"i": 0, "slack_c": -1}
    # One sample of the transformed model: every binary 1.
    names = [v.name for v in ir.model.environment.variables()]
    sol = PySolution.from_dict({n: 1 for n in names}, ir.model.environment, None, None, None,
                               None, None)
    text = str(sol)

    ints = PyIntegerToBinaryPass().backwards(sol, cache)
    assert ints.samples[0].to_dict() == {spin_name: 1, "i": 2, "slack_c": 2}
    slack = PyLeToEqConstraintsPass().backwards(ints, cache)
    assert slack.samples[0].to_dict() == {spin_name: 1, "i": 2}
    spins = PyBinarySpinPass(B, None).backwards(slack, cache)
    assert spins.samples[0].to_dict() == {"i": 2, "s": -1}  # s = 1 - 2 b
    assert str(sol) == text and slack.samples[0].to_dict() == {spin_name: 1, "i": 2}


def test_le_to_eq_backwards_merges_equal_samples():
    _, ir = pipeline_record()
    env = ir.model.environment
    names = [v.name for v in env.variables()]
    # Two samples that differ only in the slack's binaries, after integer-to-binary is undone.
    slack_bits = [n for n in ir.cache["integer-to-binary"].varmap["slack_c"]]
    rows = [{n: 0 for n in names}, {n: (1 if n == slack_bits[0] else 0) for n in names}]
    sol = PySolution.from_dicts(rows, env, None, None, None, None, None)
    undone = PyIntegerToBinaryPass().backwards(sol, ir.cache)
    assert len(undone.counts) == 2
    merged = PyLeToEqConstraintsPass().backwards(undone, ir.cache)
    assert merged.counts.tolist() == [2]
    assert "slack_c" not in merged.variable_names


# ---- not passes for a pass manager ----


@pytest.mark.parametrize("p", PASSES, ids=IDS)
def test_native_objects_are_not_passes_for_a_manager(p):
    with pytest.raises(TypeError, match="argument 'passes': failed to extract enum PyPass"):
        PyPassManager([p])
    with pytest.raises(TypeError, match="failed to extract enum PyPass"):
        PyPipeline([p])
