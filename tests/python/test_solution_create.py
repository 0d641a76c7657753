"""PySolution static constructors: dicts, arrays, bitstring counts, random draws, merges."""

import numpy as np
import pytest

import _vk as errors
from _vk import (
    PyBounds,
    PyBqmTranslator,
    PyEnvironment,
    PyModel,
    PySense,
    PySolution,
    PyTimer,
    PyVariable,
    PyVtype,
)

from memory_support import needs_address_space_limit
from view_support import rows

B, S, I, R, IB = (PyVtype.Binary, PyVtype.Spin, PyVtype.Integer, PyVtype.Real,
                  PyVtype.InvertedBinary)


def make_env(*specs):
    """An environment from (name, vtype) or (name, vtype, bounds) tuples."""
    env = PyEnvironment()
    variables = {}
    for name, vtype, *bounds in specs:
        variables[name] = PyVariable(name, vtype, bounds[0] if bounds else None, env)
    return env, variables


def model_on(env, objective, sense=PySense.Min, constraints=()):
    m = PyModel("m", sense, env)
    m.objective = objective
    for c in constraints:
        m.constraints.add_constraint(c, None)
    return m


# ---- common rules ----

FROM = {
    "from_dict": lambda data, env, model, sense: PySolution.from_dict(
        data, env, model, None, None, sense, None),
    "from_dicts": lambda data, env, model, sense: PySolution.from_dicts(
        [data], env, model, None, None, sense, None),
    "from_arrays": lambda data, env, model, sense: PySolution.from_arrays(
        np.array([list(data.values())], dtype=float), list(data), env, model, None, None, sense,
        None),
    "from_counts": lambda data, env, model, sense: PySolution.from_counts(
        {"".join(str(int(v)) for v in data.values()): 1}, env, model, None, sense, "LTR", None,
        list(data)),
    "from_random": lambda data, env, model, sense: PySolution.from_random(
        3, 1, env, model, sense),
}


@pytest.mark.parametrize("name", FROM)
def test_environment_model_and_sense_rules(name):
    make = FROM[name]
    env, v = make_env(("x", B), ("y", B))
    model = model_on(env, v["x"] + v["y"], PySense.Max)
    data = {"x": 1, "y": 0, "z": 1}  # z is unknown: the checks come before any entry is read
    with pytest.raises(ValueError, match="^either `env` or `model` has to be `None`$"):
        make(data, env, model, None)
    with pytest.raises(ValueError, match="^either `sense` or `model` has to be `None`$"):
        make(data, None, model, PySense.Min)
    with pytest.raises(errors.PyNoActiveEnvironmentFoundError,
                       match="^no active environment found.$"):
        make({"x": 1, "y": 0}, None, None, None)
    with env:
        assert make({"x": 1, "y": 0}, None, None, None).sense == PySense.Min
    assert make({"x": 1, "y": 0}, env, None, PySense.Max).sense == PySense.Max
    s = make({"x": 1, "y": 0}, None, model, None)
    assert s.sense == PySense.Max
    assert s.variable_names == ["x", "y"]
    # from_arrays takes only the environment and the sense from a model.
    assert (s.obj_values is None) == (name == "from_arrays")


@pytest.mark.parametrize("name", ["from_dict", "from_dicts", "from_arrays", "from_counts"])
def test_unknown_variable_is_unexpected(name):
    env, _ = make_env(("x", B), ("y", B))
    with pytest.raises(errors.PySampleUnexpectedVariableError,
                       match="^sample contains unexpected variable: z$"):
        FROM[name]({"x": 1, "z": 0}, env, None, None)


@pytest.mark.parametrize("name", ["from_dict", "from_dicts", "from_counts", "from_random"])
def test_model_evaluation(name):
    env, v = make_env(("x", B), ("y", B))
    s = FROM[name]({"x": 1, "y": 1}, None, model_on(env, 2 * v["x"] + v["y"]), None)
    assert [2 * x + y for x, y in rows(s)] == s.obj_values.tolist()
    assert all(r.feasible for r in s.results)


@pytest.mark.parametrize("name", ["from_dict", "from_counts"])
def test_model_evaluation_with_constraints(name):
    env, v = make_env(("x", B), ("y", B))
    model = model_on(env, 2 * v["x"] + v["y"], constraints=[v["x"] + v["y"] <= 1])
    s = FROM[name]({"x": 1, "y": 1}, None, model, None)
    assert [r.feasible for r in s.results] == [False]
    assert s.highest_constraint_violation() is not None


