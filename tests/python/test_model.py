
import pytest
from hypothesis import given, settings, strategies as st

from _vk import (
    PyComparator,
    PyConstraint,
    PyConstraintCollection,
    PyCtype,
    PyDecodeError,
    PyDuplicateConstraintNameError,
    PyEvaluationError,
    PyIllegalConstraintNameError,
    PyDifferentEnvsError,
    PyEnvironment,
    PyExpression,
    PyInternalPanicError,
    PyModel,
    PyModelMetadata,
    PyModelSpecs,
    PySense,
    PySolution,
    PyUnbounded,
    PyVariable,
    PyVariableCreationError,
    PyVariableExistsError,
    PyVariableNamesError,
    PyVariableNotExistingError,
    PyVeskModelError,
    PyVtype,
    quicksum,
)

from docs_support import run_block
from memory_support import encode_without_memory, needs_address_space_limit
from view_support import keys, lin


@pytest.fixture
def model():
    return PyModel("m", PySense.Min, PyEnvironment())


def bounds(v):
    b = v.bounds
    return (b.lower, b.upper)


# ---- construction and properties ----


def test_construction_chooses_the_environment():
    m = PyModel(None, PySense.Max, None)
    assert m.name == "unnamed"
    assert m.sense == PySense.Max
    assert m.environment.num_variables == 0
    assert PyModel(None, PySense.Min, None).environment.id != m.environment.id
    env = PyEnvironment()
    with env:
        assert PyModel("a", PySense.Min, None).environment == env
    assert PyModel("b", PySense.Min, env).environment.id == env.id


@pytest.mark.parametrize(
    "args, kwargs, param",
    [
        ((None, None, None), {}, "sense"),
        ((1, PySense.Min, None), {}, "name"),
        ((None, PySense.Min, 3), {}, "env"),
        ((None, PySense.Min), {}, "env"),
        ((), {"name": None, "sense": PySense.Min}, "env"),
    ],
)
def test_construction_argument_errors(args, kwargs, param):
    with pytest.raises(TypeError, match=param):
        PyModel(*args, **kwargs)


def test_setters(model):
    model.name = ""
    assert model.name == ""
    model.sense = PySense.Max
    assert model.sense == PySense.Max
    for attr in ("name", "sense", "objective", "_metadata"):
        with pytest.raises(AttributeError, match="^can't delete attribute$"):
            delattr(model, attr)
    for attr in ("environment", "num_variables", "num_constraints"):
        with pytest.raises(AttributeError):
            setattr(model, attr, 1)
    for attr, param in [("name", "name"), ("sense", "sense"), ("objective", "obj"),
                        ("_metadata", "metadata")]:
        with pytest.raises(TypeError, match=f"argument '{param}'"):
            setattr(model, attr, 5)
    assert model.name == "" and model.sense == PySense.Max


def test_objective_view_is_live(model):
    x = model.add_variable("x")
    y = model.add_variable("y")
    view = model.objective
    view += 2 * x
    assert lin(model.objective) == [("x", 2.0)]
    e = x + y
    model.objective = e
    assert lin(view) == [("x", 1.0), ("y", 1.0)]
    e += 5
    assert model.objective.get_offset() == 0.0
    # A plain operator reads the view and leaves the model alone.
    assert (model.objective + 1).get_offset() == 1.0
    assert model.objective.get_offset() == 0.0
    # The view keeps the model record alive.
    del model
    assert lin(view) == [("x", 1.0), ("y", 1.0)]


def test_own_views_and_aliased_operands(model):
    x = model.add_variable("x")
    model.objective = 3 * x + 1
    model.objective = model.objective
    assert lin(model.objective) == [("x", 3.0)]
    view = model.objective
    view += model.objective
    assert lin(model.objective) == [("x", 6.0)] and model.objective.get_offset() == 2.0
    view -= model.objective
    assert lin(model.objective) == [("x", 0.0)] and model.objective.get_offset() == 0.0
    model.objective = x + 1
    view *= model.objective
    assert lin(model.objective) == [("x", 3.0)] and model.objective.get_offset() == 1.0
    model.add_objective(model.objective)
    assert lin(model.objective) == [("x", 6.0)] and model.objective.get_offset() == 2.0
    # The statement form: an in-place change through one view, then the setter given it.
    model.objective += model.objective
    assert lin(model.objective) == [("x", 12.0)] and model.objective.get_offset() == 4.0
    model.objective = 3 * x + 1
    model.set_objective(model.objective)
    assert lin(model.objective) == [("x", 3.0)]


