import gc
import math

import numpy as np
import pytest

import _vk
from _vk import PyEnvironment, PySolution, PyVariable, PyVariableNotExistingError, PyVtype

B, S, I, R = PyVtype.Binary, PyVtype.Spin, PyVtype.Integer, PyVtype.Real


def make(samples, vtypes, counts=None, raw=None, obj=None, feasible=None, constraints=None,
         bounds=None):
    return PySolution(samples, counts, raw, obj, feasible, constraints, bounds, None, None, None,
                      vtypes)


def three():
    """Two samples over a binary, a spin and a real column, counts 3 and 1."""
    return make([{"x": 1, "y": -1, "z": 2.0}, {"x": 0, "y": 1, "z": 0.25}], [B, S, R], [3, 1])


def empty_columns():
    """A solution that had two samples and lost all its columns."""
    sol = three()
    view = sol[1].sample
    sol.remove_vars(["x", "y", "z"])
    return sol, view


class Wrapper:
    def __init__(self, v):
        self._v = v


# ---- class properties ----

@pytest.mark.parametrize(
    "get",
    [lambda s: s[0], iter, lambda s: s[0].sample, lambda s: iter(s[0].sample),
     lambda s: s.samples, lambda s: s.results],
)
def test_view_classes_are_closed(get):
    cls = type(get(three()))
    name = cls.__name__
    assert name in {"PyResultView", "PyResultIterator", "PySampleView", "PySampleIterator",
                    "PySamplesIterator"}
    assert cls.__module__ == "builtins" and not hasattr(_vk, name)
    with pytest.raises(TypeError, match=f"cannot create 'builtins.{name}' instances"):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    for method in ("to_dict", "tolist"):
        if hasattr(cls, method):
            assert getattr(cls, method).__text_signature__ == "($self)"


# ---- PySampleView ----

def test_sample_values_by_kind():
    sol = make([{"b": 1, "s": -1, "i": -7, "r": 2.0}], [B, S, I, R])
    view = sol[0].sample
    values = [view[k] for k in range(4)]
    assert values == [1, -1, -7, 2.0]
    assert [type(v) for v in values] == [int, int, int, float]
    assert str(view) == "[1, -1, -7, 2.0]"
    assert list(view) == values and len(view) == 4
    assert view.to_dict() == {"b": 1, "s": -1, "i": -7, "r": 2.0}
    assert list(view.to_dict()) == ["b", "s", "i", "r"]
    quarter = make([{"r": 0.25}], [R])[0].sample
    assert str(quarter) == "[0.25]"


def test_sample_keys():
    sol = three()
    view = sol[1].sample
    env = PyEnvironment()  # a variable of any environment finds the column of its name
    y = PyVariable("y", S, env=env)
    assert view[0] == view["x"] == view[Wrapper(PyVariable("x", B, env=env))] == 0
    assert view[True] == view[y] == view["y"] == 1
    assert view[np.int64(2)] == view["z"] == 0.25
    assert view[2] is not None


@pytest.mark.parametrize(
    "key, error, message",
    [
        (3, IndexError, "^index out of bounds: 3, sample length is 3$"),
        (2**63, IndexError, "^index out of bounds: 9223372036854775808, sample length is 3$"),
        ("w", PyVariableNotExistingError, "^variable does not exist: w$"),
        (-1, AttributeError, "_v"),
        (2**64, AttributeError, "_v"),
        (1.0, AttributeError, "_v"),
        (Wrapper(5), TypeError, "^'int' object cannot be cast as 'PyVariable'$"),
        (Wrapper("x"), TypeError, "^'str' object cannot be cast as 'PyVariable'$"),
    ],
)
def test_sample_key_errors(key, error, message):
    view = three()[0].sample
    with pytest.raises(error, match=message):
        view[key]


def test_sample_view_without_columns():
    sol, view = empty_columns()
    assert len(sol) == 0
    assert len(view) == 0 and str(view) == "[]" and view.to_dict() == {} and list(view) == []
    with pytest.raises(IndexError, match=r"^index out of bounds: 1, number of samples is 0$"):
        view[0]
    with pytest.raises(IndexError, match=r"^index out of bounds: 1, is 0$"):
        view["x"]