def test_model_variable_without_column_fails_evaluation():
    env, v = make_env(("x", B), ("y", B))
    model = model_on(env, v["x"] + v["y"])
    with pytest.raises(errors.PyEvaluationError,
                       match="^error in evaluation: variable 'y' is not contained in sample$"):
        PySolution.from_counts({"1": 1}, None, model, None, None, "LTR", None, ["x"])


# ---- from_dict, from_dicts ----

def test_from_dict_counts_energy_and_truncation():
    env, v = make_env(("x", B), ("y", I))
    s = PySolution.from_dict({"x": 1, v["y"]: 7.9}, env, None, None, None, None, None)
    assert rows(s) == [[1, 7]] and s.counts.tolist() == [1] and s.raw_energies is None
    timing = PyTimer.start().stop()
    s = PySolution.from_dict({"y": 2, "x": 0}, env, None, timing, 5, None, -3.5)
    assert s.variable_names == ["x", "y"] and rows(s) == [[0, 2]]
    assert s.counts.tolist() == [5] and s.raw_energies.tolist() == [-3.5]
    assert s.runtime == timing


@pytest.mark.parametrize(
    "data, exc, message",
    [
        ({"s": 0.5, "x": 0}, errors.PySampleIncompatibleVtypeError,
         "sample contains incompatible variable assignments"),
        ({"~x": 1, "s": 1}, errors.PySampleUnexpectedVariableError,
         "sample contains unexpected variable: ~x"),
        ({3: 1}, TypeError, "argument 'data': keys have to be 'str' or 'Variable'"),
        ([("x", 1)], TypeError, "argument 'data': 'list' object cannot be cast as 'dict'"),
        # A sample that leaves a variable without a value would break the record.
        ({"x": 1}, errors.PySampleIncorrectLengthError,
         "sample incorrect length: column 's' holds 0 entries for 1 samples"),
    ],
)
def test_from_dict_errors(data, exc, message):
    env, v = make_env(("x", B), ("s", S))
    v["x"].inv()
    with pytest.raises(exc) as info:
        PySolution.from_dict(data, env, None, None, None, None, None)
    assert str(info.value) == message


def test_vanished_variable_key_is_unexpected():
    env, v = make_env(("x", B), ("y", B))
    model = model_on(env, v["x"] + v["y"])
    # Substituting y removes it from the environment.
    model.substitute(v["y"], v["x"] * 1)
    with pytest.raises(errors.PySampleUnexpectedVariableError,
                       match="^sample contains unexpected variable: 1$"):
        PySolution.from_arrays(np.ones((1, 2)), ["x", v["y"]], env, None, None, None, None, None)


def test_from_dicts():
    env, _ = make_env(("x", B), ("y", B))
    s = PySolution.from_dicts([{"x": 1, "y": 0}] * 3, env, None, None, None, None, None)
    assert rows(s) == [[1, 0]] and s.counts.tolist() == [3]
    s = PySolution.from_dicts([{"x": 1, "y": 0}, {"x": 0, "y": 0}], env, None, None, [4, 5],
                              None, [1.0, 2.0])
    assert s.counts.tolist() == [4, 5] and s.raw_energies.tolist() == [1.0, 2.0]
    with pytest.raises(errors.PySampleIncorrectLengthError,
                       match=r"^sample incorrect length: expected 2, is 1$"):
        PySolution.from_dicts([{"x": 1, "y": 0}, {"x": 1}], env, None, None, None, None, None)
    with pytest.raises(errors.PySampleIncorrectLengthError,
                       match="^sample incorrect length: counts holds 2 entries for 1 samples$"):
        PySolution.from_dicts([{"x": 1, "y": 0}], env, None, None, [1, 2], None, None)
    with pytest.raises(errors.PySampleIncorrectLengthError,
                       match="^sample incorrect length: energies holds 0 entries for 1 samples$"):
        PySolution.from_dicts([{"x": 1, "y": 0}], env, None, None, None, None, [])


def test_from_dicts_empty_keeps_only_the_sense():
    env, v = make_env(("x", B))
    model = model_on(env, v["x"] + 0, PySense.Max)
    s = PySolution.from_dicts([], None, model, PyTimer.start().stop(), [1], None, [1.0])
    assert s.variable_names == [] and len(s.counts) == 0
    assert s.runtime is None and s.raw_energies is None and s.obj_values is None
    assert s.sense == PySense.Max


