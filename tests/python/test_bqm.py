import gc
import math
import random
import sys
from collections import Counter

import numpy as np
import pytest

from _vk import (
    PyBqmTranslator,
    PyComparator,
    PyConstraint,
    PyEnvironment,
    PyModel,
    PyModelNotQuadraticError,
    PyModelNotUnconstrainedError,
    PyModelSenseNotMinimizeError,
    PyModelVtypeError,
    PySense,
    PyVariableExistsError,
    PyVariableNamesError,
    PyVtype,
)

from view_support import objective_terms

to_vk = PyBqmTranslator.to_vk
from_vk = PyBqmTranslator.from_vk


def f64(*values):
    return np.array(values, dtype=np.float64)


def u64(*values):
    return np.array(values, dtype=np.uint64)


def build(vtype=PyVtype.Binary, offset=0.0, linears=(), linear_indices=(), quads=(),
          rows=(), cols=(), names=("a", "b", "c"), name=None):
    return to_vk(list(names), vtype, offset, f64(*linears), u64(*linear_indices), f64(*quads),
                 u64(*rows), u64(*cols), name)


# ---- arrays to a model ----


def test_names_only_give_variables_and_the_offset():
    m = to_vk(("a", "b"), PyVtype.Spin, 2, f64(), u64(), f64(), u64(), u64(), "named")
    assert (m.name, m.sense) == ("named", PySense.Min)
    assert [(v.name, v.vtype) for v in m.environment.variables()] == [
        ("a", PyVtype.Spin), ("b", PyVtype.Spin)]
    assert objective_terms(m) == (2.0, {}, {})
    assert build(names=()).name == "unnamed"


@pytest.mark.parametrize(
    "kwargs, expected",
    [
        # Repeated indices add up; entries past the shorter array of a group are ignored.
        ({"linears": (1.0, 2.0), "linear_indices": (0, 0)}, (0.0, {"a": 3.0}, {})),
        ({"linears": (1.0, 2.0, 3.0), "linear_indices": (2, 1)}, (0.0, {"b": 2.0, "c": 1.0}, {})),
        ({"linears": (1.0,), "linear_indices": (0, 1)}, (0.0, {"a": 1.0}, {})),
        ({"quads": (1.0, 2.0, 4.0), "rows": (0, 1, 2), "cols": (1, 0, 1)},
         (0.0, {}, {("a", "b"): 3.0, ("b", "c"): 4.0})),
        ({"quads": (1.0, 2.0), "rows": (0, 1, 2), "cols": (1, 2)}, (0.0, {}, {("a", "b"): 1.0,
                                                                          ("b", "c"): 2.0})),
        ({"quads": (5.0,), "rows": (0, 2), "cols": (1, 0, 2)}, (0.0, {}, {("a", "b"): 5.0})),
        # A variable times itself follows the rules of its type.
        ({"quads": (2.0,), "rows": (1,), "cols": (1,), "linears": (1.0,), "linear_indices": (1,)},
         (0.0, {"b": 3.0}, {})),
        ({"vtype": PyVtype.Spin, "offset": 1.0, "quads": (2.0,), "rows": (1,), "cols": (1,)},
         (3.0, {}, {})),
        ({"vtype": PyVtype.Integer, "quads": (2.0,), "rows": (1,), "cols": (1,)},
         (0.0, {}, {("b", "b"): 2.0})),
        # Zero biases make no terms.
        ({"linears": (0.0,), "linear_indices": (0,), "quads": (0.0,), "rows": (0,), "cols": (1,)},
         (0.0, {}, {})),
        # A pair whose biases cancel keeps its entry.
        ({"quads": (1.0, -1.0), "rows": (0, 1), "cols": (1, 0)}, (0.0, {}, {("a", "b"): 0.0})),
    ],
)
def test_arrays_to_objective(kwargs, expected):
    assert objective_terms(build(**kwargs)) == expected


