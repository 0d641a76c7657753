import gc
import sys
import weakref

import pytest

import _vk

# class -> [(attribute, number, name string or None)]
VARIANTS = {
    "PyValueSource": [("Raw", 0, "value_source.raw"), ("Obj", 1, "value_source.obj")],
    "PyVtype": [
        ("Binary", 0, "vtype.binary"),
        ("InvertedBinary", 1, "vtype.inverted_binary"),
        ("Spin", 2, "vtype.spin"),
        ("Integer", 3, "vtype.integer"),
        ("Real", 4, "vtype.real"),
    ],
    "PySense": [("Min", 0, "sense.min"), ("Max", 1, "sense.max")],
    "PyCtype": [
        ("Unconstrained", 0, "ctype.unconstrained"),
        ("Equality", 1, "ctype.equality"),
        ("Inequality", 2, "ctype.inequality"),
        ("LessEqual", 3, "ctype.less_equal"),
        ("GreaterEqual", 4, "ctype.greater_equal"),
    ],
    "PyComparator": [("Eq", 0, "comparator.eq"), ("Le", 1, "comparator.le"), ("Ge", 2, "comparator.ge")],
    "PyTranslationTarget": [
        ("Qubo", 0, "translation_target.qubo"),
        ("Lp", 1, "translation_target.lp"),
        ("Mps", 2, "translation_target.mps"),
        ("Bqm", 3, "translation_target.bqm"),
        ("Cqm", 4, "translation_target.cqm"),
    ],
    "PyActionType": [
        ("DidTransform", 0, None),
        ("DidAnalysis", 1, None),
        ("DidAnalysisTransform", 2, None),
        ("DidIfElse", 3, None),
        ("DidPipeline", 4, None),
        ("DidNothing", 5, None),
    ],
}
WITH_CAPSULES = [name for name in VARIANTS if name != "PyActionType"]
KIND_WORD = {
    "PyValueSource": "value_source",
    "PyVtype": "vtype",
    "PySense": "sense",
    "PyCtype": "ctype",
    "PyComparator": "comparator",
    "PyTranslationTarget": "translation_target",
}
ALL_VALUES = [(cls, attr, num) for cls, rows in VARIANTS.items() for attr, num, _ in rows]


def is_hashable(cls_name):
    return cls_name == "PyValueSource"


@pytest.mark.parametrize("name", list(VARIANTS))
def test_type_properties(name):
    cls = getattr(_vk, name)
    assert cls.__module__ == "builtins"
    assert cls.__name__ == cls.__qualname__ == name
    assert repr(cls) == f"<class 'builtins.{name}'>"
    assert cls.__doc__ is None and cls.__text_signature__ is None
    assert cls.__bases__ == (object,)
    with pytest.raises(TypeError, match=f"cannot create 'builtins.{name}' instances"):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    value = getattr(cls, VARIANTS[name][0][0])
    assert (cls.__hash__ is None) != is_hashable(name)
    if is_hashable(name):
        hash(value)
    else:
        with pytest.raises(TypeError, match="unhashable type"):
            hash(value)
        with pytest.raises(TypeError):
            {value}
    assert not gc.is_tracked(value)
    with pytest.raises(AttributeError):
        value.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(value)
    assert bool(value) is True  # no truth test of their own, even for number 0
    with pytest.raises(TypeError):
        [1, 2][value]
    cls.some_attribute = 1  # types are not immutable
    del cls.some_attribute
    assert hasattr(cls, "_to_capsule") == (name != "PyActionType")
    assert hasattr(cls, "_from_capsule") == (name != "PyActionType")


@pytest.mark.parametrize("cls_name,attr,number", ALL_VALUES)
def test_values_text_int_identity(cls_name, attr, number):
    cls = getattr(_vk, cls_name)
    value = getattr(cls, attr)
    assert type(value) is cls
    assert getattr(cls, attr) is value
    assert repr(value) == str(value) == f"{cls_name}.{attr}"
    assert int(value) == number and type(int(value)) is int


def test_method_signatures():
    for name in WITH_CAPSULES:
        cls = getattr(_vk, name)
        assert cls._to_capsule.__text_signature__ == "($self)"
        assert cls._from_capsule.__text_signature__ == "(capsule)"
        assert cls._from_capsule.__doc__ is None


@pytest.mark.parametrize("cls_name", [n for n in VARIANTS if n != "PyValueSource"])
def test_comparison_by_value(cls_name):
    cls = getattr(_vk, cls_name)
    rows = VARIANTS[cls_name]
    for attr, number, _ in rows:
        value = getattr(cls, attr)
        assert value == number and number == value
        assert not (value != number)
        for other_attr, other_number, _ in rows:
            assert (value == getattr(cls, other_attr)) == (number == other_number)
            assert (value != getattr(cls, other_attr)) == (number != other_number)
        assert value != float(number) and value != attr and value != 2**70 and value != None  # noqa: E711
        for op in ("<", "<=", ">", ">="):
            with pytest.raises(TypeError):
                eval(f"a {op} b", {"a": value, "b": value})
            with pytest.raises(TypeError):
                eval(f"a {op} b", {"a": value, "b": number})


class IndexOnly:
    def __init__(self, n):
        self.n = n

    def __index__(self):
        return self.n


class IntOnly:
    def __int__(self):
        return 2


