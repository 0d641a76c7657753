import re

import pytest

from _vk import (
    PyActionType,
    PyEnvironment,
    PyInternalPanicError,
    PyModel,
    PyPassManager,
    PySense,
    PyTransformationOutcome,
)
from passes_support import Transformation

ACTIONS = [
    PyActionType.DidTransform,
    PyActionType.DidAnalysis,
    PyActionType.DidAnalysisTransform,
    PyActionType.DidIfElse,
    PyActionType.DidPipeline,
    PyActionType.DidNothing,
]


@pytest.fixture
def model():
    m = PyModel("m", PySense.Max, PyEnvironment())
    x = m.add_variable("x")
    m.objective = 2 * x + 1
    m.add_constraint(x <= 1, "c")
    return m


def outcome(model, action=PyActionType.DidTransform, **kw):
    return PyTransformationOutcome(model, action, **kw)


# ---- construction ----


@pytest.mark.parametrize(
    "make",
    [
        lambda m: PyTransformationOutcome(m, PyActionType.DidTransform),
        lambda m: PyTransformationOutcome(m, PyActionType.DidTransform, None),
        lambda m: PyTransformationOutcome(action=PyActionType.DidTransform, model=m,
                                          analysis=None),
    ],
)
def test_without_analysis_it_is_none(model, make):
    o = make(model)
    assert o.analysis is None
    assert o.action == PyActionType.DidTransform


@pytest.mark.parametrize("action", ACTIONS)
def test_any_action_is_kept(model, action):
    assert outcome(model, action).action == action


def test_nothing_has_did_nothing_and_no_analysis(model):
    o = PyTransformationOutcome.nothing(model)
    assert o.action == PyActionType.DidNothing
    assert o.analysis is None
    assert o.model.equal_contents(model)
    assert PyTransformationOutcome.nothing(model=model).action == PyActionType.DidNothing


@pytest.mark.parametrize("value", [[1, 2], 0, "text", {"k": 1}, object()])
def test_analysis_is_stored_as_the_object_itself(model, value):
    assert outcome(model, analysis=value).analysis is value
    o = outcome(model)
    o.analysis = value
    assert o.analysis is value
    o.analysis = None
    assert o.analysis is None


# ---- the model is the outcome's own copy ----


def test_model_reads_are_new_copies(model):
    o = outcome(model)
    first, second = o.model, o.model
    assert first is not second
    assert first.equal_contents(model) and first.name == "m" and first.sense == PySense.Max
    first.add_constraint(first.get_variable("x") >= 0, "extra")
    first.objective = first.objective * 3
    assert o.model.num_constraints == 1
    assert o.model.equal_contents(model)
    # The environment stays shared with the given model.
    assert o.model.environment.id == model.environment.id


def test_given_model_changes_do_not_reach_the_outcome(model):
    o = outcome(model)
    model.add_constraint(model.get_variable("x") >= 0, "late")
    assert o.model.num_constraints == 1
    other = PyModel("other", PySense.Min, model.environment)
    o.model = other
    other.name = "renamed"
    other.add_constraint(model.get_variable("x") >= 0, "late")
    assert o.model.name == "other" and o.model.num_constraints == 0


def test_metadata_stays_with_the_given_model(model):
    model._metadata["k"] = "v"
    o = outcome(model)
    assert model._metadata["k"] == "v"
    assert len(o.model._metadata) == 0
    o.model = model
    assert len(o.model._metadata) == 0


def test_action_assignment(model):
    o = outcome(model)
    for action in ACTIONS:
        o.action = action
        assert o.action == action
    assert o.action is not o.action