def test_large_unordered_input_sums_like_one_by_one():
    rng = random.Random(7)
    n = 60
    names = [f"v{i}" for i in range(n)]
    rows = [rng.randrange(n) for _ in range(3000)]
    cols = [rng.randrange(n) for _ in range(3000)]
    quads = [rng.uniform(-1, 1) for _ in range(3000)]
    m = to_vk(names, PyVtype.Binary, 0.0, f64(), u64(), f64(*quads), u64(*rows), u64(*cols), None)
    expected_quad, expected_lin = {}, {}
    for r, c, q in zip(rows, cols, quads):
        if r == c:
            expected_lin[names[r]] = expected_lin.get(names[r], 0.0) + q
        else:
            key = tuple(sorted((names[r], names[c])))
            expected_quad[key] = expected_quad.get(key, 0.0) + q
    offset, linear, quadratic = objective_terms(m)
    assert linear == expected_lin
    assert quadratic == expected_quad
    # The same terms built through the operators.
    ref = PyModel("ref", PySense.Min, PyEnvironment())
    refvars = [ref.add_variable(name) for name in names]
    for r, c, q in zip(rows, cols, quads):
        ref.objective += q * (refvars[r] * refvars[c])
    assert objective_terms(ref) == (offset, linear, quadratic)


@pytest.mark.parametrize(
    "position, param, value",
    [
        (0, "vars", "ab"),
        (0, "vars", ["a", 1]),
        (1, "vtype", 0),
        (2, "offset", None),
        (3, "linears", np.array([1.0], dtype=np.float32)),
        (4, "linear_indices", np.array([0], dtype=np.int64)),
        (5, "quads", [1.0]),
        (6, "quads_rows", np.zeros((1, 1), dtype=np.uint64)),
        (7, "quads_cols", None),
        (8, "name", 5),
    ],
)
def test_argument_errors(position, param, value):
    args = [["a", "b"], PyVtype.Binary, 0.0, f64(1.0), u64(0), f64(), u64(), u64(), None]
    args[position] = value
    with pytest.raises(TypeError, match=f"^argument '{param}': ") as info:
        to_vk(*args)
    if value == "ab":
        assert str(info.value) == "argument 'vars': Can't extract `str` to `Vec`"
    if param == "linear_indices":
        assert str(info.value) == (
            "argument 'linear_indices': expected a 1-dimensional uint64 array, "
            "got a 1-dimensional int64 array")
    # The first refused argument in parameter order is the one reported.
    args[8] = 5
    with pytest.raises(TypeError, match=f"^argument '{param}': "):
        to_vk(*args)


@pytest.mark.parametrize("position", [3, 4, 5, 6, 7])
def test_strided_arrays_are_refused(position):
    args = [["a", "b"], PyVtype.Binary, 0.0, f64(1.0, 2.0), u64(0, 1), f64(1.0, 2.0), u64(0, 0),
            u64(1, 1), None]
    args[position] = np.repeat(args[position], 2)[::2]
    with pytest.raises(TypeError, match="^The given array is not contiguous$"):
        to_vk(*args)
    args[position] = np.ascontiguousarray(args[position])
    assert to_vk(*args).num_variables == 2


@pytest.mark.parametrize(
    "kwargs, text",
    [
        ({"linears": (1.0,), "linear_indices": (3,)}, "linear_indices[0] is 3"),
        ({"linears": (1.0, 2.0), "linear_indices": (0, 3)}, "linear_indices[1] is 3"),
        ({"quads": (1.0,), "rows": (3,), "cols": (0,)}, "quads_rows[0] is 3"),
        ({"quads": (1.0,), "rows": (0,), "cols": (2**64 - 1,)},
         "quads_cols[0] is 18446744073709551615"),
        ({"linears": (1.0,), "linear_indices": (0,), "names": ()}, "linear_indices[0] is 0"),
    ],
)
def test_an_index_past_the_variables_raises_index_error(kwargs, text, capfd):
    n = len(kwargs.get("names", "abc"))
    with pytest.raises(IndexError) as info:
        build(**kwargs)
    assert str(info.value) == f"index out of bounds: {text}, number of variables is {n}"
    # A caller's error, not an internal fault: no fault report.
    assert capfd.readouterr().err == ""


@pytest.mark.parametrize(
    "names, exc, text",
    [(["a", "a"], PyVariableExistsError, "^variable exists: a$"),
     (["a", "_b"], PyVariableNamesError, "_b")],
)
def test_variable_errors(names, exc, text):
    with pytest.raises(exc, match=text):
        build(names=names)


# ---- a model to lists ----


