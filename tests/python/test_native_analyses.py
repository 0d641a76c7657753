"""The native analysis classes used one at a time: surface, construction, run results and the
check-specs failure."""

import math
import re

import pytest

from _vk import (
    PyAnalysisCache,
    PyAnalysisPassError,
    PyCheckModelSpecsAnalysis,
    PyCtype,
    PyEnvironment,
    PyMaxBiasAnalysis,
    PyMinValueForConstraintsAnalysis,
    PyModel,
    PyModelSpecs,
    PyPassManager,
    PyPipeline,
    PySense,
    PySpecsAnalysis,
    PyVtype,
)
from passes_support import Analysis

B, S, I = PyVtype.Binary, PyVtype.Spin, PyVtype.Integer
NO_SPECS = PyModelSpecs(None, None, None, None, None, None)

# class, constructor arguments, name
SURFACE = [
    (PyMaxBiasAnalysis, (), "max-bias"),
    (PyMinValueForConstraintsAnalysis, (), "min-value-for-constraint"),
    (PySpecsAnalysis, (), "specs"),
    (PyCheckModelSpecsAnalysis, (NO_SPECS,), "check-specs"),
]
IDS = [cls.__name__ for cls, *_ in SURFACE]


def model():
    m = PyModel("m", PySense.Max, PyEnvironment())
    x = m.add_variable("x", B)
    s = m.add_variable("s", S)
    i = m.add_variable("i", I, -2, 4)
    m.objective = -7.5 * x * s + 2 * i + 100
    m.add_constraint(3 * x - 2 * s + i <= 4, "le")
    m.add_constraint(x + s >= 0, "ge")
    return m


def constant_model(value=5.0):
    m = PyModel("c", PySense.Min, PyEnvironment())
    m.objective = m.objective + value
    return m


# ---- surface ----


@pytest.mark.parametrize("cls, args, name", SURFACE, ids=IDS)
def test_surface(cls, args, name):
    a = cls(*args)
    assert a.name == name
    first = a.requires
    assert first == [] and first is not a.requires
    first.append("x")
    assert a.requires == []
    assert cls.run.__text_signature__ == "($self, model, cache)"
    for attr in ("invalidates", "backwards", "specs"):
        assert not hasattr(a, attr)
    with pytest.raises(AttributeError):
        a.name = "other"


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: PyMaxBiasAnalysis(1), "takes 0 positional arguments but 1 was given"),
        (lambda: PySpecsAnalysis(specs=NO_SPECS), "unexpected keyword argument 'specs'"),
        (lambda: PyMinValueForConstraintsAnalysis(None), "takes 0 positional arguments"),
        (lambda: PyCheckModelSpecsAnalysis(), "missing 1 required positional argument: 'specs'"),
        (lambda: PyCheckModelSpecsAnalysis({}),
         "argument 'specs': 'dict' object cannot be cast as 'PyModelSpecs'"),
        (lambda: PyCheckModelSpecsAnalysis(NO_SPECS, 1), "takes 1 positional argument"),
    ],
)
def test_construction_errors(make, message):
    with pytest.raises(TypeError, match=re.escape(message)):
        make()


@pytest.mark.parametrize("cls, args, name", SURFACE, ids=IDS)
def test_run_argument_errors(cls, args, name):
    a = cls(*args)
    with pytest.raises(TypeError, match="argument 'model': 'int' object cannot be cast as 'PyModel'"):
        a.run(1, {})
    with pytest.raises(TypeError, match="argument 'cache': 'dict' object cannot be cast as "
                                        "'PyAnalysisCache'"):
        a.run(model(), {})
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'cache'"):
        a.run(model=model())


# ---- results ----


def test_max_bias():
    m = model()
    bias = PyMaxBiasAnalysis().run(m, PyAnalysisCache())
    assert type(bias).__name__ == "MaxBias" and bias.val == 7.5
    again = PyMaxBiasAnalysis().run(model=m, cache=PyAnalysisCache())
    assert again is not bias and again.val == bias.val
    # The offset and the constraints play no part.
    assert PyMaxBiasAnalysis().run(constant_model(-50.0), PyAnalysisCache()).val == 0.0


def test_max_bias_passes_over_nan():
    m = PyModel("m", PySense.Min, PyEnvironment())
    x, y = m.add_variable("x"), m.add_variable("y")
    m.objective = math.nan * x - 3 * y
    assert PyMaxBiasAnalysis().run(m, PyAnalysisCache()).val == 3.0