def test_objective_of_another_environment_is_refused(model):
    other = PyModel("o", PySense.Min, PyEnvironment())
    z = other.add_variable("z")
    other.objective += z
    model.objective += 1
    for assign in (
        lambda: setattr(model, "objective", other.objective),
        lambda: model.set_objective(z + 1),
        lambda: model.add_objective(other.objective),
    ):
        with pytest.raises(PyDifferentEnvsError, match="^different environments encountered$"):
            assign()
    assert model.objective.get_offset() == 1.0 and lin(model.objective) == []
    # The same environment in two models is fine.
    third = PyModel("t", PySense.Min, model.environment)
    model.add_variable("x")
    third.objective = model.objective + model.get_variable("x")
    assert lin(third.objective) == [("x", 1.0)]


def test_metadata_views(model):
    old = model._metadata
    old["k"] = 1
    assert model._metadata["k"] == 1
    model._metadata = PyModelMetadata()
    assert old["k"] == 1 and model._metadata["k"] is None
    shared = PyModelMetadata()
    other = PyModel(None, PySense.Min, None)
    model._metadata = shared
    other._metadata = shared
    model._metadata["s"] = "v"
    assert other._metadata["s"] == "v"


def test_num_variables_and_constraints(model):
    x = model.add_variable("x")
    model.add_variable("unused")
    assert model.num_variables == 0 and model.num_constraints == 0
    model.objective += 2 * x + ~x
    assert model.num_variables == 1
    assert [v.name for v in model.variables()] == ["x"]
    assert model.vtypes() == [PyVtype.Binary]


def test_variables_and_vtypes_in_first_seen_order(model):
    a = model.add_variable("a", PyVtype.Integer)
    b = model.add_variable("b")
    c = model.add_variable("c", PyVtype.Spin)
    model.objective += c * b + a
    assert [v.name for v in model.variables()] == ["a", "b", "c"]
    assert model.vtypes() == [PyVtype.Integer, PyVtype.Binary, PyVtype.Spin]
    empty = PyModel(None, PySense.Min, model.environment)
    assert empty.variables() == [] and empty.vtypes() == []


# ---- editing ----


@pytest.mark.parametrize(
    "args, kwargs, vtype, expected",
    [
        ((), {}, PyVtype.Binary, (0.0, 1.0)),
        ((PyVtype.Spin,), {"lower": None, "upper": None}, PyVtype.Spin, (-1.0, 1.0)),
        ((PyVtype.Integer, -5), {}, PyVtype.Integer, (-5.0, PyUnbounded)),
        ((PyVtype.Real, 5, 1), {}, PyVtype.Real, (5.0, 1.0)),
        ((PyVtype.Real,), {"upper": PyUnbounded}, PyVtype.Real, (0.0, PyUnbounded)),
        ((PyVtype.InvertedBinary,), {}, PyVtype.InvertedBinary, (0.0, 1.0)),
        ((PyVtype.InvertedBinary,), {"upper": PyUnbounded}, PyVtype.InvertedBinary,
         (0.0, PyUnbounded)),
        ((None, None, None), {}, PyVtype.Binary, (0.0, 1.0)),
    ],
)
def test_add_variable(model, args, kwargs, vtype, expected):
    v = model.add_variable("v", *args, **kwargs)
    assert v.vtype == vtype
    assert bounds(v) == expected
    assert v.environment == model.environment


