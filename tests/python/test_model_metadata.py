import pytest

from _vk import PyModel, PyModelMetadata, PySense


def test_empty_table():
    m = PyModelMetadata()
    assert len(m) == 0
    assert "k" not in m
    assert m["k"] is None and m.get_item("k") is None
    del m["k"]
    m.del_item("k")
    assert m.to_dict() == {}
    assert str(m) == repr(m) == "{}"


def test_set_get_delete():
    m = PyModelMetadata()
    m["a"] = 1
    m.set_item("a", 2)
    m.set_item(key="b", value=None)
    assert len(m) == 2
    assert m["a"] == 2 and m.get_item(key="a") == 2
    assert "b" in m and m["b"] is None
    del m["a"]
    m.del_item("b")
    assert len(m) == 0 and "a" not in m


@pytest.mark.parametrize(
    "use",
    [
        lambda m: m[1],
        lambda m: m.__setitem__(1, 2),
        lambda m: m.__delitem__(1),
        lambda m: 1 in m,
        lambda m: m.get_item(1),
        lambda m: m.set_item(1, 2),
        lambda m: m.del_item(1),
    ],
)
def test_non_str_keys_are_refused(use):
    m = PyModelMetadata()
    with pytest.raises(TypeError, match="argument 'key'"):
        use(m)
    assert len(m) == 0


def test_argument_counts():
    m = PyModelMetadata()
    with pytest.raises(TypeError):
        m.set_item("k")
    with pytest.raises(TypeError):
        m.get_item()
    with pytest.raises(TypeError):
        PyModelMetadata(1)


def test_values_are_shared_and_dicts_are_copies():
    m = PyModelMetadata()
    value = [1]
    m["l"] = value
    value.append(2)
    assert m["l"] is value
    d = m.to_dict()
    assert d == {"l": [1, 2]} and d["l"] is value
    d["other"] = 3
    assert "other" not in m


def test_order_is_insertion_order():
    m = PyModelMetadata()
    for key in ["z", "a", "m", "b"]:
        m[key] = key
    m["a"] = "again"
    del m["m"]
    m["m"] = "back"
    assert list(m.to_dict()) == ["z", "a", "b", "m"]
    assert str(m) == "{'z': 'z', 'a': 'again', 'b': 'b', 'm': 'back'}"


def test_text_wraps_at_80_bytes():
    m = PyModelMetadata()
    # Each entry text "'kN': '...'" is 30 bytes.
    for i in range(3):
        m[f"k{i}"] = "v" * 22
    entry = lambda i: f"'k{i}': '{'v' * 22}'"
    assert len(entry(0)) == 30
    assert str(m) == "{" + entry(0) + ", " + entry(1) + ",\n  " + entry(2) + "}"
    long = PyModelMetadata()
    long["a"] = "x" * 93
    long["b"] = 1
    assert str(long) == "{'a': '" + "x" * 93 + "',\n  'b': '1'}"
    # Bytes are counted, not characters.
    wide = PyModelMetadata()
    wide["a"] = "\u00e9" * 36
    wide["b"] = "c"
    assert str(wide) == "{'a': '" + "\u00e9" * 36 + "',\n  'b': 'c'}"


class Unprintable:
    def __str__(self):
        raise RuntimeError("no")


def test_unprintable_value(monkeypatch):
    import sys

    seen = []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: seen.append(u.exc_type))
    m = PyModelMetadata()
    m["u"] = Unprintable()
    assert str(m) == "{'u': '<unprintable Unprintable object>'}"
    assert seen == [RuntimeError]


class Meddler:
    """A value whose str() and finaliser use the table that holds it."""

    def __init__(self, table):
        self.table = table

    def __str__(self):
        self.table["added"] = 1
        return "meddler"

    def __del__(self):
        self.table["finalised"] = True


def test_reentrant_values():
    m = PyModelMetadata()
    m["m"] = Meddler(m)
    assert str(m) == "{'m': 'meddler'}"
    assert m["added"] == 1
    m["m"] = 0
    assert m["finalised"] is True
    m["m"] = Meddler(m)
    del m["m"]
    assert "m" not in m and len(m) == 2


def test_shared_through_models():
    a = PyModel(None, PySense.Min, None)
    view = a._metadata
    view["k"] = "v"
    assert a._metadata["k"] == "v"
    table = PyModelMetadata()
    b = PyModel(None, PySense.Min, None)
    a._metadata = table
    b._metadata = table
    a._metadata["s"] = 1
    assert b._metadata["s"] == 1 and table["s"] == 1
    # A view outlives its model.
    del a, b
    assert view["k"] == "v"


def test_subclass():
    class Sub(PyModelMetadata):
        pass

    s = Sub()
    s["k"] = 1
    assert type(s) is Sub and s["k"] == 1
    m = PyModel(None, PySense.Min, None)
    m._metadata = s
    assert m._metadata["k"] == 1
