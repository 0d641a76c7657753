import math

import pytest

from _vk import (
    PyConstant,
    PyDecodeError,
    PyDifferentEnvsError,
    PyEnvironment,
    PyExpression,
    PyHigherOrder,
    PyLinear,
    PyNoActiveEnvironmentFoundError,
    PyQuadratic,
    PyVariable,
    PyVariableNotExistingError,
    PyVeskModelError,
    PyVtype,
)

from view_support import lin


@pytest.fixture
def xyz(env):
    return [PyVariable(n, PyVtype.Binary, env=env) for n in "xyz"]


def quad(e):
    return [(a.name, b.name, c) for a, b, c in e.quadratic_items()]


def items(e):
    return [(str(k), c) for k, c in e.items()]


def test_construction(env):
    with pytest.raises(PyNoActiveEnvironmentFoundError, match=r"^no active environment found\.$"):
        PyExpression()
    with pytest.raises(PyNoActiveEnvironmentFoundError):
        PyExpression.const(1)
    other = PyEnvironment()
    with env:
        assert PyExpression().environment == env
        assert PyExpression(other).environment == other
        assert PyExpression.const(2).environment == env
    e = PyExpression(env)
    assert (e.get_offset(), e.degree(), e.is_constant(), e.num_variables) == (0.0, 0, True, 0)
    PyVariable("late", PyVtype.Binary, env=env)
    e += env.get_variable("late")  # the expression shares its environment
    for bad in ("x", 3):
        with pytest.raises(TypeError, match="argument 'env'"):
            PyExpression(bad)
    assert PyExpression.const(2.5, env).get_offset() == 2.5
    assert PyExpression.const(True, env).get_offset() == 1.0
    assert math.copysign(1.0, PyExpression.const(-0.0, env).get_offset()) == 1.0
    assert math.isnan(PyExpression.const(float("nan"), env).get_offset())
    with pytest.raises(TypeError, match="argument 'val'"):
        PyExpression.const("a", "b")
    assert PyExpression.const(0, env).is_equal(PyExpression(env))
    assert repr(PyExpression(env)).startswith("<builtins.PyExpression object at")
    with pytest.raises(TypeError):
        hash(PyExpression(env))


def test_binary_operators(env, xyz):
    x, y, _ = xyz
    e = 2 * x + 3
    cases = [
        (e + 0, [("x", 2.0)], 3.0),
        (3 + e, [("x", 2.0)], 6.0),
        (e + y, [("x", 2.0), ("y", 1.0)], 3.0),
        (e + e, [("x", 4.0)], 6.0),
        (e - 1, [("x", 2.0)], 2.0),
        (2 - e, [("x", -2.0)], -1.0),
        (y - e, [("x", -2.0), ("y", 1.0)], -3.0),
        (e - y, [("x", 2.0), ("y", -1.0)], 3.0),
        (e - e, [("x", 0.0)], 0.0),
        (-e, [("x", -2.0)], -3.0),
        (e * 3, [("x", 6.0)], 9.0),
        (3 * e, [("x", 6.0)], 9.0),
        (e * 0, [], 0.0),
        (e ** 0, [], 1.0),
        (e ** 1, [("x", 2.0)], 3.0),
        (e ** True, [("x", 2.0)], 3.0),
        (e ** 2, [("x", 16.0)], 9.0),  # x * x = x for a binary variable
    ]
    for result, linear, offset in cases:
        assert result is not e
        assert (lin(result), result.get_offset()) == (linear, offset)
    assert (lin(e), e.get_offset()) == ([("x", 2.0)], 3.0)  # operands unchanged
    xy = (x + 1) * y
    assert lin(xy) == [("y", 1.0)] and quad(xy) == [("x", "y", 1.0)]


