import subprocess
import sys
import textwrap

import _vk

# The module's additions in order; classes appear here as their issues add them.
FULL_ALL = ["__version__", "quicksum"] + """
PyValueSource PyVtype PySense PyCtype PyComparator PyTranslationTarget PyUnbounded PyExpression
PyVariable PyEnvironment PyBounds PyModel PyModelMetadata PyConstraint PyModelSpecs
PyConstraintCollection PySolution PyTimer PyConstraintCollectionIterator PyExpressionIterator
PyConstant PyLinear PyQuadratic PyHigherOrder PyLpTranslator PyMpsTranslator PyBqmTranslator
PyQuboTranslator PyQubo PyPassManager PyPipeline PyIfElsePass PyIR PyAnalysisCache PyLogElement
PyActionType PyTransformationOutcome PyTransformationPass PyAnalysisPass PyMetaAnalysisPass
PyChangeSensePass PyMaxBiasAnalysis PyBinarySpinPass PyToUnconstrainedBinaryPipeline
PyIntegerToBinaryPass PyCheckModelSpecsAnalysis PyEqualityConstraintsToQuadraticPenaltyPass
PyGeToLeConstraintsPass PyLeToEqConstraintsPass PyMinValueForConstraintsAnalysis PySpecsAnalysis
PyCheckModelSpecsAnalysis
PyVeskModelError PyUnsupportedOperationError PyCompressionError PyInternalPanicError
PyComputationError PyDuplicateConstraintNameError PyVariableOutOfRangeError PyVariableExistsError
PyVariableNotExistingError PyVariableCreationError PyVariablesFromDifferentEnvsError
PyDifferentEnvsError PyNoActiveEnvironmentFoundError PyMultipleActiveEnvironmentsError
PyDecodeError PyIllegalConstraintNameError PyTranslationError PyModelNotQuadraticError
PyModelNotUnconstrainedError PyModelSenseNotMinimizeError PyModelVtypeError PyVariableNamesError
PyEvaluationError PySolutionTranslationError PySampleIncorrectLengthError
PySampleUnexpectedVariableError PySampleIncompatibleVtypeError PyStartCannotBeInferredError
PySampleColCreationError PyNoConstraintForKeyError PyTransformationError
PyTransformationPassError PyAnalysisPassError PyIfElsePassError PyMetaAnalysisPassError
PyCompilationError PyRandomSamplingError
""".split()


def test_module_attributes():
    assert _vk.__version__ == "0.5.6"
    assert _vk.__doc__ == ""
    assert _vk.__name__ == "_vk"


def test_all_follows_the_order_of_addition():
    assert len(FULL_ALL) == 91
    present = set(_vk.__all__)
    assert _vk.__all__ == [name for name in FULL_ALL if name in present]
    assert _vk.__all__[0] == "__version__"
    for name in present:
        assert hasattr(_vk, name)


def test_all_names_every_class_in_module_order():
    # PyCheckModelSpecsAnalysis is listed twice, among the passes and again after the
    # analyses.
    assert _vk.__all__ == FULL_ALL
    attributes = [name for name in vars(_vk) if name in set(FULL_ALL)]
    assert attributes == list(dict.fromkeys(FULL_ALL))


def test_solution_members_follow_the_order_of_its_blocks():
    members = [name for name in vars(_vk.PySolution) if not name.startswith("__")]
    assert members == """
    encode serialize decode deserialize _to_capsule _from_capsule expectation_value
    temperature_weighted cvar feasibility_ratio highest_constraint_violation best aggregate filter
    filter_feasible add_var add_vars remove_var remove_vars from_dict from_dicts from_arrays
    from_counts from_random from_many print obj_values raw_energies counts runtime sense results
    samples variable_names best_sample_idx
    """.split()


def test_classes_built_on_demand_are_not_attributes():
    for name in ("PyTiming", "PyResultView", "PySampleView", "IfElseInfo", "MaxBias"):
        assert not hasattr(_vk, name)


def test_reimport_returns_the_same_module():
    first = sys.modules["_vk"]
    del sys.modules["_vk"]
    try:
        import _vk as again
        assert again is first
        assert again.PyDecodeError is first.PyDecodeError
    finally:
        sys.modules["_vk"] = first


def test_second_interpreter_is_refused():
    # Run in a fresh process so that no other test's state matters.
    code = textwrap.dedent(
        f"""
        import sys, _xxsubinterpreters as interpreters
        import _vk
        interp = interpreters.create()
        script = "import sys; sys.path[:] = {sys.path!r}\\n"
        script += "try:\\n import _vk\\nexcept ImportError as e:\\n print('refused', e)\\n"
        interpreters.run_string(interp, script)
        """
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.startswith("refused") and "sub-interpreters" in out.stdout