# ---- errors ----


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda m: PyTransformationOutcome(m), "missing 1 required positional argument"),
        (lambda m: PyTransformationOutcome(), "missing 2 required positional arguments"),
        (lambda m: PyTransformationOutcome(m, PyActionType.DidNothing, None, 1),
         "takes from 2 to 3 positional arguments but 4 were given"),
        (lambda m: PyTransformationOutcome(m, PyActionType.DidNothing, info=1),
         "unexpected keyword argument 'info'"),
        (lambda m: PyTransformationOutcome(1, PyActionType.DidNothing),
         "argument 'model': 'int' object cannot be cast as 'PyModel'"),
        (lambda m: PyTransformationOutcome(1, 0), "argument 'model'"),
        (lambda m: PyTransformationOutcome(m, 0),
         "argument 'action': 'int' object cannot be cast as 'PyActionType'"),
        (lambda m: PyTransformationOutcome(m, PySense.Min), "argument 'action'"),
        (lambda m: PyTransformationOutcome.nothing(m.objective),
         "argument 'model': 'PyExpression' object cannot be cast as 'PyModel'"),
        (lambda m: PyTransformationOutcome.nothing(), "missing 1 required positional argument"),
    ],
)
def test_argument_errors(model, call, message):
    with pytest.raises(TypeError, match=re.escape(message)):
        call(model)


@pytest.mark.parametrize(
    "attr, value, message",
    [
        ("action", 0, "argument 'action': 'int' object cannot be cast as 'PyActionType'"),
        ("action", None, "argument 'action'"),
        ("model", None, "argument 'model': 'NoneType' object cannot be cast as 'PyModel'"),
        ("model", "m", "argument 'model'"),
    ],
)
def test_assignment_errors_leave_the_outcome_unchanged(model, attr, value, message):
    o = outcome(model, analysis="info")
    with pytest.raises(TypeError, match=message):
        setattr(o, attr, value)
    assert o.action == PyActionType.DidTransform
    assert o.model.equal_contents(model)
    assert o.analysis == "info"


@pytest.mark.parametrize("attr", ["model", "action", "analysis"])
def test_attributes_cannot_be_deleted(model, attr):
    o = outcome(model, analysis="info")
    with pytest.raises(AttributeError, match="can't delete attribute"):
        delattr(o, attr)
    assert o.analysis == "info" and o.action == PyActionType.DidTransform


def test_replaced_analysis_may_read_the_outcome_when_released(model):
    # The replaced object's finaliser runs after the outcome is consistent again.
    o = outcome(model)
    seen = []

    class Probe:
        def __del__(self):
            seen.append(o.analysis)

    o.analysis = Probe()
    o.analysis = "next"
    assert seen == ["next"]


# ---- an outcome returned by a transformation written in Python ----


@pytest.mark.parametrize(
    "action, kind, cached",
    [
        (PyActionType.DidTransform, PyActionType.DidAnalysisTransform, True),
        (PyActionType.DidNothing, PyActionType.DidNothing, False),
    ],
)
def test_run_reads_the_outcome(model, action, kind, cached):
    info = object()

    def run(m, cache):
        m.name = "changed"
        return PyTransformationOutcome(m, action, info)

    ir = PyPassManager([Transformation("t", run)]).run(model)
    assert ir.model.name == "changed"
    (entry,) = ir.execution_log
    assert entry.kind == kind
    assert (ir.cache["t"] is info) == cached
    if not cached:
        assert ir.cache["t"] is None


def test_run_continues_with_the_outcome_model_not_the_model_given_to_it(model):
    def run(m, cache):
        out = PyTransformationOutcome.nothing(m)
        m.name = "too late"  # after the outcome took its copy
        return out

    ir = PyPassManager([Transformation("t", run)]).run(model)
    assert ir.model.name == "m"


@pytest.mark.parametrize(
    "action",
    [PyActionType.DidAnalysis, PyActionType.DidAnalysisTransform, PyActionType.DidIfElse,
     PyActionType.DidPipeline],
)
def test_other_actions_are_a_fault_of_the_run(model, action):
    t = Transformation("t", lambda m, c: PyTransformationOutcome(m, action))
    with pytest.raises(PyInternalPanicError) as info:
        PyPassManager([t]).run(model)
    assert str(info.value) == "internal panic: unexpected action type from TransformationPass!"
