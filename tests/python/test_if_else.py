"""PyIfElsePass: construction, names and requirement lists, and the refusals of bad arguments.
Runs through a pass manager are in test_pass_manager.py."""

import re

import pytest

from _vk import PyIfElsePass, PyPipeline
from passes_support import Analysis

IF_ELSE_NAME = re.compile(r'name: "if-else-(\d+)"')


def name_of(if_else):
    text = repr(PyPipeline([if_else], name="holder"))
    return re.search(r'name: "([^"]*)" \}\)\]', text).group(1)


def test_names_and_the_counter_of_unnamed_passes():
    p = PyPipeline([])
    first = name_of(PyIfElsePass([], lambda c: True, p, p))
    named = name_of(PyIfElsePass([], lambda c: True, p, p, name="x"))
    empty = name_of(PyIfElsePass([], lambda c: True, p, p, ""))
    second = name_of(PyIfElsePass([], lambda c: True, p, p, None))
    assert (named, empty) == ("x", "")
    # Only unnamed passes advance the counter.
    n = int(first.removeprefix("if-else-"))
    assert second == f"if-else-{n + 1}"


def test_requirements_join_both_branches_once_at_construction():
    then = PyPipeline([Analysis("t", requires=["b"])])
    otherwise = PyPipeline([Analysis("o", requires=["b"]), Analysis("p", requires=["c"])])
    ie = PyIfElsePass(("a",), lambda c: True, then, otherwise, name="ie")
    assert 'requires: ["a", "b", "b", "c"]' in repr(PyPipeline([ie]))
    holder = PyPipeline([ie])
    assert holder.requires == ["a", "b", "c"]
    assert holder.satisfies == {"ie"}  # the branches' names are not provided
    then.add(Analysis("late", requires=["d"]))
    assert 'requires: ["a", "b", "b", "c"]' in repr(PyPipeline([ie]))


def test_text_shows_both_branches():
    then = PyPipeline([Analysis("a")], name="yes")
    ie = PyIfElsePass([], lambda c: True, then, PyPipeline([], name="no"), name="cond")
    text = str(PyPipeline([ie], name="outer"))
    assert text.startswith("🛢️ outer\n  ❔ cond")
    assert "yes" in text and "no" in text and "🔎 a" in text


def test_subclass_and_default_texts():
    class Mine(PyIfElsePass):
        pass

    p = PyPipeline([])
    m = Mine([], print, p, p)
    assert type(m) is Mine
    assert repr(m).startswith("<") and str(m) == repr(m)


@pytest.mark.parametrize(
    "args, message",
    [
        (("a", len, "P", "P"), "argument 'requires': Can't extract `str` to `Vec`"),
        (([1], len, "P", "P"), "argument 'requires': 'int' object cannot be cast as 'str'"),
        ((3, len, "P", "P"), "argument 'requires': 'int' object cannot be cast as 'Sequence'"),
        (([], len, [], "P"), "argument 'then': 'list' object cannot be cast as 'PyPipeline'"),
        (([], len, "P", []), "argument 'otherwise': 'list' object cannot be cast as 'PyPipeline'"),
        (([], len, "P", "P", 1), "argument 'name': 'int' object cannot be cast as 'str'"),
        (([], 42, "P", "P"), "^The parameter 'condition' must be a callable$"),
        # The argument checks come before the callability check.
        (([], 42, None, "P"), "argument 'then'"),
        (([], len, "P"), "missing 1 required positional argument: 'otherwise'"),
    ],
)
def test_refusals(args, message):
    p = PyPipeline([])
    args = tuple(p if a == "P" else a for a in args)
    with pytest.raises(TypeError, match=message):
        PyIfElsePass(*args)


def test_a_refused_condition_leaves_the_counter():
    p = PyPipeline([])
    before = name_of(PyIfElsePass([], len, p, p))
    with pytest.raises(TypeError):
        PyIfElsePass([], 42, p, p)
    after = name_of(PyIfElsePass([], len, p, p))
    n = int(before.removeprefix("if-else-"))
    assert after == f"if-else-{n + 1}"
