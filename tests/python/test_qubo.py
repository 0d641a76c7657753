import numpy as np
import pytest

from _vk import (
    PyConstraint,
    PyComparator,
    PyEnvironment,
    PyModel,
    PyModelNotQuadraticError,
    PyModelNotUnconstrainedError,
    PyModelSenseNotMinimizeError,
    PyModelVtypeError,
    PyQubo,
    PyQuboTranslator,
    PySense,
    PyVariableExistsError,
    PyVariableNamesError,
    PyVtype,
)

from view_support import objective_terms

to_vk = PyQuboTranslator.to_vk
from_vk = PyQuboTranslator.from_vk


def minimizing(vtype, build):
    m = PyModel("q", PySense.Min, PyEnvironment())
    variables = [m.add_variable(n, vtype) for n in ("a", "b", "c")]
    m.objective = build(*variables)
    return m


# ---- matrices to models ----


def test_matrix_to_model_and_back():
    m = to_vk(np.array([[1.0, 2.0], [4.0, 3.0]]), 2.5, ["p", "q"], "named", PyVtype.Spin)
    assert m.name == "named" and m.sense == PySense.Min
    assert [(v.name, v.vtype) for v in m.environment.variables()] == [
        ("p", PyVtype.Spin), ("q", PyVtype.Spin)]
    assert objective_terms(m) == (2.5, {"p": 1.0, "q": 3.0}, {("p", "q"): 6.0})
    q = from_vk(m)
    assert isinstance(q, PyQubo)
    assert (q.name, q.vtype, q.offset, q.variable_names) == ("named", PyVtype.Spin, 2.5, ["p", "q"])
    assert q.matrix.tolist() == [[1.0, 3.0], [3.0, 3.0]]
    # The QUBO form read back gives the same objective.
    again = to_vk(q.matrix, q.offset, q.variable_names, q.name, q.vtype)
    assert objective_terms(again) == objective_terms(m)


def test_defaults_for_the_optional_arguments():
    m = to_vk(np.array([[0.0, 2.0], [-2.0, 5.0]]), None, None, None, None)
    assert m.name == "unnamed"
    assert [(v.name, v.vtype) for v in m.environment.variables()] == [
        ("x_0", PyVtype.Binary), ("x_1", PyVtype.Binary)]
    # A mirrored pair that sums to zero gives no quadratic term.
    assert objective_terms(m) == (0.0, {"x_1": 5.0}, {})
    empty = to_vk(np.zeros((0, 0)), None, None, None, None)
    assert empty.num_variables == 0 and objective_terms(empty) == (0.0, {}, {})
    q = from_vk(empty)
    assert q.matrix.shape == (0, 0) and q.variable_names == [] and q.vtype == PyVtype.Binary


@pytest.mark.parametrize(
    "matrix",
    [
        np.array([[1, 2, 0], [4, 3, -1], [0, 7, 2]], dtype=np.int64),
        np.asfortranarray(np.array([[1.0, 2, 0], [4, 3, -1], [0, 7, 2]])),
        np.array([[1.0, 2, 0], [4, 3, -1], [0, 7, 2]]).view(type("Sub", (np.ndarray,), {})),
    ],
    ids=["int64", "column-major", "subclass"],
)
def test_equal_matrices_in_other_forms_give_equal_models(matrix):
    reference = to_vk(np.array([[1.0, 2, 0], [4, 3, -1], [0, 7, 2]]), None, None, None, None)
    m = to_vk(matrix, None, None, None, None)
    assert objective_terms(m) == objective_terms(reference) == (
        0.0, {"x_0": 1.0, "x_1": 3.0, "x_2": 2.0}, {("x_0", "x_1"): 6.0, ("x_1", "x_2"): 6.0})


def test_int64_entries_become_the_nearest_double():
    big = 2**53 + 1
    m = to_vk(np.array([[big]], dtype=np.int64), None, None, None, None)
    assert objective_terms(m)[1] == {"x_0": float(big)}


@pytest.mark.parametrize(
    "matrix",
    [
        np.zeros((2, 2), dtype=np.int32),
        np.zeros((2, 2), dtype=np.float32),
        np.zeros((2, 2), dtype=bool),
        np.zeros(4),
        np.zeros((1, 2, 2)),
        [[0.0, 0.0], [0.0, 0.0]],
        None,
    ],
    ids=["int32", "float32", "bool", "1-D", "3-D", "list", "None"],
)
def test_refused_matrices(matrix):
    with pytest.raises(TypeError) as info:
        to_vk(matrix, None, None, None, None)
    text = str(info.value)
    assert text.startswith("argument 'qubo': failed to extract enum QuboType ('F64 | I64')\n")
    assert "- variant F64 (F64): TypeError: failed to extract field QuboType::F64.0" in text
    assert "- variant I64 (I64): TypeError: failed to extract field QuboType::I64.0" in text
    if isinstance(matrix, np.ndarray):
        assert f"got a {matrix.ndim}-dimensional {matrix.dtype} array" in text
    else:
        assert f"'{type(matrix).__name__}' object cannot be cast as 'ndarray'" in text


