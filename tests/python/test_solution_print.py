import math

import numpy as np
import pytest

from _vk import PySense, PySolution, PyTimer, PyVtype

B, S, R = PyVtype.Binary, PyVtype.Spin, PyVtype.Real


def make(samples, vtypes, counts=None, raw=None, obj=None, feasible=None, constraints=None,
         bounds=None, timing=None, sense=None):
    return PySolution(samples, counts, raw, obj, feasible, constraints, bounds, timing, sense,
                      None, vtypes)


def small():
    return make([{"x": 1, "y": -1, "z": 2.0}, {"x": 0, "y": 1, "z": 0.25}], [B, S, R],
                counts=[3, 1], raw=[1.0, 2.0], obj=[0.5, 1.5], feasible=[True, False])


def timed(build, *args, qpu=None):
    timing = PyTimer.start().stop()
    timing.qpu = qpu
    return build(*args, timing=timing)


OK = ("column", 80, 5, 10, 10, "after")


def with_args(**changes):
    names = ["layout", "max_line_len", "max_col_len", "max_lines", "max_var_name_len",
             "show_metadata"]
    args = dict(zip(names, OK))
    args.update(changes)
    return args


# ---- print ----

def test_str_is_the_default_print():
    sol = small()
    assert str(sol) == sol.print(*OK) == sol.print(**with_args())
    assert str(sol) == (
        "x  y    z │ feas raw obj count\n"
        "1 -1  2.0 │    t 1.0 0.5     3\n"
        "0  1 0.25 │    f 2.0 1.5     1\n"
        "\nTotal samples: 4\nUnique samples: 2\nTotal variables: 3"
    )
    row = sol.print("row", 80, 5, 10, 10, "after")
    assert row != str(sol) and row.splitlines()[0].split() == ["x", "1", "0"]
    assert "feas" not in sol.print("column", 80, 5, 10, 10, "hide")
    assert str(sol).startswith("x ") and sol.print("column", 80, 5, 10, 10, "before").startswith(
        "feas")
    assert sol.print("row", 5, 1, 1, 1, "hide").endswith("Total variables: 3")
    assert sol.print("column", True + 4, np.int64(1), 1, 1, "after")  # __index__ conversions


@pytest.mark.parametrize(
    "changes, error, message",
    [
        ({"layout": "ROW"}, ValueError,
         r"^Invalid spec 'ROW'\. Expected one of 'row', 'column'\.$"),
        ({"show_metadata": "Hide"}, ValueError,
         r"^Invalid spec 'Hide'\. Expected one of 'before', 'after', 'hide'\.$"),
        ({"layout": 1}, TypeError, r"^argument 'layout': "),
        ({"show_metadata": None}, TypeError, r"^argument 'show_metadata': "),
        ({"max_line_len": 4}, ValueError,
         r"^`max_line_len needs` to be at least 5; actual value: 4$"),
        ({"max_col_len": 0}, ValueError, r"^`max_col_len` needs to be at least 1; actual value: 0$"),
        ({"max_lines": 0}, ValueError, r"^`max_lines` needs to be at least 1; actual value: 0$"),
        ({"max_var_name_len": 0}, ValueError,
         r"^`max_var_name_len` needs to be at least 1; actual value: 0$"),
        ({"max_lines": -1}, ValueError, r"^Expected a non-negative number, received: -1$"),
        ({"max_line_len": 5.0}, TypeError, r"^argument 'max_line_len': 'float' object cannot be "),
        ({"max_col_len": 2**63}, OverflowError, None),
        # every conversion comes before the minimum checks, and the first failure wins
        ({"max_line_len": 3, "max_col_len": 0}, ValueError, r"^`max_line_len needs`"),
        ({"layout": "x", "max_line_len": -1}, ValueError, r"^Invalid spec 'x'"),
        ({"show_metadata": "x", "max_line_len": 0}, ValueError,
         r"^Invalid spec 'x'\. Expected one of 'before'"),
        ({"max_lines": -1, "max_col_len": "a"}, TypeError, r"^argument 'max_col_len'"),
    ],
)
def test_print_argument_errors(changes, error, message):
    with pytest.raises(error, match=message):
        small().print(**with_args(**changes))


