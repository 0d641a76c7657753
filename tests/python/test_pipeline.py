"""PyPipeline: requirement bookkeeping, names, passes read back, texts, add and clear, and the
refusals of bad passes and of pipelines that would contain themselves."""

import re

import pytest

from _vk import PyCompilationError, PyInternalPanicError, PyIfElsePass, PyPipeline
from passes_support import Analysis, Transformation

NAME_NUMBER = re.compile(r"pipeline-(\d+)$")


def number_of(pipeline):
    return int(NAME_NUMBER.match(pipeline.name).group(1))


def test_empty_pipeline_and_the_shared_name_counter():
    first = PyPipeline([])
    assert (len(first), first.requires, first.satisfies, bool(first)) == (0, [], set(), False)
    named = PyPipeline([], name="mine")
    empty_name = PyPipeline((), name="")
    after = PyPipeline([], None)
    assert named.name == "mine" and empty_name.name == ""
    # Named pipelines take a number too.
    assert number_of(after) == number_of(first) + 3


@pytest.mark.parametrize(
    "order, requires, satisfies",
    [
        ("at", [], {"t"}),  # the transformation invalidates what the analysis provided
        ("ta", ["a"], {"a", "t"}),
        ("aa", [], {"a"}),
        ("tt", ["a"], {"t"}),
    ],
)
def test_requires_and_satisfies_follow_pass_order(order, requires, satisfies):
    def make(letter):
        if letter == "a":
            return Analysis("a")
        return Transformation("t", requires=["a"], invalidates=["a"])

    built = PyPipeline([make(c) for c in order])
    assert (built.requires, built.satisfies) == (requires, satisfies)
    added = PyPipeline([])
    for c in order:
        added.add(make(c))
    assert (added.requires, added.satisfies) == (requires, satisfies)
    assert len(added) == len(order)


def test_nested_pipelines_add_what_they_satisfy():
    inner = PyPipeline([Analysis("x"), Transformation("y", requires=["z"])], name="inner")
    outer = PyPipeline([inner, Transformation("w", requires=["x", "inner"], invalidates=["y"])])
    assert inner.requires == ["z"]
    assert outer.requires == ["z"]
    assert outer.satisfies == {"x", "inner", "w"}


def test_clear_keeps_the_bookkeeping():
    p = PyPipeline([Analysis("a", requires=["r"])], name="p")
    assert p.clear() is None
    assert (len(p), p.requires, p.satisfies, p.name) == (0, ["r"], {"a"}, "p")


def test_passes_gives_back_the_objects_and_fresh_if_else_copies():
    a = Analysis("a")
    inner = PyPipeline([], name="inner")
    branch = PyIfElsePass([], lambda cache: True, inner, inner, name="cond")
    p = PyPipeline([a, inner, branch, a])
    first, second = p.passes, p.passes
    assert first is not second
    assert first[0] is a and first[1] is inner and first[3] is a
    assert type(first[2]) is PyIfElsePass
    assert first[2] is not branch and first[2] is not second[2]
    assert repr(PyPipeline([first[2]])).count('name: "cond"') == 1


def test_texts():
    inner = PyPipeline([Transformation("b")], name="inner")
    outer = PyPipeline([Transformation("a"), inner, Analysis("c")], name="outer")
    assert str(outer) == ("🛢️ outer\n  ⚙️ a\n  🛢️ inner\n    ⚙️ b\n  🔎 c")
    assert str(PyPipeline([], name="p")) == "🛢️ p\n  "
    assert repr(PyPipeline([], name='q"')) == (
        'Pipeline { passes: [], required: {}, satisfied: {}, name: "q\\"", hide_inner: false }')
    t = Transformation("t", requires=["r"])
    text = repr(PyPipeline([t, inner], name="n"))
    assert text == (
        f"Pipeline {{ passes: [Transformation(Py({hex(id(t))})), Pipeline(Py({hex(id(inner))}))], "
        'required: {"r"}, satisfied: {"t", "b", "inner"}, name: "n", hide_inner: false }')


def test_a_shared_pipeline_shows_later_changes():
    inner = PyPipeline([], name="inner")
    outer = PyPipeline([inner], name="outer")
    inner.add(Analysis("late"))
    assert str(outer) == "🛢️ outer\n  🛢️ inner\n    🔎 late"
    # The outer bookkeeping was taken when inner entered.
    assert outer.satisfies == {"inner"}


@pytest.mark.parametrize(
    "args, message",
    [
        (("abc",), "argument 'passes': Can't extract `str` to `Vec`"),
        ((None,), "argument 'passes': 'NoneType' object cannot be cast as 'Sequence'"),
        (([1],), r"argument 'passes': failed to extract enum PyPass \('Transformation \| "
                 r"Analysis \| MetaAnalysis \| IfElse \| Pipeline'\)\n- variant Transformation "
                 r"\(Transformation\): TypeError: failed to extract field "
                 r"PyPass::Transformation.0, caused by TypeError: 'int' object cannot be cast "
                 r"as 'PyTransformationPass'\n"),
        (([], 3), "argument 'name': 'int' object cannot be cast as 'str'"),
        ((), "missing 1 required positional argument"),
    ],
)
def test_construction_refusals(args, message):
    with pytest.raises(TypeError, match=message):
        PyPipeline(*args)


def test_add_refusals_leave_the_pipeline_unchanged():
    p = PyPipeline([Analysis("a")], name="p")
    with pytest.raises(TypeError, match="argument 'pass': failed to extract enum PyPass"):
        p.add(object())
    with pytest.raises(PyInternalPanicError, match="internal panic: Already mutably borrowed"):
        p.add(p)
    other = PyPipeline([p], name="other")
    with pytest.raises(PyCompilationError, match="'p' cannot contain itself"):
        p.add(other)
    via_branch = PyIfElsePass([], lambda cache: True, PyPipeline([]), other)
    with pytest.raises(PyCompilationError, match="cannot contain itself"):
        p.add(via_branch)
    assert (len(p), p.satisfies) == (1, {"a"})
    assert str(p) == "🛢️ p\n  🔎 a"


def test_subclass_instances_are_pipelines():
    class Mine(PyPipeline):
        def __init__(self, passes, name=None):
            self.extra = 1

        @property
        def name(self):
            return "ignored"

    m = Mine([Analysis("a")], name="real")
    assert type(m) is Mine and m.extra == 1
    outer = PyPipeline([m], name="outer")
    # The framework reads the pipeline value, never the subclass's members.
    assert outer.satisfies == {"a", "real"}
    assert outer.passes[0] is m
