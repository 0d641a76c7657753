import pytest

from _vk import (
    PyDifferentEnvsError,
    PyEnvironment,
    PyExpression,
    PyStartCannotBeInferredError,
    PyVariable,
    PyVtype,
    quicksum,
)


def terms(e):
    return [(v.name, c) for v, c in e.linear_items()], e.get_offset()


class Wrapped:
    def __init__(self, **kw):
        self.__dict__.update(kw)


def test_sums_and_inference(env):
    x = PyVariable("x", PyVtype.Binary, env=env)
    y = PyVariable("y", PyVtype.Binary, env=env)
    s = quicksum([x, y, 2.0])
    assert s.environment == env and s.is_equal(x + y + 2)
    # Numbers before the first item that names an environment are kept.
    assert terms(quicksum(iter([1, 2.5, x, 3 * y]))) == ([("x", 1.0), ("y", 3.0)], 3.5)
    assert terms(quicksum([Wrapped(_expr=2 * x), Wrapped(_v=y)])) == ([("x", 2.0), ("y", 1.0)], 0)
    assert terms(quicksum(c * v for c, v in [(1.5, x), (2.0, y), (0.5, x)])) == (
        [("x", 2.0), ("y", 2.0)], 0.0)
    assert quicksum.__text_signature__ == "(iterable, start=None)"


def test_without_any_environment():
    for items in ([], [1, 2.0], iter(())):
        with pytest.raises(PyStartCannotBeInferredError,
                           match=r"^start cannot be inferred and no active environment found\.$"):
            quicksum(items)
    with pytest.raises(TypeError, match="iterable"):
        quicksum()
    with pytest.raises(TypeError):
        quicksum(5)


def test_active_environment(env):
    with env:
        empty = quicksum([])
        assert empty.environment == env and terms(empty) == ([], 0.0)
        assert quicksum([1, 2]).get_offset() == 3.0


def test_start_is_summed_into(env):
    x = PyVariable("x", PyVtype.Binary, env=env)
    start = PyExpression(env)
    result = quicksum([x, 1], start)
    assert result is not start and result.is_equal(start) and terms(start) == ([("x", 1.0)], 1.0)
    result += 5
    assert start.get_offset() == 6.0
    unchanged = quicksum([], start=start)
    assert unchanged.is_equal(start)
    with pytest.raises(TypeError, match="argument 'start'"):
        quicksum([x], start=x)


def test_start_among_the_items(env):
    x = PyVariable("x", PyVtype.Binary, env=env)
    start = x + 1
    quicksum([start, x, start], start=start)
    # x + 1 doubles to 2x + 2, gains x, then doubles again; no deadlock, no aliasing
    assert terms(start) == ([("x", 6.0)], 4.0)


def test_errors(env):
    x = PyVariable("x", PyVtype.Binary, env=env)
    w = PyVariable("w", PyVtype.Binary, env=PyEnvironment())
    with pytest.raises(PyDifferentEnvsError):
        quicksum([x, w])
    start = PyExpression(env)
    with pytest.raises(PyDifferentEnvsError):
        quicksum([w], start)

    with pytest.raises(TypeError) as info:
        quicksum([x, "a"])
    assert str(info.value).startswith("failed to extract enum OpsOther ('Expr | Var | Num')")
    with pytest.raises(TypeError):
        quicksum([Wrapped(_expr=3)])  # no fallback to _v or the item itself
    with pytest.raises(TypeError):
        quicksum([x, Wrapped(_v=x + 1)])

    def failing():
        yield x
        raise ValueError("boom")

    with pytest.raises(ValueError, match="boom"):
        quicksum(failing(), start)
    assert terms(start) == ([("x", 1.0)], 0.0)  # the additions before the error stay
    with pytest.raises(ValueError, match="boom"):
        quicksum(failing())


def test_agrees_with_the_operators_in_any_order(env):
    import random
    from functools import reduce

    rng = random.Random(3)
    xs = [PyVariable(f"v{i}", PyVtype.Integer, env=env) for i in range(12)]
    pairs = [(rng.randrange(12), rng.randrange(12)) for _ in range(300)]
    coefficients = [rng.choice([0.0, -0.0, 0.1, 2.5, -1.0]) for _ in pairs]
    terms_ = [c * xs[i] * xs[j] + c * xs[i] + c for c, (i, j) in zip(coefficients, pairs)]
    expected = reduce(lambda a, b: a + b, terms_)
    got = quicksum(terms_)
    assert got.is_equal(expected)
    assert got.quadratic_items() and [
        (a.id, b.id, c) for a, b, c in got.quadratic_items()
    ] == [(a.id, b.id, c) for a, b, c in expected.quadratic_items()]
    assert [(v.id, c) for v, c in got.linear_items()] == [
        (v.id, c) for v, c in expected.linear_items()]
    rows = quicksum(xs[i] * xs[j] for i in range(12) for j in range(i, 12))
    assert rows.is_equal(reduce(lambda a, b: a + b, (xs[i] * xs[j] for i in range(12)
                                                    for j in range(i, 12))))


def test_reused_term_records_start_clean(env):
    # The small records of dropped terms are reused; nothing of a dropped term may show in a
    # later one, and a term still held elsewhere must not be taken.
    x = PyVariable("x", PyVtype.Binary, env=env)
    y = PyVariable("y", PyVtype.Binary, env=env)
    other = PyEnvironment()
    z = PyVariable("z", PyVtype.Binary, env=other)
    kept = []
    for i in range(40):
        t = 2.0 * x
        t += y
        t += 5.0
        if i % 7 == 0:
            kept.append(t)
        del t
        u = 1.5 * z
        assert u.environment == other and terms(u) == ([("z", 1.5)], 0.0)
        del u
    fresh = 3.0 * x
    assert terms(fresh) == ([("x", 3.0)], 0.0)
    assert all(terms(k) == ([("x", 2.0), ("y", 1.0)], 5.0) for k in kept)
    assert terms(quicksum(c * v for c, v in [(1.0, x)] * 1000)) == ([("x", 1000.0)], 0.0)
