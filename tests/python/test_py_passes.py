"""The abstract pass classes, the extraction of passes from Python objects and the override
check. Runs of passes written in Python (the adapters) are in test_pass_manager.py."""

import pytest

import _vk
from _vk import (
    PyAnalysisCache, PyAnalysisPass, PyEnvironment, PyMetaAnalysisPass, PyModel, PyPipeline,
    PySense, PyTransformationPass,
)
from docs_support import run_block
from passes_support import Analysis, Meta, Transformation

BASES = [PyTransformationPass, PyAnalysisPass, PyMetaAnalysisPass]


@pytest.mark.parametrize("base", BASES)
def test_base_defaults(base):
    for p in (base(), base(1, x=2)):
        assert type(p) is base
        assert p.requires == [] and p.requires is not p.requires
        with pytest.raises(NotImplementedError, match=r"^'name' property is not implemented\.$"):
            p.name
        with pytest.raises(AttributeError):
            p.name = "x"
    assert hasattr(p, "invalidates") == (base is PyTransformationPass)
    if base is PyTransformationPass:
        assert p.invalidates == []


def test_base_methods_check_arguments_before_refusing():
    model = PyModel("m", PySense.Min, PyEnvironment())
    cache = PyAnalysisCache()
    for base in (PyTransformationPass, PyAnalysisPass):
        with pytest.raises(TypeError, match="argument 'model': 'int' object cannot be cast"):
            base().run(1, 2)
        with pytest.raises(TypeError, match="argument 'cache': 'int' object cannot be cast"):
            base().run(model, 2)
        with pytest.raises(NotImplementedError, match=r"^'run' method is not implemented\.$"):
            base().run(model=model, cache=cache)
    with pytest.raises(TypeError, match="argument 'solution'"):
        PyTransformationPass().backwards(model, cache)
    with pytest.raises(TypeError, match="argument 'passes': Can't extract `str` to `Vec`"):
        PyMetaAnalysisPass().run("abc", cache)
    with pytest.raises(TypeError, match="argument 'passes': failed to extract enum PyPass"):
        PyMetaAnalysisPass().run([1], cache)
    with pytest.raises(NotImplementedError):
        PyMetaAnalysisPass().run([Analysis("a")], cache)
    with pytest.raises(TypeError, match=r"run\(\) missing 1 required positional argument"):
        PyMetaAnalysisPass().run([])


def test_a_subclass_calling_the_base_run_gets_not_implemented():
    class Sub(PyAnalysisPass):
        name = "sub"

        def run(self, model, cache):
            return super().run(model, cache)

    with pytest.raises(NotImplementedError):
        Sub().run(PyModel("m", PySense.Min, PyEnvironment()), PyAnalysisCache())


@pytest.mark.parametrize(
    "base, members, missing, label",
    [
        (PyTransformationPass, {}, "name", "TransformationPass"),
        (PyTransformationPass, {"name": "t", "run": len}, "backwards", "TransformationPass"),
        (PyTransformationPass, {"name": "t", "backwards": len}, "run", "TransformationPass"),
        (PyAnalysisPass, {"run": len}, "name", "AnalysisPass"),
        (PyAnalysisPass, {"name": "a"}, "run", "AnalysisPass"),
        (PyMetaAnalysisPass, {"name": "m"}, "run", "AnalysisPass"),
    ],
)
def test_override_check_on_entering(base, members, missing, label):
    cls = type("Partial", (base,), members)
    p = cls()
    with pytest.raises(RuntimeError) as caught:
        PyPipeline([p])
    assert str(caught.value) == f"Partial is not a valid {label}: must override '{missing}'"
    # An instance attribute is no override; extraction alone never checks.
    p.__dict__[missing] = "x"
    with pytest.raises(RuntimeError):
        PyPipeline([p])
    pipeline = PyPipeline([])
    with pytest.raises(RuntimeError):
        pipeline.add(p)
    assert len(pipeline) == 0


def test_an_override_further_up_the_class_chain_counts():
    class Middle(PyAnalysisPass):
        name = "mid"

        def run(self, model, cache):
            return None

    class Leaf(Middle):
        pass

    assert PyPipeline([Leaf()]).satisfies == {"mid"}


def test_native_objects_and_other_values_are_no_passes():
    natives = (_vk.PyChangeSensePass(PySense.Min), _vk.PyMaxBiasAnalysis())
    for value in (3, "x", _vk.PyModelSpecs(None, None, None, None, None, None), *natives):
        with pytest.raises(TypeError) as caught:
            PyPipeline([Analysis("a"), value])
        text = str(caught.value)
        lines = text.split("\n")
        assert lines[0] == (
            "argument 'passes': failed to extract enum PyPass ('Transformation | Analysis | "
            "MetaAnalysis | IfElse | Pipeline')")
        kinds = ["Transformation", "Analysis", "MetaAnalysis", "IfElse", "Pipeline"]
        for line, kind in zip(lines[1:], kinds):
            assert line.startswith(f"- variant {kind} ({kind}): TypeError: failed to extract "
                                   f"field PyPass::{kind}.0, caused by TypeError: ")
            target = "PyPipeline" if kind == "Pipeline" else f"Py{kind}Pass"
            assert line.endswith(f"object cannot be cast as '{target}'")
    assert len(lines) == 6


def test_one_object_may_stand_in_several_places():
    t = Transformation("t")
    p = PyPipeline([t, t])
    q = PyPipeline([t])
    assert p.passes == [t, t] and q.passes[0] is t


@pytest.mark.parametrize("member", ["name", "requires"])
def test_members_that_are_plain_methods_pass_the_check_but_fault_when_read(member):
    members = {"name": "x", "run": len}
    members[member] = lambda self: "x"
    cls = type("Methods", (PyAnalysisPass,), members)
    with pytest.raises(_vk.PyInternalPanicError, match=f"internal panic: no '{member}' method"):
        PyPipeline([cls()])


def test_requires_as_bare_str_faults_and_tuple_is_accepted():
    bad = Analysis("a")
    bad._requires = "max-bias"
    with pytest.raises(_vk.PyInternalPanicError, match="no 'requires' method"):
        PyPipeline([bad])
    good = Analysis("a")
    good._requires = ("x", "y")
    assert PyPipeline([good]).requires == ["x", "y"]


def test_meta_analysis_sees_the_given_objects():
    m = Meta("m", lambda passes, cache: None)
    assert PyPipeline([m]).passes[0] is m


def test_the_documented_pass_pair_runs_and_the_bases_leave_run_to_the_class():
    names = run_block("class Double(PyTransformationPass)")
    assert names["ir"].execution_log[1].pass_name == "double"
    # The manager calls _run and _backwards, which the bases do not define.
    for base in BASES:
        assert hasattr(base, "run") and not hasattr(base, "_run")
    assert not hasattr(PyTransformationPass, "_backwards")