def test_model_to_lists():
    m = PyModel("m", PySense.Min, PyEnvironment())
    x = m.add_variable("x")
    y = m.add_variable("y")
    m.objective = 2 * x + 3 * x * y + 1
    result = from_vk(m)
    assert result == (1.0, [2.0, 0.0], [3.0], [0], [1], PyVtype.Binary, ["x", "y"])
    assert [type(item) for item in result] == [float, list, list, list, list, PyVtype, list]


def test_positions_follow_first_use_in_the_objective():
    m = PyModel("m", PySense.Min, PyEnvironment())
    a, unused, b, c = (m.add_variable(n, PyVtype.Spin) for n in ("a", "unused", "b", "c"))
    m.objective = 5 * c * a - b + 0.5 * c
    offset, linears, quads, rows, cols, vtype, names = from_vk(m)
    # Linear terms come first in index order, so b, then c; a joins through the pair.
    assert names == ["b", "c", "a"]
    assert (offset, linears, vtype) == (0.0, [-1.0, 0.5, 0.0], PyVtype.Spin)
    assert (quads, rows, cols) == ([5.0], [2], [1])
    del unused


def test_round_trip_rebuilds_the_objective():
    m = PyModel("m", PySense.Min, PyEnvironment())
    v = [m.add_variable(f"v{i}", PyVtype.Spin) for i in range(5)]
    m.objective = 1.5 * v[0] - 2 * v[3] + v[1] * v[4] - 0.25 * v[0] * v[2] + 3 * v[2] * v[3] - 4
    offset, linears, quads, rows, cols, vtype, names = from_vk(m)
    back = to_vk(names, vtype, offset, f64(*linears), u64(*range(len(names))), f64(*quads),
                 u64(*rows), u64(*cols), None)
    assert objective_terms(back) == objective_terms(m)
    assert [v.name for v in back.environment.variables()] == names


def test_many_repeated_and_near_values_come_back_exactly():
    # Values that repeat, differ in one unit of the last place, or share all but the sign.
    rng = random.Random(3)
    n = 400
    base = [rng.uniform(-1, 1) * 10.0 ** rng.randrange(-300, 300) for _ in range(40)]
    pool = base + [float(np.nextafter(b, np.inf)) for b in base] + [-b for b in base]
    pairs = sorted({(r, c) for r, c in ((rng.randrange(n), rng.randrange(n))
                                        for _ in range(20000)) if r < c})
    values = [rng.choice(pool) for _ in pairs]
    linears = [rng.choice(pool) for _ in range(n)]
    names = [f"v{i}" for i in range(n)]
    m = to_vk(names, PyVtype.Binary, 0.5, f64(*linears), u64(*range(n)), f64(*values),
              u64(*(r for r, _ in pairs)), u64(*(c for _, c in pairs)), None)
    offset, lin, quads, rows, cols, _, got_names = from_vk(m)
    position = {name: i for i, name in enumerate(names)}
    assert offset == 0.5
    assert [linears[position[v]] for v in got_names] == lin
    got = {tuple(sorted((position[got_names[r]], position[got_names[c]]))): q
           for q, r, c in zip(quads, rows, cols)}
    assert got == dict(zip(pairs, values))
    assert all(type(i) is int for i in rows + cols) and all(type(q) is float for q in quads)


# The distance between the indices of a pair from which from_vk makes the partner's int anew.
SHARED_WITHIN = 16384


def extra_references(*lists):
    """The references to each int of 257 or more in the lists beyond the lists' own."""
    counts = Counter(id(x) for items in lists for x in items)
    ints = {id(x): x for items in lists for x in items if x >= 257}
    return {sys.getrefcount(x) - counts[i] for i, x in ints.items()}


def test_partners_near_and_far_from_their_owner_where_positions_are_not_indices():
    # Linear terms on the last variables only put them first in the list; the partners lie
    # on both sides of the distance at which ints stop being shared, and far beyond it.
    n = 2 * SHARED_WITHIN + 4000
    names = [f"v{i}" for i in range(n)]
    distances = (1, SHARED_WITHIN - 1, SHARED_WITHIN, SHARED_WITHIN + 1, 2 * SHARED_WITHIN)
    pairs = sorted({(o, o + d) for o in range(0, 1000, 37) for d in distances if o + d < n})
    values = [k + 0.5 for k in range(len(pairs))]
    m = to_vk(names, PyVtype.Binary, 0.0, np.ones(4000), np.arange(n - 4000, n, dtype=np.uint64),
              f64(*values), u64(*(o for o, _ in pairs)), u64(*(p for _, p in pairs)), None)
    offset, linears, quads, rows, cols, vtype, got_names = from_vk(m)
    position = {name: k for k, name in enumerate(got_names)}
    assert got_names[:4000] == names[-4000:]
    assert quads == values
    assert rows == [position[f"v{o}"] for o, _ in pairs]
    assert cols == [position[f"v{p}"] for _, p in pairs]
    # Each int is held once for every slot it fills, whether shared or made for its slot, and
    # outlives the call that made it.
    assert extra_references(rows, cols) == extra_references([int("1000000")])
    del m, offset, linears, quads, vtype
    gc.collect()
    assert [r + c for r, c in zip(rows, cols)] == [position[f"v{o}"] + position[f"v{p}"]
                                                   for o, p in pairs]