def test_operator_refusals(env, xyz):
    x, _, _ = xyz
    e = x + 1
    for op in (lambda: e / 2, lambda: e // 2, lambda: e % 2, lambda: +e, lambda: abs(e),
               lambda: e + "x", lambda: "x" + e, lambda: 2 ** e, lambda: e ** 2.0,
               lambda: pow(e, 2, 5.0), lambda: e ** (2**70)):
        with pytest.raises(TypeError):
            op()
    with pytest.raises(ValueError, match=r"^Expected a non-negative number, received: -1$"):
        e ** -1
    for args in ((2, 5), (-1, 5)):
        with pytest.raises(PyVeskModelError, match=r"^the 'modulo' parameter is not supported\.$"):
            pow(e, *args)


def test_in_place_operators(env, xyz):
    x, y, _ = xyz
    e = x + 1
    alias = e
    e += 1
    e -= y
    e *= 2
    assert e is alias and (lin(e), e.get_offset()) == ([("x", 2.0), ("y", -2.0)], 4.0)
    e **= 1
    assert e is alias
    e = x + 1
    alias = e
    e += e  # the receiver itself: a new object with the doubled expression
    assert e is not alias and lin(e) == [("x", 2.0)] and lin(alias) == [("x", 1.0)]
    e -= e
    assert e.get_offset() == 0.0 and lin(e) == [("x", 0.0)]
    # Another object on the same record: the operand is copied before the change.
    first = x + 1
    second = PyExpression._from_capsule(first._to_capsule())
    first += second
    assert lin(first) == [("x", 2.0)] and first.get_offset() == 2.0 and second.is_equal(first)
    first *= second
    assert lin(first) == [("x", 12.0)] and first.get_offset() == 4.0  # (2x + 2)^2, x binary
    w = PyVariable("w", PyVtype.Binary, env=PyEnvironment())
    f = x + 1
    for op in ("__iadd__", "__isub__", "__imul__"):
        with pytest.raises(PyDifferentEnvsError):
            getattr(f, op)(w)
        with pytest.raises(PyDifferentEnvsError):
            getattr(f, op)(w + 1)
    assert (lin(f), f.get_offset()) == ([("x", 1.0)], 1.0)


def test_higher_order_and_queries(env):
    a, b, c, d = (PyVariable(n, PyVtype.Integer, env=env) for n in "abcd")
    e = 2 * a * b * c + 3 * a * a + b - 1
    assert e.degree() == 3 and e.has_higher_order() and e.has_quadratic()
    assert e.get_higher_order([c, a, b]) == 2.0 == e.get_higher_order((a, b, c))
    assert e.get_higher_order([a, b]) == 0.0 and e.get_higher_order([a]) == 0.0
    assert e.get_quadratic(a, a) == 3.0 and e.get_quadratic(a, b) == 0.0
    assert e.get_linear(b) == 1.0 and e.get_linear(d) == 0.0 and e.get_offset() == -1.0
    assert [v.name for v in e.variables()] == ["b", "a", "c"]
    assert e.num_variables == 3
    hi = [([v.name for v in vs], k) for vs, k in e.higher_order_items()]
    assert hi == [(["a", "b", "c"], 2.0)]
    assert items(e) == [("Linear(b)", 1.0), ("Quadratic(a, a)", 3.0),
                        ("HigherOrder(a, b, c)", 2.0), ("Constant()", -1.0)]
    # Terms whose coefficients cancel are gone from items(), and no longer raise the degree.
    zero = a * b * c - a * b * c
    assert zero.higher_order_items()[0][1] == 0.0 and items(zero) == []
    assert not zero.has_higher_order() and zero.degree() == 0 and zero.is_constant()
    mixed = a * b * c - a * b * d
    assert mixed.has_higher_order() and mixed.degree() == 3
    for bad, name in [("xy", "vars"), (5, "vars"), ({a, b}, "vars"), ([a, 1], "vars")]:
        with pytest.raises(TypeError, match=f"argument '{name}'"):
            e.get_higher_order(bad)
    with pytest.raises(TypeError, match="argument 'var'"):
        e.get_linear(3)
    with pytest.raises(TypeError, match="argument 'v'"):
        e.get_quadratic(a, 3)


