"""PySolution: the constructor, attributes, encoding and capsules."""

import numpy as np
import pytest

from _vk import PyEnvironment, PySense, PySolution, PyTimer, PyVariable, PyVtype

from view_support import rows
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
    assert rows(s) == [[1, 7], [0, 2]]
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
    assert rows(s) == [[1, 0.2]]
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
        (dict(samples=[{"x": 1, "y": 0}], feasible=[1]), TypeError,
         "argument 'feasible': 'int' object cannot be cast as 'bool'"),
        (dict(samples=[{"x": 1, "y": 0}], constraints=[{"c": 0}]), TypeError,
         "argument 'constraints': 'int' object cannot be cast as 'bool'"),
        (dict(samples=[{"x": 1, "y": 0}], variables_bounds={"x": [1]}), TypeError,
         "argument 'variables_bounds': 'int' object cannot be cast as 'bool'"),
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
    assert rows(new([{"x": 0.7, "s": -1.5}], env=env)) == [[0, -1]]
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


@pytest.mark.parametrize(
    "field, items, exc, message",
    [
        # Items that may fail to convert are read before any length is looked at.
        ("counts", np.array([1, -1, 1]), OverflowError, "can't convert negative int to unsigned"),
        ("counts", np.ones(3, dtype=np.bool_), TypeError, "argument 'counts': "),
        ("counts", np.ones(3), TypeError, "argument 'counts': "),
        ("raw_energies", np.array([1.0, "x", 1.0], dtype=object), TypeError,
         "argument 'raw_energies': "),
        ("feasible", np.ones(3, dtype=np.uint8), TypeError, "argument 'feasible': "),
    ],
)
def test_series_items_that_may_fail_are_read_first(field, items, exc, message):
    with pytest.raises(exc) as info:
        new([{"x": 1}, {"x": 0}], vtypes=[B], **{field: items})
    assert str(info.value).startswith(message)


def test_flag_tables_and_series_are_stored():
    s = new([{"x": 1}, {"x": 0}], obj_values=[3.0, 1.0], feasible=[True, False],
            constraints=[{"c": True}, {"c": False}], vtypes=[B])
    assert s.obj_values.tolist() == [3.0, 1.0]
    assert s.feasibility_ratio() == 0.5
    assert s.highest_constraint_violation() == "c"


def test_timing_and_sense_are_kept():
    timing = PyTimer.start().stop()
    s = new([{"x": 1}], timing=timing, sense=PySense.Max, vtypes=[B])
    assert s.runtime == timing and s.runtime is not timing
    assert s.sense == PySense.Max
    with pytest.raises(TypeError, match="argument 'timing': 'int' object cannot be cast as "
                                        "'PyTiming'"):
        new([{"x": 1}], timing=3, vtypes=[B])


# ---- attributes ----

def sample_solution():
    return new([{"x": 1, "y": 0}, {"x": 0, "y": 0}, {"x": 1, "y": 1}], counts=[1, 2, 3],
               vtypes=[B, B])


def test_series_attributes_read_copies_and_assign_arrays():
    s = sample_solution()
    assert s.obj_values is None and s.raw_energies is None
    counts = s.counts
    counts[0] = 99
    assert s.counts.tolist() == [1, 2, 3] and s.counts.dtype == np.uint64
    for name in ("obj_values", "raw_energies"):
        setattr(s, name, np.array([], dtype=np.float64))
        assert getattr(s, name).dtype == np.float64 and len(getattr(s, name)) == 0
        # Another length than the number of samples is stored as given.
        setattr(s, name, np.array([1.5, np.nan, -np.inf, 4.0, 5.0]))
        got = getattr(s, name)
        got[0] = 0.0
        assert getattr(s, name)[0] == 1.5 and np.isnan(getattr(s, name)[1])
        setattr(s, name, None)
        assert getattr(s, name) is None
    # Fortran order of a 1-D view is contiguous too.
    s.obj_values = np.arange(3.0)[::-1].copy()
    assert s.obj_values.tolist() == [2.0, 1.0, 0.0]


@pytest.mark.parametrize(
    "value, exc, message",
    [
        (np.array([1, 2], dtype=np.int64), TypeError,
         "argument 'values': 'ndarray' object cannot be cast as 'ndarray'"),
        (np.zeros((2, 2)), TypeError,
         "argument 'values': 'ndarray' object cannot be cast as 'ndarray'"),
        ([1.0, 2.0], TypeError, "argument 'values': 'list' object cannot be cast as 'ndarray'"),
        (np.arange(6.0)[::2], TypeError, "The given array is not contiguous"),
    ],
)
def test_series_assignment_errors_keep_the_old_series(value, exc, message):
    s = sample_solution()
    s.obj_values = np.array([7.0, 8.0, 9.0])
    with pytest.raises(exc) as info:
        s.obj_values = value
    assert str(info.value) == message
    assert s.obj_values.tolist() == [7.0, 8.0, 9.0]


def test_runtime_assignment_and_read_only_attributes():
    s = sample_solution()
    assert s.runtime is None
    with pytest.raises(TypeError, match="argument 'timing': 'NoneType' object cannot be cast "
                                        "as 'PyTiming'"):
        s.runtime = None
    timing = PyTimer.start().stop()
    s.runtime = timing
    copy = s.runtime
    copy.add_qpu(1.0)
    assert s.runtime.qpu is None
    s.runtime = copy
    assert s.runtime.qpu == 1.0
    for name in ("obj_values", "raw_energies", "runtime"):
        with pytest.raises(AttributeError, match="can't delete attribute"):
            delattr(s, name)
    for name in ("counts", "sense", "variable_names", "samples", "results"):
        with pytest.raises(AttributeError):
            setattr(s, name, None)