def test_comparison_edge_cases():
    V, S = _vk.PyVtype, _vk.PySense
    assert S.Max == True and S.Min == False  # noqa: E712
    assert V.Spin == IndexOnly(2) and V.Spin != IntOnly()
    assert V.InvertedBinary != S.Max and not (V.InvertedBinary == S.Max)
    assert V.Binary != 0.0 and V.Binary != "Binary"
    assert _vk.PyActionType.DidAnalysis != _vk.PyComparator.Le
    # PyValueSource compares by identity only.
    raw = _vk.PyValueSource.Raw
    assert raw == raw and raw != 0
    assert raw != _vk.PyValueSource._from_capsule(raw._to_capsule())
    with pytest.raises(TypeError):
        raw < raw  # noqa: B015


@pytest.mark.parametrize("cls_name", WITH_CAPSULES)
def test_capsule_round_trip(cls_name):
    cls = getattr(_vk, cls_name)
    for attr, number, word in VARIANTS[cls_name]:
        value = getattr(cls, attr)
        text = value._to_capsule()
        assert type(text) is str and text == "builtins.capsule." + word
        back = cls._from_capsule(text)
        assert type(back) is cls and back is not value
        assert int(back) == number and back._to_capsule() == text
        assert cls._from_capsule(capsule=text)._to_capsule() == text


class StrSub(str):
    pass


def test_capsule_accepts_str_subclass():
    assert _vk.PySense._from_capsule(StrSub("builtins.capsule.sense.max")) == _vk.PySense.Max


UNKNOWN_TEXTS = [
    "builtins.capsule.vtype.Binary",
    "builtins.capsule.vtype.binary ",
    " builtins.capsule.vtype.binary",
    "builtins.capsule.sense.min",
    "",
    "spin",
    "vtype.binary\u00e9",
]


@pytest.mark.parametrize("text", UNKNOWN_TEXTS)
def test_capsule_unknown_text(text):
    with pytest.raises(_vk.PyVeskModelError) as info:
        _vk.PyVtype._from_capsule(text)
    assert type(info.value) is _vk.PyVeskModelError
    assert info.value.args == (f"internal VeskModel error: 'unknown vtype capsule: {text}'",)


@pytest.mark.parametrize("cls_name", WITH_CAPSULES)
def test_capsule_unknown_text_per_class(cls_name):
    cls = getattr(_vk, cls_name)
    other = "builtins.capsule.vtype.real" if cls_name != "PyVtype" else "builtins.capsule.sense.max"
    with pytest.raises(_vk.PyVeskModelError) as info:
        cls._from_capsule(other)
    assert str(info.value) == (
        f"internal VeskModel error: 'unknown {KIND_WORD[cls_name]} capsule: {other}'"
    )


ARGUMENT_ERRORS = [
    ((), {}, TypeError, "PyVtype._from_capsule() missing 1 required positional argument: 'capsule'"),
    (
        ("a", "b"),
        {},
        TypeError,
        "PyVtype._from_capsule() takes 1 positional arguments but 2 were given",
    ),
    ((), {"capsul": "a"}, TypeError, "PyVtype._from_capsule() got an unexpected keyword argument 'capsul'"),
    (
        ("a",),
        {"capsule": "a"},
        TypeError,
        "PyVtype._from_capsule() got multiple values for argument 'capsule'",
    ),
    ((3,), {}, TypeError, "argument 'capsule': 'int' object cannot be cast as 'str'"),
    ((b"builtins.capsule.vtype.spin",), {}, TypeError, "argument 'capsule': 'bytes' object cannot be cast as 'str'"),
    ((None,), {}, TypeError, "argument 'capsule': 'NoneType' object cannot be cast as 'str'"),
    (
        (_vk.PySense.Min,),
        {},
        TypeError,
        "argument 'capsule': 'PySense' object cannot be cast as 'str'",
    ),
    (("\ud800",), {}, UnicodeEncodeError, "surrogates not allowed"),
]


@pytest.mark.parametrize("args,kwargs,exc,message", ARGUMENT_ERRORS)
def test_from_capsule_argument_errors(args, kwargs, exc, message):
    with pytest.raises(exc) as info:
        _vk.PyVtype._from_capsule(*args, **kwargs)
    assert type(info.value) is exc
    if exc is TypeError:
        assert str(info.value) == message
    else:
        assert message in str(info.value)


def test_to_capsule_checks_receiver_and_arguments():
    with pytest.raises(TypeError):
        _vk.PyVtype._to_capsule(_vk.PySense.Min)
    with pytest.raises(TypeError):
        _vk.PyVtype.Binary._to_capsule(1)


def test_no_reference_leaks():
    cls = _vk.PyVtype
    value = cls.Spin
    text = value._to_capsule()

    def work():
        for _ in range(2000):
            cls._from_capsule(text)
            value._to_capsule()
            repr(value)
            int(value)
            value == 2  # noqa: B015
            value == cls.Spin  # noqa: B015
            try:
                cls._from_capsule("nope")
            except _vk.PyVeskModelError:
                pass
            try:
                cls._from_capsule(1)
            except TypeError:
                pass

    work()
    before = (sys.getrefcount(cls), sys.getrefcount(value), sys.getrefcount(text))
    work()
    assert (sys.getrefcount(cls), sys.getrefcount(value), sys.getrefcount(text)) == before