def test_sample_view_reads_live():
    sol = three()
    view = sol[0].sample
    sol.remove_var("y")
    assert view.to_dict() == {"x": 1, "z": 2.0}
    sol.add_var("w", np.array([5.0, 6.0]), I)
    assert list(view.to_dict()) == ["x", "z", "w"]
    assert str(view) == "[1, 2.0, 5]" and len(view) == 3
    with pytest.raises(PyVariableNotExistingError):
        view["y"]


def test_sample_view_keeps_the_solution_alive():
    view = three()[1].sample
    gc.collect()
    assert view.to_dict() == {"x": 0, "y": 1, "z": 0.25}


def test_sample_iterator():
    view = three()[0].sample
    it = iter(view)
    assert iter(it) is it and it is not iter(view)
    assert len(it) == 3
    assert next(it) == 1
    assert len(it) == 3
    assert list(it) == [-1, 2.0]
    assert len(it) == 3
    for _ in range(2):
        with pytest.raises(StopIteration):
            next(it)
    assert 2.0 in view and 7 not in view


def test_sample_iterator_follows_column_changes():
    sol = three()
    it = iter(sol[0].sample)
    assert next(it) == 1
    sol.remove_var("x")  # later values shift down one position
    assert list(it) == [2.0]
    sol.add_var("a", np.array([9.0, 9.0]), I)
    sol.add_var("b", np.array([8.0, 8.0]), I)
    assert list(it) == [8]  # position 3, past the end a moment ago


# ---- PySamplesIterator ----

def test_samples_iterator_reads():
    sol = three()
    samples = sol.samples
    assert len(samples) == 2
    assert str(samples) == "{\n  [1, -1, 2.0]: 3,\n  [0, 1, 0.25]: 1\n}"
    assert samples.tolist() == [[1, -1, 2.0], [0, 1, 0.25]]
    assert [type(v) for v in samples.tolist()[0]] == [int, int, float]
    assert samples[True].to_dict() == {"x": 0, "y": 1, "z": 0.25}
    assert samples[(0, 0)] == 1.0 and type(samples[0, 0]) is float
    assert samples[1, 2] == 0.25 and samples[np.int64(1), 1] == 1.0


@pytest.mark.parametrize(
    "index, error, message",
    [
        (2, IndexError, r"^index '2' out of bounds for '2' num samples$"),
        (2**64, IndexError, r"^index '18446744073709551616' out of bounds for '2' num samples$"),
        ((2, 0), IndexError,
         r"^index '\(2, 0\)' out of bounds for '\(2, 3\)' \(num samples, sample len\)$"),
        ((0, 3), IndexError,
         r"^index '\(0, 3\)' out of bounds for '\(2, 3\)' \(num samples, sample len\)$"),
        ((0, 2**100), IndexError, r"^index '\(0, 1267650600228229401496703205376\)' out"),
        (-1, ValueError, r"^Expected a non-negative number, received: -1$"),
        (-(2**100), ValueError, r"^Expected a non-negative number, received: -1267650600228"),
        ((0, -1), ValueError, r"^Expected a non-negative number, received: -1$"),
        ((-2, -1), ValueError, r"^Expected a non-negative number, received: -2$"),
        ((0, 1, 2), ValueError, r"^expected tuple of length 2, but got tuple of length 3$"),
        ("0", TypeError, r"^argument 'index': 'str' object cannot be cast as 'tuple'$"),
        (2**127, TypeError, r"^argument 'index': 'int' object cannot be cast as 'tuple'$"),
        ((0, "1"), TypeError, r"^argument 'index': 'str' object cannot be interpreted"),
        ((0, 2**127), OverflowError, None),
    ],
)
def test_samples_index_errors(index, error, message):
    samples = three().samples
    with pytest.raises(error, match=message):
        samples[index]


def test_samples_iterator_without_columns():
    sol, _ = empty_columns()
    samples = sol.samples
    assert len(samples) == 0 and list(samples) == [] and samples.tolist() == []
    assert str(samples) == "{\n\n}"
    with pytest.raises(IndexError, match=r"^index '0' out of bounds for '0' num samples$"):
        samples[0]


