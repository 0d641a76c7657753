import struct

import pytest

from _vk import (
    PyBounds,
    PyDifferentEnvsError,
    PyEnvironment,
    PyExpression,
    PyNoActiveEnvironmentFoundError,
    PyUnbounded,
    PyUnsupportedOperationError,
    PyVariable,
    PyVariableCreationError,
    PyVariableExistsError,
    PyVariableNamesError,
    PyVariableNotExistingError,
    PyVeskModelError,
    PyVtype,
)

from view_support import lin


def siphash13(data):
    # Reference SipHash-1-3 with zero keys.
    mask = (1 << 64) - 1
    rot = lambda x, b: ((x << b) | (x >> (64 - b))) & mask
    v0, v1, v2, v3 = 0x736F6D6570736575, 0x646F72616E646F6D, 0x6C7967656E657261, 0x7465646279746573

    def rnd():
        nonlocal v0, v1, v2, v3
        v0 = (v0 + v1) & mask; v1 = rot(v1, 13); v1 ^= v0; v0 = rot(v0, 32)
        v2 = (v2 + v3) & mask; v3 = rot(v3, 16); v3 ^= v2
        v0 = (v0 + v3) & mask; v3 = rot(v3, 21); v3 ^= v0
        v2 = (v2 + v1) & mask; v1 = rot(v1, 17); v1 ^= v2; v2 = rot(v2, 32)

    n = len(data)
    tail = data[n - n % 8:] + bytes(7 - n % 8) + bytes([n & 0xFF])
    for i in range(0, n - n % 8, 8):
        m = struct.unpack("<Q", data[i:i + 8])[0]
        v3 ^= m; rnd(); v0 ^= m
    m = struct.unpack("<Q", tail)[0]
    v3 ^= m; rnd(); v0 ^= m
    v2 ^= 0xFF
    for _ in range(3):
        rnd()
    return v0 ^ v1 ^ v2 ^ v3


def test_construction_and_accessors(env):
    x = PyVariable("x", PyVtype.Binary, env=env)
    n = PyVariable("n", PyVtype.Integer, PyBounds(upper=5), env)
    r = PyVariable(name="r", vtype=PyVtype.Real, bounds=PyBounds(-1, 2.5), env=env)
    assert (x.id, n.id, r.id) == (0, 1, 2)
    assert x.name == "x" and x.vtype == PyVtype.Binary and x.vtype is not x.vtype
    assert x.bounds == PyBounds.binary() and n.bounds == PyBounds(0, 5)
    assert repr(n.bounds) == "Bounds(lower=0, upper=5)"
    assert x.environment == env and x.environment is not x.environment
    assert str(x) == "x: Binary"
    assert str(r) == "r: Real(lower=-1, upper=2.5)"
    assert str(PyVariable("m", PyVtype.Integer, env=env)) == "m: Integer(lower=0)"
    assert repr(x) == f'Variable(name="x", vtype=Binary, id=0, env={env.id})'


@pytest.mark.parametrize(
    "args, exc, text",
    [
        (("x", PyVtype.InvertedBinary), PyUnsupportedOperationError,
         "the operation 'cannot create an inverted binary variable directly. Use the '.inv` "
         "method or the '~' operator.' is not supported"),
        (("x", PyVtype.Binary, PyBounds.binary()), PyVariableCreationError,
         "invalid bounds: cannot set bounds for vtype Binary"),
        (("s", PyVtype.Spin, PyBounds()), PyVariableCreationError,
         "invalid bounds: cannot set bounds for vtype Spin"),
        (("taken", PyVtype.Binary), PyVariableExistsError, "variable exists: taken"),
    ],
)
def test_construction_errors(env, args, exc, text):
    PyVariable("taken", PyVtype.Binary, env=env)
    before = env.num_variables
    with pytest.raises(exc) as info:
        PyVariable(*args, env=env)
    assert str(info.value) == text
    assert env.num_variables == before