def test_variables_of_another_environment_are_refused(env, xyz):
    x, y, _ = xyz
    e = 2 * x + 3 * x * y
    other = PyEnvironment()
    u = PyVariable("u", PyVtype.Binary, env=other)
    for query in (lambda: e.get_linear(u), lambda: e.get_quadratic(x, u),
                  lambda: e.get_higher_order([x, y, u])):
        with pytest.raises(PyDifferentEnvsError):
            query()


def test_inverted_variables_are_not_counted(env, xyz):
    x, y, _ = xyz
    e = x + ~x + x * y
    assert [v.name for v in e.variables()] == ["x", "y"] and e.num_variables == 2


def test_iteration(env, xyz):
    x, y, z = xyz
    assert items(PyExpression(env)) == []
    assert items(PyExpression.const(2.5, env)) == [("Constant()", 2.5)]
    e = x + 2 * y + 3
    it = e.items()
    assert iter(it) is it
    assert [(str(k), c) for k, c in it] == [("Linear(x)", 1.0), ("Linear(y)", 2.0),
                                              ("Constant()", 3.0)]
    with pytest.raises(StopIteration):
        next(it)
    with pytest.raises(StopIteration):
        next(it)
    snapshot = e.items()
    e += z
    assert len(list(snapshot)) == 3
    zero = x - x + 4 * y * x
    assert lin(zero) == [("x", 0.0)] and items(zero) == [("Quadratic(x, y)", 4.0)]
    key, coefficient = next(zero.items())
    assert isinstance(key, PyQuadratic) and key.var_a.name == "x" and key.var_b.name == "y"
    match key:
        case PyQuadratic(a, b):
            assert (a.name, b.name) == ("x", "y")
    key = next(x.__add__(0).items())[0]
    match key:
        case PyLinear(v):
            assert v.name == "x"
    assert key.var is not key.var and key.var.is_equal(key.var)
    with pytest.raises(AttributeError):
        key.var = y
    for cls in (PyConstant, PyLinear, PyQuadratic, PyHigherOrder):
        with pytest.raises(TypeError):
            cls()
    k1, k2 = next(x.__add__(0).items())[0], next(x.__add__(0).items())[0]
    assert k1 != k2


def test_equality(env, xyz):
    x, y, _ = xyz
    assert (x + 1).is_equal(x + 1) and (x + 1).equal_contents(x + 1)
    # Offsets count for both tests.
    assert not (x + 1).is_equal(x + 2) and not (x + 1).equal_contents(x + 2)
    # Both tests are symmetric.
    assert not x.__add__(0).equal_contents(x + y) and not (x + y).equal_contents(x + 0)
    assert not (x + y).is_equal(x + 0) and not (x + 0).is_equal(x + y)
    copy_env = PyEnvironment.decode(env.encode())
    xc = copy_env.get_variable("x")
    assert not (x + 1).is_equal(xc + 1) and (x + 1).equal_contents(xc + 1)
    nan = x * float("nan")
    assert not nan.is_equal(nan)
    for bad in (x, 1.0, None):
        with pytest.raises(TypeError, match="argument 'other'"):
            (x + 1).is_equal(bad)
        with pytest.raises(TypeError, match="argument 'other'"):
            (x + 1).equal_contents(bad)