def test_samples_iteration_is_one_pass():
    sol = make([{"x": v} for v in range(4)], [I])
    samples = sol.samples
    assert iter(samples) is samples
    assert [v["x"] for v in samples] == [0, 1, 2, 3]
    assert list(samples) == [] and len(samples) == 4
    again = sol.samples
    assert next(again)["x"] == 0
    assert [v["x"] for v in again] == [1, 2, 3]
    with pytest.raises(StopIteration):
        next(again)
    view = sol.samples[2]
    sol.remove_var("x")
    assert view.to_dict() == {}


# ---- PySolution as a sequence, PyResultView, PyResultIterator ----

@pytest.mark.parametrize(
    "key, error, message",
    [
        (-1, ValueError, r"^Expected a non-negative number, received: -1$"),
        (1.5, TypeError, r"^unsupported type for indexing$"),
        ("0", TypeError, r"^unsupported type for indexing$"),
        (slice(0, 2), TypeError, r"^unsupported type for indexing$"),
        (2**63, TypeError, r"^unsupported type for indexing$"),
        (2, IndexError, r"^Index 2 out of bounds$"),
    ],
)
def test_solution_index_errors(key, error, message):
    with pytest.raises(error, match=message):
        three()[key]


def test_solution_sequence():
    sol = three()
    assert len(sol) == 2
    assert sol[True].counts == 1 and sol[np.int64(0)].counts == 3
    assert [r.counts for r in sol] == [3, 1]
    first, second = iter(sol), iter(sol)
    assert iter(first) is first
    assert next(first).counts == 3
    assert [r.counts for r in second] == [3, 1]
    assert next(first).counts == 1
    for _ in range(2):
        with pytest.raises(StopIteration):
            next(first)
    empty = make([], None)
    assert len(empty) == 0 and list(empty) == []
    with pytest.raises(IndexError, match=r"^Index 0 out of bounds$"):
        empty[0]


def test_result_view_attributes():
    sol = make(
        [{"x": 1, "y": 0.5}, {"x": 0, "y": 2.0}], [B, R], counts=[3, 1], raw=[1.0, 2.0],
        obj=[0.5, 1.5], feasible=[True, False], constraints=[{"c": True}, {"c": False}],
        bounds={"x": [True, False]},
    )
    r = sol[1]
    assert (r.counts, r.obj_value, r.raw_energy, r.feasible) == (1, 1.5, 2.0, False)
    assert type(r.counts) is int and type(r.feasible) is bool
    assert r.constraints == {"c": False} and r.variable_bounds == {"x": False}
    assert sol[0].constraints == {"c": True} and sol[0].feasible is True
    plain = three()[0]
    assert plain.obj_value is None and plain.raw_energy is None and plain.feasible is None
    assert plain.constraints is None and plain.variable_bounds is None
    with pytest.raises(AttributeError):
        plain.counts = 5


def test_result_view_sample_and_text():
    sol = three()
    r = sol[1]
    assert r.sample is not r.sample
    assert type(r.sample).__name__ == "PySampleView"
    assert str(r) == str(r.sample) == "[0, 1, 0.25]"
    assert r == r and r != sol[1]  # identity only


def test_result_view_reads_live_and_keeps_the_solution():
    sol = three()
    r = sol[0]
    sol.obj_values = np.array([4.0, 5.0])
    assert r.obj_value == 4.0
    sol.remove_var("y")
    assert str(r) == "[1, 2.0]"
    del sol
    gc.collect()
    assert r.counts == 3 and r.sample.to_dict() == {"x": 1, "z": 2.0}


def test_result_view_of_a_short_series_reads_it_as_absent():
    sol = three()
    r = sol[1]
    sol.obj_values = np.array([4.0])
    assert r.obj_value is None
    assert sol[0].obj_value == 4.0