# ---- from_arrays ----

def test_from_arrays_columns_and_layouts():
    env, v = make_env(("x", B), ("y", I), ("z", R))
    data = np.array([[1.7, 3.9, 0.5], [0.0, -2.0, 1.25]])
    expected = [[1, 3, 0.5], [0, -2, 1.25]]
    wide = np.zeros((4, 6))
    wide[::2, ::2] = data
    for array in (data, np.asfortranarray(data), wide[::2, ::2], data[::-1][::-1],
                  data[:, ::-1][:, ::-1]):
        s = PySolution.from_arrays(array, None, env, None, None, None, None, None)
        assert rows(s) == expected
    # Named columns: z from column 0, x from 1, y from 2; the order stays the environment's.
    s = PySolution.from_arrays(np.array([[0.5, 1.0, 4.0]]), ["z", v["x"], "y"], env, None,
                               None, None, None, None)
    assert s.variable_names == ["x", "y", "z"] and rows(s) == [[1, 4, 0.5]]
    # Extra array columns are ignored.
    s = PySolution.from_arrays(np.ones((1, 5)), None, env, None, None, None, None, None)
    assert rows(s) == [[1, 1, 1.0]]


def test_from_arrays_counts_energies_and_empty():
    env, _ = make_env(("x", B), ("y", B))
    s = PySolution.from_arrays(np.array([[1.0, 0.0], [1.0, 0.0]]), None, env, None, None, [2, 3],
                               None, [1.0, 1.0])
    assert rows(s) == [[1, 0]] and s.counts.tolist() == [5]
    s = PySolution.from_arrays(np.zeros((0, 2)), None, env, None, None, None, None, None)
    assert s.variable_names == ["x", "y"] and len(s.counts) == 0 and rows(s) == []


@pytest.mark.parametrize(
    "data, variables, exc, message",
    [
        (np.array([[2.0, 0.0]]), None, errors.PySampleIncompatibleVtypeError,
         "sample contains incompatible variable assignments"),
        (np.array([[np.nan, 0.0]]), None, errors.PySampleIncompatibleVtypeError,
         "sample contains incompatible variable assignments"),
        # Another array says what it is and what is taken.
        *[(np.array([[1, 0]], dtype=dtype), None, TypeError,
           "argument 'data': 'ndarray' object cannot be cast as 'ndarray': "
           f"dtype {np.dtype(dtype)} given, float64 taken (convert with .astype(numpy.float64))")
          for dtype in (np.int64, np.int8, np.float32, bool, ">f8")],
        (np.array([1.0, 0.0]), None, TypeError,
         "argument 'data': 'ndarray' object cannot be cast as 'ndarray': 1-dimensional array "
         "given, 2-dimensional taken (one row per sample)"),
        ([[1.0, 0.0]], None, TypeError,
         "argument 'data': 'list' object cannot be cast as 'ndarray'"),
        (np.array([[1.0, 0.0]]), "xs", TypeError,
         "argument 'variables': Can't extract `str` to `Vec`"),
        (np.array([[1.0, 0.0]]), ["x", 2], TypeError,
         "argument 'variables': keys have to be 'str' or 'Variable'"),
        (np.array([[1.0, 0.0]]), ["x", "w"], errors.PySampleUnexpectedVariableError,
         "sample contains unexpected variable: w"),
        # The columns before an unknown name are filled first, and their refusal comes first.
        (np.array([[2.0, 0.0]]), ["x", "w"], errors.PySampleIncompatibleVtypeError,
         "sample contains incompatible variable assignments"),
        # A name list that leaves s out, or names x twice, would leave uneven columns.
        (np.array([[1.0]]), ["x"], errors.PySampleIncorrectLengthError,
         "sample incorrect length: column 's' holds 0 entries for 1 samples"),
        (np.array([[1.0, 1.0]]), ["x", "x"], errors.PySampleIncorrectLengthError,
         "sample incorrect length: column 'x' holds 2 entries for 1 samples"),
    ],
)
def test_from_arrays_errors(data, variables, exc, message):
    env, _ = make_env(("x", B), ("s", S))
    with pytest.raises(exc) as info:
        PySolution.from_arrays(data, variables, env, None, None, None, None, None)
    assert str(info.value) == message