def test_construction_argument_checks(env):
    # The inverted-binary refusal comes before the environment lookup.
    with pytest.raises(PyUnsupportedOperationError):
        PyVariable("x", PyVtype.InvertedBinary)
    with pytest.raises(PyNoActiveEnvironmentFoundError):
        PyVariable("x", PyVtype.Binary)
    with pytest.raises(PyVariableNamesError):
        PyVariable("1x", PyVtype.Binary, env=env)
    for args, name in [((1, PyVtype.Binary), "name"), (("x", 0), "vtype"),
                       (("x", PyVtype.Binary, 1), "bounds"), (("x", PyVtype.Binary, None, 1), "env")]:
        with pytest.raises(TypeError, match=f"argument '{name}'"):
            PyVariable(*args)


def test_hash_is_siphash_of_the_name(env):
    other = PyEnvironment()
    x = PyVariable("x", PyVtype.Binary, env=env)
    y = PyVariable("x", PyVtype.Binary, env=other)
    digest = siphash13(b"x\xff")
    expected = digest - (1 << 64) if digest >= 1 << 63 else digest
    assert hash(x) == hash(y) == expected
    assert {x: 1}[x] == 1


def test_a_variable_is_found_as_a_key_only_through_the_object_stored(env):
    # As docs/api.md says: the hash is the name's, and == of two variables raises.
    x = PyVariable("x", PyVtype.Binary, env=env)
    y = PyVariable("y", PyVtype.Binary, env=env)
    again = env.get_variable("x")
    assert again.is_equal(x) and again is not x
    keyed = {x: 1}
    assert keyed[x] == 1 and x in [x]
    for look_up in (lambda: keyed[again], lambda: x in [y]):
        with pytest.raises(PyVeskModelError, match="cannot use '__eq__' on two PyVariables"):
            look_up()
    assert {x.name: 1}[again.name] == 1
    assert str(x - y == 0) == str(x == 1 * y) == "x - y == 0"


def test_is_equal_and_capsules(env):
    other = PyEnvironment()
    x = PyVariable("x", PyVtype.Binary, env=env)
    y = PyVariable("x", PyVtype.Binary, env=other)
    assert x.is_equal(y) and y.is_equal(x)
    PyVariable("more", PyVtype.Binary, env=other)
    assert not x.is_equal(y) and not y.is_equal(x)
    with pytest.raises(TypeError, match="other"):
        x.is_equal(1)

    pair = x._to_capsule()
    assert pair[0] == 0
    back = PyVariable._from_capsule(pair)
    assert back.id == x.id and back.is_equal(x) and back.environment == env
    for bad, exc in [((0, 1, 2), ValueError), ((0, 5), TypeError), (("0", pair[1]), TypeError),
                     ((-1, pair[1]), OverflowError), ([0, pair[1]], TypeError)]:
        with pytest.raises(exc):
            PyVariable._from_capsule(bad)
    with pytest.raises(ValueError):
        PyVariable._from_capsule((0, env._to_capsule()))
    ghost = PyVariable._from_capsule((99, pair[1]))
    with pytest.raises(PyVariableNotExistingError, match="^variable does not exist: 99$"):
        ghost.name


def test_a_missing_variable_fails_every_read(env):
    capsule = PyVariable("a", PyVtype.Binary, env=env)._to_capsule()[1]
    ghost = PyVariable._from_capsule((7, capsule))
    for read in (lambda v: v.id, lambda v: v.name, lambda v: v.vtype, lambda v: v.bounds,
                 lambda v: v.environment, hash, str, repr, lambda v: ~v, lambda v: -v,
                 lambda v: v + 1, lambda v: v * 2, lambda v: v ** 2, lambda v: v - 1,
                 lambda v: 1 - v):
        with pytest.raises(PyVariableNotExistingError, match="^variable does not exist: 7$"):
            read(ghost)
    assert ghost._to_capsule()[0] == 7