@pytest.mark.parametrize(
    "name, args, kwargs, exc, text",
    [
        ("v", (), {"lower": 0}, PyVariableCreationError,
         "invalid bounds: cannot set bounds for vtype Binary"),
        ("v", (PyVtype.Binary, None, 1), {}, PyVariableCreationError,
         "invalid bounds: cannot set bounds for vtype Binary"),
        ("v", (PyVtype.Spin, PyUnbounded), {}, PyVariableCreationError,
         "invalid bounds: cannot set bounds for vtype Spin"),
        ("v", (PyVtype.Integer, 0.5, PyUnbounded), {}, PyVariableCreationError,
         "invalid bounds: Invalid lower bound for integer variable."),
        ("v", (PyVtype.Integer, 0.5, 1.5), {}, PyVariableCreationError,
         "invalid bounds: Invalid lower and upper bound for integer variable."),
        ("1v", (), {}, PyVariableNamesError, "must start with an alphabetic character."),
        ("v", (PyVtype.Real, "a"), {}, PyVeskModelError, "Expected float, None, or 'Unbounded'"),
    ],
)
def test_add_variable_errors(model, name, args, kwargs, exc, text):
    with pytest.raises(exc) as info:
        model.add_variable(name, *args, **kwargs)
    assert text in str(info.value)
    assert model.environment.num_variables == 0


def test_add_variable_names(model):
    x = model.add_variable("x")
    with pytest.raises(PyVariableExistsError, match="^variable exists: x$"):
        model.add_variable("x")
    fallback = model.add_variable_with_fallback("x")
    assert fallback.name.startswith("x_") and fallback.name != "x"
    with pytest.raises(PyVariableExistsError, match=f"^variable exists: {fallback.name}$"):
        model.add_variable_with_fallback("x")
    with pytest.raises(PyVariableNamesError):
        model.add_variable_with_fallback("_x")
    assert model.get_variable("x").id == x.id
    with pytest.raises(PyVariableNotExistingError, match="^variable does not exist: nope$"):
        model.get_variable("nope")


def test_set_objective_and_sense(model):
    x = model.add_variable("x")
    model.set_objective(2 * x)
    assert model.sense == PySense.Min
    model.set_objective(1 * x, PySense.Max)
    assert model.sense == PySense.Max and lin(model.objective) == [("x", 1.0)]
    model.set_objective(1 * x, sense=None)
    assert model.sense == PySense.Max
    model.set_sense(PySense.Min)
    assert model.sense == PySense.Min
    with pytest.raises(TypeError, match="argument 'sense'"):
        model.set_sense(None)
    with pytest.raises(TypeError, match="argument 'expression'"):
        model.add_objective(x)


# ---- analysis ----


def test_specs_and_satisfies(model):
    x = model.add_variable("x")
    n = model.add_variable("n", PyVtype.Integer)
    model.objective += x * n + x
    specs = model.get_specs()
    assert specs.sense == PySense.Min
    assert specs.vtypes == [PyVtype.Binary, PyVtype.Integer]
    assert specs.constraints == []
    assert (specs.max_degree, specs.max_constraint_degree, specs.max_num_variables) == (2, 0, 2)
    assert model.satisfies(specs)
    assert model.satisfies(PyModelSpecs(None, None, None, None, None, None))
    assert not model.satisfies(PyModelSpecs(None, [PyVtype.Binary], None, None, None, None))
    assert not model.satisfies(PyModelSpecs(None, None, None, 1, None, None))
    with pytest.raises(TypeError, match="argument 'specs'"):
        model.satisfies(None)


def test_substitute(model):
    x = model.add_variable("x")
    y = model.add_variable("y", PyVtype.Integer)
    model.objective = 3 * x + y
    model.substitute(x, 2 * y + 1)
    assert lin(model.objective) == [("y", 7.0)] and model.objective.get_offset() == 3.0
    assert not model.environment.__contains__("x")
    with pytest.raises(PyVariableNotExistingError, match="^variable does not exist: 0$"):
        model.substitute(x, y)
    model.add_variable("x")
    # A replacement that uses the target keeps it.
    z = model.add_variable("z")
    model.objective += z
    model.substitute(z, z + 1)
    assert "z" in model.environment
    # A variable as the replacement; the model's own objective too.
    w = model.add_variable("w", PyVtype.Integer)
    model.substitute(w, y)
    assert "w" not in model.environment
    before = model.objective + 0
    model.substitute(y, model.objective)
    assert model.objective.degree() == 1 and not before.is_equal(model.objective)


