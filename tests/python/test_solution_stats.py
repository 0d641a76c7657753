"""PySolution statistics, best samples, aggregation, filters and column methods."""

import math
import struct

import numpy as np
import pytest

import _vk as errors
from _vk import (
    PyEnvironment,
    PyModel,
    PySense,
    PySolution,
    PyValueSource,
    PyVariable,
    PyVtype,
)

from view_support import rows

B, S, I, R, IB = (PyVtype.Binary, PyVtype.Spin, PyVtype.Integer, PyVtype.Real,
                  PyVtype.InvertedBinary)
RAW, OBJ = PyValueSource.Raw, PyValueSource.Obj


def solution(values, counts=None, obj=None, raw=None, feasible=None, constraints=None,
             sense=None):
    """One Integer column x holding the values (distinct values stay distinct samples)."""
    s = PySolution([{"x": v} for v in values], counts, raw, obj, feasible, constraints, None,
                   None, sense, None, [I])
    return s


# ---- statistics ----

def test_expectation_and_temperature_weighted():
    s = solution([0, 1, 2], counts=[1, 2, 3], obj=[1.0, 2.0, 4.0], raw=[0.5, 0.5, 0.5])
    assert s.expectation_value(OBJ) == (1.0 + 4.0 + 12.0) / 6
    assert s.expectation_value(value_toggle=RAW) == 0.5
    for beta in (0.0, -0.0):
        assert s.temperature_weighted(beta, OBJ) == s.expectation_value(OBJ)
    w = [math.exp(-1.0 * v) * c for v, c in zip([1.0, 2.0, 4.0], [1, 2, 3])]
    expected = sum(v * x for v, x in zip([1.0, 2.0, 4.0], w)) / sum(w)
    assert s.temperature_weighted(1, OBJ) == pytest.approx(expected, rel=1e-15)


def test_series_shorter_than_counts_and_zero_counts():
    s = solution([0, 1, 2], counts=[1, 1, 1])
    s.obj_values = np.array([2.0, 4.0])
    assert s.expectation_value(OBJ) == 3.0
    s.obj_values = np.array([], dtype=np.float64)
    assert math.isnan(s.expectation_value(OBJ))
    assert math.isnan(solution([0, 1], counts=[0, 0], obj=[1.0, 2.0]).expectation_value(OBJ))


@pytest.mark.parametrize(
    "values, alpha, expected",
    [([3.0, 1.0, 2.0], 0.5, 1.5), ([3.0, 1.0, 2.0], 1.0, 2.0), ([3.0, 1.0, 2.0], 0.2, 1.0),
     ([5.0, -1.0, 7.0, 0.0], 0.5, -0.5)],
)
def test_cvar(values, alpha, expected):
    # Counts and sense do not weigh.
    s = solution(range(len(values)), counts=[9] + [1] * (len(values) - 1), obj=values,
                 sense=PySense.Max)
    assert s.cvar(alpha, OBJ) == expected
    assert s.obj_values.tolist() == values


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda s: s.cvar(0.0, OBJ), "alpha not in (0, 1], is 0"),
        (lambda s: s.cvar(-0.0, OBJ), "alpha not in (0, 1], is -0"),
        (lambda s: s.cvar(1.5, OBJ), "alpha not in (0, 1], is 1.5"),
        (lambda s: s.cvar(float("nan"), RAW), "alpha not in (0, 1], is NaN"),
        (lambda s: s.cvar(0.5, RAW), "Field 'raw_energies' not evaluated."),
        (lambda s: s.temperature_weighted(-1.0, RAW), "beta needs to be >= 0, is -1"),
        (lambda s: s.temperature_weighted(float("inf"), OBJ), "beta needs to be >= 0, is inf"),
        (lambda s: s.temperature_weighted(1.0, RAW), "Field 'raw_energies' not evaluated."),
        (lambda s: s.expectation_value(RAW), "Field 'raw_energies' not evaluated."),
        (lambda s: s.feasibility_ratio(), "feasible is not set."),
        (lambda s: s.highest_constraint_violation(), "constraints is not set."),
    ],
)
def test_statistics_errors(call, message):
    s = solution([0, 1], obj=[1.0, 2.0])
    with pytest.raises(errors.PyComputationError) as info:
        call(s)
    assert str(info.value) == "error during computation: " + message


def test_cvar_of_an_empty_series_raises():
    s = solution([0, 1], obj=[1.0, 2.0])
    s.obj_values = np.array([], dtype=np.float64)
    with pytest.raises(errors.PyComputationError, match="obj_values"):
        s.cvar(0.5, OBJ)


