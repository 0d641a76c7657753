"""The type stub installed with the module against the module itself: every exported name,
each member of each class with its kind and its parameters as help() shows them, and the
members the stub gives that the module has; then mypy --strict and pyright on the examples,
the README's quick start and typed_usage.py against it, and mypy.stubtest over the checkout's
stub (with the differences allowed in stubtest_allowlist.txt). When the module gains a member, the failure names it: add it to
src/python/_vk.pyi."""

import ast
import importlib.util
import inspect
import os
import pathlib
import re
import shutil
import subprocess
import sys

import numpy as np
import pytest

import _vk
from docs_support import api_blocks

ROOT = pathlib.Path(__file__).resolve().parents[2]
INSTALLED = pathlib.Path(_vk.__file__).parent
STUB = INSTALLED / "_vk.pyi"


def decorators(node):
    return {d.id if isinstance(d, ast.Name) else getattr(d, "attr", "") for d in
            node.decorator_list}


def parse_stub():
    """Top-level names of the stub; for classes, (bases, members, whether type-check-only),
    members mapping a name to ("property" | "static" | "class" | "method", parameters)."""
    tree = ast.parse(STUB.read_text())
    names, classes = set(), {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            members = {}
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    marks = decorators(item)
                    if "property" in marks or any(m in ("setter",) for m in marks):
                        members[item.name] = ("property", None)
                        continue
                    kind = ("static" if "staticmethod" in marks
                            else "class" if "classmethod" in marks else "method")
                    args = item.args
                    params = [a.arg for a in args.posonlyargs + args.args]
                    if kind != "static":
                        params = params[1:]
                    defaults = [False] * (len(params) - len(args.defaults)) + \
                        [True] * len(args.defaults)
                    shown = [p.rstrip("_") + ("=" if d else "") for p, d in zip(params, defaults)]
                    if args.vararg:
                        shown.append("*" + args.vararg.arg)
                    if args.kwarg:
                        shown.append("**" + args.kwarg.arg)
                    # An overloaded member keeps its widest form: the one with most parameters.
                    old = members.get(item.name)
                    if old is None or len(old[1] or []) < len(shown):
                        members[item.name] = (kind, shown)
                elif isinstance(item, ast.AnnAssign):
                    members[item.target.id] = ("attribute", None)
            classes[node.name] = ([ast.unparse(b) for b in node.bases], members,
                                  "type_check_only" in decorators(node))
        elif isinstance(node, (ast.FunctionDef, ast.AnnAssign, ast.Assign)):
            target = node.name if isinstance(node, ast.FunctionDef) else (
                node.target.id if isinstance(node, ast.AnnAssign) else node.targets[0].id)
            names.add(target)
    return names | set(classes), classes


NAMES, CLASSES = parse_stub()


def stub_members(name):
    """The members of a stub class with those of its stub bases."""
    bases, members, _ = CLASSES[name]
    merged = {}
    for base in bases:
        if base in CLASSES:
            merged.update(stub_members(base))
    merged.update(members)
    return merged


def runtime_params(obj):
    """The parameters help() shows, without the receiver, defaults as a trailing "="."""
    sig = getattr(obj, "__text_signature__", None)
    if sig is None:
        return None
    sig = re.sub(r"\$(self|cls|type)(, )?", "", sig).strip("()")
    params = []
    for p in filter(None, (s.strip() for s in sig.split(","))):
        if p == "/":
            continue
        params.append(p.split("=")[0] + "=" if "=" in p else p)
    return params


def kind_of(value):
    if isinstance(value, staticmethod):
        return "static", value.__func__
    if isinstance(value, classmethod) or type(value).__name__ == "classmethod_descriptor":
        return "class", getattr(value, "__func__", value)
    if inspect.isdatadescriptor(value) and not callable(value):
        return "property", None
    if callable(value):
        return "method", value
    return "attribute", None


EXPORTED = sorted(set(_vk.__all__) | {n for n in dir(_vk) if not n.startswith("__")})
EXPORTED_CLASSES = [n for n in EXPORTED if isinstance(getattr(_vk, n), type)]


def test_the_stub_and_its_marker_are_installed_beside_the_module():
    # PEP 561's marker belongs in the stub package; at the top of site-packages it means nothing.
    assert STUB.is_file() and (INSTALLED / "_vk-stubs" / "py.typed").is_file()
    assert not (INSTALLED / "py.typed").exists()
    # mypy reads the types of an installed module from its stub package.
    assert (INSTALLED / "_vk-stubs" / "__init__.pyi").read_text() == STUB.read_text()
    assert STUB.read_text() == (ROOT / "src" / "python" / "_vk.pyi").read_text(), (
        "the installed stub is not the checkout's: reinstall the module")


def test_every_exported_name_is_in_the_stub():
    missing = [n for n in EXPORTED if n not in NAMES]
    assert not missing, f"_vk.pyi lacks {missing}"


def test_the_stub_exports_nothing_the_module_lacks():
    promised = {n for n in NAMES if not n.startswith("_")}
    only_typed = {n for n, (_, _, tco) in CLASSES.items() if tco}
    extra = sorted(promised - only_typed - set(EXPORTED))
    assert not extra, f"_vk.pyi gives {extra}, which the module does not export " \
                      "(mark a returned, unexported class @type_check_only)"


@pytest.mark.parametrize("name", EXPORTED_CLASSES)
def test_class_members_and_signatures_match(name):
    cls = getattr(_vk, name)
    assert name in CLASSES, f"_vk.pyi lacks class {name}"
    if issubclass(cls, BaseException):
        assert CLASSES[name][0] == [cls.__bases__[0].__name__], f"{name}: base differs"
        return
    stub = stub_members(name)
    problems = []
    init = runtime_params(cls)
    if init is not None:
        # The classes take their arguments in __new__, and so does the stub.
        if "__new__" not in stub:
            problems.append(f"__new__ missing; the module has {name}({', '.join(init)})")
        elif stub["__new__"][1] != init:
            problems.append(f"__new__ takes {stub['__new__'][1]}; the module has {init}")
    for member, value in vars(cls).items():
        if member.startswith("__"):
            continue
        kind, func = kind_of(value)
        if member not in stub:
            problems.append(f"{member} missing (a {kind} of the module)")
            continue
        stub_kind, stub_params = stub[member]
        if kind == "property" or kind == "attribute":
            if stub_kind not in ("property", "attribute"):
                problems.append(f"{member}: the module has a {kind}, the stub a {stub_kind}")
            continue
        if stub_kind != kind:
            problems.append(f"{member}: the module has a {kind} method, the stub a {stub_kind}")
        wanted = runtime_params(func)
        if wanted is not None and stub_params != wanted:
            problems.append(f"{member} takes {stub_params}; the module has {wanted}")
    for member in CLASSES[name][1]:
        if not member.startswith("__") and not hasattr(cls, member):
            problems.append(f"{member} is in the stub but not in the module")
    assert not problems, f"{name}: " + "; ".join(problems)


def test_quicksum_signature_matches():
    tree = ast.parse(STUB.read_text())
    [func] = [n for n in tree.body if isinstance(n, ast.FunctionDef) and n.name == "quicksum"]
    assert [a.arg for a in func.args.args] == ["iterable", "start"]
    assert runtime_params(_vk.quicksum) == ["iterable", "start="]


def test_returned_classes_have_the_stub_members():
    """The classes the module returns but does not export, on live objects."""
    m = _vk.PyModel("m", _vk.PySense.Min, None)
    x = m.add_variable("x")
    n = m.add_variable("n", _vk.PyVtype.Integer, lower=0, upper=3)
    m.objective = x + n
    m.add_constraint(x + n <= 2, "c")
    sol = m.evaluate(_vk.PySolution.from_arrays(np.array([[1.0, 0.0]]), None, None, m, None,
                                                None, None, None))
    ir = _vk.PyPassManager([_vk.PyToUnconstrainedBinaryPipeline.create(1.0)]).run(m)
    objects = {
        "PyTiming": _vk.PyTimer.start().stop(), "PyResultView": sol[0],
        "PySampleView": sol[0].sample, "PySamplesIterator": sol.samples,
        "PyResultIterator": iter(sol), "PySampleIterator": iter(sol[0].sample),
        "MaxBias": ir.cache["max-bias"], "MinConstraintValues": ir.cache[
            "min-value-for-constraint"], "IntegerToBinaryInfo": ir.cache["integer-to-binary"],
    }
    for name, obj in objects.items():
        assert type(obj).__name__ == name
        assert CLASSES[name][2], f"{name} is not exported: mark it @type_check_only"
        public = {a for a in dir(obj) if not a.startswith("_")}
        assert public == {a for a in CLASSES[name][1] if not a.startswith("_")}, name


HAS_MYPY = importlib.util.find_spec("mypy") is not None
PYRIGHT = shutil.which("basedpyright", path=str(pathlib.Path(sys.executable).parent)) or \
    shutil.which("basedpyright")
TYPED_USAGE = pathlib.Path(__file__).with_name("typed_usage.py")


def checked_programs(tmp_path):
    """The examples, the Python blocks of the README (its quick start first) and of
    docs/api.md, and the lines of typed_usage.py."""
    readme = (ROOT / "README.md").read_text()
    blocks = []
    for kind, texts in (("readme", re.findall(r"^```python\n(.*?)^```$", readme,
                                               flags=re.S | re.M)), ("api", api_blocks())):
        for i, text in enumerate(texts):
            blocks.append(tmp_path / f"{kind}_block_{i}.py")
            blocks[-1].write_text(text)
    return [*map(str, blocks), str(TYPED_USAGE),
            *sorted(str(p) for p in (ROOT / "examples").glob("*.py"))]


@pytest.mark.skipif(not HAS_MYPY, reason="mypy not installed")
def test_mypy_strict_accepts_the_examples_and_the_quick_start(tmp_path):
    # --strict checks the bodies of functions too, where an Optional used unchecked hides.
    done = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
         "--no-error-summary", *checked_programs(tmp_path)],
        cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr


@pytest.mark.skipif(PYRIGHT is None, reason="basedpyright not installed")
def test_pyright_strict_accepts_the_examples_and_the_quick_start(tmp_path):
    # basedpyright is pyright with node bundled (pyright's own package fetches it from npm);
    # its "strict" is pyright's.
    config = tmp_path / "pyrightconfig.json"
    config.write_text('{"typeCheckingMode": "strict"}')
    done = subprocess.run(
        [PYRIGHT, "--pythonpath", sys.executable, "-p", str(config),
         *checked_programs(tmp_path)],
        cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr


def test_the_typed_usage_runs(tmp_path):
    done = subprocess.run([sys.executable, str(TYPED_USAGE)], cwd=tmp_path, capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0 and done.stdout == "ran\n", done.stdout + done.stderr


def stubtest(stub_dir, tmp_path):
    # MYPYPATH makes mypy take this stub before any installed one, so the run checks it.
    env = dict(os.environ, MYPYPATH=str(stub_dir))
    return subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "_vk", "--mypy-config-file", os.devnull,
         "--allowlist", str(pathlib.Path(__file__).with_name("stubtest_allowlist.txt"))],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300)


@pytest.mark.skipif(not HAS_MYPY, reason="mypy not installed")
def test_stubtest_finds_no_difference_but_the_allowed_ones(tmp_path):
    done = stubtest(ROOT / "src" / "python", tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr


@pytest.mark.skipif(not HAS_MYPY, reason="mypy not installed")
def test_stubtest_fails_on_a_renamed_parameter(tmp_path):
    # The check above is worth something only if it reads the stub given.
    text = (ROOT / "src" / "python" / "_vk.pyi").read_text()
    line = "def add_constraint(self, constraint: PyConstraint, name: str | None = None)"
    assert line in text
    (tmp_path / "stub").mkdir()
    (tmp_path / "stub" / "_vk.pyi").write_text(text.replace(line, line.replace("name:", "nam:")))
    done = stubtest(tmp_path / "stub", tmp_path)
    assert done.returncode != 0
    assert 'stub parameter "nam" differs from runtime parameter "name"' in done.stdout