def test_substitute_refusals(model):
    x = model.add_variable("x")
    model.objective = x + 1
    other = PyEnvironment()
    foreign = PyVariable("x", PyVtype.Binary, env=other)
    with pytest.raises(PyDifferentEnvsError):
        model.substitute(foreign, x)
    with pytest.raises(PyDifferentEnvsError):
        model.substitute(x, PyExpression.const(1, other))
    assert lin(model.objective) == [("x", 1.0)]
    with pytest.raises(TypeError, match=r"failed to extract enum Replacement \('Expr \| Var'\)"):
        model.substitute(x, 1)
    with pytest.raises(TypeError, match="argument 'target'"):
        model.substitute(1, x)


def test_equal_contents_deep_clone_and_hash(model):
    x = model.add_variable("x")
    model.objective += 2 * x + 1
    model._metadata["k"] = 1
    clone = model.deep_clone()
    assert clone.environment.id != model.environment.id
    assert [v.name for v in clone.environment.variables()] == ["x"]
    assert len(clone._metadata) == 0
    assert model.equal_contents(clone) and clone.equal_contents(model)
    assert model.equal_contents(model)
    assert clone.hash() == model.hash()
    # A variable only the clone's environment holds.
    clone.add_variable("extra")
    assert not clone.equal_contents(model)
    clone.name = "other"
    assert not model.equal_contents(clone)
    with pytest.raises(TypeError, match="argument 'other'"):
        model.equal_contents(x)
    # Clones live on their own environment.
    with pytest.raises(PyDifferentEnvsError):
        clone.objective + x


def test_equality_is_identity_while_hash_and_equal_contents_read_contents(model):
    model.objective += 2 * model.add_variable("x")
    clone = model.deep_clone()
    decoded = PyModel.decode(model.encode())
    for other in (clone, decoded):
        assert other.hash() == model.hash() and other.equal_contents(model)
        assert other != model and not other == model
    assert model == model and len({model, clone, decoded}) == 3


def test_hash_is_the_interpreter_hash():
    for name in ["a", "b", "c", "model", "", "x" * 40]:
        m = PyModel(name, PySense.Max, PyEnvironment())
        h = m.hash()
        assert 0 <= h < 2**64
        signed = h - 2**64 if h >= 2**63 else h
        assert hash(m) == (-2 if signed == -1 else signed)
    a = PyModel("a", PySense.Min, PyEnvironment())
    b = PyModel("a", PySense.Min, PyEnvironment())
    assert a.hash() == b.hash()
    b.sense = PySense.Max
    assert a.hash() != b.hash()


# ---- encoding, capsules, texts ----


def test_encode_decode(model):
    x = model.add_variable("x", PyVtype.Integer, -2, 9)
    model.add_variable("unused", PyVtype.Real)
    model.objective += 2 * x * x + 1
    model.sense = PySense.Max
    model._metadata["k"] = 1
    data = model.encode()
    assert data == model.encode(True, 3) == model.serialize() == model.encode(level=None)
    assert model.encode(None) == model.encode(False) == model.encode(False, 17)
    assert model.encode(False) != data
    for raw in (data, model.encode(False)):
        for decode in (PyModel.decode, PyModel.deserialize):
            back = decode(raw)
            assert type(back) is PyModel
            assert back.name == "m" and back.sense == PySense.Max
            assert back.environment.id != model.environment.id
            assert back.environment.num_variables == 2
            assert len(back._metadata) == 0
            assert back.equal_contents(model) and model.equal_contents(back)
            assert back.hash() == model.hash()


