import math
import re

import pytest

from _vk import (
    PyComparator,
    PyConstraint,
    PyConstraintCollection,
    PyDifferentEnvsError,
    PyEnvironment,
    PyExpression,
    PyIllegalConstraintNameError,
    PyVariable,
    PyVariableNotExistingError,
    PyVeskModelError,
    PyVtype,
)

Eq, Le, Ge = PyComparator.Eq, PyComparator.Le, PyComparator.Ge


@pytest.fixture
def xy(env):
    return PyVariable("x", PyVtype.Integer, env=env), PyVariable("y", PyVtype.Real, env=env)


def parts(c):
    """(linear terms by name, left offset, right-hand number, comparator) of a constraint."""
    lhs = c.lhs
    return [(v.name, k) for v, k in lhs.linear_items()], lhs.get_offset(), c.rhs, c.comparator


def auto_number(c):
    m = re.fullmatch(r"c(\d+)", c.name)
    assert m, c.name
    return int(m.group(1))


# Every pairing of operand kinds: e = 2x + 3, f = y + 1, u = x, v = y, numbers 5 and 2.
@pytest.mark.parametrize(
    "left, right, linear, rhs",
    [
        ("e", "f", [("x", 2.0), ("y", -1.0)], -2.0),
        ("e", "v", [("x", 2.0), ("y", -1.0)], -3.0),
        ("e", "n", [("x", 2.0)], 2.0),
        ("u", "f", [("x", 1.0), ("y", -1.0)], 1.0),
        ("u", "v", [("x", 1.0), ("y", -1.0)], 0.0),
        ("u", "n", [("x", 1.0)], 5.0),
        ("n", "f", [("y", -1.0)], -1.0),  # 2 cmp f becomes -f cmp -2, the constant moved
        ("n", "v", [("y", -1.0)], -2.0),
    ],
)
@pytest.mark.parametrize("cmp", [Eq, Le, Ge])
def test_constructor_builds_the_normal_form(xy, left, right, linear, rhs, cmp):
    x, y = xy
    operands = {"e": 2 * x + 3, "f": y + 1, "u": x, "v": y}
    lhs = operands.get(left, 2)
    rhs_operand = operands.get(right, 5)
    c = PyConstraint(lhs, rhs_operand, cmp)
    lin, offset, number, comparator = parts(c)
    # The comparator is never flipped, also with a number on the left.
    assert (sorted(lin), offset, number, comparator) == (linear, 0.0, rhs, cmp)
    assert isinstance(c.lhs, PyExpression)


def test_constructor_arguments(env, xy):
    x, _ = xy
    c = PyConstraint(x, True, Eq)
    assert parts(c) == ([("x", 1.0)], 0.0, 1.0, Eq)
    assert PyConstraint(lhs=x, rhs=2.5, cmp=Le, name=None).rhs == 2.5
    assert PyConstraint(x, 1, Le, "cap").name == "cap"
    for args, param in [
        (("a", 1, Le), "lhs"),
        ((x, None, Le), "rhs"),
        ((x, [1], Le), "rhs"),
        ((x, 1, 0), "cmp"),
        ((x, 1, PyVtype.Binary), "cmp"),
        ((x, 1, Le, 3), "name"),
    ]:
        with pytest.raises(TypeError, match=f"^argument '{param}'"):
            PyConstraint(*args)
    with pytest.raises(TypeError, match="failed to extract enum OpsOther"):
        PyConstraint("a", 1, Le)
    with pytest.raises(TypeError):
        PyConstraint(x, 1)


def test_two_numbers_use_no_counter_value(xy):
    x, _ = xy
    before = auto_number(PyConstraint(x, 1, Le))
    for name in (None, "named"):
        with pytest.raises(PyVeskModelError, match=r"^cannot create a constraint from two numerical values\.$"):
            PyConstraint(1, 2, Eq, name)
    # Nor does any other failed build.
    with pytest.raises(PyDifferentEnvsError):
        PyConstraint(x, PyVariable("z", PyVtype.Binary, env=PyEnvironment()), Eq)
    assert auto_number(PyConstraint(x, 1, Le)) == before + 1


def test_operand_errors(env, xy):
    x, y = xy
    other = PyEnvironment()
    z = PyVariable("z", PyVtype.Binary, env=other)
    ghost = PyVariable._from_capsule((9, x._to_capsule()[1]))
    for lhs, rhs in [(x, z), (2 * x, z), (z, 2 * x), (2 * x, PyExpression(other))]:
        with pytest.raises(PyDifferentEnvsError, match="^different environments encountered$"):
            PyConstraint(lhs, rhs, Le)
    for lhs, rhs in [(ghost, 1), (1, ghost), (x, ghost), (2 * x, ghost)]:
        with pytest.raises(PyVariableNotExistingError, match="^variable does not exist: 9$"):
            PyConstraint(lhs, rhs, Le)
    # Operands are checked before the name.
    with pytest.raises(PyDifferentEnvsError):
        PyConstraint(x, z, Le, "")


@pytest.mark.parametrize(
    "name, reason",
    [
        ("", "constraint names cannot be empty strings"),
        ("1a", "constraint names must start with an alphabetical character, is 1"),
        ("_x", "constraint names must start with an alphabetical character, is _"),
        (" x", "constraint names must start with an alphabetical character, is  "),
        ("Infeasible", "constraint names cannot start with one of 'inf, nan', is Infeasible"),
        ("NAN_row", "constraint names cannot start with one of 'inf, nan', is NAN_row"),
        ("nanometre", "constraint names cannot start with one of 'inf, nan', is nanometre"),
    ],
)
def test_invalid_names(xy, name, reason):
    x, _ = xy
    with pytest.raises(PyIllegalConstraintNameError) as info:
        PyConstraint(x, 1, Le, name)
    assert info.value.args == (f"constraint name invalid: {reason}",)


