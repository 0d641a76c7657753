import concurrent.futures
import copy
import multiprocessing
import pickle
import subprocess
import sys

import pytest

import _vk

# (name, base, docstring length) in the order the module adds them.
CLASSES = [
    ("PyVeskModelError", Exception, 31),
    ("PyUnsupportedOperationError", "PyVeskModelError", 56),
    ("PyCompressionError", "PyVeskModelError", 70),
    ("PyInternalPanicError", "PyVeskModelError", 57),
    ("PyComputationError", "PyVeskModelError", 57),
    ("PyDuplicateConstraintNameError", "PyVeskModelError", 48),
    ("PyVariableOutOfRangeError", "PyVeskModelError", 485),
    ("PyVariableExistsError", "PyVeskModelError", 208),
    ("PyVariableNotExistingError", "PyVeskModelError", 69),
    ("PyVariableCreationError", "PyVeskModelError", 133),
    ("PyVariablesFromDifferentEnvsError", "PyVeskModelError", 226),
    ("PyDifferentEnvsError", "PyVeskModelError", 243),
    ("PyNoActiveEnvironmentFoundError", "PyVeskModelError", 195),
    ("PyMultipleActiveEnvironmentsError", "PyVeskModelError", 200),
    ("PyDecodeError", "PyVeskModelError", 158),
    ("PyIllegalConstraintNameError", "PyVeskModelError", 69),
    ("PyTranslationError", "PyVeskModelError", 49),
    ("PyModelNotQuadraticError", "PyTranslationError", 227),
    ("PyModelNotUnconstrainedError", "PyTranslationError", 214),
    ("PyModelSenseNotMinimizeError", "PyTranslationError", 283),
    ("PyModelVtypeError", "PyTranslationError", 234),
    ("PyVariableNamesError", "PyTranslationError", 279),
    ("PyEvaluationError", "PyVeskModelError", 58),
    ("PySolutionTranslationError", "PyVeskModelError", None),
    ("PySampleIncorrectLengthError", "PySolutionTranslationError", 314),
    ("PySampleUnexpectedVariableError", "PySolutionTranslationError", 227),
    ("PySampleIncompatibleVtypeError", "PySolutionTranslationError", 467),
    ("PyStartCannotBeInferredError", "PyVeskModelError", 69),
    ("PySampleColCreationError", "PyVeskModelError", 64),
    ("PyNoConstraintForKeyError", "PyVeskModelError", 69),
    ("PyTransformationError", "PyVeskModelError", 53),
    ("PyTransformationPassError", "PyTransformationError", 71),
    ("PyAnalysisPassError", "PyTransformationError", 66),
    ("PyIfElsePassError", "PyTransformationError", 66),
    ("PyMetaAnalysisPassError", "PyTransformationError", 70),
    ("PyCompilationError", "PyTransformationError", 48),
    ("PyRandomSamplingError", "PyVeskModelError", 52),
]


@pytest.mark.parametrize("name,base,doc_length", CLASSES)
def test_exception_class(name, base, doc_length):
    cls = getattr(_vk, name)
    base = getattr(_vk, base) if isinstance(base, str) else base
    assert cls.__bases__ == (base,)
    assert cls.__module__ == "builtins.errors"
    assert cls.__name__ == cls.__qualname__ == name
    assert issubclass(cls, _vk.PyVeskModelError)
    assert not issubclass(cls, (ValueError, KeyError, IndexError))
    if doc_length is None:
        assert cls.__doc__ is None
    else:
        doc = cls.__doc__
        assert len(doc) == doc_length
        assert doc.isascii() and not doc.startswith("\n") and not doc.endswith("\n")
        assert all(line == line.rstrip() for line in doc.split("\n"))
    # Nothing of their own but pickling: they behave as Exception does.
    e = cls("message é")
    assert e.args == ("message é",) and str(e) == "message é"


def test_exception_classes_are_added_in_order_at_the_end_of_all():
    names = [name for name, _, _ in CLASSES]
    assert _vk.__all__[-len(names):] == names


def test_docstring_texts():
    assert _vk.PyVeskModelError.__doc__ == "The based VeskModel error type."
    assert _vk.PyIfElsePassError.__doc__ == _vk.PyAnalysisPassError.__doc__
    out_of_range = _vk.PyVariableOutOfRangeError.__doc__.split("\n")
    assert out_of_range[1] == "" and out_of_range[7] == "    - A variable is used from a different environment"
    assert sum(line.startswith("    ") for line in out_of_range) == 3
    assert _vk.PyModelSenseNotMinimizeError.__doc__.endswith("objective by `-1` if necessary.")


