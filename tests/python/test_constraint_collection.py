import struct

import pytest

from _vk import (
    PyComparator,
    PyConstraint,
    PyConstraintCollection,
    PyConstraintCollectionIterator,
    PyDecodeError,
    PyDifferentEnvsError,
    PyDuplicateConstraintNameError,
    PyEnvironment,
    PyIllegalConstraintNameError,
    PyModel,
    PyNoConstraintForKeyError,
    PySense,
    PyVariable,
    PyVtype,
)

from memory_support import encode_without_memory, needs_address_space_limit
from view_support import keys

Eq, Le, Ge = PyComparator.Eq, PyComparator.Le, PyComparator.Ge


@pytest.fixture
def xy(env):
    return PyVariable("x", PyVtype.Binary, env=env), PyVariable("y", PyVtype.Integer, env=env)


@pytest.fixture
def coll(xy):
    """{a: x + y <= 1, b: x - y >= 0, c: 2 x == 1}."""
    x, y = xy
    c = PyConstraintCollection()
    c.add_constraint(x + y <= 1, "a")
    c += (x - y >= 0, "b")
    c.add_constraint(PyConstraint(2 * x, 1, Eq), name="c")
    return c


def texts(c):
    return [(k, str(v), v.name) for k, v in c]


def test_new_collection_is_empty():
    c = PyConstraintCollection()
    assert (len(c), bool(c), list(c.items()), c.ctypes(), str(c)) == (0, False, [], [], "{}")
    with pytest.raises(TypeError):
        PyConstraintCollection(1)


def test_keys_of_added_constraints(xy):
    x, y = xy
    c = PyConstraintCollection()
    con = x <= 1
    own_name = con.name
    c.add_constraint(con, None)
    c += con
    # Generated names give way to "c{len}"; the stored copies are named by their keys.
    assert texts(c) == [("c0", "x <= 1", "c0"), ("c1", "x <= 1", "c1")]
    assert con.name == own_name  # the constraint passed in is not changed
    con.name = "mine"
    c += con
    c.add_constraint(con, "explicit")
    c += (con, "tupled")
    assert keys(c) == ["c0", "c1", "mine", "explicit", "tupled"]
    assert c["explicit"].name == "explicit"
    # Later changes of the source do not reach the collection.
    con.name = "other"
    assert c["mine"].name == "mine"


def test_add_errors_leave_the_collection_unchanged(xy):
    x, _ = xy
    c = PyConstraintCollection()
    c += PyConstraint(x, 1, Le, "cap")
    with pytest.raises(PyDuplicateConstraintNameError) as info:
        c += PyConstraint(x, 2, Le, "cap")
    assert info.value.args == ("duplicate constraint name: cap",)
    with pytest.raises(PyDuplicateConstraintNameError):
        c.add_constraint(x <= 3, "cap")
    with pytest.raises(PyIllegalConstraintNameError, match="^constraint name invalid: constraint names cannot be empty strings$"):
        c.add_constraint(x <= 3, "")
    with pytest.raises(PyIllegalConstraintNameError):
        c += (x <= 3, "infinity")
    with pytest.raises(TypeError):
        c.add_constraint(x <= 3)
    for args, param in [((x, "k"), "constr"), ((x <= 3, 5), "name")]:
        with pytest.raises(TypeError, match=f"^argument '{param}'"):
            c.add_constraint(*args)
    for operand in [(x <= 3,), (x <= 3, 4), (x <= 3, "k", "l"), ["k", x <= 3], 3, x, None]:
        with pytest.raises(TypeError):
            c += operand
    assert texts(c) == [("cap", "x <= 1", "cap")]


def test_generated_key_after_a_removal(xy):
    x, _ = xy
    c = PyConstraintCollection()
    c += x <= 0
    c += x <= 1
    c.remove("c0")
    # "c1" (the length) is taken: the next free number is used.
    c += x <= 2
    assert texts(c) == [("c1", "x <= 1", "c1"), ("c2", "x <= 2", "c2")]