def test_an_empty_objective_gives_empty_lists():
    m = PyModel("m", PySense.Min, PyEnvironment())
    m.add_variable("unused", PyVtype.Integer)
    m.objective += 2.5
    assert from_vk(m) == (2.5, [], [], [], [], PyVtype.Binary, [])


def test_back_translation_checks_in_order():
    m = PyModel("m", PySense.Max, PyEnvironment())
    a, b, c = (m.add_variable(n) for n in "abc")
    n = m.add_variable("n", PyVtype.Integer)
    m.objective = a * b * c + a + n
    m.add_constraint(PyConstraint(a + b, 1, PyComparator.Le))
    steps = [
        (PyModelNotQuadraticError, "^the model is not linear or quadratic$",
         lambda: setattr(m, "objective", a + n)),
        (PyModelNotUnconstrainedError, "^the model is not unconstrained$",
         lambda: setattr(m, "constraints", type(m.constraints)())),
        (PyModelSenseNotMinimizeError, "^the model's sense is not Minimize$",
         lambda: setattr(m, "sense", PySense.Min)),
        (PyModelVtypeError, "^unexpected Vtype: variables have different vtypes$",
         lambda: setattr(m, "objective", 2 * n)),
        (PyModelVtypeError, "^unexpected Vtype: vtype is not Vtype.BINARY or Vtype.SPIN$",
         lambda: setattr(m, "objective", 2 * a)),
    ]
    for exc, text, fix in steps:
        with pytest.raises(exc, match=text):
            from_vk(m)
        fix()
    assert from_vk(m) == (0.0, [2.0], [], [], [], PyVtype.Binary, ["a"])
    with pytest.raises(TypeError, match="^argument 'model': "):
        from_vk(None)


def test_inverted_binary_terms_are_refused():
    m = PyModel("m", PySense.Min, PyEnvironment())
    x = m.add_variable("x")
    y, z = m.add_variable("y"), m.add_variable("z")
    not_x = ~x
    far = [m.add_variable(f"f{i}") for i in range(SHARED_WITHIN)]
    not_far = ~far[-1]
    # Linear, as an owner, and as a partner met after others were listed, near its owner and
    # far from it.
    for objective in (x + not_x, x * y + not_x * far[0], x * y + y * z + z * not_x,
                      x * y + y * z + y * not_far):
        m.objective = objective
        with pytest.raises(PyModelVtypeError,
                           match="^unexpected Vtype: vtype is not Vtype.BINARY or Vtype.SPIN$"):
            from_vk(m)


def test_zero_terms_are_left_out_and_collection_stays_as_it_was():
    m = PyModel("m", PySense.Min, PyEnvironment())
    x, y, z = (m.add_variable(n) for n in "xyz")
    # Stored zero biases (a product added and taken away) and a negative zero offset.
    m.objective = 2 * x * y + 3 * y * z + 0.0 * x - 2 * x * y + x * z - 0.0
    was = gc.isenabled()
    try:
        for enabled in (True, False):
            (gc.enable if enabled else gc.disable)()
            result = from_vk(m)
            assert gc.isenabled() is enabled
        assert result == (0.0, [0.0, 0.0, 0.0], [1.0, 3.0], [0, 1], [2, 2], PyVtype.Binary,
                          ["x", "y", "z"])
        assert math.copysign(1.0, result[0]) == 1.0
        m.objective = x * y * z
        with pytest.raises(PyModelNotQuadraticError):
            from_vk(m)
        assert gc.isenabled() is False
    finally:
        (gc.enable if was else gc.disable)()