def test_from_arrays_with_a_model_names_the_variable_the_columns_lack():
    # BQM arrays leave out a variable no term uses, so a sampler's answer over them lacks it.
    model = PyModel("m", PySense.Min, None)
    x, y = model.add_variable("x", B), model.add_variable("y", B)
    model.add_variable("spare", B)
    model.objective = x + 2 * y - 3 * x * y
    names = PyBqmTranslator.from_vk(model)[6]
    assert names == ["x", "y"]
    data = np.zeros((32, 2))
    with pytest.raises(errors.PySampleIncorrectLengthError) as info:
        PySolution.from_arrays(data, names, None, model, None, None, None, None)
    assert str(info.value) == (
        "sample incorrect length: the model's variable 'spare' is not among the array's "
        "columns, so the samples give it no values")
    # Without samples nothing lacks a value.
    assert len(PySolution.from_arrays(np.zeros((0, 2)), names, None, model,
                                      None, None, None, None)) == 0


def first_occurrences(table, counts):
    """Distinct rows by the bits of their values, in order of first occurrence, with the
    counts of their repeats summed."""
    first, sums = {}, {}
    for i, row in enumerate(table):
        key = row.tobytes()
        first.setdefault(key, i)
        sums[key] = sums.get(key, 0) + counts[i]
    return table[list(first.values())], list(sums.values())


@pytest.mark.parametrize("layout", ["C", "F"])
def test_from_arrays_aggregates_large_tables(layout):
    # Enough values for the fill to run on several threads; rows repeat from a small pool,
    # across chunks, with signed zeros and NaNs in the real column.
    width, n = 130, 4200
    rng = np.random.default_rng(3)
    pool = rng.integers(0, 2, size=(40, width)).astype(float)
    pool[:, 0] = rng.choice([0.0, -0.0, np.nan, 2.5], size=40)
    pool[:, 1] = rng.choice([-1.0, 1.0], size=40)
    table = np.asarray(pool[rng.integers(0, 40, size=n)], order=layout)
    counts = rng.integers(1, 5, size=n).tolist()
    specs = [(f"v{j}", R if j == 0 else S if j == 1 else B) for j in range(width)]
    env, v = make_env(*specs)
    # Columns named in reverse: column j of the array is the variable v{width - 1 - j}.
    names = [f"v{j}" for j in reversed(range(width))]
    s = PySolution.from_arrays(table[:, ::-1], names, env, None, None, counts, None, None)
    want, want_counts = first_occurrences(table, counts)
    got = np.array(rows(s), dtype=float)
    assert s.counts.tolist() == want_counts
    assert np.array_equal(got.view(np.uint64), want.view(np.uint64))
    # A refused value in the last rows fails the whole table.
    table[-3, 5] = 2.0
    with pytest.raises(errors.PySampleIncompatibleVtypeError):
        PySolution.from_arrays(table, None, env, None, None, None, None, None)


def test_from_arrays_folds_many_distinct_rows():
    # Enough distinct rows for the folding to split its work, given as floats that are stored
    # as other values: rows apart in the array (1.5 and 1.0, -0.0 and 0.25) may be one row.
    n, width = 150_000, 18
    rng = np.random.default_rng(5)
    stored = rng.integers(0, 2, size=(n, width)).astype(float)
    given = stored + rng.choice([0.0, 0.0, 0.25, 0.5], size=stored.shape)
    given = np.where((stored == 0) & (rng.random(size=stored.shape) < 0.1), -0.0, given)
    env, _ = make_env(*[(f"v{j}", B) for j in range(width)])
    s = PySolution.from_arrays(given, None, env, None, None, None, None, None)
    want, want_counts = first_occurrences(stored, [1] * n)
    assert s.counts.tolist() == want_counts
    assert np.array_equal(np.array(rows(s), dtype=float), want)


def test_from_arrays_spin_truncates_and_length_mismatch():
    env, _ = make_env(("s", S))
    assert rows(PySolution.from_arrays(np.array([[-1.5], [1.2]]), None, env, None, None, None,
                                       None, None)) == [[-1], [1]]
    with pytest.raises(errors.PySampleIncorrectLengthError,
                       match="^sample incorrect length: counts holds 1 entries for 2 samples$"):
        PySolution.from_arrays(np.ones((2, 1)), None, env, None, None, [1], None, None)
    with pytest.raises(errors.PySampleIncorrectLengthError, match="energies holds 3 entries"):
        PySolution.from_arrays(np.ones((2, 1)), None, env, None, None, None, None, [0.0] * 3)