def test_get_and_item_give_copies(coll, xy):
    x, y = xy
    for read in (lambda k: coll[k], coll.get, lambda k: coll.get(key=k)):
        got = read("b")
        assert (str(got), got.name, got.comparator) == ("x - y >= 0", "b", Ge)
    got = coll.get("b")
    got.name = "renamed"
    assert coll["b"].name == "b"
    for read in (lambda k: coll[k], coll.get):
        with pytest.raises(PyNoConstraintForKeyError) as info:
            read("zz")
        assert info.value.args == ("no constraint for key: zz",)
        with pytest.raises(TypeError, match="^argument 'key'"):
            read(1)
    with pytest.raises(TypeError):
        coll.get()


def test_assignment_replaces_in_place(coll, xy):
    x, y = xy
    coll["b"] = PyConstraint(y, 4, Le, "other")
    assert texts(coll) == [("a", "x + y <= 1", "a"), ("b", "y <= 4", "other"),
                           ("c", "2 x == 1", "c")]
    with pytest.raises(PyNoConstraintForKeyError, match="^no constraint for key: new$"):
        coll["new"] = x <= 1
    with pytest.raises(TypeError, match="^argument 'key'"):
        coll[1] = x <= 1
    with pytest.raises(TypeError, match="^argument 'constr'"):
        coll["a"] = x
    with pytest.raises(NotImplementedError, match="^can't delete item$"):
        del coll["a"]
    with pytest.raises(NotImplementedError, match="^can't delete item$"):
        del coll[5]
    assert len(coll) == 3


def test_remove(coll):
    coll.remove("b")
    assert keys(coll) == ["a", "c"] and len(coll) == 2
    coll.remove(key="a")
    assert keys(coll) == ["c"]
    with pytest.raises(PyNoConstraintForKeyError, match="^no constraint for key: a$"):
        coll.remove("a")
    with pytest.raises(TypeError, match="^argument 'key'"):
        coll.remove(None)


def test_iteration_is_a_snapshot(coll, xy):
    x, _ = xy
    it = coll.items()
    assert type(it) is PyConstraintCollectionIterator and iter(it) is it
    first = next(it)
    assert first[0] == "a" and isinstance(first[1], PyConstraint)
    coll.remove("b")
    coll += (x >= 1, "d")
    assert [k for k, _ in it] == ["b", "c"]
    for _ in range(2):
        with pytest.raises(StopIteration):
            next(it)
    assert keys(coll) == ["a", "c", "d"]
    assert list(dict(coll.items())) == ["a", "c", "d"]
    assert "a" not in coll  # membership compares against the pairs
    # Renaming a handed-out constraint changes neither the collection nor another snapshot.
    _, con = next(iter(coll))
    con.name = "zz"
    assert coll["a"].name == "a" and next(iter(coll))[1].name == "a"


def test_ctypes_in_order_of_first_use(xy):
    x, _ = xy
    c = PyConstraintCollection()
    for con in (x <= 1, x >= 0, x <= 2):
        c += con
    assert c.ctypes() == [Le, Ge]
    c += x == 0
    got = c.ctypes()
    assert got == [Le, Ge, Eq] and all(type(v) is PyComparator for v in got)


def test_text(coll):
    assert str(coll) == "{a: x + y <= 1, b: x - y >= 0, c: 2 x == 1}"
    assert repr(coll).startswith("<builtins.PyConstraintCollection object at ")


def test_equality(coll, xy):
    x, y = xy
    same = PyConstraintCollection()
    same.add_constraint(PyConstraint(2 * x, 1, Eq), "c")
    same.add_constraint(x + y <= 1, "a")
    same.add_constraint(x - y >= 0, "b")
    assert coll == same and same == coll and not coll != same  # order plays no part
    assert coll.equal_contents(same) and same.equal_contents(other=coll)
    bigger = PyConstraintCollection()
    for k, v in coll:
        bigger.add_constraint(v, k)
    bigger += (x <= 5, "d")
    # Equal collections hold the same keys: a part is never equal to the whole.
    assert not coll == bigger and not bigger == coll and coll != bigger
    assert not coll.equal_contents(bigger) and not bigger.equal_contents(coll)
    assert PyConstraintCollection() != coll and PyConstraintCollection() == PyConstraintCollection()
    changed = PyConstraintCollection()
    for k, v in coll:
        changed.add_constraint(v, k)
    changed["c"] = PyConstraint(2 * x, 1, Eq, "renamed")
    assert changed != coll and changed.equal_contents(coll)  # names count only for ==
    assert (coll == 5, coll != 5, coll == None) == (False, True, False)  # noqa: E711
    for compare in (lambda a, b: a < b, lambda a, b: a <= b, lambda a, b: a > b,
                    lambda a, b: a >= b):
        with pytest.raises(TypeError):
            compare(coll, coll)
    with pytest.raises(TypeError, match="^argument 'other'"):
        coll.equal_contents(5)
    with pytest.raises(TypeError):
        hash(coll)