def test_substitute_and_separate(env):
    x, y = (PyVariable(n, PyVtype.Integer, env=env) for n in "xy")
    b, c = (PyVariable(n, PyVtype.Binary, env=env) for n in "bc")
    e = 2 * x + 3
    s = e.substitute(x, y + 1)
    assert (lin(s), s.get_offset()) == ([("y", 2.0)], 5.0)
    assert (lin(e), e.get_offset()) == ([("x", 2.0)], 3.0)
    sq = (x * x).substitute(x, x + 1)  # no second substitution of the new x terms
    assert (lin(sq), quad(sq), sq.get_offset()) == ([("x", 2.0)], [("x", "x", 1.0)], 1.0)
    assert lin((b * c).substitute(c, b)) == [("b", 1.0)]
    assert lin(e.substitute(target=y, replacement=x)) == [("x", 2.0)]
    other = PyEnvironment()
    u = PyVariable("x", PyVtype.Integer, env=other)
    for call in (lambda: e.substitute(u, y), lambda: e.substitute(x, u + 1)):
        with pytest.raises(PyDifferentEnvsError):
            call()
    with pytest.raises(TypeError, match="argument 'replacement': failed to extract enum "
                                        r"Replacement \('Var \| Expr'\)"):
        e.substitute(x, 1)
    with pytest.raises(TypeError, match="argument 'target'"):
        e.substitute(1, x)

    f = 2 * x + 3 * y + 4 * x * y + 5
    with_x, rest = f.separate([x])
    assert (lin(with_x), quad(with_x), with_x.get_offset()) == ([("x", 2.0)], [("x", "y", 4.0)], 0)
    assert (lin(rest), rest.get_offset()) == ([("y", 3.0)], 5.0)
    none, everything = f.separate(())
    assert items(none) == [] and items(everything) == items(f)
    for bad in ("x", {x}, [x, 1]):
        with pytest.raises(TypeError, match="argument 'variables'"):
            f.separate(bad)
    with pytest.raises(PyDifferentEnvsError):
        f.separate([u])


def test_removed_replacement_is_refused(env):
    x = PyVariable("x", PyVtype.Binary, env=env)
    capsule = x._to_capsule()[1]
    ghost = PyVariable._from_capsule((42, capsule))
    with pytest.raises(PyVariableNotExistingError, match="^variable does not exist: 42$"):
        (x + 1).substitute(x, ghost)


def test_encode_decode(env):
    x, y = (PyVariable(n, PyVtype.Integer, env=env) for n in "xy")
    e = 2 * x + 3 * y * x + x * x * y - 0.5
    data = e.encode()
    assert data == e.encode(True, 3) == e.serialize() == e.encode(level=None)
    assert e.encode(None) == e.encode(False) != data
    for decode in (PyExpression.decode, PyExpression.deserialize):
        for payload in (data, e.encode(False)):
            same = decode(payload, env)
            assert same.is_equal(e) and same.environment == env
            fresh = decode(payload, env.encode())
            assert fresh.equal_contents(e) and not fresh.is_equal(e)
    one, two = (PyExpression.decode(data, env.encode()) for _ in range(2))
    with pytest.raises(PyDifferentEnvsError):
        one + two
    const = PyExpression.const(4, env)
    assert PyExpression.decode(const.encode(False), env).is_equal(
        PyExpression.decode(const.encode(True), env))
    with pytest.raises(TypeError,
                       match=r"^argument 'compress': 'int' object cannot be cast as 'bool'$"):
        e.encode(1)
    with pytest.raises(TypeError, match="argument 'data'"):
        PyExpression.decode(bytearray(data), env)
    for bad in (None, "x"):
        with pytest.raises(TypeError, match=r"argument 'env': failed to extract enum "
                                            r"DecodeEnvData \('Env \| Bytes'\)"):
            PyExpression.decode(data, bad)
    # Indices the target environment lacks are refused.
    with pytest.raises(PyDecodeError):
        PyExpression.decode(data, PyEnvironment())
    with pytest.raises(PyDecodeError):
        PyExpression.decode(data[:-2], env)


