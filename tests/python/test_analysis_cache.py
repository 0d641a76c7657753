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