def test_views_of_lost_samples_fail_cleanly():
    sol, view = empty_columns()  # the view is of sample 1
    sol.add_var("w", np.array([7.0]), I)  # one sample now
    result = sol[0]
    assert len(view) == 1
    with pytest.raises(IndexError, match=r"^index out of bounds: 1, number of samples is 1$"):
        view[0]
    assert list(view) == []
    # The column holds no value for the sample: nothing to show.
    assert view.to_dict() == {} and str(view) == "[]"
    assert result.sample.to_dict() == {"w": 7}


# ---- lists of other lengths than the number of samples ----

def uneven():
    """Three samples; the objective values one past the samples."""
    sol = make([{"x": 1}, {"x": 2}, {"x": 3}], [I], [1, 2, 3], obj=[3.0, 2.0, 1.0],
               feasible=[True, True, True])
    sol.obj_values = np.array([3.0, 2.0, 1.0, -5.0])
    return sol


def test_readers_pair_entries_by_sample_and_fail_only_where_an_entry_is_needed():
    sol = uneven()
    # A column needs a value for every sample; one short of them is refused as it comes.
    with pytest.raises(_vk.PySampleIncorrectLengthError,
                       match=r"^sample incorrect length: column 'w' holds 1 entries for 3 samples$"):
        sol.add_var("w", [0], B)
    assert sol.variable_names == ["x"] and len(sol.samples) == 3
    # The objective value past the samples is never read: sample 2 holds the best value.
    assert [r.obj_value for r in sol.results] == [3.0, 2.0, 1.0]
    assert [r.sample.to_dict() for r in sol.best()] == [{"x": 3}]
    kept = sol.filter(lambda r: r.obj_value < 3)
    assert kept.samples.tolist() == [[2], [3]] and kept.obj_values.tolist() == [2.0, 1.0]
    copy = PySolution.decode(sol.encode())
    assert copy.obj_values.tolist() == [3.0, 2.0, 1.0, -5.0]
    assert copy.samples.tolist() == [[1], [2], [3]] and " 3 │    ?   ? 1.0     3\n" in str(copy)
    # Two samples now: the best value of the third entry belongs to none of them.
    sol.remove_var("x")
    sol.add_var("x", [7, 8], I)
    assert [r.sample.to_dict() for r in sol.best()] == [{"x": 8}]


def test_a_result_without_a_count_fails_naming_the_counts():
    sol = make([{"x": 1}, {"x": 0}], [B], [4, 5])
    sol.remove_var("x")
    sol.add_var("x", [1, 0, 1], B)
    assert [sol[i].obj_value for i in range(3)] == [None] * 3
    assert sol[1].counts == 5 and sol[2].sample.to_dict() == {"x": 1}
    with pytest.raises(_vk.PySampleIncorrectLengthError,
                       match=r"^sample incorrect length: counts holds 2 entries for 3 samples$"):
        sol[2].counts


@pytest.mark.parametrize("build", [
    lambda: PySolution.from_random(3, 1, None, _vk.PyModel("e", _vk.PySense.Min, None), None),
    lambda: PySolution.from_dict({}, PyEnvironment(), None, None, 3, None, None),
    lambda: PySolution.from_dicts([{}, {}, {}], PyEnvironment(), None, None, None, None, None),
    lambda: PySolution.from_arrays(np.zeros((3, 0)), None, PyEnvironment(), None, None, None,
                                   None, None),
    lambda: PySolution.from_counts({"": 3}, PyEnvironment(), None, None, None, "LTR", None,
                                   None),
])
def test_samples_without_variables(build):
    for sol in (build(), PySolution.decode(build().encode())):
        assert len(sol.samples) == 0 and list(sol.results) == [] and sol.variable_names == []
        assert sol.counts.sum() == 3
        assert str(sol) == ("│ feas raw obj count\n\n"
                            "Total samples: 3\nUnique samples: 0\nTotal variables: 0")
        assert "samples=[]" in repr(sol) and "n_samples=3" in repr(sol)
        assert sol.print("row", 80, 5, 10, 10, "before").endswith("Total variables: 0")
        assert sol.best() is None
        assert str(PySolution.from_many([sol, sol], None)).endswith("Total samples: 6\n"
                                                                    "Unique samples: 0\n"
                                                                    "Total variables: 0")