def test_capsules_and_deep_clones(env):
    x, y = (PyVariable(n, PyVtype.Binary, env=env) for n in "xy")
    e = x + 1
    shared = PyExpression._from_capsule(e._to_capsule())
    e += 1
    assert shared.get_offset() == 2.0
    with pytest.raises(ValueError, match=r"^input is an unexpected capsule type\.$"):
        PyExpression._from_capsule(env._to_capsule())
    with pytest.raises(TypeError, match="capsule"):
        PyExpression._from_capsule(1)

    assert PyExpression.deep_clone_many([]) == []
    a, b = PyExpression.deep_clone_many((e, x * y))
    assert a.environment == b.environment and a.environment != env
    assert a.equal_contents(e) and b.equal_contents(x * y) and not a.is_equal(e)
    assert a.environment.equal_contents(env)
    with pytest.raises(PyDifferentEnvsError):
        PyExpression.deep_clone_many([e, PyExpression(PyEnvironment())])
    with pytest.raises(TypeError, match="exprs"):
        PyExpression.deep_clone_many("ab")


def test_text(env, xyz):
    x, y, _ = xyz
    assert str(PyExpression(env)) == "0"
    assert str(2 * x - 3 * y + 1) == "2 x - 3 y + 1"
    e = x + 1
    assert str(e) != repr(e) and repr(e).startswith("<builtins.PyExpression object at")


def test_evaluate_sample(env):
    x, y = (PyVariable(n, PyVtype.Binary, env=env) for n in "xy")
    b = PyVariable("b", PyVtype.Binary, env=env)
    nb = ~b
    e = 2 * x - 3 * y + x * y + 4 * nb + 1
    assert e.evaluate_sample({"x": 1, "y": True, "b": 1.0}) == 1.0
    assert e.evaluate_sample({x: 1, "y": 0, "b": 0, "zzz": 9, "~b": 7}) == 7.0
    assert e.evaluate_sample({"x": 0.5, "y": 0, "b": 1}) == 2.0  # values are not checked
    assert e.evaluate_sample({"x": 0, x: 1, "y": 0, "b": 1}) == 3.0  # the later key wins
    other = PyVariable("x", PyVtype.Binary, env=PyEnvironment())
    assert e.evaluate_sample({other: 1, "y": 0, "b": 1}) == 3.0  # matched by name
    with pytest.raises(PyVariableNotExistingError, match="^variable does not exist: y$"):
        e.evaluate_sample({"x": 1, "b": 1})
    ghost = PyVariable._from_capsule((42, x._to_capsule()[1]))
    with pytest.raises(PyVariableNotExistingError, match="^variable does not exist: 42$"):
        e.evaluate_sample({ghost: 1, "x": 1, "y": 0, "b": 1})
    assert PyExpression.const(2.5, PyEnvironment()).evaluate_sample({}) == 2.5
    for bad, reason in [({1: 2}, "keys have to be 'str' or 'Variable'"),
                        ({"x": "a"}, "must be real number"), ([1], "cannot be cast as 'dict'")]:
        with pytest.raises(TypeError) as info:
            e.evaluate_sample(bad)
        text = str(info.value)
        assert text.startswith("argument 'sample': failed to extract enum SampleIn "
                               "('Sample | Dict')") and reason in text


def test_evaluate_over_solutions(env):
    from _vk import PyModel, PySense, PySolution

    x, y = (PyVariable(n, PyVtype.Binary, env=env) for n in "xy")
    e = 2 * x - y + x * y + 0.5
    sol = PySolution.from_dicts([{"x": 1, "y": 0}, {"x": 0, "y": 1}, {"x": 1, "y": 1}], env,
                                None, None, None, None, None)
    values = e.evaluate(sol)
    assert values.dtype == "float64" and values.tolist() == [2.5, -0.5, 2.5]
    assert [e.evaluate_sample(s) for s in sol.samples] == values.tolist()
    assert e.evaluate(sol=sol).flags["C_CONTIGUOUS"]
    # A model's objective view evaluates the objective as it stands.
    m = PyModel("m", PySense.Min, env)
    m.objective += 3 * y
    assert m.objective.evaluate(sol).tolist() == [0.0, 3.0, 3.0]
    # Every variable of the environment needs a column; extra columns are ignored.
    z = PyVariable("z", PyVtype.Binary, env=env)
    with pytest.raises(PyVariableNotExistingError, match="^variable does not exist: z$"):
        e.evaluate(sol)
    with pytest.raises(PyVariableNotExistingError, match="^variable does not exist: z$"):
        e.evaluate_sample(next(iter(sol.samples)))
    assert z.name == "z"
    # No columns, no samples: an empty array, whatever the expression holds.
    empty = PySolution.from_dicts([], env, None, None, None, None, None)
    assert e.evaluate(empty).tolist() == [] and e.evaluate(empty).dtype == "float64"
    with pytest.raises(TypeError, match="^argument 'sol': 'dict' object cannot be cast as "
                                        "'PySolution'$"):
        e.evaluate({})


