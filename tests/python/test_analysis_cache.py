"""PyAnalysisCache: construction, indexing and the Python-facing refusals. The conversions of
stored values are exercised through analyses written in Python (test_py_passes.py)."""

import pytest

import _vk
from _vk import PyAnalysisCache


def test_new_cache_is_empty_and_never_raises_key_error():
    cache = PyAnalysisCache()
    assert cache["max-bias"] is None
    assert cache[""] is None

    class Key(str):
        pass

    assert cache[Key("specs")] is None


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: PyAnalysisCache(1), "takes 0 positional arguments but 1 was given"),
        (lambda: PyAnalysisCache(x=1), "got an unexpected keyword argument 'x'"),
        (lambda: PyAnalysisCache()[1], "argument 'key': 'int' object cannot be cast as 'str'"),
        (lambda: PyAnalysisCache()[None], "argument 'key': 'NoneType' object cannot be cast"),
        (lambda: len(PyAnalysisCache()), "has no len"),
        (lambda: list(PyAnalysisCache()), "argument 'key'"),
        (lambda: "a" in PyAnalysisCache(), "argument 'key'"),
    ],
)
def test_refusals(call, message):
    with pytest.raises(TypeError, match=message):
        call()


def test_read_only_surface():
    cache = PyAnalysisCache()
    with pytest.raises(TypeError):
        cache["a"] = 1
    for name in ("keys", "get", "__len__", "__iter__", "__contains__"):
        assert not hasattr(cache, name)
    assert not hasattr(_vk, "IfElseInfo") and not hasattr(_vk, "MaxBias")


# ---- info classes, read from the cache that a run leaves to later passes ----

INFO_KEYS = ["binary-spin", "min-value-for-constraint", "le-to-eq-constraints",
             "integer-to-binary", "max-bias", "specs", "check-specs"]


def cache_after_conversion(extra_passes=()):
    """Runs the constrained-to-unconstrained pipeline on a small model and returns what two
    probes at its end read from the cache."""
    from passes_support import Analysis

    env = _vk.PyEnvironment()
    s = _vk.PyVariable("s", _vk.PyVtype.Spin, None, env)
    y = _vk.PyVariable("y", _vk.PyVtype.Integer, _vk.PyBounds(1, 4), env)
    m = _vk.PyModel("m", _vk.PySense.Max, env)
    m.objective = 3 * s + y
    m.add_constraint(s + y <= 2, "c")
    seen = []

    def look(model, cache):
        seen.append({k: cache[k] for k in INFO_KEYS})

    p = _vk.PyToUnconstrainedBinaryPipeline.create(2.0)
    for extra in extra_passes:
        p.add(extra)
    p.add(Analysis("probe", look))
    p.add(Analysis("probe2", look))
    _vk.PyPassManager([p]).run(m)
    return seen


def test_info_values_and_their_attributes():
    first, second = cache_after_conversion()
    spin = first["binary-spin"]
    assert type(spin).__name__ == "PyBinarySpinInfo"
    assert spin.old_vtype == _vk.PyVtype.Spin and spin.new_vtype == _vk.PyVtype.Binary
    assert spin.old_vtype is not spin.old_vtype
    assert list(spin.map) == ["s"] and spin.map["s"].startswith("b_")
    assert first["min-value-for-constraint"].vals.keys() == {"c"}
    assert first["le-to-eq-constraints"] == ["slack_c"]
    ints = first["integer-to-binary"]
    assert ints.varmap["y"] == {"y_b0": 1, "y_b1": 2} and ints.offsetmap["y"] == 1
    assert set(ints.varmap) == set(ints.offsetmap) == {"y", "slack_c"}
    assert type(first["max-bias"]).__name__ == "MaxBias" and first["max-bias"].val > 0
    assert type(first["specs"]) is _vk.PyModelSpecs
    assert first["check-specs"] is None
    # Each read is a new object; changing a returned dict changes nothing.
    for key in INFO_KEYS[:-1]:
        assert first[key] is not second[key]
    ints.varmap["y"]["y_b0"] = 99
    assert ints.varmap["y"]["y_b0"] == 1


@pytest.mark.parametrize("key", ["binary-spin", "min-value-for-constraint", "integer-to-binary",
                                 "max-bias"])
def test_info_classes_cannot_be_made_or_subclassed_or_changed(key):
    info = cache_after_conversion()[0][key]
    cls = type(info)
    assert cls.__module__ == "builtins" and not hasattr(_vk, cls.__name__)
    with pytest.raises(TypeError, match="cannot create"):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    attribute = next(a for a in ("map", "vals", "varmap", "val") if hasattr(info, a))
    with pytest.raises(AttributeError):
        setattr(info, attribute, 1)


def test_info_objects_returned_by_a_python_analysis_are_stored_as_native_values():
    from passes_support import Analysis

    held = {}

    def grab(model, cache):
        held["bias"] = cache["max-bias"]
        held["specs"] = cache["specs"]

    returned = [Analysis("grab", grab),
                Analysis("again-bias", lambda m, c: held["bias"]),
                Analysis("again-specs", lambda m, c: held["specs"])]
    seen = []
    probe = Analysis("look", lambda m, c: seen.append((c["again-bias"], c["again-specs"])))
    cache_after_conversion(returned + [probe])
    bias, specs = seen[0]
    assert type(bias) is type(held["bias"]) and bias is not held["bias"]
    assert bias.val == held["bias"].val
    assert str(specs) == str(held["specs"]) and specs is not held["specs"]


def test_a_native_analysis_result_returned_from_python_is_stored_natively():
    from passes_support import Analysis

    native = _vk.PyMaxBiasAnalysis()
    results = []

    def delegate(model, cache):
        results.append(native.run(model, cache))
        return results[-1]

    seen = []
    env = _vk.PyEnvironment()
    x = _vk.PyVariable("x", _vk.PyVtype.Binary, None, env)
    m = _vk.PyModel("m", _vk.PySense.Min, env)
    m.objective = -4 * x + 1
    passes = [Analysis("bias", delegate),
              Analysis("look", lambda model, cache: seen.append(cache["bias"]))]
    _vk.PyPassManager(passes).run(m)
    assert type(seen[0]) is type(results[0]) and seen[0] is not results[0]
    assert seen[0].val == results[0].val == 4.0