def test_decoded_copies_keep_every_key_and_hash_equal(model):
    x = model.add_variable("x")
    y = model.add_variable("y")
    z = model.add_variable("z")
    model.objective = x - x + x * y - x * y + 2 * z
    model.add_constraint(y + z <= 1, "a")
    model.add_constraint(x >= 0, "b")
    model.constraints["b"] = model.constraints["a"]
    for data in (model.encode(), model.encode(False)):
        back = PyModel.decode(data)
        assert [(k, c.name, str(c)) for k, c in back.constraints.items()] == [
            ("a", "a", "y + z <= 1"), ("b", "a", "y + z <= 1")]
        assert back.equal_contents(model) and model.equal_contents(back)
        assert back.hash() == model.hash() and hash(back) == hash(model)
    # The cancelled terms leave the hash of the model without them.
    plain = PyModel("m", PySense.Min, PyEnvironment())
    px, py, pz = (plain.add_variable(n) for n in "xyz")
    plain.objective = 2 * pz
    plain.add_constraint(py + pz <= 1, "a")
    plain.add_constraint(py + pz <= 1, "b")
    assert plain.equal_contents(model) and plain.hash() == model.hash()


def test_decoding_refuses_keys_and_names_that_break_the_name_rules(model):
    x = model.add_variable("x")
    model.add_constraint(x <= 1, "Kk")
    model.add_constraint(x >= 0, "Jj")
    model.constraints["Jj"] = model.constraints["Kk"]  # filed under Jj, named Kk
    data = model.encode(False)
    assert data.count(b"Jj") == 1
    # A key no collection could hold is corrupt bytes; a name gets the rule's own error.
    with pytest.raises(PyDecodeError, match="^decoding failed: constraint key '9j' is not a "
                       "constraint name: constraint names must start with an alphabetical "
                       "character, is 9$"):
        PyModel.decode(data.replace(b"Jj", b"9j"))
    with pytest.raises(PyIllegalConstraintNameError, match="is 9$"):
        PyModel.decode(data.replace(b"Kk", b"9k"))


@pytest.mark.parametrize(
    "data, exc, text",
    [
        (b"", PyDecodeError, "decoding failed: Matching variant not found"),
        # version 2 in the outer envelope
        (bytes([0x08, 0x02, 0x12, 0x00]), PyInternalPanicError, "internal panic: unkown version"),
        # a compressed payload that is no compressed frame
        (bytes([0x08, 0x00, 0x12, 0x0B, 0x08, 0x01, 0x12, 0x07]) + b"garbage", OSError, ""),
        (bytearray(b"x"), TypeError, "argument 'data'"),
        (None, TypeError, "argument 'data'"),
    ],
)
def test_decode_errors(data, exc, text):
    with pytest.raises(exc) as info:
        PyModel.decode(data)
    assert text in str(info.value)


def test_every_32_bit_level_is_taken_and_the_ends_are_held(model):
    xs = [model.add_variable(f"x{i}") for i in range(200)]
    model.objective = quicksum((i % 7) * x for i, x in enumerate(xs))
    data = {level: model.encode(True, level)
            for level in (-2**31, -131073, -131072, -5, 0, 1, 3, 22, 23, 2**31 - 1)}
    for level, raw in data.items():
        assert PyModel.decode(raw).hash() == model.hash(), level
    # 0 is Zstandard's default, 3; past its ends a level compresses as the end.
    assert data[0] == data[3] and data[1] != data[3]
    assert data[23] == data[2**31 - 1] == data[22]
    assert data[-2**31] == data[-131073] == data[-131072] != data[-5]
    assert len(data[-5]) > len(data[3])


def test_encode_argument_errors(model):
    with pytest.raises(TypeError, match="argument 'compress'"):
        model.encode(1)
    with pytest.raises(TypeError, match="argument 'level'"):
        model.encode(True, "3")
    with pytest.raises(OverflowError):
        model.encode(True, 2**40)



@needs_address_space_limit
@pytest.mark.parametrize("form", ["compressed", "plain"])
def test_an_encoding_without_memory_says_how_much_it_needs(form):
    done = encode_without_memory("model", "encode", form)
    assert done.stdout == "ok\n", done.stderr


