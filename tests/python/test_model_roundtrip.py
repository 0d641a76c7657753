"""Round trip over random models: what encodes decodes to an equal model."""

from hypothesis import given, settings, strategies as st

from _vk import PyEnvironment, PyModel, PySense, PyVtype

# Reproducible in CI: the same examples on every run.
SETTINGS = settings(derandomize=True, max_examples=150, deadline=None)

# Small enough that no sum of a model's terms overflows to an infinity (or a NaN).
finite = st.floats(-1e300, 1e300, allow_nan=False)
VTYPES = [PyVtype.Binary, PyVtype.Spin, PyVtype.Integer, PyVtype.Real]
coefficient = st.one_of(st.integers(-9, 9).map(float), finite)


@st.composite
def models(draw):
    m = PyModel(draw(st.sampled_from(["m", "a model", ""])),
                draw(st.sampled_from([PySense.Min, PySense.Max])), PyEnvironment())
    variables = []
    for i in range(draw(st.integers(1, 6))):
        vtype = draw(st.sampled_from(VTYPES))
        if vtype in (PyVtype.Integer, PyVtype.Real) and draw(st.booleans()):
            lo, hi = sorted(draw(st.lists(st.integers(-50, 50), min_size=2, max_size=2)))
            variables.append(m.add_variable(f"v{i}", vtype, lo, hi))
        else:
            variables.append(m.add_variable(f"v{i}", vtype))
    pick = st.sampled_from(variables)

    def expression():
        e = 0 * variables[0] + draw(coefficient)
        for _ in range(draw(st.integers(0, 6))):
            factors = draw(st.lists(pick, min_size=1, max_size=3))
            term = draw(coefficient)
            for v in factors:
                term = term * v
            e += term
        return e

    m.objective = expression()
    for k in range(draw(st.integers(0, 3))):
        lhs, rhs = expression(), draw(coefficient)
        c = draw(st.sampled_from([lhs <= rhs, lhs >= rhs, lhs == rhs]))
        m.add_constraint(c, draw(st.sampled_from([None, f"c_{k}"])))
    return m


@SETTINGS
@given(models(), st.booleans())
def test_encode_decode_gives_an_equal_model(model, compress):
    data = model.encode(compress)
    back = PyModel.decode(data)
    assert back.equal_contents(model) and model.equal_contents(back)
    assert back.hash() == model.hash()
    assert back.encode(compress) == data