def test_min_value_for_constraints():
    m = model()
    res = PyMinValueForConstraintsAnalysis().run(m, PyAnalysisCache())
    assert type(res).__name__ == "MinConstraintValues"
    assert set(res.vals) == {"le", "ge"}
    assert res.vals["le"] == -4.0  # -2 s at s = 1, i at its lower bound -2
    again = PyMinValueForConstraintsAnalysis().run(m, PyAnalysisCache())
    assert again is not res and again.vals == res.vals
    assert PyMinValueForConstraintsAnalysis().run(constant_model(), PyAnalysisCache()).vals == {}


def test_specs():
    m = model()
    specs = PySpecsAnalysis().run(m, PyAnalysisCache())
    assert isinstance(specs, PyModelSpecs)
    assert specs.sense == PySense.Max
    assert specs.vtypes == [B, S, I]
    assert specs.constraints == [PyCtype.LessEqual, PyCtype.GreaterEqual]
    assert (specs.max_degree, specs.max_constraint_degree, specs.max_num_variables) == (2, 1, 3)
    again = PySpecsAnalysis().run(m, PyAnalysisCache())
    assert again is not specs and str(again) == str(specs)


@pytest.mark.parametrize(
    "required, satisfied",
    [
        (NO_SPECS, True),
        (PyModelSpecs(PySense.Max, [B, S, I], None, 2, 1, 3), True),
        (PyModelSpecs(PySense.Min, None, None, None, None, None), False),
        (PyModelSpecs(None, [B, S], None, None, None, None), False),
        (PyModelSpecs(None, None, [PyCtype.LessEqual], None, None, None), False),
        (PyModelSpecs(None, None, None, 1, None, None), False),
        (PyModelSpecs(None, None, None, None, None, 2), False),
    ],
)
def test_check_specs(required, satisfied):
    check = PyCheckModelSpecsAnalysis(specs=required)
    if satisfied:
        assert check.run(model(), PyAnalysisCache()) is None
        return
    with pytest.raises(PyAnalysisPassError) as info:
        check.run(model(), PyAnalysisCache())
    assert str(info.value) == (
        "error in Analysis pass 'check-specs': model specs do not match the requirements.")


def test_no_specs_are_satisfied_by_every_model():
    check = PyCheckModelSpecsAnalysis(NO_SPECS)
    for m in (model(), constant_model(), PyModel(None, PySense.Min, None)):
        assert check.run(m, PyAnalysisCache()) is None


def test_check_specs_keeps_its_own_copy():
    required = PyModelSpecs(PySense.Max, None, None, None, None, None)
    check = PyCheckModelSpecsAnalysis(required)
    del required
    assert check.run(model(), PyAnalysisCache()) is None
    with pytest.raises(PyAnalysisPassError):
        check.run(constant_model(), PyAnalysisCache())


@pytest.mark.parametrize("cls, args, name", SURFACE, ids=IDS)
def test_run_changes_neither_model_nor_cache(cls, args, name):
    m = model()
    text, cache = str(m), PyAnalysisCache()
    cls(*args).run(m, cache)
    assert str(m) == text and cache[name] is None


@pytest.mark.parametrize("cls, args, name", SURFACE, ids=IDS)
def test_native_objects_are_not_passes_for_a_manager(cls, args, name):
    with pytest.raises(TypeError, match="argument 'passes': failed to extract enum PyPass"):
        PyPassManager([cls(*args)])
    with pytest.raises(TypeError, match="failed to extract enum PyPass"):
        PyPipeline([cls(*args)])


def test_results_cached_through_an_analysis_written_in_python_read_back_equal():
    m = model()
    natives = [PyMaxBiasAnalysis(), PyMinValueForConstraintsAnalysis(), PySpecsAnalysis()]
    passes = [Analysis(a.name, lambda mm, c, a=a: a.run(mm, c)) for a in natives]
    cache = PyPassManager(passes).run(m).cache
    assert cache["max-bias"].val == PyMaxBiasAnalysis().run(m, PyAnalysisCache()).val
    assert cache["min-value-for-constraint"].vals == (
        PyMinValueForConstraintsAnalysis().run(m, PyAnalysisCache()).vals)
    assert str(cache["specs"]) == str(PySpecsAnalysis().run(m, PyAnalysisCache()))