def test_capsules_share_both_records(model):
    model._metadata["k"] = 1
    pair = model._to_capsule()
    assert isinstance(pair, tuple) and len(pair) == 2
    twin = PyModel._from_capsule(pair)
    twin.name = "renamed"
    assert model.name == "renamed"
    twin._metadata["t"] = 2
    assert model._metadata["t"] == 2 and twin._metadata["k"] == 1
    x = model.add_variable("x")
    twin.objective += x
    assert lin(model.objective) == [("x", 1.0)]
    with pytest.raises(ValueError):
        PyModel._from_capsule((pair[1], pair[0]))
    with pytest.raises(TypeError, match="argument 'capsule'"):
        PyModel._from_capsule(list(pair))
    with pytest.raises(ValueError, match="expected tuple of length 2, but got tuple of length 1"):
        PyModel._from_capsule(pair[:1])
    with pytest.raises(TypeError, match="argument 'capsule'"):
        PyModel._from_capsule((1, pair[1]))
    with pytest.raises(ValueError):
        PyModel._from_capsule((model.objective._to_capsule(), pair[1]))


def test_objective_capsule_is_a_view(model):
    x = model.add_variable("x")
    view = PyExpression._from_capsule(model.objective._to_capsule())
    view += x
    assert lin(model.objective) == [("x", 1.0)]
    cap = model.objective._to_capsule()
    assert "builtins.capsule.PyExprContent.Model" in repr(cap)


def test_texts(model):
    x = model.add_variable("x")
    n = model.add_variable("n", PyVtype.Integer, -1, 4)
    model.objective += 2 * x + n + 1
    model.sense = PySense.Max
    assert repr(model) == (
        "Model(name=m, sense=Maximize, objective=2 x + n + 1, constraints={})"
    )
    assert str(model) == (
        "Model: m\nMaximize\n  2 * x + n + 1\nBounds\n  -1 <= n <= 4\nBinary\n  x\nInteger\n  n"
    )


def test_removed_variable_faults_are_contained(model):
    x = model.add_variable("x")
    model.objective += x
    other = PyModel(None, PySense.Min, model.environment)
    other.substitute(x, PyExpression.const(0, model.environment))
    # The first model still names the removed variable: queries fail cleanly, never crash.
    with pytest.raises((PyVariableNotExistingError, PyInternalPanicError)):
        model.num_variables
    with pytest.raises((PyVariableNotExistingError, PyInternalPanicError)):
        str(model)


# Random models encoded and decoded give an equal model, hash and bytes; the same examples on
# every run.
ROUND_TRIP = settings(derandomize=True, max_examples=150, deadline=None)

# Small enough that no sum of a model's terms overflows to an infinity (or a NaN).
coefficient = st.one_of(st.integers(-9, 9).map(float), st.floats(-1e300, 1e300, allow_nan=False))
VTYPES = [PyVtype.Binary, PyVtype.Spin, PyVtype.Integer, PyVtype.Real]


@st.composite
def random_models(draw):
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


@ROUND_TRIP
@given(random_models(), st.booleans())
def test_encode_decode_gives_an_equal_model(model, compress):
    data = model.encode(compress)
    back = PyModel.decode(data)
    assert back.equal_contents(model) and model.equal_contents(back)
    assert back.hash() == model.hash()
    assert back.encode(compress) == data


# ---- constraints ----


def test_add_constraint_keys(model):
    x = model.add_variable("x")
    y = model.add_variable("y")
    model.add_constraint(x + y <= 1)
    model.add_constraint(PyConstraint(x, 0, PyComparator.Ge, "own"))
    model.add_constraint(x - y == 0, "given")
    assert keys(model.constraints) == ["c0", "own", "given"]
    generated = x <= 1
    model.add_constraint(generated)
    assert keys(model.constraints)[-1] == "c3"
    model.add_constraint(x >= 0, "c5")
    # A generated key that is taken moves on to the next free number.
    model.add_constraint(y <= 2)
    assert keys(model.constraints)[-1] == "c6"
    with pytest.raises(PyDuplicateConstraintNameError, match="^duplicate constraint name: own$"):
        model.add_constraint(x <= 2, "own")
    with pytest.raises(PyIllegalConstraintNameError,
                       match="^constraint name invalid: constraint names cannot be empty strings$"):
        model.add_constraint(x <= 2, "")
    with pytest.raises(TypeError, match="argument 'constraint'"):
        model.add_constraint(x)
    assert model.num_constraints == len(model.constraints) == 6
    # The model holds a copy.
    c = PyConstraint(x, 0, PyComparator.Le, "copy")
    model.add_constraint(c)
    c.name = "renamed"
    assert "copy" in keys(model.constraints)