@pytest.mark.parametrize("name", ["a", "émission", "cap 2", "x1_!", "ñ", "in", "na"])
def test_valid_names(xy, name):
    assert PyConstraint(xy[0], 1, Le, name).name == name


def test_automatic_names_count_up(xy):
    x, _ = xy
    a = PyConstraint(x, 1, Le)
    b = PyConstraint(x, 1, Le, None)
    c = x <= 1
    assert auto_number(b) == auto_number(a) + 1 and auto_number(c) == auto_number(b) + 1


def test_the_constraint_holds_copies(env, xy):
    x, y = xy
    e = 2 * x + 1
    c = PyConstraint(e, y, Le)
    e += y
    e *= 3
    assert parts(c) == ([("x", 2.0), ("y", -1.0)], 0.0, -1.0, Le)
    lhs = c.lhs
    assert lhs is not c.lhs
    lhs += 7 * x
    assert c.lhs.get_linear(x) == 2.0 and c.lhs.environment == env


def test_accessors_and_text(xy):
    x, y = xy
    c = PyConstraint(2 * x - y + 4, 1.5, Ge, "lim")
    assert (c.rhs, c.comparator, c.name) == (-2.5, Ge, "lim")
    assert c.comparator == PyComparator.Ge and c.comparator is not c.comparator
    assert str(c) == repr(c) == "2 x - y >= -2.5"
    assert str(PyConstraint(x, 3, Eq)) == "x == 3"
    assert str(PyConstraint(x, -1, Le)) == "x <= -1"


def test_name_setter(xy):
    x, _ = xy
    c = PyConstraint(x, 1, Le)
    auto = c.name
    c.name = "renamed"
    assert c.name == "renamed"
    for bad, exc in [("", PyIllegalConstraintNameError), ("9", PyIllegalConstraintNameError),
                     (5, TypeError), (None, TypeError)]:
        with pytest.raises(exc):
            c.name = bad
        assert c.name == "renamed"
    with pytest.raises(TypeError, match="^argument 'name'"):
        c.name = 5
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del c.name
    # Given back its automatic name, the constraint keeps it in a collection (no "c{n}" key).
    d = PyConstraint(x, 1, Le)
    own = d.name
    d.name = own
    coll = PyConstraintCollection()
    coll.add_constraint(PyConstraint(x, 2, Le), "first")
    coll += d
    assert [k for k, _ in coll] == ["first", own]
    assert auto != own


def test_equality(env, xy):
    x, y = xy
    a = PyConstraint(x + y, 1, Le)
    b = PyConstraint(x + y, 1, Le)
    assert not a == b and a != b  # the automatic names differ
    assert a.equal_contents(b) and b.equal_contents(a)
    b.name = a.name
    assert a == b and not a != b
    for other in [PyConstraint(x + y, 1, Ge, a.name), PyConstraint(x + y, 2, Le, a.name),
                  PyConstraint(x - y, 1, Le, a.name)]:
        assert a != other and not a.equal_contents(other)
    assert (a == 5, a != 5, a == "c0") == (False, True, False)
    with pytest.raises(TypeError):
        a < b
    with pytest.raises(TypeError):
        a >= b
    with pytest.raises(TypeError, match="^argument 'other'"):
        a.equal_contents(5)
    assert bool(a) and bool(PyConstraint(x, 0, Eq))
    with pytest.raises(TypeError):
        hash(a)


def test_nan_is_equal_to_nothing(xy):
    c = PyConstraint(xy[0], math.nan, Le)
    assert not c == c and c != c
    assert not c.equal_contents(c)


def test_equal_contents_matches_variables_by_name(env):
    other = PyEnvironment()
    a = [PyVariable(n, PyVtype.Binary, env=env) for n in "pq"]
    b = [PyVariable(n, PyVtype.Binary, env=other) for n in "pq"]
    ca = PyConstraint(a[0] + 2 * a[1], 1, Le, "k")
    cb = PyConstraint(b[0] + 2 * b[1], 1, Le, "k")
    assert ca.equal_contents(cb) and cb.equal_contents(ca)
    assert ca != cb  # strict equality needs the same environment
    # A term only one side has counts in both directions.
    cc = PyConstraint(b[0] + 2 * b[1] + PyVariable("r", PyVtype.Binary, env=other), 1, Le)
    assert not ca.equal_contents(cc) and not cc.equal_contents(ca)


def test_capsules(xy):
    x, _ = xy
    c = PyConstraint(x, 1, Le, "orig")
    capsule = c._to_capsule()
    back = PyConstraint._from_capsule(capsule)
    again = PyConstraint._from_capsule(capsule=capsule)
    assert back is not c and back == c
    back.name = "shared"
    assert c.name == again.name == "shared"
    with pytest.raises(ValueError):
        PyConstraint._from_capsule(PyConstraintCollection()._to_capsule())
    with pytest.raises(ValueError):
        PyConstraint._from_capsule((2 * x)._to_capsule())
    for bad in ("capsule", (0, capsule)):
        with pytest.raises(TypeError, match="^argument 'capsule'"):
            PyConstraint._from_capsule(bad)