# A list or array of the wrong length is refused by its length, before its items are read:
# a last item that cannot be read would otherwise be the error. The inverted column takes
# any number of values, so they are read.
def wrong_length_calls():
    env, _ = make_env(("x", B), ("y", B))
    two = np.array([[0.0, 1.0], [1.0, 1.0]])

    def add_var(values, vtype=None):
        s = PySolution.from_arrays(two, None, env, None, None, None, None, None)
        s.add_var("z", values, vtype)

    return [
        ("from_arrays counts", "counts",
         lambda v: PySolution.from_arrays(two, None, env, None, None, v, None, None)),
        ("from_arrays energies", "energies",
         lambda v: PySolution.from_arrays(two, None, env, None, None, None, None, v)),
        ("from_dicts counts", "counts", lambda v: PySolution.from_dicts(
            [{"x": 0, "y": 1}, {"x": 1, "y": 1}], env, None, None, v, None, None)),
        ("from_dicts energies", "energies", lambda v: PySolution.from_dicts(
            [{"x": 0, "y": 1}, {"x": 1, "y": 1}], env, None, None, None, None, v)),
        ("add_var", "column 'z'", add_var),
    ]


@pytest.mark.parametrize("name", [c[0] for c in wrong_length_calls()])
@pytest.mark.parametrize("form", [list, tuple, lambda v: np.array(v, dtype=object)],
                         ids=["list", "tuple", "array"])
def test_wrong_lengths_are_refused_before_the_items_are_read(name, form):
    _, label, call = next(c for c in wrong_length_calls() if c[0] == name)
    with pytest.raises(errors.PySampleIncorrectLengthError,
                       match=f"^sample incorrect length: {label} holds 1001 entries for 2 samples$"):
        call(form([1] * 1000 + ["no number"]))
    # Of the right length, the items are read and the bad one is the error.
    with pytest.raises(TypeError):
        call(form([1, "no number"]))


def test_values_of_an_inverted_column_are_read_whatever_their_number():
    env, _ = make_env(("x", B))
    s = PySolution.from_arrays(np.zeros((1, 1)), None, env, None, None, None, None, None)
    s.add_var("n", [1.0] * 5, IB)
    with pytest.raises(TypeError, match="argument 'data'"):
        s.add_var("n", [1.0] * 5 + ["x"], IB)
    assert s.variable_names == ["x"]


# Under an address-space limit below the size of its items, an array of 2^24 counts is still
# refused by its length. So are views of 2^24 numbers that take no memory of their own, as the
# constructor's series and the energies of bitstring counts.
LIMITED_SCRIPT = """
import resource
import numpy as np
import _vk
env = _vk.PyEnvironment()
_vk.PyVariable("x", _vk.PyVtype.Binary, None, env)
data = np.zeros((3, 1))
counts = np.ones(2**24, dtype=np.uint64)
energies = np.ones(2**24)
def view(dtype):
    return np.lib.stride_tricks.as_strided(np.ones(1, dtype=dtype), shape=(2**24,), strides=(0,))
samples = [{"x": 0}, {"x": 1}]
with open("/proc/self/status") as status:
    vm = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
_, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (vm + (48 << 20), hard))
for args in ((counts, None), (None, energies)):
    try:
        _vk.PySolution.from_arrays(data, None, env, None, None, args[0], None, args[1])
    except _vk.PySampleIncorrectLengthError as e:
        print(str(e))
for i, dtype in enumerate([np.uint64, np.float32, np.int8, np.bool_]):
    series = [None] * 4
    series[i] = view(dtype)
    try:
        _vk.PySolution(samples, *series, None, None, None, None, env, None)
    except ValueError as e:
        print(str(e))
try:
    _vk.PySolution.from_counts({"0": 1}, env, None, None, None, "LTR", view(np.uint8), None)
except _vk.PySampleIncorrectLengthError as e:
    print(str(e))
"""


@needs_address_space_limit
def test_wrong_lengths_are_refused_under_an_address_space_limit():
    import subprocess
    import sys
    done = subprocess.run([sys.executable, "-c", LIMITED_SCRIPT], capture_output=True, text=True,
                          timeout=120, env={"OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": "1"})
    assert done.stdout.splitlines() == [
        *(f"sample incorrect length: {name} holds 16777216 entries for 3 samples"
          for name in ("counts", "energies")),
        *(f"{name} length does not match number of samples."
          for name in ("counts", "energies", "obj_values", "feasible")),
        "sample incorrect length: energies holds 16777216 entries for 1 samples"], done.stderr


