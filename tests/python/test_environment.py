import threading

import pytest

from _vk import (
    PyBounds,
    PyDecodeError,
    PyEnvironment,
    PyExpression,
    PyMultipleActiveEnvironmentsError,
    PyNoActiveEnvironmentFoundError,
    PyUnbounded,
    PyVariable,
    PyVariableNotExistingError,
    PyVtype,
)


def var(env, name, vtype=PyVtype.Binary, bounds=None):
    return PyVariable(name, vtype, bounds, env)


def test_construction_ids_and_text():
    a, b = PyEnvironment(), PyEnvironment()
    assert b.id == a.id + 1
    with pytest.raises(TypeError):
        PyEnvironment(1)
    with pytest.raises(TypeError):
        PyEnvironment(env=None)
    assert str(a) == f"Environment {a.id}\n  "
    var(a, "x")
    var(a, "n", PyVtype.Integer)
    ~a.get_variable("x")
    assert str(a) == f"Environment {a.id}\n  x, n, ~x"
    assert repr(a).startswith("<builtins.PyEnvironment object at")


def test_membership_and_variables():
    env = PyEnvironment()
    assert env.variables() == [] and env.num_variables == 0
    names = ["x", "y", "z"]
    for n in names:
        var(env, n)
    assert "x" in env and "X" not in env and "w" not in env
    with pytest.raises(TypeError, match="varname"):
        1 in env
    assert [v.name for v in env.variables()] == names
    first, second = env.variables(), env.variables()
    assert first[0] is not second[0] and first[0].is_equal(second[0])
    assert env.get_variable("y").id == 1
    with pytest.raises(PyVariableNotExistingError, match=r"^variable does not exist: w$"):
        env.get_variable("w")
    with pytest.raises(TypeError, match="name"):
        env.get_variable(1)
    ~env.get_variable("x")
    assert "~x" in env and env.num_variables == 4


def test_comparison_and_contents():
    a, b = PyEnvironment(), PyEnvironment()
    assert a == a and a != b
    assert a.equal_contents(b) and b.equal_contents(a)
    assert (a == 5) is False and (a != 5) is True
    with pytest.raises(TypeError):
        a < b
    with pytest.raises(TypeError):
        hash(a)
    var(a, "x")
    var(b, "x")
    var(b, "y")
    # Symmetric: b holds a variable that a lacks.
    assert not a.equal_contents(b) and not b.equal_contents(a)
    with pytest.raises(TypeError, match="other"):
        a.equal_contents(1)

    c, d = PyEnvironment(), PyEnvironment()
    var(c, "n", PyVtype.Integer, PyBounds(upper=PyUnbounded))
    var(d, "n", PyVtype.Integer, PyBounds(upper=5))
    assert not c.equal_contents(d)

    nan = PyEnvironment()
    var(nan, "r", PyVtype.Real, PyBounds(float("nan")))
    assert nan != nan


@pytest.mark.parametrize("name", ["encode", "serialize"])
def test_encode_decode(name):
    env = PyEnvironment()
    var(env, "x")
    var(env, "n", PyVtype.Integer, PyBounds(-3, 7))
    var(env, "r", PyVtype.Real, PyBounds(PyUnbounded, 2.5))
    ~env.get_variable("x")
    encode = getattr(env, name)
    for data in (encode(), encode(False), encode(None), encode(True, None), encode(level=9)):
        for decode in (PyEnvironment.decode, PyEnvironment.deserialize):
            back = decode(data)
            assert back.id != env.id and back != env
            assert back.equal_contents(env) and env.equal_contents(back)
            assert [str(v) for v in back.variables()] == [str(v) for v in env.variables()]
            assert (~back.get_variable("~x")).name == "x"
    assert encode(None) == encode(False) == encode(False, 22)
    assert encode() == encode(True, 3) and encode() != encode(False)
    with pytest.raises(TypeError, match="compress"):
        encode(1)
    with pytest.raises(TypeError, match="level"):
        encode(True, 1.5)
    with pytest.raises(OverflowError):
        encode(True, 2**40)
    empty = PyEnvironment()
    assert PyEnvironment.decode(empty.encode()).variables() == []


def test_decode_errors():
    with pytest.raises(TypeError, match="data"):
        PyEnvironment.decode(bytearray(b""))
    with pytest.raises(TypeError, match="data"):
        PyEnvironment.decode("abc")
    env = PyEnvironment()
    var(env, "x")
    data = env.encode(False)
    for bad in (data[:-3], env.encode()[:-4]):
        with pytest.raises(PyDecodeError, match="^decoding failed: "):
            PyEnvironment.decode(bad)


def test_capsules():
    env = PyEnvironment()
    capsule = env._to_capsule()
    back = PyEnvironment._from_capsule(capsule)
    assert back == env and back is not env
    with pytest.raises(TypeError, match="capsule"):
        PyEnvironment._from_capsule("x")
    idx, var_capsule = var(env, "x")._to_capsule()
    with pytest.raises(ValueError):
        PyEnvironment._from_capsule(var_capsule)


def test_active_environment():
    env = PyEnvironment()
    with pytest.raises(PyNoActiveEnvironmentFoundError, match=r"^no active environment found\.$"):
        PyEnvironment._from_ctx()
    with env as bound:
        assert bound == env and bound is not env and bound.id == env.id
        assert PyEnvironment._from_ctx() == env
        assert PyVariable("x", PyVtype.Binary).environment == env
        assert PyExpression().environment == env
        assert PyEnvironment() != env  # construction never reads the slot
        for other in (env, PyEnvironment()):
            with pytest.raises(PyMultipleActiveEnvironmentsError,
                               match=r"^multiple active environments are not allowed$"):
                with other:
                    pass
        assert PyEnvironment._from_ctx() == env
    with pytest.raises(PyNoActiveEnvironmentFoundError):
        PyEnvironment._from_ctx()
    with pytest.raises(PyNoActiveEnvironmentFoundError):
        PyVariable("y", PyVtype.Binary)


def test_exit_empties_the_slot_whatever_it_holds():
    a = PyEnvironment()
    a.__enter__()
    assert PyEnvironment().__exit__(None, None, None) is None
    with pytest.raises(PyNoActiveEnvironmentFoundError):
        PyEnvironment._from_ctx()
    assert a.__exit__(None, None, None) is None
    with pytest.raises(TypeError):
        a.__exit__(None, None)
    with pytest.raises(ValueError, match="inside"):
        with a:
            raise ValueError("inside")
    with pytest.raises(PyNoActiveEnvironmentFoundError):
        PyEnvironment._from_ctx()


def test_active_environment_outlives_its_object():
    PyEnvironment().__enter__()
    try:
        env = PyEnvironment._from_ctx()
        assert env.num_variables == 0
    finally:
        PyEnvironment().__exit__(None, None, None)


def test_active_environment_is_per_thread():
    env = PyEnvironment()
    seen = []

    def other():
        try:
            PyEnvironment._from_ctx()
            seen.append("found")
        except PyNoActiveEnvironmentFoundError:
            seen.append("none")
        # A thread that ends with its slot occupied releases the handle.
        inner = PyEnvironment()
        inner.__enter__()
        seen.append(PyEnvironment._from_ctx() == inner)

    with env:
        t = threading.Thread(target=other)
        t.start()
        t.join()
        assert PyEnvironment._from_ctx() == env
    assert seen == ["none", True]