def test_constraints_view_and_setter(model):
    x = model.add_variable("x")
    view = model.constraints
    view.add_constraint(x <= 1, "a")
    assert model.num_constraints == 1
    model.constraints = model.constraints
    assert keys(model.constraints) == ["a"]
    own = PyConstraintCollection()
    own.add_constraint(x >= 0, "b")
    model.constraints = own
    assert keys(view) == ["b"]
    own.add_constraint(x >= 1, "later")
    assert model.num_constraints == 1
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del model.constraints
    with pytest.raises(TypeError, match="argument 'coll'"):
        model.constraints = [x <= 1]


def test_constraints_of_another_environment_are_refused(model):
    model.add_constraint(model.add_variable("x") <= 1, "keep")
    other = PyEnvironment()
    z = PyVariable("z", PyVtype.Binary, env=other)
    with pytest.raises(PyDifferentEnvsError):
        model.add_constraint(z <= 1)
    coll = PyConstraintCollection()
    coll.add_constraint(z <= 1, "z")
    with pytest.raises(PyDifferentEnvsError):
        model.constraints = coll
    assert keys(model.constraints) == ["keep"]


def test_specs_with_constraints(model):
    x = model.add_variable("x")
    y = model.add_variable("y")
    model.add_constraint(x * y == 1)
    model.add_constraint(x <= 1)
    model.add_constraint(x + ~y >= 1)
    specs = model.get_specs()
    assert specs.constraints == [PyCtype.Equality, PyCtype.LessEqual, PyCtype.GreaterEqual]
    assert specs.max_constraint_degree == 2 and specs.max_degree == 0
    assert specs.vtypes == [PyVtype.Binary, PyVtype.InvertedBinary]
    assert model.num_variables == 2
    assert model.satisfies(specs)


def test_substitute_reaches_constraints(model):
    x = model.add_variable("x", PyVtype.Integer)
    y = model.add_variable("y", PyVtype.Integer)
    model.add_constraint(x <= 5, "c")
    model.substitute(x, y + 1)
    c = model.constraints["c"]
    assert lin(c.lhs) == [("y", 1.0)] and c.lhs.get_offset() == 1.0 and c.rhs == 5.0


def test_texts_with_constraints(model):
    x = model.add_variable("x")
    model.objective += x
    model.add_constraint(x <= 1, "c")
    assert repr(model) == (
        "Model(name=m, sense=Minimize, objective=x, constraints={c: x <= 1})"
    )
    assert str(model) == "Model: m\nMinimize\n  x\nSubject To\n  c: x <= 1\nBinary\n  x"


# ---- evaluation ----


def solution(env, samples, vtypes=None):
    return PySolution(samples, None, None, None, None, None, None, None, None, env, vtypes)


@pytest.fixture
def evaluated():
    m = PyModel("m", PySense.Min, PyEnvironment())
    x = m.add_variable("x")
    r = m.add_variable("r", PyVtype.Real, 0, 2)
    m.objective += x + 2 * r
    m.add_constraint(x + r <= 2, "le")
    m.add_constraint(x == 1, "eq")
    return m, x, r


def test_evaluate(evaluated):
    m, x, r = evaluated
    sol = solution(m.environment, [{"x": 1, "r": 1.0}, {"x": 0, "r": 2.0}, {"x": 1, "r": 2.5}])
    result = m.evaluate(sol)
    assert result is not sol and sol.obj_values is None
    assert list(result.obj_values) == [3.0, 4.0, 6.0]
    assert result.feasibility_ratio() == pytest.approx(1 / 3)
    assert [k for k in ("x", "r") if k in result.variable_names] == ["x", "r"]
    assert m.evaluate(sol) is not result
    # The solution's sense is kept.
    assert result.sense == sol.sense