def test_inversion(env):
    x = PyVariable("x", PyVtype.Binary, env=env)
    nx = ~x
    assert (nx.name, nx.vtype, nx.id) == ("~x", PyVtype.InvertedBinary, 1)
    assert nx.bounds == PyBounds.binary()
    assert (~x).id == x.inv().id == 1 and env.num_variables == 2
    assert (~nx).id == nx.inv().id == 0
    for vtype in (PyVtype.Spin, PyVtype.Integer, PyVtype.Real):
        v = PyVariable(f"v{int(vtype)}", vtype, env=env)
        with pytest.raises(PyUnsupportedOperationError, match="^the operation 'not' is not supported$"):
            ~v
        with pytest.raises(PyUnsupportedOperationError):
            v.inv()
    assert "~v2" not in env


def test_arithmetic(env):
    x = PyVariable("x", PyVtype.Binary, env=env)
    y = PyVariable("y", PyVtype.Binary, env=env)
    s = PyVariable("s", PyVtype.Spin, env=env)
    n = PyVariable("n", PyVtype.Integer, env=env)
    cases = [
        (x + x, [("x", 2.0)], 0.0),
        (x - x, [("x", 0.0)], 0.0),
        (x * 0, [], 0.0),
        (3 + x, [("x", 1.0)], 3.0),
        (x + 3.0, [("x", 1.0)], 3.0),
        (True + x, [("x", 1.0)], 1.0),
        (3 - x, [("x", -1.0)], 3.0),
        (x - 2, [("x", 1.0)], -2.0),
        (x - y, [("x", 1.0), ("y", -1.0)], 0.0),
        (-x, [("x", -1.0)], 0.0),
        (x * x, [("x", 1.0)], 0.0),
        (x ** 2, [("x", 1.0)], 0.0),
        (pow(x, 2, None), [("x", 1.0)], 0.0),
        (x ** 0, [], 1.0),
        (x ** 1, [("x", 1.0)], 0.0),
        (x * ~x, [], 0.0),
        (s * s, [], 1.0),
        (s ** 3, [("s", 1.0)], 0.0),
        (2.5 * x, [("x", 2.5)], 0.0),
        (x + (y + 1), [("x", 1.0), ("y", 1.0)], 1.0),
        (x - (y + 1), [("x", 1.0), ("y", -1.0)], -1.0),
    ]
    for e, linear, offset in cases:
        assert type(e) is PyExpression
        assert (lin(e), e.get_offset()) == (linear, offset)
    sq = n * n
    assert [(a.name, b.name, c) for a, b, c in sq.quadratic_items()] == [("n", "n", 1.0)]
    xy = x * (y + 2)
    assert lin(xy) == [("x", 2.0)] and xy.get_quadratic(x, y) == 1.0


def test_arithmetic_errors(env):
    x = PyVariable("x", PyVtype.Binary, env=env)
    w = PyVariable("w", PyVtype.Binary, env=PyEnvironment())
    for op in (lambda: x + w, lambda: x - w, lambda: x * w, lambda: x + (w + 1)):
        with pytest.raises(PyDifferentEnvsError, match="^different environments encountered$"):
            op()
    for op in (lambda: x + "a", lambda: 2 ** x, lambda: x ** 2.0, lambda: x / 2, lambda: +x,
               lambda: pow(x, 2, 5.0)):
        with pytest.raises(TypeError):
            op()
    with pytest.raises(ValueError, match=r"^Expected a non-negative number, received: -1$"):
        x ** -1
    with pytest.raises(PyVeskModelError, match=r"^the 'modulo' parameter is not supported\.$"):
        pow(x, 2, 5)
    with pytest.raises(OverflowError):
        x ** (2**70)
    y = x
    y += 1  # no in-place slot: rebinds to a new expression
    assert type(y) is PyExpression and type(x) is PyVariable


# ---- comparisons build constraints ----

from _vk import PyComparator, PyConstraint  # noqa: E402


