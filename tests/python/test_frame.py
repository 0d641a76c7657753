"""Type-level properties that every class of the module shares, checked for each class the
module offers (classes join the table's checks as they are added)."""

import pytest

import _vk

HAVE_GC = 1 << 14
BASETYPE = 1 << 10
DISALLOW_INSTANTIATION = 1 << 7

# name: (constructor text signature or None, subclassable)
CLASSES = {
    "PyEnvironment": ("()", False),
    "PyVariable": ("(name, vtype, bounds=None, env=None)", False),
    "PyBounds": ("(lower=..., upper=...)", False),
    "PyUnbounded": ("()", True),
    "PyExpression": ("(env=None)", False),
    "PyConstant": (None, True),
    "PyLinear": (None, True),
    "PyQuadratic": (None, True),
    "PyHigherOrder": (None, True),
    "PyExpressionIterator": (None, False),
    "PyConstraint": ("(lhs, rhs, cmp, name=None)", False),
    "PyConstraintCollection": ("()", False),
    "PyConstraintCollectionIterator": (None, False),
    "PyModel": ("(name, sense, env)", False),
    "PyModelMetadata": ("()", True),
    "PyModelSpecs": (
        "(sense, vtypes, constraints, max_degree, max_constraint_degree, max_num_variables)",
        False,
    ),
    "PySolution": (
        "(samples, counts, raw_energies, obj_values, feasible, constraints, variables_bounds, "
        "timing, sense, env, vtypes)",
        False,
    ),
    "PyTimer": (None, False),
    "PyVtype": (None, False),
    "PySense": (None, False),
    "PyCtype": (None, False),
    "PyComparator": (None, False),
    "PyValueSource": (None, False),
    "PyTranslationTarget": (None, False),
    "PyActionType": (None, False),
    "PyPassManager": ("(passes)", False),
    "PyPipeline": ("(passes, name=None)", True),
    "PyIfElsePass": ("(requires, condition, then, otherwise, name=None)", True),
    "PyIR": (None, False),
    "PyAnalysisCache": ("()", False),
    "PyLogElement": (None, False),
    "PyTransformationOutcome": ("(model, action, analysis=None)", False),
    "PyTransformationPass": ("(*args, **kwargs)", True),
    "PyAnalysisPass": ("(*args, **kwargs)", True),
    "PyMetaAnalysisPass": ("(*args, **kwargs)", True),
    "PyChangeSensePass": ("(sense)", False),
    "PyBinarySpinPass": ("(vtype, prefix)", False),
    "PyIntegerToBinaryPass": ("()", False),
    "PyLeToEqConstraintsPass": ("()", False),
    "PyGeToLeConstraintsPass": ("()", False),
    "PyEqualityConstraintsToQuadraticPenaltyPass": ("(penalty_scaling)", False),
    "PyMaxBiasAnalysis": ("()", False),
    "PyMinValueForConstraintsAnalysis": ("()", False),
    "PySpecsAnalysis": ("()", False),
    "PyCheckModelSpecsAnalysis": ("(specs)", False),
    "PyToUnconstrainedBinaryPipeline": (None, False),
    "PyLpTranslator": (None, False),
    "PyMpsTranslator": (None, False),
    "PyQuboTranslator": (None, False),
    "PyBqmTranslator": (None, False),
    "PyQubo": (None, False),
}

# A rich comparison without a hash makes these unhashable.
UNHASHABLE = {
    "PyExpression", "PyEnvironment", "PyBounds", "PyConstraint", "PyConstraintCollection",
    "PySolution", "PyVtype", "PySense", "PyCtype", "PyComparator", "PyTranslationTarget",
    "PyActionType",
}

PRESENT = [name for name in CLASSES if hasattr(_vk, name)]


def test_every_added_class_is_in_the_table():
    exceptions = {name for name in _vk.__all__ if name.endswith("Error")}
    others = set(_vk.__all__) - exceptions - {"__version__", "quicksum"}
    assert others <= set(CLASSES)


@pytest.mark.parametrize("name", PRESENT)
def test_class_properties(name):
    signature, subclassable = CLASSES[name]
    cls = getattr(_vk, name)
    assert isinstance(cls, type)
    assert cls.__module__ == "builtins"
    assert cls.__name__ == cls.__qualname__ == name
    assert cls.__bases__ == (object,)
    assert cls.__text_signature__ == signature
    assert cls.__doc__ == ("" if signature is not None else None)
    assert not cls.__flags__ & HAVE_GC
    assert bool(cls.__flags__ & BASETYPE) == subclassable
    assert bool(cls.__flags__ & DISALLOW_INSTANTIATION) == (signature is None)
    assert cls.__dictoffset__ == 0 and cls.__weakrefoffset__ == 0
    if name in UNHASHABLE:
        assert cls.__hash__ is None
    if subclassable:
        type("Sub", (cls,), {})
    else:
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    if signature is None:
        with pytest.raises(TypeError, match=f"cannot create 'builtins.{name}' instances"):
            cls()
