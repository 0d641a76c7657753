"""PyIR and PyLogElement: what a pass-manager run records, read through getters that hand out
new objects built from copies."""

import pytest

import _vk
from _vk import (
    PyActionType,
    PyAnalysisCache,
    PyEnvironment,
    PyIfElsePass,
    PyIR,
    PyLogElement,
    PyModel,
    PyPassManager,
    PyPipeline,
    PySense,
    PyToUnconstrainedBinaryPipeline,
    PyVtype,
)
from passes_support import Analysis, Meta, Transformation

A = PyActionType


def small_model():
    m = PyModel("m", PySense.Max, PyEnvironment())
    x = m.add_variable("x")
    i = m.add_variable("i", PyVtype.Integer, 0, 3)
    m.objective = x + 2 * i
    m.add_constraint(x + i <= 2, "c")
    return m


def renamed(model, cache):
    model.name = "renamed"
    return (model, A.DidTransform)


PAYLOAD = object()


def mixed_run():
    """A run over one pass of each kind; returns the record and the expected log."""
    passes = [
        Analysis("a", lambda m, c: PAYLOAD),
        Transformation("t", renamed),
        Transformation("idle"),
        Meta("meta", lambda p, c: None),
        Meta("meta-2", lambda p, c: len(p)),
        PyPipeline([Analysis("inner-1"), Transformation("inner-2", renamed)], name="pipe"),
        PyIfElsePass([], lambda c: False, PyPipeline([Analysis("yes")]),
                     PyPipeline([Analysis("no", lambda m, c: 1), Analysis("no-2")]), name="choice"),
    ]
    expected = [
        ("a", A.DidAnalysis, None),
        ("t", A.DidTransform, None),
        ("idle", A.DidNothing, None),
        ("meta", A.DidNothing, None),  # no value to cache
        ("meta-2", A.DidAnalysis, None),
        ("pipe", A.DidPipeline, [("inner-1", A.DidNothing), ("inner-2", A.DidTransform)]),
        ("choice", A.DidIfElse, [("no", A.DidAnalysis), ("no-2", A.DidNothing)]),
    ]
    return PyPassManager(passes).run(small_model()), expected


def test_classes_cannot_be_instantiated():
    for cls in (PyIR, PyLogElement):
        with pytest.raises(TypeError, match=f"cannot create 'builtins.{cls.__name__}'"):
            cls()


# ---- the log ----


def test_execution_log_has_one_entry_per_pass_in_run_order():
    ir, expected = mixed_run()
    log = ir.execution_log
    assert all(type(e) is PyLogElement for e in log)
    assert [e.pass_name for e in log] == [name for name, _, _ in expected]
    for entry, (name, kind, components) in zip(log, expected):
        assert entry.kind == kind, name
        if components is None:
            assert entry.components is None
        else:
            assert [(c.pass_name, c.kind) for c in entry.components] == components
            assert all(c.components is None for c in entry.components)


def test_nested_entries_carry_their_own_components():
    inner = PyPipeline([Analysis("deep")], name="inner")
    outer = PyPipeline([inner, Analysis("after")], name="outer")
    (entry,) = PyPassManager([outer]).run(small_model()).execution_log
    first, second = entry.components
    assert first.pass_name == "inner" and first.kind == A.DidPipeline
    assert [c.pass_name for c in first.components] == ["deep"]
    assert second.components is None


def test_empty_components_are_an_empty_list():
    (entry,) = PyPassManager([PyPipeline([], name="nothing")]).run(small_model()).execution_log
    assert entry.components == []


def test_every_read_is_a_new_copy():
    ir, _ = mixed_run()
    assert ir.execution_log is not ir.execution_log
    first, again = ir.execution_log[5], ir.execution_log[5]
    assert first is not again
    components = first.components
    assert components is not first.components
    components.clear()
    assert len(first.components) == 2 and len(again.components) == 2
    assert first.kind is not first.kind and first.timing is not first.timing


def test_timings_cover_each_pass():
    ir, _ = mixed_run()
    log = ir.execution_log
    for entry in log:
        t = entry.timing
        assert type(t).__name__ == "PyTiming"
        assert t.start <= t.end and t.qpu is None
    for before, after in zip(log, log[1:]):
        assert before.timing.start <= after.timing.start
    pipe = log[5]
    assert all(pipe.timing.start <= c.timing.start for c in pipe.components)


# ---- the model ----


def test_model_reads_are_copies_on_the_run_environment():
    m = small_model()
    ir = PyPassManager([Transformation("t", renamed)]).run(m)
    first, second = ir.model, ir.model
    assert first is not second and first.equal_contents(second)
    assert first.name == "renamed" and m.name == "m"
    first.add_constraint(first.get_variable("x") >= 0, "extra")
    first.objective = first.objective * 2
    assert ir.model.num_constraints == 1 and ir.model.equal_contents(second)
    assert first.environment.id == second.environment.id != m.environment.id
    # Variables added to a read's environment reach the record's environment, which it shares.
    first.add_variable("late")
    assert "late" in [v.name for v in ir.model.environment.variables()]
    assert len(first._metadata) == 0


def test_run_without_passes_copies_the_input_model():
    m = small_model()
    ir = PyPassManager([]).run(m)
    out = ir.model
    assert (out.name, out.sense, str(out.objective), str(out.constraints)) == (
        m.name, m.sense, str(m.objective), str(m.constraints))
    assert out.environment.id != m.environment.id
    assert ir.execution_log == []
    assert ir.cache["anything"] is None


# ---- the cache ----


def test_cache_shares_python_objects_and_copies_native_values():
    ir, _ = mixed_run()
    first, second = ir.cache, ir.cache
    assert type(first) is PyAnalysisCache and first is not second
    assert first["a"] is PAYLOAD and second["a"] is PAYLOAD
    assert first["choice"].fulfilled_condition is False
    assert first["choice"] is not first["choice"]
    assert first["meta-2"] == 7
    assert first["t"] is None and first["idle"] is None


def test_cache_of_the_native_pipeline():
    m = small_model()
    ir = PyPassManager([PyToUnconstrainedBinaryPipeline.create(1.0)]).run(m)
    cache = ir.cache
    assert cache["le-to-eq-constraints"] == ["slack_c"]
    assert list(cache["integer-to-binary"].varmap) == ["i", "slack_c"]
    assert cache["max-bias"].val > 0
    assert set(cache["min-value-for-constraint"].vals) == {"c"}
    names = cache["le-to-eq-constraints"]
    names.append("changed")
    assert ir.cache["le-to-eq-constraints"] == ["slack_c"]


def test_record_outlives_its_manager():
    manager = PyPassManager([Analysis("a", lambda m, c: PAYLOAD)])
    ir = manager.run(small_model())
    del manager
    assert ir.cache["a"] is PAYLOAD
    assert [e.pass_name for e in ir.execution_log] == ["a"]
    assert ir.model.name == "m"


def test_getters_have_no_setters():
    ir, _ = mixed_run()
    entry = ir.execution_log[0]
    for obj, attrs in ((ir, ("model", "cache", "execution_log")),
                       (entry, ("pass_name", "components", "kind", "timing"))):
        for attr in attrs:
            with pytest.raises(AttributeError):
                setattr(obj, attr, None)
    assert not hasattr(ir, "input_model")