def test_print_argument_list():
    sol = small()
    for call in (lambda: sol.print(*OK[:5]), lambda: sol.print(*OK, 1),
                 lambda: sol.print(*OK[:5], show=1)):
        with pytest.raises(TypeError, match=r"PySolution\.print\(\)"):
            call()
    assert PySolution.print.__text_signature__ == (
        "($self, layout, max_line_len, max_col_len, max_lines, max_var_name_len, show_metadata)")


def test_repr():
    assert repr(small()) == (
        "Solution(samples=[[1, -1, 2.0], [0, 1, 0.25]], obj_values=[0.5, 1.5], "
        "raw_energies=[1, 2], counts=[3, 1], constraints=[], variable_bounds=[], "
        "feasible=[True, False], runtime=None, n_samples=4, variable_names=[x, y, z], "
        "sense=Minimize)"
    )
    empty = make([], None, sense=PySense.Max)
    assert repr(empty).endswith("n_samples=0, variable_names=[], sense=Maximize)")


# ---- comparison ----

def test_equality_with_itself_and_others():
    sol = small()
    assert sol == sol and not (sol != sol)
    assert (sol == 5) is False and (sol != 5) is True
    with pytest.raises(TypeError):
        sol < sol
    with pytest.raises(TypeError):
        hash(sol)
    assert small() == sol


@pytest.mark.parametrize(
    "make_nan",
    [
        lambda: make([{"r": math.nan}], [R]),
        lambda: make([{"r": 1.0}], [R], raw=[math.nan]),
        lambda: make([{"r": 1.0}], [R], obj=[math.nan]),
    ],
)
def test_nan_is_never_equal(make_nan):
    sol = make_nan()
    assert sol != sol and not (sol == sol)


def test_nan_qpu_time_is_never_equal():
    sol = timed(make, [{"r": 1.0}], [R], qpu=math.nan)
    assert sol != sol
    same = timed(make, [{"r": 1.0}], [R], qpu=0.5)
    assert same == same


@pytest.mark.parametrize(
    "a, b, forward, backward",
    [
        # the tables are compared from the left side only
        (lambda: make([{"x": 1}, {"x": 0}], [B], constraints=[{"c": True}, {"c": False}]),
         lambda: make([{"x": 1}, {"x": 0}], [B],
                      constraints=[{"c": True, "d": True}, {"c": False, "d": True}]),
         True, False),
        (lambda: make([{"x": 1}], [B], bounds={}),
         lambda: make([{"x": 1}], [B], bounds={"x": [True]}),
         True, False),
        (lambda: make([{"x": 1}], [B], constraints=[{"c": True}]),
         lambda: make([{"x": 1}], [B], constraints=[{"c": False}]),
         False, False),
        # columns by name, in any order
        (lambda: make([{"x": 1, "y": 0}], [B, B]), lambda: make([{"y": 0, "x": 1}], [B, B]),
         True, True),
        (lambda: make([{"x": 1}], [B]), lambda: make([{"x": 1}], [R]), False, False),
        (lambda: make([{"x": 1}], [B]), lambda: make([{"y": 1}], [B]), False, False),
        (lambda: make([{"x": 1}], [B]), lambda: make([{"x": 1, "y": 1}], [B, B]), False, False),
        # an absent feasibility list differs from a filled one
        (lambda: make([{"x": 1}], [B]), lambda: make([{"x": 1}], [B], feasible=[True]),
         False, False),
        # absent series differ from given ones
        (lambda: make([{"x": 1}], [B]), lambda: make([{"x": 1}], [B], raw=[0.0]), False, False),
        (lambda: make([{"x": 1}], [B], obj=[1.0]), lambda: make([{"x": 1}], [B], obj=[2.0]),
         False, False),
        (lambda: make([{"x": 1}], [B]), lambda: make([{"x": 1}], [B], counts=[2]), False, False),
        (lambda: make([{"x": 1}], [B]), lambda: make([{"x": 1}], [B], sense=PySense.Max),
         False, False),
        (lambda: make([{"x": 1}], [B]), lambda: timed(make, [{"x": 1}], [B]), False, False),
    ],
)
def test_equality_rule(a, b, forward, backward):
    left, right = a(), b()
    assert (left == right) is forward and (left != right) is (not forward)
    assert (right == left) is backward