# ---- from_counts ----

def test_from_counts_bit_orders_and_types():
    env, _ = make_env(("x", B), ("y", B), ("z", S))
    ltr = PySolution.from_counts({"110": 4}, env, None, None, None, "LTR", None, None)
    rtl = PySolution.from_counts({"110": 4}, env, None, None, None, "RTL", None, None)
    assert rows(ltr) == [[1, 1, 1]] and rows(rtl) == [[0, 1, -1]]
    assert ltr.counts.tolist() == [4]
    # z then x: the columns keep the environment's order, the first character is z's.
    s = PySolution.from_counts({"01": 1, "10": 0}, env, None, None, None, "LTR", [1.5, 2.5],
                               ["z", "x"])
    assert s.variable_names == ["x", "z"]
    assert rows(s) == [[1, 1], [0, -1]] and s.counts.tolist() == [1, 0]
    assert s.raw_energies.tolist() == [1.5, 2.5]
    s = PySolution.from_counts({}, env, None, None, None, "LTR", None, None)
    assert s.variable_names == ["x", "y", "z"] and rows(s) == []


@pytest.mark.parametrize(
    "data, bit_order, var_order, exc, message",
    [
        ({"1": 1}, "rtl", ["x"], errors.PyTranslationError,
         "translation error: `bit_order` must be 'RTL' or 'LTR'."),
        ({"1": 1}, "", ["x"], errors.PyTranslationError,
         "translation error: `bit_order` must be 'RTL' or 'LTR'."),
        ({"1": 1}, "rtl", ["x", "r"], errors.PyTranslationError,
         "translation error: solution contains reference to non-binary or non-spin variables."),
        ({"01": 1, "1": 1}, "LTR", ["x", "y"], errors.PySampleIncorrectLengthError,
         "sample incorrect length: sample at index '1' has an unexpected length"),
        ({"0a": 1}, "LTR", ["x", "y"], errors.PyTranslationError,
         "translation error: unexpected char in bitstring."),
        ({"\u00e9": 1}, "LTR", ["x", "y"], errors.PyTranslationError,
         "translation error: unexpected char in bitstring."),
        ({"1": 1}, "LTR", ["w"], errors.PySampleUnexpectedVariableError,
         "sample contains unexpected variable: w"),
        ({"11": 1}, "LTR", ["x", "x"], errors.PySampleIncorrectLengthError,
         "sample incorrect length: column 'x' holds 2 entries for 1 samples"),
        ({"1": -1}, "LTR", ["x"], OverflowError, None),
        ({1: 1}, "LTR", ["x"], TypeError, "argument 'data': 'int' object cannot be cast as "
                                          "'str'"),
        ({"1": 1}, None, ["x"], TypeError, "argument 'bit_order': 'NoneType' object cannot "
                                           "be cast as 'str'"),
        ({"1": 1}, "LTR", [PyEnvironment()], TypeError, None),
    ],
)
def test_from_counts_errors(data, bit_order, var_order, exc, message):
    env, _ = make_env(("x", B), ("y", B), ("r", R))
    with pytest.raises(exc) as info:
        PySolution.from_counts(data, env, None, None, None, bit_order, None, var_order)
    if message is not None:
        assert str(info.value) == message


def test_from_counts_energies_of_another_length():
    env, _ = make_env(("x", B))
    with pytest.raises(errors.PySampleIncorrectLengthError,
                       match="^sample incorrect length: energies holds 1 entries for 2 samples$"):
        PySolution.from_counts({"0": 1, "1": 2}, env, None, None, None, "LTR", [0.5], ["x"])
    # Items that may fail are read first, as the arguments' order has it.
    with pytest.raises(TypeError, match="^argument 'energies': "):
        PySolution.from_counts({"0": 1, "1": 2}, env, None, None, None, "LTR",
                               np.array([0.5, "no number", 1.0], dtype=object), 5)


def test_from_counts_integer_variable_in_the_environment():
    env, _ = make_env(("x", B), ("n", I))
    with pytest.raises(errors.PyTranslationError, match="non-binary or non-spin"):
        PySolution.from_counts({"10": 1}, env, None, None, None, "LTR", None, None)


# ---- from_random ----

