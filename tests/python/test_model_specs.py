import pytest

from _vk import PyCtype, PyModelSpecs, PySense, PyVtype

NONE = (None,) * 6


def specs(sense=None, vtypes=None, constraints=None, degree=None, cdegree=None, num=None):
    return PyModelSpecs(sense, vtypes, constraints, degree, cdegree, num)


def test_fields_read_back():
    s = PyModelSpecs(PySense.Min, [PyVtype.Spin, PyVtype.Binary, PyVtype.Spin], None, 2, None, 10)
    assert s.sense == PySense.Min
    assert s.vtypes == [PyVtype.Binary, PyVtype.Spin]
    assert s.constraints is None
    assert (s.max_degree, s.max_constraint_degree, s.max_num_variables) == (2, None, 10)
    empty = PyModelSpecs(*NONE)
    assert [empty.sense, empty.vtypes, empty.constraints] == [None, None, None]
    assert specs(vtypes=[]).vtypes == []
    assert specs(constraints=(PyCtype.Inequality,)).constraints == [
        PyCtype.Inequality, PyCtype.LessEqual, PyCtype.GreaterEqual]
    kw = PyModelSpecs(sense=None, vtypes=None, constraints=None, max_degree=2**64 - 1,
                      max_constraint_degree=0, max_num_variables=None)
    assert kw.max_degree == 2**64 - 1 and kw.max_constraint_degree == 0


def test_text():
    s = PyModelSpecs(PySense.Min, [PyVtype.Spin, PyVtype.Binary], None, 2, None, 10)
    text = ("ModelSpecs(sense=Minimize, vtype=Binary | Spin, constraints=None, max_degree=2, "
            "max_constraint_degree=None, max_num_variables=10)")
    assert str(s) == repr(s) == text
    assert str(specs(PySense.Max, [], [PyCtype.Equality, PyCtype.Unconstrained])) == (
        "ModelSpecs(sense=Maximize, vtype=, constraints=Unconstrained | Equality, "
        "max_degree=None, max_constraint_degree=None, max_num_variables=None)")


@pytest.mark.parametrize(
    "actual, required, expected",
    [
        (specs(PySense.Min), specs(), True),
        (specs(), specs(PySense.Min), False),
        (specs(PySense.Max), specs(PySense.Min), False),
        (specs(vtypes=[]), specs(vtypes=[PyVtype.Real]), True),
        (specs(), specs(vtypes=[]), False),
        (specs(vtypes=[PyVtype.Binary, PyVtype.Spin]), specs(vtypes=[PyVtype.Binary]), False),
        (specs(constraints=[PyCtype.LessEqual]), specs(constraints=[PyCtype.Inequality]), True),
        (specs(constraints=[PyCtype.Equality]), specs(constraints=[PyCtype.Inequality]), False),
        (specs(degree=3), specs(degree=2), False),
        (specs(degree=2), specs(degree=2), True),
        (specs(cdegree=1), specs(cdegree=0), False),
        (specs(num=5), specs(num=2**64 - 1), True),
        (specs(), specs(num=0), False),
        (specs(PySense.Min, [PyVtype.Binary], [], 1, 0, 3), specs(*NONE), True),
    ],
)
def test_satisfies(actual, required, expected):
    assert actual.satisfies(required) is expected
    assert actual.satisfies(other=required) is expected


def test_satisfies_itself():
    s = specs(PySense.Min, [PyVtype.Integer], [PyCtype.Equality], 1, 2, 3)
    assert s.satisfies(s)
    with pytest.raises(TypeError, match="argument 'other'"):
        s.satisfies(None)


@pytest.mark.parametrize(
    "kwargs, exc, param",
    [
        ({"sense": 0}, TypeError, "sense"),
        ({"vtypes": "Binary"}, TypeError, "vtypes"),
        ({"vtypes": [PyVtype.Binary, 1]}, TypeError, "vtypes"),
        ({"vtypes": 3}, TypeError, "vtypes"),
        ({"constraints": ""}, TypeError, "constraints"),
        ({"constraints": [PyVtype.Binary]}, TypeError, "constraints"),
        ({"degree": -1}, OverflowError, None),
        ({"cdegree": 2**64}, OverflowError, None),
        ({"num": 1.5}, TypeError, "max_num_variables"),
    ],
)
def test_construction_errors(kwargs, exc, param):
    with pytest.raises(exc) as info:
        specs(**kwargs)
    if param:
        assert f"argument '{param}'" in str(info.value)


def test_missing_arguments():
    with pytest.raises(TypeError):
        PyModelSpecs(None, None, None, None, None)
