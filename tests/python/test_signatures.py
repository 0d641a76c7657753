"""Every method's text signature against what its argument parser accepts.

The parser's view is read off its own errors: too many positional arguments give the count and
the required count, a missing call names the required parameters, and each named parameter is
checked to be known by passing it next to an unknown one (the unknown one is always refused, so
no method body runs)."""

import re

import pytest

import _vk
import passes_support
from _vk import PyComparator, PyConstraintCollection, PyModel, PySense, PyVtype


class Probe:
    pass


S = Probe()


def instances():
    model = PyModel("m", PySense.Min, None)
    x = model.add_variable("x", PyVtype.Binary)
    y = model.add_variable("y", PyVtype.Integer, 0, 3)
    model.objective = 2 * x + x * y + x * y * y + 1
    model.constraints += (x + y <= 2, "c")
    solution = _vk.PySolution.from_random(3, 1, None, model, None)
    expression = 2 * x + x * y + x * y * y + 1
    collection = PyConstraintCollection()
    collection += model.constraints["c"]
    objects = [
        model,
        x,
        model.environment,
        expression,
        iter(expression.items()),
        model.constraints["c"],
        collection,
        iter(collection),
        _vk.PyModelMetadata(),
        model.get_specs(),
        solution,
        _vk.PyBounds(0, 3),
        _vk.PyUnbounded._from_capsule("builtins.capsule.unbounded"),
        passes_support.Analysis("a"),
        passes_support.Transformation("t"),
        passes_support.Meta("m", lambda passes, cache: None),
        _vk.PyAnalysisCache(),
        _vk.PyPassManager([]),
        _vk.PyPipeline([]),
        _vk.PyChangeSensePass(PySense.Max),
        _vk.PyBinarySpinPass(PyVtype.Spin, "s"),
        _vk.PyIntegerToBinaryPass(),
        _vk.PyLeToEqConstraintsPass(),
        _vk.PyGeToLeConstraintsPass(),
        _vk.PyEqualityConstraintsToQuadraticPenaltyPass(1.0),
        _vk.PyMaxBiasAnalysis(),
        _vk.PyMinValueForConstraintsAnalysis(),
        _vk.PySpecsAnalysis(),
        _vk.PyCheckModelSpecsAnalysis(model.get_specs()),
        PyVtype.Binary,
        PySense.Min,
        _vk.PyCtype.Equality,
        PyComparator.Le,
        _vk.PyTranslationTarget.Qubo,
        _vk.PyActionType.DidTransform,
        _vk.PyValueSource.Obj,
        _vk.PyTimer.start(),
        _vk.PyTimer.start().stop(),
    ]
    return objects


def cases():
    """(label, callable) for every method of the module that an argument parser reads."""
    found = {}
    for obj in instances():
        cls = type(obj)
        for klass in cls.__mro__:
            if klass.__module__ == "builtins" and not klass.__name__.startswith("Py"):
                continue
            for name, raw in vars(klass).items():
                if type(raw).__name__ == "method_descriptor":
                    # The native method even where a subclass overrides it.
                    found.setdefault(f"{klass.__name__}.{name}", raw.__get__(obj, cls))
    for name in dir(_vk):
        cls = getattr(_vk, name)
        if not isinstance(cls, type) or issubclass(cls, BaseException):
            continue
        for attr, raw in vars(cls).items():
            if attr != "__new__" and type(raw).__name__ in (
                "classmethod_descriptor",
                "builtin_function_or_method",
            ):
                found.setdefault(f"{name}.{attr}", getattr(cls, attr))
        if cls.__text_signature__ is not None:
            found.setdefault(f"{name}()", cls)
    return sorted(found.items())


def classes_with_methods():
    return {
        name
        for name in dir(_vk)
        if isinstance(getattr(_vk, name), type)
        # The errors' one method is __reduce__, with no arguments to parse.
        and not issubclass(getattr(_vk, name), BaseException)
        and any(type(raw).__name__ == "method_descriptor" for raw in vars(getattr(_vk, name)).values())
    }


POSITIONAL_ONLY, POSITIONAL, KEYWORD_ONLY, VARIADIC = range(4)


def parameters(text):
    """(name, kind, required) for each parameter of a text signature, less the bound first one
    (inspect cannot read names such as 'pass')."""
    inner = text.strip()[1:-1].strip()
    items = [item.strip() for item in inner.split(",")] if inner else []
    if items and items[0].startswith("$"):
        items = items[1:]
    if "/" in items:
        cut = items.index("/")
        items = [item + "\0" for item in items[:cut]] + items[cut + 1 :]
    out, kind = [], POSITIONAL
    for item in items:
        if item == "*":
            kind = KEYWORD_ONLY
            continue
        if item.startswith("*"):
            out.append((item.lstrip("*"), VARIADIC, False))
            continue
        this = POSITIONAL_ONLY if item.endswith("\0") else kind
        item = item.removesuffix("\0")
        out.append((item.split("=")[0], this, "=" not in item))
    return out


def error_of(call):
    with pytest.raises(TypeError) as info:
        call()
    return str(info.value)


CASES = cases()


def test_cases_cover_the_module():
    # A new class with methods but no instance in the list above would go unchecked.
    covered = {label.split(".")[0] for label, _ in CASES}
    assert classes_with_methods() - covered == set()


@pytest.mark.parametrize("label,function", CASES, ids=[label for label, _ in CASES])
def test_text_signature_matches_the_parser(label, function):
    params = parameters(function.__text_signature__)
    if any(kind == VARIADIC for _, kind, _ in params):
        pytest.skip("takes any arguments")
    pos = [p for p in params if p[1] in (POSITIONAL_ONLY, POSITIONAL)]
    required = [name for name, _, needed in pos if needed]

    text = error_of(lambda: function(*[S] * 64))
    if not params:
        assert "takes no arguments" in text or "takes 0 positional arguments" in text, text
    elif "takes exactly one argument" in text:
        assert len(pos) == 1 and len(params) == 1, text
    else:
        match = re.search(r"takes (?:(\d+)|from (\d+) to (\d+)) positional arguments? but 64", text)
        assert match, text
        low, high = (match[1], match[1]) if match[1] else (match[2], match[3])
        assert (int(low), int(high)) == (len(required), len(pos)), text

    for name, kind, _ in params:
        if kind == POSITIONAL_ONLY:
            text = error_of(lambda: function(**{name: S}))
            assert "positional-only" in text or "takes no keyword arguments" in text, text
        else:
            text = error_of(lambda: function(**{name: S, "zz_probe": S}))
            assert "unexpected keyword argument 'zz_probe'" in text, text

    if required:
        text = error_of(function)
        match = re.search(r"missing \d+ required positional arguments?: (.*)$", text)
        if match:
            assert re.findall(r"'([^']*)'", match[1]) == required, text
        else:
            assert len(required) == 1 and "takes exactly one argument (0 given)" in text, text
    else:
        keyword_required = [name for name, kind, needed in params if kind == KEYWORD_ONLY and needed]
        if keyword_required:
            text = error_of(function)
            names = re.findall(r"'([^']*)'", text.split(":")[-1])
            assert names == keyword_required, text