def test_evaluation_of_a_removed_variable_fails_with_its_index():
    from _vk import PyModel, PySense, PySolution

    m = PyModel("m", PySense.Min, None)
    x, y = m.add_variable("x", PyVtype.Binary), m.add_variable("y", PyVtype.Binary)
    e = 2 * x + 3 * y + x * y
    m.objective = y + 0
    m.substitute(y, 1 - x)  # removes y (index 1) from the environment
    sol = PySolution.from_dicts([{"x": 1}, {"x": 0}], m.environment, None, None, None, None, None)
    empty = PySolution.from_dicts([], m.environment, None, None, None, None, None)
    for call in (lambda: e.evaluate_sample({"x": 1}), lambda: e.evaluate_sample({"x": 1, "y": 1}),
                 lambda: e.evaluate_sample(next(iter(sol.samples))), lambda: e.evaluate(sol),
                 lambda: e.evaluate(empty), lambda: (x * y).evaluate(sol)):
        with pytest.raises(PyVariableNotExistingError, match="^variable does not exist: 1$"):
            call()
    assert (2 * x).evaluate(sol).tolist() == [2.0, 0.0]


@pytest.fixture
def alarm():
    """Arms a timer whose signal raises KeyboardInterrupt in whatever runs when it fires."""
    import signal

    previous = signal.signal(signal.SIGALRM, signal.default_int_handler)
    yield lambda: signal.setitimer(signal.ITIMER_REAL, 0.05)
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)


def test_a_long_power_can_be_interrupted(env, alarm):
    from _vk import quicksum

    xs = [PyVariable(f"x{i}", PyVtype.Binary, env=env) for i in range(3000)]
    e = quicksum(xs) + 0.5
    before = items(e)
    alarm()
    with pytest.raises(KeyboardInterrupt):
        e ** 3
    alarm()
    with pytest.raises(KeyboardInterrupt):
        e **= 2**62
    assert items(e) == before  # nothing half-changed


def test_powers_finish_or_are_refused_soon(env):
    """Each of these took from half a second to minutes; a loose bound on all of them."""
    import time

    from _vk import PyComputationError

    x = PyVariable("x", PyVtype.Binary, env=env)
    y = PyVariable("y", PyVtype.Integer, env=env)
    s = PyVariable("s", PyVtype.Spin, env=env)
    start = time.monotonic()
    # The powers grow to infinities and then repeat: the rest of the way is known.
    for power in (10**6, 2**31, 2**62):
        assert (lin((x + 1) ** power), ((x + 1) ** power).get_offset()) == \
            ([("x", math.inf)], 1.0)
    assert items((s + 0.5) ** 2**40) == items((s + 0.5) ** 3000)
    assert items(y ** 3) == items(y * y * y)
    refused = "a power is too large to multiply out: more than 1048576 variable mentions"
    for power in (lambda: (x + y) ** 1000, lambda: (x + y) ** 3000, lambda: y ** 2**31,
                  lambda: (x + 1.0000001) ** 10**6):
        with pytest.raises(PyComputationError, match=refused):
            power()
    e = x + y
    with pytest.raises(PyComputationError):
        e **= 1000
    assert items(e) == items(x + y)
    assert time.monotonic() - start < 10


