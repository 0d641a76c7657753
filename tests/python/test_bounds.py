import math

import pytest

from _vk import PyBounds, PyUnbounded, PyVeskModelError


@pytest.mark.parametrize(
    "make, text, rep",
    [
        (lambda: PyBounds(), "Bounds(lower=None, upper=None)", "LazyBounds(lower=None, upper=None)"),
        (lambda: PyBounds(upper=2.5), "Bounds(lower=None, upper=2.5)",
         "LazyBounds(lower=None, upper=2.5)"),
        (lambda: PyBounds(-0.0), "Bounds(lower=-0, upper=None)", "LazyBounds(lower=-0, upper=None)"),
        (lambda: PyBounds(PyUnbounded, 1), "Bounds(lower=Unbounded, upper=1)",
         "LazyBounds(lower=Unbounded, upper=1)"),
        (PyBounds.binary, "Bounds(lower=0, upper=1)", "Bounds(lower=0, upper=1)"),
        (PyBounds.spin, "Bounds(lower=-1, upper=1)", "Bounds(lower=-1, upper=1)"),
        (PyBounds.integer, "Bounds(lower=0, upper=Unbounded)", "Bounds(lower=0, upper=Unbounded)"),
        (PyBounds.real, "Bounds(lower=0, upper=Unbounded)", "Bounds(lower=0, upper=Unbounded)"),
    ],
)
def test_texts(make, text, rep):
    b = make()
    assert str(b) == text
    assert repr(b) == rep


def test_side_conversion():
    assert PyBounds().lower is None and PyBounds().upper is None
    assert PyBounds(PyUnbounded).lower is PyUnbounded
    assert PyBounds.integer().upper is PyUnbounded
    instance = PyUnbounded._from_capsule("builtins.capsule.unbounded")
    assert PyBounds(upper=instance).upper is PyUnbounded
    assert PyBounds(True).lower == 1.0 and type(PyBounds(3).lower) is float
    b = PyBounds(5, 1)  # no order check
    assert (b.lower, b.upper) == (5.0, 1.0)
    for bad in ("1", 10**400, object()):
        with pytest.raises(PyVeskModelError, match=r"^Expected float, None, or 'Unbounded'$"):
            PyBounds(bad)
    # lower is converted first; its error wins
    with pytest.raises(PyVeskModelError):
        PyBounds("x", upper=object())


def test_equality_ignores_the_form():
    assert PyBounds.integer() == PyBounds(0, PyUnbounded)
    assert repr(PyBounds.integer()) != repr(PyBounds(0, PyUnbounded))
    assert PyBounds(1) == PyBounds(1.0)
    assert PyBounds(0.0) == PyBounds(-0.0)
    assert PyBounds() != PyBounds.real()
    nan = PyBounds(math.nan)
    assert nan != nan
    assert (PyBounds(1) == 5) is False and (PyBounds(1) != 5) is True
    with pytest.raises(TypeError):
        PyBounds(1) < PyBounds(2)
    with pytest.raises(TypeError):
        hash(PyBounds())


def test_capsules():
    b = PyBounds(1, 2)
    capsule = b._to_capsule()
    assert type(capsule).__name__ == "PyCapsule"
    again = PyBounds._from_capsule(capsule)
    assert again == b and again is not b
    assert PyBounds._from_capsule(capsule=capsule) == b
    with pytest.raises(TypeError, match="capsule"):
        PyBounds._from_capsule("builtins.capsule.PyBounds")
    with pytest.raises(ValueError):
        PyBounds._from_capsule(capsule_named("builtins.capsule.PyVar"))


def capsule_named(name):
    import ctypes

    new = ctypes.pythonapi.PyCapsule_New
    new.restype = ctypes.py_object
    new.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
    capsule_named.keep = name.encode()
    return new(1, capsule_named.keep, None)


def test_unbounded():
    with pytest.raises(PyVeskModelError, match=r"^Unbounded cannot be instantiated directly\. "
                                               r"Use the `Unbounded` type\.$"):
        PyUnbounded()
    with pytest.raises(TypeError):
        PyUnbounded(1)
    u = PyUnbounded._from_capsule("builtins.capsule.unbounded")
    assert str(u) == repr(u) == "Unbounded"
    assert u._to_capsule() == "builtins.capsule.unbounded"
    assert u != PyUnbounded._from_capsule("builtins.capsule.unbounded")
    with pytest.raises(PyVeskModelError) as info:
        PyUnbounded._from_capsule("builtins.capsule.Unbounded")
    assert str(info.value) == (
        "internal VeskModel error: 'unknown unbounded capsule: builtins.capsule.Unbounded'"
    )
    with pytest.raises(TypeError, match="capsule"):
        PyUnbounded._from_capsule(1)