def test_equal_contents_across_environments(coll):
    other = PyEnvironment()
    x, y = PyVariable("x", PyVtype.Binary, env=other), PyVariable("y", PyVtype.Integer, env=other)
    moved = PyConstraintCollection()
    moved += (x + y <= 1, "a")
    moved += (x - y >= 0, "b")
    moved += (2 * x == 1, "c")
    assert moved.equal_contents(coll) and coll.equal_contents(moved)
    assert moved != coll


def test_encode_arguments(coll):
    default = coll.encode()
    assert coll.serialize() == default == coll.encode(True, 3) == coll.encode(level=None)
    plain = coll.encode(compress=False)
    assert coll.encode(compress=None) == plain == coll.serialize(False) != default
    assert coll.encode(level=7) != b""
    for kwargs, param in [({"compress": 1}, "compress"), ({"level": "3"}, "level"),
                          ({"level": 1.0}, "level")]:
        with pytest.raises(TypeError, match=f"^argument '{param}'"):
            coll.encode(**kwargs)
    with pytest.raises(OverflowError):
        coll.encode(level=2**31)


@needs_address_space_limit
@pytest.mark.parametrize("target, method, form", [
    ("own", "encode", "plain"), ("own", "serialize", "compressed"),
    ("constraints", "encode", "compressed"), ("constraints", "serialize", "plain")])
def test_an_encoding_without_memory_says_how_much_it_needs(target, method, form):
    done = encode_without_memory(target, method, form)
    assert done.stdout == "ok\n", done.stderr


@pytest.mark.parametrize("compress", [True, False])
def test_round_trips(coll, env, compress):
    data = coll.encode(compress)
    for method in (PyConstraintCollection.decode, PyConstraintCollection.deserialize):
        same_env = method(data, env)
        assert keys(same_env) == ["a", "b", "c"]
        assert same_env == coll and same_env.equal_contents(coll)
        assert same_env["a"].lhs.environment == env
        new_env = method(data, env.encode())
        assert new_env.equal_contents(coll) and new_env != coll
        assert new_env["a"].lhs.environment != env
    assert PyConstraintCollection.decode(data=data, env=env) == coll


def test_decoding_keeps_keys_of_replaced_entries(coll, env, xy):
    plain = coll.encode(False)
    coll["a"] = PyConstraint(xy[1], 2, Ge, "renamed")
    coll["c"] = coll["b"]
    for data in (coll.encode(), coll.encode(False)):
        back = PyConstraintCollection.decode(data, env)
        assert texts(back) == [("a", "y >= 2", "renamed"), ("b", "x - y >= 0", "b"),
                               ("c", "x - y >= 0", "b")]
        assert back == coll
    # Keys that are the names add nothing to the bytes.
    coll["a"] = PyConstraint(xy[0] + xy[1], 1, Le, "a")
    coll["c"] = PyConstraint(2 * xy[0], 1, Eq, "c")
    assert coll.encode(False) == plain