def constraint_parts(c):
    return [(v.name, k) for v, k in c.lhs.linear_items()], c.rhs, c.comparator


@pytest.mark.parametrize(
    "build, linear, rhs, cmp",
    [
        (lambda v, w: v == 3, [("v", 1.0)], 3.0, PyComparator.Eq),
        (lambda v, w: v <= 3.5, [("v", 1.0)], 3.5, PyComparator.Le),
        (lambda v, w: v >= True, [("v", 1.0)], 1.0, PyComparator.Ge),
        (lambda v, w: v <= w, [("v", 1.0), ("w", -1.0)], 0.0, PyComparator.Le),
        (lambda v, w: v >= 2 * w + 1, [("v", 1.0), ("w", -2.0)], 1.0, PyComparator.Ge),
        (lambda v, w: v == w - 4, [("v", 1.0), ("w", -1.0)], -4.0, PyComparator.Eq),
        (lambda v, w: v <= v, [("v", 0.0)], 0.0, PyComparator.Le),
        # Reflected: the number's comparison declines and the variable answers.
        (lambda v, w: 3 <= v, [("v", 1.0)], 3.0, PyComparator.Ge),
        (lambda v, w: 3 >= v, [("v", 1.0)], 3.0, PyComparator.Le),
        (lambda v, w: 3 == v, [("v", 1.0)], 3.0, PyComparator.Eq),
    ],
)
def test_comparisons_build_constraints(env, build, linear, rhs, cmp):
    v = PyVariable("v", PyVtype.Integer, env=env)
    w = PyVariable("w", PyVtype.Integer, env=env)
    c = build(v, w)
    assert type(c) is PyConstraint and constraint_parts(c) == (linear, rhs, cmp)
    assert c.name.startswith("c") and c.name[1:].isdigit()


def test_named_comparisons_and_refusals(env):
    v = PyVariable("v", PyVtype.Binary, env=env)
    w = PyVariable("w", PyVtype.Binary, env=env)
    assert (v == (3, "three")).name == "three"
    assert constraint_parts(v <= (w, "order")) == ([("v", 1.0), ("w", -1.0)], 0.0,
                                                  PyComparator.Le)
    text = "^cannot use '__eq__' on two PyVariables directly. Use '.is_equal'$"
    same = env.get_variable("v")
    for compare in (lambda: v == w, lambda: v == (w, "n"), lambda: v == v, lambda: v != w,
                    lambda: v == same, lambda: v == (w, "")):
        with pytest.raises(PyVeskModelError, match=text):
            compare()
    assert (v != 3, v == "a", v != "a", v == (3, None), v == [3]) == (False, False, True, False,
                                                                      False)
    for compare in (lambda: v < 3, lambda: v > 3, lambda: 3 < v, lambda: v <= "a",
                    lambda: v >= (3, 4)):
        with pytest.raises(TypeError):
            compare()


def test_variables_as_dict_keys(env):
    v = PyVariable("v", PyVtype.Binary, env=env)
    table = {v: 1}
    assert table[v] == 1  # the key object itself is found by identity
    with pytest.raises(PyVeskModelError):
        table[env.get_variable("v")]  # another object of the same name reaches ==


def test_comparison_errors(env):
    v = PyVariable("v", PyVtype.Binary, env=env)
    z = PyVariable("z", PyVtype.Binary, env=PyEnvironment())
    for compare in (lambda: v <= z, lambda: v >= 2 * z, lambda: v == z + 1):
        with pytest.raises(PyDifferentEnvsError, match="^different environments encountered$"):
            compare()
    ghost = PyVariable._from_capsule((7, v._to_capsule()[1]))
    for compare in (lambda: ghost <= 1, lambda: ghost == 1, lambda: 1 >= ghost, lambda: v <= ghost):
        with pytest.raises(PyVariableNotExistingError, match="^variable does not exist: 7$"):
            compare()