# ---- comparisons build constraints ----

from _vk import PyComparator, PyConstraint, PyIllegalConstraintNameError, PyModel, PySense  # noqa: E402

EQ, LE, GE = PyComparator.Eq, PyComparator.Le, PyComparator.Ge


def constraint_parts(c):
    return lin(c.lhs), c.lhs.get_offset(), c.rhs, c.comparator


@pytest.mark.parametrize(
    "build, linear, rhs, cmp, name",
    [
        (lambda e, x, y: e == 3, [("x", 2.0)], 2.0, EQ, None),
        (lambda e, x, y: e <= 3, [("x", 2.0)], 2.0, LE, None),
        (lambda e, x, y: e >= 3, [("x", 2.0)], 2.0, GE, None),
        (lambda e, x, y: e == y, [("x", 2.0), ("y", -1.0)], -1.0, EQ, None),
        (lambda e, x, y: e <= (y, "cap"), [("x", 2.0), ("y", -1.0)], -1.0, LE, "cap"),
        (lambda e, x, y: e >= (2 * y - 1, "low"), [("x", 2.0), ("y", -2.0)], -2.0, GE, "low"),
        (lambda e, x, y: e == (4.5, "eq"), [("x", 2.0)], 3.5, EQ, "eq"),
        # A number on the left is answered by the reflected comparison.
        (lambda e, x, y: 5 <= e, [("x", 2.0)], 4.0, GE, None),
        (lambda e, x, y: 5 >= e, [("x", 2.0)], 4.0, LE, None),
        (lambda e, x, y: 5 == e, [("x", 2.0)], 4.0, EQ, None),
        (lambda e, x, y: (3, "lim") >= e, [("x", 2.0)], 2.0, LE, "lim"),
        (lambda e, x, y: True == e, [("x", 2.0)], 0.0, EQ, None),  # noqa: E712
        # A variable on the left uses the variable's comparison.
        (lambda e, x, y: y <= e, [("x", -2.0), ("y", 1.0)], 1.0, LE, None),
        (lambda e, x, y: e == e, [("x", 0.0)], 0.0, EQ, None),
    ],
)
def test_comparisons_build_constraints(env, xyz, build, linear, rhs, cmp, name):
    x, y, _ = xyz
    e = 2 * x + 1
    c = build(e, x, y)
    assert type(c) is PyConstraint
    assert constraint_parts(c) == (linear, 0.0, rhs, cmp)
    if name is None:
        assert c.name.startswith("c") and c.name[1:].isdigit()
    else:
        assert c.name == name
    assert (lin(e), e.get_offset()) == ([("x", 2.0)], 1.0)  # the receiver is unchanged


def test_comparisons_that_answer_not_implemented(env, xyz):
    x, y, _ = xyz
    e = 2 * x + 1
    for other in ["a", None, [3, "n"], (3, None), (3, "n", 1), (3,), (x, 3), ("n", 3), {}]:
        assert (e == other) is False and (e != other) is True
        for compare in (lambda: e <= other, lambda: e >= other):
            with pytest.raises(TypeError):
                compare()
    for compare in (lambda: e < 1, lambda: e > 1, lambda: 1 < e, lambda: e < e, lambda: e > y):
        with pytest.raises(TypeError):
            compare()


def test_not_equal_negates_the_built_constraint(env, xyz):
    x, y, _ = xyz
    e = 2 * x + 1
    assert (e != 1, e != y, e != e, 1 != e) == (False, False, False, False)
    other = PyExpression(PyEnvironment()) + 1
    with pytest.raises(PyDifferentEnvsError):
        e != other
    assert e in [x + 5, other]  # membership stops at the first (true) constraint