def test_decoding_empty_and_bad_input(env):
    empty = PyConstraintCollection.decode(b"", env)
    assert len(empty) == 0
    assert len(PyConstraintCollection.decode(PyConstraintCollection().encode(), env)) == 0
    with pytest.raises(TypeError, match="^argument 'data'"):
        PyConstraintCollection.decode(bytearray(b""), env)
    with pytest.raises(TypeError, match=r"^argument 'env': failed to extract enum DecodeEnvData \('Env \| Bytes'\)"):
        PyConstraintCollection.decode(b"", "env")
    with pytest.raises(TypeError):
        PyConstraintCollection.decode(b"")
    with pytest.raises(PyDecodeError, match="^decoding failed: "):
        PyConstraintCollection.decode(b"\x0a\x05ab", env)


def raw_collection(comparator, name):
    """A bare collection message: one empty left side, right-hand 2.0, a comparator code, a
    name."""
    return (b"\x0a\x00" + b"\x12\x08" + struct.pack("<d", 2.0) + bytes([0x1A, 1, comparator])
            + bytes([0x22, len(name)]) + name)


def test_decoding_stored_contents(env):
    c = PyConstraintCollection.decode(raw_collection(0, b"ok"), env)
    assert texts(c) == [("ok", "0 <= 2", "ok")]
    # Stored contents the rules refuse are reported, not taken in.
    with pytest.raises(PyDecodeError, match="^decoding failed: undefined comparator '7'$"):
        PyConstraintCollection.decode(raw_collection(7, b"ok"), env)
    with pytest.raises(PyIllegalConstraintNameError, match="is 1$"):
        PyConstraintCollection.decode(raw_collection(1, b"1a"), env)


def test_a_collection_over_two_environments_does_not_encode(xy):
    c = PyConstraintCollection()
    c += xy[0] <= 1
    c += PyVariable("z", PyVtype.Binary, env=PyEnvironment()) <= 1
    with pytest.raises(PyDifferentEnvsError, match="^different environments encountered$"):
        c.encode()


def test_capsules(coll, xy):
    x, _ = xy
    capsule = coll._to_capsule()
    shared = PyConstraintCollection._from_capsule(capsule)
    shared += (x <= 0, "d")
    assert keys(coll) == ["a", "b", "c", "d"]
    assert keys(PyConstraintCollection._from_capsule(capsule=capsule)) == keys(coll)
    with pytest.raises(ValueError, match=r"^input is an unexpected capsule type\.$"):
        PyConstraintCollection._from_capsule((x <= 1)._to_capsule())
    with pytest.raises(TypeError, match="^argument 'capsule'"):
        PyConstraintCollection._from_capsule("capsule")


def test_a_model_view_edits_the_model(env, xy):
    x, y = xy
    m = PyModel("m", PySense.Min, env)
    view = m.constraints
    view.add_constraint(x + y <= 1, None)
    view += (x >= 0, "pos")
    assert m.num_constraints == 2 and keys(m.constraints) == ["c0", "pos"]
    m.constraints += (y <= 3, "cap")
    assert keys(view) == ["c0", "pos", "cap"]
    view["pos"] = PyConstraint(y, 1, Ge, "pos")
    view.remove("c0")
    assert texts(m.constraints) == [("pos", "y >= 1", "pos"), ("cap", "y <= 3", "cap")]
    assert view == m.constraints and str(view) == "{pos: y >= 1, cap: y <= 3}"
    # A constraint of another environment has no place in the model.
    z = PyVariable("z", PyVtype.Binary, env=PyEnvironment())
    for edit in (lambda: view.add_constraint(z <= 1, "z"), lambda: view.__setitem__("cap", z <= 1)):
        with pytest.raises(PyDifferentEnvsError):
            edit()
    assert keys(view) == ["pos", "cap"]
    back = PyConstraintCollection.decode(view.encode(), env)
    assert back == view
    # A view stays bound to its model: assigning the constraints shows through older views.
    fresh = PyConstraintCollection()
    fresh += (x <= 0, "only")
    m.constraints = fresh
    assert keys(view) == ["only"] and view == fresh
    fresh += (x <= 1, "later")  # the model took a copy
    assert keys(view) == ["only"]


def test_a_model_view_capsule_is_a_live_view(env, xy):
    x, _ = xy
    m = PyModel("m", PySense.Min, env)
    view = PyConstraintCollection._from_capsule(m.constraints._to_capsule())
    view += (x <= 1, "k")
    assert m.num_constraints == 1