def test_from_random_is_reproducible_and_within_bounds():
    env, _ = make_env(("b", B), ("s", S), ("i", I, PyBounds(-2, 3)), ("r", R, PyBounds(-1.5, 0.5)))
    a = PySolution.from_random(50, 7, env, None, None)
    again = PySolution.from_random(50, 7, env, None, None)
    assert rows(a) == rows(again) and a.counts.tolist() == again.counts.tolist()
    assert a.runtime is None and a.obj_values is None and a.sense == PySense.Min
    assert a.counts.sum() == 50
    for b, s, i, r in rows(a):
        assert b in (0, 1) and s in (-1, 1) and -2 <= i <= 3 and -1.5 <= r <= 0.5
    assert rows(PySolution.from_random(50, None, env, None, None)) != rows(a)


def test_from_random_edges():
    env, v = make_env(("x", B), ("y", B))
    v["x"].inv()  # an inverted variable gets no column
    s = PySolution.from_random(0, 1, env, None, None)
    assert s.variable_names == ["x", "y"] and len(s.counts) == 0
    s = PySolution.from_random(1000, 1, env, None, None)
    assert len(s.counts) <= 4 and s.counts.sum() == 1000
    unbounded, _ = make_env(("r", R))
    with pytest.raises(errors.PyRandomSamplingError, match="^random sampling failed due to: "):
        PySolution.from_random(1, 1, unbounded, None, None)
    with pytest.raises(OverflowError):
        PySolution.from_random(-1, 1, env, None, None)
    with pytest.raises(TypeError, match="argument 'n_samples'"):
        PySolution.from_random(None, 1, env, None, None)


# ---- from_many ----

def test_from_many():
    env, _ = make_env(("x", B), ("y", B))
    s = PySolution.from_dicts([{"x": 1, "y": 0}, {"x": 0, "y": 0}], env, None, None, [1, 2],
                              None, [1.0, 2.0])
    one = PySolution.from_many([s], None)
    assert rows(one) == rows(s) and one.counts.tolist() == [1, 2] and one is not s
    twice = PySolution.from_many([s, s], None)
    assert rows(twice) == rows(s) and twice.counts.tolist() == [2, 4]
    assert twice.raw_energies.tolist() == [1.0, 2.0]
    bare = PySolution.from_dicts([{"x": 1, "y": 1}], env, None, None, None, None, None)
    merged = PySolution.from_many(solutions=[s, bare], model=None)
    assert merged.raw_energies is None and merged.counts.tolist() == [1, 2, 1]
    empty = PySolution.from_many([], model_on(env, PyVariable("z", B, None, env) + 0))
    assert empty.variable_names == [] and empty.sense == PySense.Min


def test_from_many_timing_and_errors():
    env, _ = make_env(("x", B))
    t1, t2 = PyTimer.start().stop(), PyTimer.start().stop()
    t1.qpu = 1.5
    a = PySolution.from_dict({"x": 1}, env, None, t1, None, None, None)
    b = PySolution.from_dict({"x": 0}, env, None, t2, None, None, None)
    merged = PySolution.from_many([b, a], None).runtime
    assert merged.start == min(t1.start, t2.start) and merged.end == max(t1.end, t2.end)
    assert merged.qpu == 1.5
    untimed = PySolution.from_dict({"x": 0}, env, None, None, None, None, None)
    assert PySolution.from_many([a, untimed], None).runtime is None
    maximising = PySolution.from_dict({"x": 0}, env, None, None, None, PySense.Max, None)
    with pytest.raises(errors.PyUnsupportedOperationError,
                       match="^the operation 'solutions with different sense cannot be "
                             "merged.' is not supported$"):
        PySolution.from_many([a, maximising], None)
    spin_env, _ = make_env(("x", S))
    spin = PySolution.from_dict({"x": -1}, spin_env, None, None, None, None, None)
    with pytest.raises(errors.PySampleColCreationError, match="^invalid data type: spin$"):
        PySolution.from_many([a, spin], None)
    with pytest.raises(TypeError, match="argument 'solutions'"):
        PySolution.from_many([a, 1], None)
    with pytest.raises(TypeError, match="argument 'solutions': Can't extract `str` to `Vec`"):
        PySolution.from_many("ab", None)


def test_from_many_evaluates_against_a_model():
    env, v = make_env(("x", B))
    a = PySolution.from_dict({"x": 1}, env, None, None, None, None, None)
    merged = PySolution.from_many([a, a], model_on(env, 3 * v["x"]))
    assert merged.obj_values.tolist() == [3.0] and merged.counts.tolist() == [2]


# ---- values near whole numbers ----

