"""PySolution: the constructor, attributes, encoding and capsules."""

import numpy as np
import pytest

from _vk import PyEnvironment, PySense, PySolution, PyVariable, PyVtype
import _vk as errors


def make_env(**types):
    env = PyEnvironment()
    variables = {name: PyVariable(name, vtype, None, env) for name, vtype in types.items()}
    return env, variables


def new(samples, counts=None, raw_energies=None, obj_values=None, feasible=None,
        constraints=None, variables_bounds=None, timing=None, sense=None, env=None,
        vtypes=None):
    return PySolution(samples, counts, raw_energies, obj_values, feasible, constraints,
                      variables_bounds, timing, sense, env, vtypes)


B, S, I, R, IB = (PyVtype.Binary, PyVtype.Spin, PyVtype.Integer, PyVtype.Real,
                  PyVtype.InvertedBinary)


# ---- constructor ----

def test_empty_samples_ignore_every_other_argument():
    # No environment is active and the other arguments are inconsistent: nothing is read.
    s = new([], counts=[1, 2], raw_energies=[1.0], sense=PySense.Max, vtypes=[B])
    assert s.variable_names == []
    assert s.counts.dtype == np.uint64 and len(s.counts) == 0
    assert s.sense == PySense.Max
    assert s.raw_energies is None and s.obj_values is None


def test_columns_follow_the_environment_and_equal_rows_aggregate():
    env, v = make_env(x=B, y=I)
    s = new([{"x": 1, "y": 7.9}, {v["x"]: 1, "y": 7}, {"y": 2, "x": 0}],
            raw_energies=[1.0, 2.0, 3.0], env=env)
    assert s.variable_names == ["x", "y"]
    assert s.counts.tolist() == [2, 1]
    assert s.raw_energies.tolist() == [1.0, 3.0]
    assert s.sense == PySense.Min


def test_active_environment_and_vtypes_without_environment():
    env, _ = make_env(x=B, y=S)
    with env:
        s = new([{"y": -1, "x": 0}])
    assert s.variable_names == ["x", "y"]
    # vtypes given: the keys of the first sample name and order the columns.
    s = new([{"b": 1.5, "a": 0.2}, {"a": 0.2, "b": 1.5}], vtypes=[I, R])
    assert s.variable_names == ["b", "a"]
    assert s.counts.tolist() == [2]


def test_inverted_binary_columns_are_dropped():
    s = new([{"a": 1, "b": 0}], vtypes=[B, IB])
    assert s.variable_names == ["a"]


@pytest.mark.parametrize(
    "kwargs, exc, message",
    [
        (dict(samples=[{"x": 1, "y": 1}], vtypes=[B], counts=[1, 2]), ValueError,
         "The number of variables does not match the number of variable types."),
        (dict(samples=[{"x": 1}], counts=[1, 2]), ValueError,
         "counts length does not match number of samples."),
        (dict(samples=[{"x": 1}], raw_energies=[1.0, 2.0]), ValueError,
         "energies length does not match number of samples."),
        (dict(samples=[{"x": 1}], obj_values=[]), ValueError,
         "obj_values length does not match number of samples."),
        (dict(samples=[{"x": 1, "y": 0}, {"x": 1}]), ValueError,
         "samples have different lengths."),
        (dict(samples=[{"x": 1, "z": 0}]), errors.PyVariableNotExistingError,
         "variable does not exist: z"),
        (dict(samples=[{"x": 2, "y": 0}]), errors.PySampleIncompatibleVtypeError,
         "sample contains incompatible variable assignments"),
        (dict(samples=[{"x": 1, "y": 0}], constraints=[]), ValueError,
         "constraints length does not match number of samples."),
        (dict(samples=[{"x": 1, "y": 0}, {"x": 0, "y": 0}],
              variables_bounds={"x": [True, True], "y": [True]}), ValueError,
         "variables_bounds at index '1' length does not match number of samples."),
        (dict(samples=[{3: 1}]), TypeError,
         "argument 'samples': keys have to be 'str' or 'Variable'"),
        (dict(samples="ab"), TypeError, "argument 'samples': Can't extract `str` to `Vec`"),
        (dict(samples=[{"x": 1, "y": 0}], sense=1), TypeError,
         "argument 'sense': 'int' object cannot be cast as 'PySense'"),
    ],
)
def test_constructor_errors(kwargs, exc, message):
    env, _ = make_env(x=B, y=B)
    kwargs.setdefault("env", env)
    with pytest.raises(exc) as info:
        new(**kwargs)
    assert str(info.value) == message


def test_missing_environment_is_raised_only_for_types():
    with pytest.raises(errors.PyNoActiveEnvironmentFoundError, match="no active environment"):
        new([{"x": 1}])
    assert new([{"x": 1}], vtypes=[B]).variable_names == ["x"]


def test_spin_and_binary_checks():
    env, _ = make_env(x=B, s=S)
    assert new([{"x": 0.7, "s": -1.5}], env=env).counts.tolist() == [1]
    with pytest.raises(errors.PySampleIncompatibleVtypeError):
        new([{"x": 0, "s": 0.0}], env=env)


@pytest.mark.parametrize(
    "kwargs",
    [
        # An environment variable that no sample names would get no values.
        dict(samples=[{"x": 1, "y": 1}], env="xyz"),
        # One variable named twice in a sample, once as text and once as a variable.
        dict(samples=[{"x": 1, "X": 0}], env="xy"),
        # A constraint missing from one sample's dict.
        dict(samples=[{"x": 1, "y": 1}, {"x": 0, "y": 0}],
             constraints=[{"c": True}, {"d": False}], env="xy"),
    ],
)
def test_uneven_columns_are_refused(kwargs):
    env, v = make_env(**{name: B for name in kwargs.pop("env")})
    samples = [{(v["x"] if k == "X" else k): val for k, val in d.items()}
               for d in kwargs.pop("samples")]
    with pytest.raises(errors.PySampleIncorrectLengthError, match="sample incorrect length: "):
        new(samples, env=env, **kwargs)


def test_feasible_of_another_length_is_refused():
    with pytest.raises(ValueError, match="feasible length does not match number of samples."):
        new([{"x": 1}, {"x": 0}], feasible=[True] * 5, vtypes=[B])


def test_flag_tables_and_series_are_stored():
    s = new([{"x": 1}, {"x": 0}], obj_values=[3.0, 1.0], feasible=[True, False],
            constraints=[{"c": True}, {"c": False}], vtypes=[B])
    assert s.obj_values.tolist() == [3.0, 1.0]
    assert s.feasibility_ratio() == 0.5
    assert s.highest_constraint_violation() == "c"