@pytest.mark.parametrize(
    "samples, vtypes, exc, text",
    [
        ([{"r": 1.0}], [PyVtype.Real], PyEvaluationError,
         "error in evaluation: variable 'x' is not contained in sample"),
        ([], None, PyEvaluationError,
         "error in evaluation: variable 'x' is not contained in sample"),
        ([{"x": 1, "r": 1.0, "y": 0}], [PyVtype.Binary, PyVtype.Real, PyVtype.Binary],
         PyVariableNotExistingError, "variable does not exist: y"),
    ],
)
def test_evaluate_column_mismatches(evaluated, samples, vtypes, exc, text):
    m, x, r = evaluated
    with pytest.raises(exc) as info:
        m.evaluate(solution(None, samples, vtypes))
    assert str(info.value) == text


def test_evaluate_unused_variable_needs_a_column(evaluated):
    m, x, r = evaluated
    m.add_variable("y")
    with pytest.raises(PyVariableNotExistingError, match="^variable does not exist: y$"):
        m.evaluate(solution(None, [{"x": 1, "r": 1.0}], [PyVtype.Binary, PyVtype.Real]))
    with pytest.raises(TypeError, match="argument 'solution'"):
        m.evaluate({"x": 1})


def test_evaluate_sample_and_violated_constraints(evaluated):
    m, x, r = evaluated
    sol = solution(m.environment, [{"x": 0, "r": 2.0}])
    sample = sol.samples[0]
    view = m.evaluate_sample(sample)
    assert view.obj_value == 4.0 and view.feasible is False
    violated = m.violated_constraints(sample)
    assert keys(violated) == ["eq"]
    assert violated["eq"].name == "eq"
    violated.add_constraint(x <= 0, "mine")
    assert m.num_constraints == 2
    empty = PyModel(None, PySense.Min, m.environment)
    assert len(empty.violated_constraints(sample)) == 0
    with pytest.raises(TypeError, match="argument 'sample'"):
        m.evaluate_sample(sol)
    with pytest.raises(TypeError, match="argument 'sample'"):
        m.violated_constraints({"x": 1})


def test_evaluating_a_lost_sample_fails_cleanly(evaluated):
    m, _, _ = evaluated
    sol = solution(m.environment, [{"x": 0, "r": 2.0}, {"x": 1, "r": 1.0}])
    view = sol.samples[1]
    for name in ("x", "r"):  # the solution keeps one sample only
        sol.remove_var(name)
    sol.add_var("x", [1], PyVtype.Binary)
    sol.add_var("r", [1.0], PyVtype.Real)
    for evaluate in (m.evaluate_sample, m.violated_constraints, m.objective.evaluate_sample):
        with pytest.raises(IndexError, match=r"^index out of bounds: 1, number of samples is 1$"):
            evaluate(view)


def test_the_documented_violations_judge_a_sample_with_a_tolerance():
    violations = run_block("def violations(")["violations"]
    m = PyModel("m", PySense.Min, None)
    x = m.add_variable("x", PyVtype.Real)
    y = m.add_variable("y", PyVtype.Real)
    r = m.add_variable("r", PyVtype.Real, lower=PyUnbounded, upper=2)
    m.objective = x + y + r
    m.add_constraint(x + y <= 5.5, "cap")
    m.add_constraint(x + r >= 1, "least")
    m.add_constraint(y + r == 6, "sum")
    # HiGHS's answer, within its 1e-6 of every row and bound, is infeasible when exact.
    close = {"x": 1.5000009999999993, "y": 4.0, "r": 2.0000004}
    solution = m.evaluate(PySolution.from_dict(close, None, m, None, None, None, None))
    assert solution[0].feasible is False
    found = violations(m, solution[0].sample)
    assert found == violations(m, close)
    assert set(found) == {"cap", "least", "sum", "bounds of x", "bounds of y", "bounds of r"}
    assert 0 < found["cap"] < 1e-6 and 0 < found["bounds of r"] < 1e-6
    assert found["least"] == 0.0 and found["bounds of x"] == 0.0
    assert max(found.values()) <= 1e-6
    far = {"x": 1.0, "y": 3.0, "r": -2.5}
    found = violations(m, far)
    assert found == {"cap": 0.0, "least": 2.5, "sum": 5.5, "bounds of x": 0.0,
                     "bounds of y": 0.0, "bounds of r": 0.0}
    assert violations(m, {"x": -1.0, "y": 6.0, "r": 3.0})["bounds of x"] == 1.0