def test_hierarchy():
    assert issubclass(_vk.PyModelVtypeError, _vk.PyTranslationError)
    assert issubclass(_vk.PySampleIncorrectLengthError, _vk.PySolutionTranslationError)
    assert not issubclass(_vk.PySampleIncorrectLengthError, _vk.PyTranslationError)
    assert issubclass(_vk.PyCompilationError, _vk.PyTransformationError)
    direct = [n for n, b, _ in CLASSES if b == "PyVeskModelError"]
    assert len(direct) == 23


@pytest.mark.parametrize("name", [name for name, _, _ in CLASSES])
def test_every_class_pickles_as_itself(name):
    cls = getattr(_vk, name)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        back = pickle.loads(pickle.dumps(cls("message é", 2), protocol))
        assert type(back) is cls and back.args == ("message é", 2)
    # What they show stays as it is.
    assert (cls.__module__, cls.__qualname__) == ("builtins.errors", name)
    with pytest.raises(pickle.PicklingError, match="import of module 'builtins.errors' failed"):
        pickle.dumps(cls)


def test_a_pickled_error_keeps_its_attributes_and_copies_as_itself():
    e = _vk.PyDecodeError("bad bytes")
    e.add_note("while reading run 3")
    e.where = "run 3"
    back = pickle.loads(pickle.dumps(e))
    assert back.__notes__ == ["while reading run 3"] and back.where == "run 3"
    for made in (copy.copy(e), copy.deepcopy(e)):
        assert type(made) is _vk.PyDecodeError and made.args == e.args and made.where == "run 3"


class SubclassedError(_vk.PyTranslationError):
    pass


def test_a_subclass_from_python_pickles_as_its_own_class():
    back = pickle.loads(pickle.dumps(SubclassedError("a", 1)))
    assert type(back) is SubclassedError and back.args == ("a", 1)


def decode_in_worker(data):
    return _vk.PyModel.decode(data)


def test_an_error_in_a_spawned_worker_arrives_as_itself():
    context = multiprocessing.get_context("spawn")
    with context.Pool(1) as pool:
        with pytest.raises(_vk.PyDecodeError, match="^decoding failed: ") as raised:
            pool.apply(decode_in_worker, (b"not a model",))
    assert type(raised.value) is _vk.PyDecodeError
    with concurrent.futures.ProcessPoolExecutor(1, mp_context=context) as pool:
        with pytest.raises(_vk.PyDecodeError):
            pool.submit(decode_in_worker, b"not a model").result()


def test_an_internal_fault_reports_on_standard_error_even_when_caught():
    # The one thing the module writes to a stream; it goes to descriptor 2, not sys.stderr.
    program = """
import contextlib, io, _vk
caught = io.StringIO()
with contextlib.redirect_stderr(caught):
    try:
        _vk.PyModel.decode(bytes([0x08, 0x02, 0x12, 0x00]))
    except _vk.PyInternalPanicError as e:
        print(e)
print(repr(caught.getvalue()))
"""
    done = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True,
                          timeout=60)
    assert done.stdout == "internal panic: unkown version\n''\n", done.stderr
    assert done.stderr.startswith("internal fault at ")
    assert done.stderr.endswith(":\nunkown version\n") and done.stderr.count("\n") == 2
    # An error that is no fault writes nothing.
    quiet = subprocess.run(
        [sys.executable, "-c", "import _vk\ntry: _vk.PyModel.decode(b'x')\nexcept Exception: pass"],
        capture_output=True, text=True, timeout=60)
    assert (quiet.returncode, quiet.stderr) == (0, "")


class LyingLength:
    """A sequence whose length claims far more items than it yields."""

    def __init__(self, items=()):
        self.items = list(items)

    def __len__(self):
        return 2**60

    def __iter__(self):
        return iter(self.items)

    def __getitem__(self, index):
        return self.items[index]


def test_a_lying_length_takes_only_the_items_given():
    m = _vk.PyModel("m", _vk.PySense.Min, None)
    x = m.add_variable("x", _vk.PyVtype.Binary)
    y = m.add_variable("y", _vk.PyVtype.Binary)
    e = x * y + 2 * x
    cases = [
        (lambda: _vk.PyPipeline(LyingLength()), lambda p: "passes: []" in repr(p)),
        (lambda: e.separate(LyingLength([y])), lambda p: p[0].get_quadratic(x, y) == 1.0),
        (lambda: _vk.PyExpression.deep_clone_many(LyingLength([e, e])), lambda c: len(c) == 2),
        (lambda: e.get_higher_order(LyingLength([x, y, x])), lambda v: v == 0.0),
        (lambda: _vk.PySolution.from_many(LyingLength(), None), lambda s: len(s) == 0),
        (lambda: _vk.PyPassManager(LyingLength()), lambda p: "passes: []" in repr(p)),
    ]
    for call, holds in cases:
        assert holds(call())


def test_a_size_beyond_any_container_is_a_memory_error():
    with pytest.raises(MemoryError):
        _vk.PySolution.from_random(2**62, 1, _vk.PyEnvironment(), None, None)
