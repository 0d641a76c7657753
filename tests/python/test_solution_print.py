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


# ---- lists of other lengths than the number of samples ----

def uneven():
    """Three samples; the objective values one past the samples and the raw energies one entry
    only."""
    s = make([{"x": 1, "y": -1}, {"x": 0, "y": 1}, {"x": 1, "y": 1}], [B, S], counts=[1, 2, 3],
             obj=[3.0, 1.0, 2.0], feasible=[True, True, False],
             constraints=[{"c": True}, {"c": True}, {"c": False}])
    s.obj_values = np.array([3.0, 1.0, 2.0, -9.0])
    s.raw_energies = np.array([5.0])
    return s


SUMMARY = "\n\nTotal samples: 6\nUnique samples: 3\nTotal variables: 2"


def test_entries_a_list_lacks_print_as_unknown_and_entries_past_the_samples_not_at_all():
    s = uneven()
    assert str(s) == ("x  y │ feas raw obj count\n"
                      "0  1 │    t   ? 1.0     2\n"
                      "1 -1 │    t 5.0 3.0     1\n"
                      "1  1 │    f   ? 2.0     3" + SUMMARY)
    assert s.print("row", 80, 5, 10, 10, "before") == (
        "  feasible     t     t     f\n"
        "raw energy     ?   5.0     ?\n"
        " objective   1.0   3.0   2.0\n"
        "     count     2     1     3\n"
        "────────────────────────────\n"
        "         x     0     1     1\n"
        "         y     1    -1     1" + SUMMARY)
    assert repr(s) == (
        "Solution(samples=[[1, -1], [0, 1], [1, 1]], obj_values=[3, 1, 2, -9], "
        "raw_energies=[5], counts=[1, 2, 3], constraints=[{c: True}, {c: True}, {c: False}], "
        "variable_bounds=[], feasible=[True, True, False], runtime=None, n_samples=6, "
        "variable_names=[x, y], sense=Minimize)")


def test_a_first_column_longer_than_the_counts():
    s = make([{"x": 1}, {"x": 0}], [B], counts=[4, 5], obj=[1.0, 2.0], feasible=[True, True],
             constraints=[{"c": True}, {"c": False}])
    s.remove_var("x")
    s.add_var("x", [1, 0, 1], B)  # three samples now, every other list two long
    assert str(s) == ("x │ feas raw obj count\n"
                      "1 │    t   ? 1.0     4\n"
                      "0 │    t   ? 2.0     5\n"
                      "1 │    ?   ?   ?     ?\n\n"
                      "Total samples: 9\nUnique samples: 3\nTotal variables: 1")
    assert "constraints=[{c: True}, {c: False}, {}]" in repr(s)
    for layout in ("row", "column"):
        for where in ("before", "after", "hide"):
            assert s.print(layout, 5, 1, 1, 1, where).endswith("Total variables: 1")