def test_comparison_errors(env, xyz):
    x, _, _ = xyz
    e = 2 * x + 1
    other = PyEnvironment()
    z = PyVariable("z", PyVtype.Binary, env=other)
    ghost = PyVariable._from_capsule((9, x._to_capsule()[1]))
    for compare in (lambda: e <= z, lambda: e == (z, "n"), lambda: e >= PyExpression(other)):
        with pytest.raises(PyDifferentEnvsError, match="^different environments encountered$"):
            compare()
    with pytest.raises(PyVariableNotExistingError, match="^variable does not exist: 9$"):
        e <= ghost
    for name, reason in [
        ("", "constraint names cannot be empty strings"),
        ("1a", "constraint names must start with an alphabetical character, is 1"),
        ("Infeasible", "constraint names cannot start with one of 'inf, nan', is Infeasible"),
    ]:
        with pytest.raises(PyIllegalConstraintNameError) as info:
            e == (3, name)
        assert info.value.args == (f"constraint name invalid: {reason}",)


def test_comparing_an_objective_view_copies_it(env, xyz):
    x, y, _ = xyz
    m = PyModel("m", PySense.Min, env)
    m.objective = 3 * x + y + 2
    view = m.objective
    for c in (view <= 10, view == view, view >= (m.objective, "same"), x <= view):
        assert type(c) is PyConstraint
    assert constraint_parts(view <= 10) == ([("x", 3.0), ("y", 1.0)], 0.0, 8.0, LE)
    assert str(m.objective) == "3 x + y + 2" and m.num_constraints == 0


# ---- a model's objective view ----


@pytest.fixture
def model_xy():
    from _vk import PyModel, PySense

    m = PyModel("m", PySense.Min, PyEnvironment())
    return m, m.add_variable("x"), m.add_variable("y")


def test_objective_view_operators(model_xy):
    m, x, y = model_xy
    o = m.objective
    o += x + 1
    o *= 2
    assert lin(m.objective) == [("x", 2.0)] and m.objective.get_offset() == 2.0
    o -= y
    o **= 1
    assert lin(m.objective) == [("x", 2.0), ("y", -1.0)]
    # Plain operators, negation and power read the view into a new expression of its own.
    for fresh in (o + 1, 1 - o, o * x, -o, o ** 2):
        fresh += 100
        assert m.objective.get_offset() == 2.0
    # Every view of the model sees in-place changes, and so does its text.
    second = m.objective
    second += 3
    assert o.get_offset() == 5.0 and "5" in str(m)
    # A failed in-place change leaves the objective as it was.
    w = PyVariable("w", PyVtype.Binary, env=PyEnvironment())
    with pytest.raises(PyDifferentEnvsError):
        o += w
    assert lin(o) == [("x", 2.0), ("y", -1.0)] and o.get_offset() == 5.0


@pytest.mark.parametrize(
    "op, expected",
    [
        ("__iadd__", ([("x", 2.0)], 2.0)),
        ("__isub__", ([("x", 0.0)], 0.0)),
        ("__imul__", ([("x", 3.0)], 1.0)),  # (x + 1)^2 for a binary x
    ],
)
def test_two_views_of_one_objective(model_xy, op, expected):
    m, x, _ = model_xy
    m.objective = x + 1
    view = m.objective
    assert getattr(view, op)(m.objective) is view
    assert (lin(m.objective), m.objective.get_offset()) == expected


def test_objective_view_capsule_and_copies(model_xy):
    m, x, _ = model_xy
    capsule = m.objective._to_capsule()
    assert '"builtins.capsule.PyExprContent.Model"' in repr(capsule)
    view = PyExpression._from_capsule(capsule)
    view += x
    assert lin(m.objective) == [("x", 1.0)]
    # A view outlives the model object.
    del m
    assert lin(view) == [("x", 1.0)]
    (copy,) = PyExpression.deep_clone_many([view])
    copy += 1
    assert view.get_offset() == 0.0 and copy.equal_contents(view + 1)
    back = PyExpression.decode(view.encode(), view.environment)
    assert back.is_equal(view)