def test_strided_and_non_square_matrices():
    square = np.arange(16.0).reshape(4, 4)[::2, ::2]
    for view in (np.arange(16.0).reshape(4, 4)[:, ::2], square, np.eye(3)[::-1],
                 np.broadcast_to(np.zeros((1, 3)), (3, 3))):
        with pytest.raises(TypeError, match="^The given array is not contiguous$"):
            to_vk(view, None, None, None, None)
    assert to_vk(np.ascontiguousarray(square), None, None, None, None).num_variables == 2
    for shape in ((2, 3), (3, 2), (0, 2), (2, 0)):
        with pytest.raises(ValueError, match=r"^the QUBO matrix must be square, got \d rows"):
            to_vk(np.zeros(shape), None, None, None, None)


@pytest.mark.parametrize(
    "args, exc, text",
    [
        ((None, ["a", "b", "c"], None, None), PyVariableNamesError,
         "^number of variable names does not match number of variables: is 3, expected 2$"),
        ((None, ["a", "a"], None, None), PyVariableExistsError, "^variable exists: a$"),
        ((None, ["a", "1b"], None, None), PyVariableNamesError, "1b"),
        (("x", None, None, None), TypeError, "^argument 'offset': "),
        ((None, "ab", None, None), TypeError, "^argument 'variable_names': Can't extract `str` to `Vec`$"),
        ((None, ["a", 2], None, None), TypeError, "^argument 'variable_names': "),
        ((None, None, 3, None), TypeError, "^argument 'name': "),
        ((None, None, None, 1), TypeError, "^argument 'vtype': "),
        # Arguments are converted in parameter order.
        (("x", None, 3, 1), TypeError, "^argument 'offset': "),
    ],
)
def test_argument_and_translation_errors(args, exc, text):
    with pytest.raises(exc, match=text):
        to_vk(np.eye(2), *args)


def test_all_five_arguments_are_required():
    with pytest.raises(TypeError, match=r"missing 1 required positional argument: 'vtype'"):
        to_vk(np.eye(2), None, None, None)
    m = to_vk(qubo=np.eye(1), offset=1, variable_names=("v",), name="k", vtype=PyVtype.Binary)
    assert objective_terms(m) == (1.0, {"v": 1.0}, {})


# ---- models to the QUBO form ----


def test_rows_follow_the_environment_order():
    env = PyEnvironment()
    m = PyModel("order", PySense.Min, env)
    z = m.add_variable("z")
    unused = m.add_variable("unused")
    a = m.add_variable("a")
    m.objective = 4 * a + 2 * z * a - 1.5 * z + 7
    q = from_vk(m)
    assert q.variable_names == ["z", "unused", "a"]
    assert q.matrix.tolist() == [[-1.5, 0.0, 1.0], [0.0, 0.0, 0.0], [1.0, 0.0, 4.0]]
    assert q.offset == 7.0
    del unused


@pytest.mark.parametrize(
    "model, exc, text",
    [
        (minimizing(PyVtype.Binary, lambda a, b, c: a * b * c), PyModelNotQuadraticError,
         "^the model is not linear or quadratic$"),
        (minimizing(PyVtype.Integer, lambda a, b, c: a + b), PyModelVtypeError,
         "^unexpected Vtype: model's vtype must be binary or spin$"),
    ],
)
def test_back_translation_errors(model, exc, text):
    with pytest.raises(exc, match=text):
        from_vk(model)


def test_back_translation_checks_in_order():
    m = minimizing(PyVtype.Binary, lambda a, b, c: a * b * c)
    a, b = m.get_variable("a"), m.get_variable("b")
    m.add_constraint(PyConstraint(a + b, 1, PyComparator.Le))
    m.sense = PySense.Max
    s = m.add_variable("s", PyVtype.Spin)
    m.objective += s
    steps = [
        (PyModelNotQuadraticError, lambda: setattr(m, "objective", a + s)),
        (PyModelNotUnconstrainedError, lambda: setattr(m, "constraints", type(m.constraints)())),
        (PyModelSenseNotMinimizeError, lambda: setattr(m, "sense", PySense.Min)),
        (PyModelVtypeError, lambda: setattr(m, "objective", a + b)),
    ]
    for exc, fix in steps:
        with pytest.raises(exc):
            from_vk(m)
        fix()
    assert from_vk(m).variable_names == ["a", "b", "c", "s"]
    with pytest.raises(TypeError, match="^argument 'model': "):
        from_vk(m.objective)


def test_mixed_types_message():
    m = minimizing(PyVtype.Binary, lambda a, b, c: a + b)
    m.objective += m.add_variable("s", PyVtype.Spin)
    with pytest.raises(PyModelVtypeError,
                       match="^unexpected Vtype: model's variables must be a single vtype$"):
        from_vk(m)


def test_the_qubo_record_is_read_only_and_copied():
    q = from_vk(to_vk(np.array([[1.0, 2.0], [0.0, 1.0]]), None, None, None, None))
    first, second = q.matrix, q.matrix
    assert first is not second and first.dtype == np.float64 and first.shape == (2, 2)
    assert first.flags.c_contiguous and first.flags.writeable
    first[0, 0] = 99.0
    assert q.matrix[0, 0] == 1.0
    names = q.variable_names
    names.append("extra")
    assert q.variable_names == ["x_0", "x_1"]
    for attr in ("name", "vtype", "matrix", "offset", "variable_names"):
        with pytest.raises(AttributeError):
            setattr(q, attr, None)
        assert getattr(type(q), attr).__doc__ is None