@pytest.mark.parametrize(
    "call",
    [lambda s: s.expectation_value(None), lambda s: s.expectation_value(0),
     lambda s: s.cvar("a", OBJ), lambda s: s.cvar(0.5), lambda s: s.feasibility_ratio(1)],
)
def test_statistics_argument_errors(call):
    with pytest.raises(TypeError):
        call(solution([0], obj=[1.0]))


def test_feasibility_ratio_and_highest_violation():
    s = solution([0, 1, 2], counts=[1, 2, 5], feasible=[True, False, True],
                 constraints=[{"a": True, "b": False}, {"a": False, "b": False},
                              {"a": True, "b": True}])
    assert s.feasibility_ratio() == 6 / 8
    assert s.highest_constraint_violation() == "b"
    none_violated = solution([0], constraints=[{"a": True, "b": True}])
    assert none_violated.highest_constraint_violation() in ("a", "b")


# ---- best ----

@pytest.mark.parametrize(
    "sense, obj, feasible, expected",
    [
        (PySense.Max, [1.0, 3.0, 3.0], [True, True, True], [1, 2]),
        (PySense.Min, [1.0, 3.0, 3.0], [True, True, True], [0]),
        (PySense.Min, [1.0, 3.0, 3.0], [False, True, True], [1, 2]),
        (PySense.Min, [1.0, 1.0 + 2.0**-52, 1.0 + 2.0**-50], [True] * 3, [0, 1]),
        (PySense.Max, [1e300, 1e300 * (1 - 2.0**-53), 2.0], [True] * 3, [0, 1]),
        # A NaN is never the best value; with nothing else there is no best sample.
        (PySense.Max, [1.0, float("nan")], [True, True], [0]),
        (PySense.Max, [float("nan"), float("nan")], [True, True], []),
        (PySense.Min, [1.0, 2.0], [False, False], None),
    ],
)
def test_best(sense, obj, feasible, expected):
    s = solution(range(len(obj)), obj=obj, feasible=feasible, sense=sense)
    best = s.best()
    if expected is None:
        assert best is None
    else:
        assert [list(view.sample)[0] for view in best] == expected


def test_best_needs_objective_values_and_feasibility():
    assert solution([0, 1], obj=[1.0, 2.0]).best() is None
    assert solution([0, 1], feasible=[True, True]).best() is None


def columnless_solution():
    """Decoded bytes with counts, objective values and constraint flags for two samples but
    no column: a solution of no sample."""
    message = (b"\x08\x02" + b"\x1a\x08Minimize" + b"\x62\x02\x01\x01"
               + b"\x6a\x10" + struct.pack("<2d", 1.0, 2.0)
               + b"\x8a\x01\x01\x03" + b"\x90\x01\x02")
    inner = b"\x12" + bytes([len(message)]) + message
    return PySolution.decode(b"\x08\x01\x12" + bytes([len(inner)]) + inner)


def test_best_and_filters_of_a_solution_without_columns(capfd):
    s = columnless_solution()
    assert (len(s), s.counts.tolist(), s.obj_values.tolist()) == (0, [1, 1], [1.0, 2.0])
    assert s.best() is None
    with pytest.raises(errors.PyComputationError,
                       match="^error during computation: The mask's length does not match"):
        s.filter_feasible()
    assert len(s.filter(lambda r: True)) == 0
    with pytest.raises(errors.PyUnsupportedOperationError):
        s.best_sample_idx
    assert capfd.readouterr().err == ""  # no fault report
    # A column makes the samples.
    s.add_var("a", [1, 0], None)
    assert [view.obj_value for view in s.best()] == [1.0]


def test_best_views_share_the_record():
    s = solution([0, 1], obj=[2.0, 1.0], feasible=[True, True])
    (view,) = s.best()
    s.obj_values = np.array([5.0, 7.0])
    assert view.obj_value == 7.0


# ---- aggregation and filters ----

def test_aggregate_returns_a_merged_copy():
    # The constructor aggregates already; an assigned column makes duplicates again.
    s = solution([0, 1, 2], counts=[1, 2, 3], obj=[1.0, 2.0, 3.0])
    s.add_var("x", [5, 6, 5], I)
    t = s.aggregate()
    assert rows(t) == [[5], [6]] and t.counts.tolist() == [4, 2]
    assert t.obj_values.tolist() == [1.0, 2.0]
    assert rows(s) == [[5], [6], [5]]


def test_aggregate_refuses_uneven_lists():
    s = solution([0, 1, 2])
    s.obj_values = np.array([1.0])
    with pytest.raises(errors.PySampleIncorrectLengthError):
        s.aggregate()