def test_iterators_and_names():
    s = sample_solution()
    assert s.variable_names == ["x", "y"]
    first, second = s.samples, s.samples
    next(iter(first))
    assert len(list(second)) == 3
    assert [r.counts for r in s.results] == [1, 2, 3]
    assert new([], vtypes=None).variable_names == []


def test_best_sample_idx_is_not_supported_and_leaves_the_solution_usable(capfd):
    s = sample_solution()
    with pytest.raises(errors.PyUnsupportedOperationError,
                       match="^the operation 'best_sample_idx' is not supported$"):
        s.best_sample_idx
    assert s.counts.tolist() == [1, 2, 3]
    assert capfd.readouterr().err == ""  # no fault report


def test_receiver_borrows():
    s = sample_solution()
    seen = []

    def predicate(view):
        # A shared read is fine while filter holds the receiver; a change is not.
        seen.append(len(s.variable_names))
        s.add_var("z", [0, 0, 0], None)
        return True

    with pytest.raises(errors.PyComputationError,
                       match="error during computation: RuntimeError: Already borrowed"):
        s.filter(predicate)
    assert seen == [2] and s.variable_names == ["x", "y"]


# ---- encoding and capsules ----

def evaluated_solution():
    s = new([{"x": 1, "r": 0.25}, {"x": 0, "r": -3.0}], counts=[2, 5], raw_energies=[1.0, 2.0],
            obj_values=[3.0, 4.0], feasible=[True, False],
            constraints=[{"c": True}, {"c": False}],
            variables_bounds={"x": [True, True], "r": [True, False]},
            timing=PyTimer.start().stop(), sense=PySense.Max, vtypes=[B, R])
    return s


def test_encode_arguments_give_the_same_bytes():
    s = evaluated_solution()
    compressed = s.encode()
    assert s.encode(True, 3) == s.encode(level=None) == s.serialize() == compressed
    plain = s.encode(compress=False)
    assert plain == s.encode(None) == s.encode(False, 99) == s.serialize(False, -5)
    assert plain != compressed


@pytest.mark.parametrize(
    "kwargs, exc, message",
    [
        (dict(compress=1), TypeError, "argument 'compress': 'int' object cannot be cast as 'bool'"),
        (dict(level="3"), TypeError, "argument 'level': "),
        (dict(level=2**40), OverflowError, ""),
        (dict(levels=3), TypeError, "PySolution.encode()"),
    ],
)
def test_encode_argument_errors(kwargs, exc, message):
    with pytest.raises(exc) as info:
        evaluated_solution().encode(**kwargs)
    assert str(info.value).startswith(message) or message in str(info.value)


def test_round_trip_gives_an_independent_equal_solution():
    s = evaluated_solution()
    for data in (s.encode(), s.encode(False)):
        for decode in (PySolution.decode, PySolution.deserialize, s.decode):
            t = decode(data)
            assert type(t) is PySolution
            assert rows(t) == rows(s) == [[1, 0.25], [0, -3.0]]
            assert t.counts.tolist() == [2, 5]
            assert t.obj_values.tolist() == [3.0, 4.0]
            assert t.raw_energies.tolist() == [1.0, 2.0]
            assert t.sense == PySense.Max
            # The encoded instants are rounded to what the format keeps.
            assert abs((t.runtime.start - s.runtime.start).total_seconds()) < 1e-5
            assert [r.feasible for r in t.results] == [True, False]
    t = PySolution.decode(s.encode())
    t.obj_values = np.array([0.0, 0.0])
    assert s.obj_values.tolist() == [3.0, 4.0]


@pytest.mark.parametrize(
    "data, exc, message",
    [
        (bytearray(b"\x08\x01"), TypeError,
         "argument 'data': 'bytearray' object cannot be cast as 'bytes'"),
        # A version envelope (field 1) of version 2.
        (b"\x08\x02\x12\x00", errors.PyInternalPanicError, "internal panic: unkown version"),
    ],
)
def test_decode_errors(data, exc, message):
    for decode in (PySolution.decode, PySolution.deserialize):
        with pytest.raises(exc) as info:
            decode(data)
        assert str(info.value) == message


def field(number, payload):
    """One length-delimited protobuf field (payloads below 128 bytes)."""
    assert len(payload) < 128
    return bytes([number << 3 | 2, len(payload)]) + payload


def test_decode_of_cut_compressed_data_is_an_os_error():
    data = evaluated_solution().encode()
    # version 1, then the compression envelope: compressed true, then the Zstandard frame.
    assert data[:3] == b"\x08\x01\x12" and data[3] < 128 and data[4:7] == b"\x08\x01\x12"
    frame = data[8:]
    assert data[7] == len(frame)
    cut = b"\x08\x01" + field(2, b"\x08\x01" + field(2, frame[:-3]))
    for decode in (PySolution.decode, PySolution.deserialize):
        with pytest.raises(OSError, match="incomplete frame"):
            decode(cut)


def test_decode_of_garbage_is_a_decode_error():
    with pytest.raises(errors.PyDecodeError, match="^decoding failed: failed to decode Protobuf "
                                                   "message: "):
        PySolution.decode(b"\xff\xff\xff")


def test_capsules_share_the_record():
    s = evaluated_solution()
    capsule = s._to_capsule()
    t = PySolution._from_capsule(capsule)
    assert t is not s
    t.obj_values = np.array([9.0])
    assert s.obj_values.tolist() == [9.0]
    del s, t
    u = PySolution._from_capsule(capsule)
    assert u.obj_values.tolist() == [9.0]
    with pytest.raises(TypeError, match="argument 'capsule': 'int' object cannot be cast as "
                                        "'PyCapsule'"):
        PySolution._from_capsule(42)
    with pytest.raises(ValueError):
        PySolution._from_capsule(PyEnvironment()._to_capsule())