# A value within 1e-6 of a whole number is that number before the column's check (the distance
# exact, the bound included); any other value is truncated toward zero as before. The hex
# values are the last floats inside the bound below 1 and below 3; the decimals 0.999999 and
# 2.999999 are the next floats down, a hair more than 1e-6 away. None: refused.
IN_1 = float.fromhex("0x1.ffffde7210beap-1")
IN_3 = float.fromhex("0x1.7ffff79c842fbp+1")
NEAR_WHOLE = [
    (B, [(0.9999999999, 1), (0.9999999, 1), (1.0000001, 1), (IN_1, 1), (0.999999, 0),
        (0.999998, 0), (0.7, 0), (1.5, 1), (1e-6, 0), (-1e-6, 0), (-0.0000001, 0),
        (-0.0, 0), (1.9999999, None), (-0.9999999, None), (255.9999999, None), (2.0, None),
        (float("nan"), None), (float("inf"), None)]),
    (S, [(0.9999999, 1), (-0.9999999, -1), (1.0000001, 1), (-1.0000001, -1), (IN_1, 1),
        (-IN_1, -1), (-1.5, -1), (0.999999, None), (-0.999999, None), (0.0000001, None),
        (1.9999999, None), (-1.9999999, None), (float("-inf"), None)]),
    (I, [(2.9999999, 3), (-2.9999999, -3), (3.0000001, 3), (-3.0000001, -3), (IN_3, 3),
        (-IN_3, -3), (2.999999, 2), (-2.999999, -2), (7.9, 7), (-7.9, -7), (-0.0000001, 0),
        (-0.0, 0), (2.0**63 - 1024, 2**63 - 1024), (-2.0**63, -2**63), (2.0**63, None),
        (float("nan"), None), (float("-inf"), None)]),
    (R, [(0.9999999, 0.9999999), (2.999999, 2.999999), (-1e-6, -1e-6), (-0.0, -0.0)]),
]

# Every road that stores one value into a column of the variable v.
ROADS = {
    "from_dict": lambda env, x: PySolution.from_dict({"v": x}, env, None, None, None, None,
                                                     None),
    "from_dicts": lambda env, x: PySolution.from_dicts([{"v": x}], env, None, None, None,
                                                       None, None),
    "from_arrays": lambda env, x: PySolution.from_arrays(np.array([[x]]), None, env, None,
                                                         None, None, None, None),
    "constructor": lambda env, x: PySolution([{"v": x}], None, None, None, None, None, None,
                                             None, None, env, None),
    "add_var": lambda env, x: add_var(env, x),
}


def add_var(env, x):
    s = PySolution([], None, None, None, None, None, None, None, None, None, None)
    s.add_var(env.get_variable("v"), [x], None)
    return s


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("vtype, x, want",
                         [(t, x, want) for t, cases in NEAR_WHOLE for x, want in cases])
def test_values_near_whole_numbers_on_every_road(road, vtype, x, want):
    env, _ = make_env(("v", vtype))
    if want is None:
        with pytest.raises(errors.PySampleIncompatibleVtypeError):
            ROADS[road](env, x)
        return
    [[got]] = rows(ROADS[road](env, x))
    assert got == want and type(got) is type(want)
    if vtype == R:
        assert np.signbit(got) == np.signbit(x)


def test_values_near_whole_numbers_aggregate_and_agree_across_threads():
    # Each row a mix of near-whole and truncated values; rows that store alike fold into one,
    # whether one thread fills the columns or several do (the large table), with the same
    # values as the dicts give.
    env, _ = make_env(("b", B), ("s", S), ("i", I))
    small = np.array([[0.9999999, -0.9999999, 2.9999999],
                      [1.0000001, -1.0, 3.0],
                      [0.999999, 1.0000001, 2.999999],
                      [-0.0000001, 0.9999999, 2.0],
                      [0.0, 1.5, 2.5]])
    one = PySolution.from_arrays(small, None, env, None, None, None, None, None)
    assert rows(one) == [[1, -1, 3], [0, 1, 2]] and one.counts.tolist() == [2, 3]
    dicts = PySolution.from_dicts([dict(zip("bsi", r)) for r in small.tolist()], env, None,
                                  None, None, None, None)
    assert rows(dicts) == rows(one) and dicts.counts.tolist() == [2, 3]
    big = PySolution.from_arrays(np.tile(small, (40_000, 1)), None, env, None, None, None,
                                 None, None)
    assert rows(big) == rows(one) and big.counts.tolist() == [80_000, 120_000]