def test_filter():
    s = solution([0, 1, 2, 3], obj=[1.0, 2.0, 3.0, 4.0])
    kept = s.filter(lambda r: list(r.sample)[0] % 2 == 1)
    assert rows(kept) == [[1], [3]] and kept.obj_values.tolist() == [2.0, 4.0]
    everything = s.filter(f=lambda r: np.bool_(True))
    assert rows(everything) == rows(s) and everything is not s
    assert rows(s) == [[0], [1], [2], [3]]
    empty = PySolution([], None, None, None, None, None, None, None, None, None, None)
    assert rows(empty.filter(lambda r: 1 / 0)) == []


@pytest.mark.parametrize("make", [
    lambda m, s: m.evaluate(s),
    lambda m, s: s.filter(lambda r: True),
    lambda m, s: s.filter(lambda r: list(r.sample)[0] != 2),
    lambda m, s: s.aggregate(),
], ids=["evaluate", "filter keeping all", "filter dropping one", "aggregate"])
def test_results_and_their_sources_change_apart(make):
    # A result holds its source's columns without copying them; a change to one of the two
    # never shows in the other.
    m = PyModel("m", PySense.Min, None)
    x, y = m.add_variable("x", I, 0, 9), m.add_variable("y", B)
    m.objective = 2 * x + y
    s = PySolution([{"x": v, "y": v % 2} for v in range(4)], None, None, None, None, None,
                   None, None, None, m.environment, None)
    t = make(m, s)
    source, result = rows(s), rows(t)
    t.add_var("x", [7] * len(result), I)
    t.remove_var("y")
    assert rows(s) == source
    s.add_var("y", [0, 0, 0, 0], B)
    s.remove_var("x")
    assert rows(t) == [[7]] * len(result)
    assert rows(s) == [[0]] * 4


@pytest.mark.parametrize(
    "f, exc, message",
    [
        (None, TypeError, "The parameter 'f' must be a callable"),
        (3, TypeError, "The parameter 'f' must be a callable"),
        (lambda r: 1, errors.PyComputationError,
         "error during computation: TypeError: 'int' object cannot be cast as 'bool'"),
        (lambda r: (_ for _ in ()).throw(ValueError("x")), errors.PyComputationError,
         "error during computation: ValueError: x"),
    ],
)
def test_filter_errors(f, exc, message):
    with pytest.raises(exc) as info:
        solution([0, 1]).filter(f)
    assert str(info.value) == message


def test_filter_views_are_snapshots():
    s = solution([0, 1])
    stored = []
    s.filter(lambda r: stored.append(r) or True)
    s.add_var("x", [7, 8], I)
    assert [list(r.sample) for r in stored] == [[0], [1]]


def test_filter_calls_stop_at_the_first_failure():
    calls = []

    def f(r):
        calls.append(r)
        raise KeyError("k")

    with pytest.raises(errors.PyComputationError):
        solution([0, 1, 2]).filter(f)
    assert len(calls) == 1


def test_filter_feasible():
    s = solution([0, 1, 2], counts=[1, 2, 3], obj=[1.0, 2.0, 3.0], feasible=[True, False, True])
    t = s.filter_feasible()
    assert rows(t) == [[0], [2]] and t.counts.tolist() == [1, 3]
    assert t.obj_values.tolist() == [1.0, 3.0] and t.feasibility_ratio() == 1.0
    with pytest.raises(errors.PyComputationError,
                       match="^error during computation: no feasible information on solution, "
                             "evaluate first.$"):
        solution([0]).filter_feasible()


# ---- columns ----

def test_add_var_types_and_places():
    s = solution([0, 1, 2])
    s.add_var("b", [0, 1, 1], None)
    s.add_var("r", [0.5, 1.5, -2.0], R)
    s.add_var("t", [0.5, 1.7, 1], B)
    assert s.variable_names == ["x", "b", "r", "t"]
    assert rows(s) == [[0, 0, 0.5, 0], [1, 1, 1.5, 1], [2, 1, -2.0, 1]]
    # Replacing keeps the place.
    s.add_var("b", [-1, 1, -1], S)
    assert s.variable_names == ["x", "b", "r", "t"] and [row[1] for row in rows(s)] == [-1, 1, -1]
    s.add_var("n", [1, 0, 1], IB)
    assert "n" not in s.variable_names


def test_add_var_with_a_variable_takes_its_name_and_type():
    env = PyEnvironment()
    v = PyVariable("v", B, None, env)
    s = solution([0, 1])
    s.add_var(v, [0.5, 1], R)  # the variable's own type wins
    assert rows(s) == [[0, 0], [1, 1]]
    with pytest.raises(errors.PySampleIncompatibleVtypeError):
        s.add_var(v, [2, 0], None)
    s.add_var(v.inv(), [0, 1], None)
    assert s.variable_names == ["x", "v"]


def test_add_var_failure_leaves_the_solution_unchanged():
    s = solution([0, 1, 2])
    with pytest.raises(errors.PySampleIncompatibleVtypeError,
                       match="^sample contains incompatible variable assignments$"):
        s.add_var("s", [1, -1, 0], S)
    assert s.variable_names == ["x"]


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda s: s.add_var("a", "01", None), "argument 'data': Can't extract `str` to `Vec`"),
        (lambda s: s.add_var(3, [0], None), "argument 'var': keys have to be 'str' or 'Variable'"),
        (lambda s: s.add_var("a", [0], 1),
         "argument 'vtype': 'int' object cannot be cast as 'PyVtype'"),
        (lambda s: s.add_vars(["a"], ["01"], None),
         "argument 'data': Can't extract `str` to `Vec`"),
        (lambda s: s.add_vars(["a"], [[0]], [None]),
         "argument 'vtypes': 'NoneType' object cannot be cast as 'PyVtype'"),
        (lambda s: s.remove_var(None), "argument 'var': keys have to be 'str' or 'Variable'"),
        (lambda s: s.remove_vars("ab"), "argument 'vars': Can't extract `str` to `Vec`"),
    ],
)
def test_column_argument_errors(call, message):
    s = solution([0])
    with pytest.raises(TypeError) as info:
        call(s)
    assert str(info.value) == message
    assert s.variable_names == ["x"]


@pytest.mark.parametrize(
    "call, column, length, after",
    [
        (lambda s: s.add_var("y", [1, 0, 1], B), "y", 3, [[0], [1]]),
        (lambda s: s.add_var("y", [1], R), "y", 1, [[0], [1]]),
        (lambda s: s.add_var("x", [], I), "x", 0, [[0], [1]]),  # the one column replaced
        # add_vars keeps the columns before the refused list.
        (lambda s: s.add_vars(["y", "z"], [[1, 0], [1]], None), "z", 1, [[0, 1], [1, 0]]),
    ],
)
def test_add_var_needs_one_value_per_sample(call, column, length, after):
    s = solution([0, 1])
    with pytest.raises(errors.PySampleIncorrectLengthError) as info:
        call(s)
    assert str(info.value) == (
        f"sample incorrect length: column '{column}' holds {length} entries for 2 samples")
    assert rows(s) == after
    # An inverted type stores nothing, whatever the number of values.
    s.add_var("n", [1], IB)
    assert rows(s) == after


def test_the_first_column_sets_the_number_of_samples():
    empty = PySolution([], None, None, None, None, None, None, None, None, None, None)
    empty.add_var("y", [1, 0, 1], B)
    empty.add_var("z", [0, 0, 1], B)
    assert rows(empty) == [[1, 0], [0, 0], [1, 1]]
    with pytest.raises(errors.PySampleIncorrectLengthError):
        empty.add_var("w", [0, 1], B)


def test_add_vars_walks_the_shortest_and_keeps_what_it_did():
    s = solution([0, 1])
    s.add_vars(["a", "b"], [[0, 1]], None)
    assert s.variable_names == ["x", "a"]
    s.add_vars(["c", "d", "e"], [[1, 1], [0, 1], [1, 1]], [S, B])
    assert s.variable_names == ["x", "a", "c", "d"]
    assert [row[2] for row in rows(s)] == [1, 1]
    with pytest.raises(errors.PySampleIncompatibleVtypeError):
        s.add_vars(["f", "g"], [[0, 1], [5, 5]], [B, B])
    assert s.variable_names == ["x", "a", "c", "d", "f"]


def test_remove_vars():
    env = PyEnvironment()
    v = PyVariable("b", B, None, env)
    s = solution([0, 1])
    s.add_vars(["a", "b", "c"], [[0, 1]] * 3, None)
    assert s.remove_var("missing") is None
    s.remove_var(v)
    assert s.variable_names == ["x", "a", "c"]
    s.remove_vars(["a", "a", "x"])
    assert s.variable_names == ["c"]


def test_removed_variable_key():
    env = PyEnvironment()
    a = PyVariable("a", B, None, env)
    b = PyVariable("b", B, None, env)
    from _vk import PyModel

    m = PyModel("m", PySense.Min, env)
    m.objective = a + b
    m.substitute(b, a * 1)
    s = solution([0])
    with pytest.raises(errors.PyVariableNotExistingError, match="^variable does not exist: 1$"):
        s.remove_var(b)
    with pytest.raises(errors.PyVariableNotExistingError, match="^variable does not exist: 1$"):
        s.add_var(b, [1], None)


def test_changes_show_through_every_holder():
    s = solution([0, 1])
    twin = PySolution._from_capsule(s._to_capsule())
    samples = s.samples
    twin.add_var("y", [1, 0], B)
    assert s.variable_names == ["x", "y"] and len(next(iter(samples))) == 2
