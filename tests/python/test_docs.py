"""docs/api.md against the module: every exported name, every member of each exported class
in that class's section, and each signature as help() shows it, so that the reference cannot
fall behind the module; then the values, messages and rules the reference and the README
state, each run against the module."""

import math
import os
import pathlib
import re
import shutil
import subprocess

import numpy as np
import pytest

import _vk
from _vk import (PyBqmTranslator, PyConstraintCollection, PyEnvironment, PyLpTranslator,
                 PyModel, PyMpsTranslator, PyPassManager, PyQuboTranslator, PySense,
                 PySolution, PyToUnconstrainedBinaryPipeline, PyValueSource, PyVariable,
                 PyVtype)

DOC = (pathlib.Path(__file__).resolve().parents[2] / "docs" / "api.md").read_text()
# Signatures are matched with the line breaks of the text folded away.
FLAT = re.sub(r"\s+", " ", DOC)

# The exception classes have no members of their own; the first test covers them.
CLASSES = sorted({
    n for n in _vk.__all__
    if isinstance(getattr(_vk, n), type) and not issubclass(getattr(_vk, n), BaseException)
})


def shown(text_signature):
    """The signature as help() shows it, without the receiver."""
    return re.sub(r"\$(self|cls|type)(, )?", "", text_signature)


def section(name):
    """The text from the heading that names the class, or else from the heading above its
    first mention as a constructor, up to the next heading."""
    headings = [m.start() for m in re.finditer(r"(?m)^#{2,3} ", DOC)] + [len(DOC)]
    named = re.search(rf"(?m)^### .*\b{name}\b", DOC)
    if named:
        start = named.start()
    else:
        mention = DOC.find(f"`{name}(")
        assert mention >= 0, f"{name} has no heading and no constructor line"
        start = max(h for h in headings if h <= mention)
    end = min(h for h in headings if h > start)
    return DOC[start:end]


def members(cls):
    for name, value in vars(cls).items():
        if not name.startswith("__"):
            yield name, value


def test_every_exported_name_is_documented():
    exported = set(_vk.__all__) | {n for n in dir(_vk) if not n.startswith("__")}
    missing = sorted(n for n in exported if not re.search(rf"(?<![\w.]){n}\b", DOC))
    assert not missing


@pytest.mark.parametrize("name", CLASSES)
def test_members_are_documented_in_their_class_section(name):
    text = section(name)
    missing = [m for m, _ in members(getattr(_vk, name)) if not re.search(rf"[`.]{m}\b", text)]
    assert not missing, f"{name}: {missing}"


@pytest.mark.parametrize("name", CLASSES)
def test_signatures_are_those_of_the_module(name):
    cls = getattr(_vk, name)
    text = re.sub(r"\s+", " ", section(name))
    wanted = []
    if cls.__text_signature__:
        wanted.append(name + shown(cls.__text_signature__))
    for member, value in members(cls):
        func = getattr(value, "__func__", value)
        sig = getattr(func, "__text_signature__", None)
        if sig:
            wanted.append(member + shown(sig))
    missing = [w for w in wanted if f"`{w}`" not in text]
    assert not missing, f"{name}: {missing}"


def test_quicksum_signature():
    assert f"`quicksum{shown(_vk.quicksum.__text_signature__)}`" in FLAT


def test_section_lookup_finds_grouped_and_headed_classes():
    # A class under a shared heading, one under its own, one introduced by its constructor.
    assert "`var_a`" in section("PyQuadratic")
    assert section("PyModel").startswith("### PyModel\n")
    assert "### PyModelMetadata" not in section("PyModel")
    assert "`PyChangeSensePass(sense)`" in section("PyChangeSensePass")


def test_links_within_the_reference_resolve():
    # GitHub's heading anchors: lower case, punctuation dropped, blanks as hyphens.
    slugs = {
        re.sub(r"[^\w\- ]", "", h.strip().lower()).replace(" ", "-")
        for h in re.findall(r"(?m)^#+ (.*)$", DOC)
    }
    slugs |= set(re.findall(r'<a id="([^"]+)"></a>', DOC))
    broken = sorted(set(re.findall(r"\]\(#([^)]+)\)", DOC)) - slugs)
    assert not broken
    readme = (pathlib.Path(__file__).resolve().parents[2] / "README.md").read_text()
    assert not sorted(set(re.findall(r"\]\(docs/api\.md#([^)]+)\)", readme)) - slugs)


# ---- Claims of docs/api.md and the README that users rely on, each kept by a case here ----

B, I, R = PyVtype.Binary, PyVtype.Integer, PyVtype.Real


def arrays(data, model, counts=None, energies=None, names=None):
    return PySolution.from_arrays(np.asarray(data, dtype=float), names, None, model, None,
                                  counts, None, energies)


def small_model(order="xy", extra=()):
    m = PyModel("m", PySense.Min, None)
    v = {n: m.add_variable(n, I, lower=0, upper=5) for n in order}
    for n in extra:
        m.add_variable(n, B)
    m.objective = 2 * v["x"] + 3 * v["y"]
    m.add_constraint(v["x"] + v["y"] <= 4, "c")
    return m


def test_hash_follows_the_building_order_and_equal_contents_does_not():
    a, b = small_model("xy"), small_model("yx")
    assert a.equal_contents(b) and b.equal_contents(a)
    assert a.hash() != b.hash()
    assert a.hash() == small_model("xy").hash() == a.deep_clone().hash()
    assert PyModel.decode(b.encode()).hash() == b.hash()
    assert hash(a) % 2**64 == a.hash()
    # Read back from its own text, whose reader makes the variables in the text's order.
    for T in (PyLpTranslator, PyMpsTranslator):
        back = T.to_vk(T.from_vk(b))
        assert back.equal_contents(b) and back.hash() != b.hash()
    # What it covers: name, sense, a constraint's name, an unused variable; not the metadata.
    renamed = small_model(); renamed.name = "n"
    flipped = small_model(); flipped.set_sense(PySense.Max)
    extra = small_model(extra="z")
    tagged = small_model(); tagged._metadata["k"] = 1
    assert a.hash() not in {renamed.hash(), flipped.hash(), extra.hash()}
    assert tagged.hash() == a.hash()
    # equal_contents counts an unused variable too, both ways.
    assert not a.equal_contents(extra) and not extra.equal_contents(a)


def test_equalities_are_not_one_way():
    e1, e2 = PyEnvironment(), PyEnvironment()
    PyVariable("x", B, None, e1)
    x, y = PyVariable("x", B, None, e2), PyVariable("y", B, None, e2)
    assert not e1.equal_contents(e2) and not e2.equal_contents(e1)
    small, big = PyConstraintCollection(), PyConstraintCollection()
    small.add_constraint(x <= 1, "a")
    big.add_constraint(x <= 1, "a")
    big.add_constraint(y <= 1, "b")
    assert not small == big and not big == small


def test_highest_constraint_violation_counts_samples_not_counts():
    m = PyModel("m", PySense.Min, None)
    x, y = m.add_variable("x"), m.add_variable("y")
    m.objective = 1 * x
    m.add_constraint(x + y <= 2, "p")
    m.add_constraint(x + y <= 1, "q")
    m.add_constraint(1 * x <= 0, "r")
    none_broken = m.evaluate(arrays([[0, 0]], m))
    assert none_broken.feasibility_ratio() == 1.0
    assert none_broken.highest_constraint_violation() in {"p", "q", "r"}
    # q is broken by one sample of count 100, r by two samples of count 1.
    heavy = m.evaluate(arrays([[1, 1], [1, 0], [0, 0]], m, counts=[100, 1, 1]))
    assert heavy.highest_constraint_violation() == "r"
    free = PyModel("f", PySense.Min, None)
    free.objective = 1 * free.add_variable("x")
    with pytest.raises(_vk.PyComputationError, match="constraints is not set."):
        free.evaluate(arrays([[0]], free)).highest_constraint_violation()


def test_which_translators_keep_a_variable_no_term_uses():
    m = PyModel("m", PySense.Min, None)
    x, y = m.add_variable("x"), m.add_variable("y")
    m.add_variable("spare")
    m.objective = x + 2 * y - 3 * x * y
    assert m.num_variables == 2 and m.environment.num_variables == 3
    assert [v.name for v in m.variables()] == ["x", "y"]
    for T in (PyLpTranslator, PyMpsTranslator):
        assert "spare" in T.from_vk(m) and T.to_vk(T.from_vk(m)).equal_contents(m)
    assert PyBqmTranslator.from_vk(m)[6] == ["x", "y"]
    assert PyQuboTranslator.from_vk(m).variable_names == ["x", "y", "spare"]


def test_bqm_samples_lacking_a_variable_come_back_either_way_the_docs_give():
    m = PyModel("m", PySense.Min, None)
    x, y = m.add_variable("x"), m.add_variable("y")
    m.add_variable("spare")
    m.objective = x + 2 * y - 3 * x * y
    offset, linears, quads, rows, cols, vtype, names = PyBqmTranslator.from_vk(m)
    samples = np.array([[1.0, 1.0], [0.0, 0.0], [1.0, 0.0]])
    with pytest.raises(_vk.PySampleIncorrectLengthError, match="variable 'spare' is not among"):
        arrays(samples, m, names=names)
    padded = np.hstack([samples, np.zeros((len(samples), 1))])
    by_model = m.evaluate(arrays(padded, m, names=names + ["spare"]))
    assert list(by_model.obj_values) == [0.0, 0.0, 1.0]
    bqm = PyBqmTranslator.to_vk(
        names, vtype, offset, np.array(linears), np.arange(len(names), dtype=np.uint64),
        np.array(quads), np.array(rows, dtype=np.uint64), np.array(cols, dtype=np.uint64), None)
    assert list(bqm.evaluate(arrays(samples, bqm, names=names)).obj_values) == [0.0, 0.0, 1.0]


def test_equal_rows_fold_in_order_of_first_occurrence():
    m = PyModel("m", PySense.Min, None)
    x, r = m.add_variable("x"), m.add_variable("r", R)
    m.objective = x + 2 * r
    data = np.array([[1.0, 0.5], [0.0, 0.5], [0.9999999, 0.5], [0.0, 0.5], [1.0, -0.0],
                     [1.0, 0.0]])
    s = arrays(data, m, counts=[1, 2, 3, 4, 5, 6], energies=[10.0, 20, 30, 40, 50, 60])
    assert s.samples.tolist() == [[1, 0.5], [0, 0.5], [1, -0.0], [1, 0.0]]
    assert s.counts.tolist() == [4, 6, 5, 6]
    assert s.raw_energies.tolist() == [10.0, 20.0, 50.0, 60.0]
    # The other constructors fold too.
    assert len(PySolution.from_dicts([{"x": 1, "r": 0}] * 3, None, m, None, None, None,
                                     None)) == 1
    # The recipe that gives each sample's row, for whole-number rows.
    reads = np.random.default_rng(3).integers(0, 2, size=(200, 2)).astype(float)
    folded = arrays(reads, m)
    _, first = np.unique(reads, axis=0, return_index=True)
    assert folded.samples.tolist() == reads[np.sort(first)].astype(int).tolist()
    # Columns follow the environment, not the names given.
    assert arrays([[1.0, 0.0]], m, names=["r", "x"]).samples.tolist() == [[0, 1.0]]


def test_cvar_takes_each_sample_once_and_the_lowest_values_whatever_the_sense():
    for sense in (PySense.Min, PySense.Max):
        m = PyModel("m", sense, None)
        x, y = m.add_variable("x"), m.add_variable("y")
        m.objective = x + 2 * y
        s = m.evaluate(arrays([[0, 0], [1, 0], [0, 1]], m, counts=[1, 1, 10]))
        assert s.cvar(0.5, PyValueSource.Obj) == 0.5  # ceil(1.5) = 2 lowest: 0 and 1
        assert s.cvar(1.0, PyValueSource.Obj) == 1.0
        assert s.expectation_value(PyValueSource.Obj) == 21 / 12


def test_best_is_none_without_feasible_samples():
    m = PyModel("m", PySense.Min, None)
    x = m.add_variable("x")
    m.objective = 1 * x
    m.add_constraint(1 * x >= 2, "impossible")
    assert m.evaluate(arrays([[0], [1]], m)).best() is None
    assert arrays([[0], [1]], m).best() is None


def integer_model():
    m = PyModel("m", PySense.Min, None)
    n, a = m.add_variable("n", I, lower=0, upper=3), m.add_variable("a")
    m.objective = 9 * n + 1 * a
    m.add_constraint(1 * a == 1, "one")
    return m


@pytest.mark.parametrize("factor, objective", [
    (1.0, "-17 a + 9 n_b0 + 18 n_b1 + 18"),    # 18 (a - 1)^2 + a + 9 n
    (0.0, "a + 9 n_b0 + 18 n_b1"),
    (-1.0, "19 a + 9 n_b0 + 18 n_b1 - 18"),
    (math.inf, "-inf a + 9 n_b0 + 18 n_b1 + inf"),
    (math.nan, "NaN a + 9 n_b0 + 18 n_b1 + NaN"),
])
def test_penalty_weight_is_the_factor_times_max_bias_after_integer_expansion(factor, objective):
    ir = PyPassManager([PyToUnconstrainedBinaryPipeline.create(factor)]).run(integer_model())
    assert ir.cache["max-bias"].val == 18.0
    assert str(ir.model.objective) == objective


def test_backwards_evaluates_against_the_model_given_to_run():
    m = PyModel("m", PySense.Max, None)
    n, a = m.add_variable("n", I, lower=2, upper=5), m.add_variable("a")
    m.objective = 9 * n + 1 * a
    m.add_constraint(a + n <= 4, "cap")
    manager = PyPassManager([PyToUnconstrainedBinaryPipeline.create(2.0)])
    ir = manager.run(m)
    info = ir.cache["integer-to-binary"]
    # The slack of cap is an Integer made binary too.
    assert info.offsetmap["n"] == 2 and info.varmap["n"] == {"n_b0": 1, "n_b1": 2}
    names = [v.name for v in ir.model.environment.variables()]
    reads = np.random.default_rng(1).integers(0, 2, size=(40, len(names))).astype(float)
    back = manager.backwards(arrays(reads, ir.model, names=names), ir)
    assert back.sense == PySense.Max and sorted(back.variable_names) == ["a", "n"]
    again = m.evaluate(PySolution.from_dicts([r.sample.to_dict() for r in back], None, m,
                                             None, None, None, None))
    assert back.obj_values.tolist() == again.obj_values.tolist()
    assert [r.feasible for r in back] == [r.feasible for r in again]
    # Each n is the offset plus the weighted bits of its row.
    values = {2 + b0 + 2 * b1 for b0 in (0, 1) for b1 in (0, 1)}
    assert {r.sample["n"] for r in back} <= values


@pytest.mark.parametrize("T, ext", [(PyLpTranslator, "lp"), (PyMpsTranslator, "mps")])
def test_writing_a_path_replaces_the_file_through_a_rename(T, ext, tmp_path):
    m = small_model()
    target, link, hard, dangling = (tmp_path / f"{n}.{ext}" for n in
                                    ("target", "link", "hard", "dangling"))
    target.write_text("old")
    target.chmod(0o600)
    link.symlink_to(target)
    os.link(target, hard)
    dangling.symlink_to(tmp_path / "nowhere")
    T.from_vk(m, str(link))
    assert link.is_symlink() and target.read_text() == T.from_vk(m)
    assert hard.read_text() == "old"
    assert target.stat().st_mode & 0o777 == 0o600
    T.from_vk(m, str(dangling))
    assert not dangling.is_symlink() and not (tmp_path / "nowhere").exists()
    # A write that fails leaves the old file as it was.
    spin = PyModel("s", PySense.Min, None)
    spin.objective = 1 * spin.add_variable("s", PyVtype.Spin)
    with pytest.raises(_vk.PyTranslationError):
        T.from_vk(spin, str(hard))
    assert hard.read_text() == "old"


def test_every_mps_text_holds_objsense():
    for sense, word in ((PySense.Min, "MIN"), (PySense.Max, "MAX")):
        m = small_model()
        m.set_sense(sense)
        assert f"\nOBJSENSE\n {word}\n" in PyMpsTranslator.from_vk(m)


@pytest.mark.skipif(shutil.which("glpsol") is None, reason="glpsol not installed")
def test_glpsol_refuses_objsense_and_reads_the_mps_without_it(tmp_path):
    text = PyMpsTranslator.from_vk(small_model())
    refused, kept = tmp_path / "refused.mps", tmp_path / "kept.mps"
    refused.write_text(text)
    kept.write_text(text.replace("OBJSENSE\n MIN\n", ""))

    def solve(path):
        return subprocess.run(["glpsol", "--freemps", str(path), "-o", "/dev/stdout"],
                              capture_output=True, text=True, timeout=60)
    assert "invalid indicator record" in solve(refused).stdout
    assert "INTEGER OPTIMAL" in solve(kept).stdout


def test_enumerations_and_capsules_as_documented():
    assert hash(PyValueSource.Obj) == hash(PyValueSource.Obj)
    for value in (PyVtype.Binary, PySense.Min, _vk.PyCtype.Equality, _vk.PyComparator.Le,
                  _vk.PyActionType.DidNothing, _vk.PyTranslationTarget.Lp):
        with pytest.raises(TypeError, match="unhashable"):
            hash(value)
        assert value == value and isinstance(int(value), int)
    env = PyEnvironment()
    with pytest.raises(ValueError):
        _vk.PyExpression._from_capsule(env._to_capsule())
    with pytest.raises(ValueError):
        PySolution._from_capsule(env._to_capsule())
    with pytest.raises(_vk.PyVeskModelError):
        PyVtype._from_capsule(PySense.Min._to_capsule())
    with pytest.raises(TypeError):
        PyModel._from_capsule(env._to_capsule())


def test_variable_names_and_inverted_binary_through_add_variable():
    m = PyModel("m", PySense.Min, None)
    assert m.add_variable("a(1),b_2").name == "a(1),b_2"
    inv = m.add_variable("ib", PyVtype.InvertedBinary)
    assert inv.vtype == PyVtype.InvertedBinary and (inv.bounds.lower, inv.bounds.upper) == (0, 1)
    with pytest.raises(_vk.PyUnsupportedOperationError):
        PyVariable("ib2", PyVtype.InvertedBinary, None, m.environment)


def test_a_path_that_names_no_file_is_read_as_text():
    with pytest.raises(_vk.PyTranslationError, match="no section keyword found in LP text"):
        PyLpTranslator.to_vk("/nonexistent/model.lp")


@pytest.mark.parametrize("target, prefix, mapping, objective", [
    (PyVtype.Spin, "q", {"x": "q_x"}, "s - 0.5 q_x + 0.5"),      # x = (1 - s) / 2
    (PyVtype.Spin, None, {"x": "s_x"}, "s - 0.5 s_x + 0.5"),
    (B, "q", {"s": "q_s"}, "x - 2 q_s + 1"),                      # s = 1 - 2 x
    (B, None, {"s": "x_s"}, "x - 2 x_s + 1"),
])
def test_binary_spin_names_and_maps(target, prefix, mapping, objective):
    m = PyModel("m", PySense.Min, None)
    m.objective = m.add_variable("x") + m.add_variable("s", PyVtype.Spin)
    outcome = _vk.PyBinarySpinPass(target, prefix).run(m, _vk.PyAnalysisCache())
    assert outcome.analysis.map == mapping and str(outcome.model.objective) == objective


def test_from_many_refuses_other_variables_and_other_types():
    def one(name, vtype, value):
        env = PyEnvironment()
        PyVariable(name, vtype, None, env)
        return PySolution.from_dict({name: value}, env, None, None, None, None, None)
    with pytest.raises(_vk.PyUnsupportedOperationError, match="different variables"):
        PySolution.from_many([one("x", B, 1), one("y", B, 1)], None)
    with pytest.raises(_vk.PySampleColCreationError):
        PySolution.from_many([one("x", B, 1), one("x", R, 0.5)], None)


def test_substitute_removes_the_variable_for_every_object():
    m = PyModel("m", PySense.Min, None)
    a, b = m.add_variable("a"), m.add_variable("b")
    m.objective = a + b
    m.substitute(a, 1 * b)
    assert str(m.objective) == "2 b" and "a" not in m.environment
    with pytest.raises(_vk.PyVariableNotExistingError):
        a.name


def test_the_linear_parts_encode_densely_about_nine_bytes_per_index():
    # The README's rule: up to about 9·m·n bytes for m constraints reaching variable n - 1.
    k = 1000
    m = PyModel("m", PySense.Min, None)
    v = [m.add_variable(f"x{i}") for i in range(k)]
    for i in range(k):
        m.add_constraint(v[i] + v[k - 1] <= 1, f"c{i}")
    assert 9 * k * k < len(m.encode(False)) < 1.01 * 9 * k * k


def documented_texts():
    """(text as docs/api.md quotes it, what gives it): an exception's message or a printout."""
    m = PyModel("m", PySense.Min, None)
    x, y = m.add_variable("x", I), m.add_variable("y", I, lower=0, upper=3)
    z = m.add_variable("z", I)
    coll = PyConstraintCollection()
    coll.add_constraint(x + y <= 3, "cap")
    m.objective = x + y + m.add_variable("b")
    m.add_constraint(x + y <= 3, "c")
    free = PyModel("f", PySense.Min, None)
    free.objective = 1 * free.add_variable("x")
    return [
        ("argument 'env': 'int' object cannot be cast as 'PyEnvironment'",
         lambda: _vk.PyExpression(3)),
        ("Can't extract `str` to `Vec`",
         lambda: PySolution.from_arrays(np.zeros((1, 1)), "xs", None, None, None, None, None,
                                        None)),
        ("either `env` or `model` has to be `None`",
         lambda: PySolution.from_arrays(np.zeros((1, 4)), None, m.environment, m, None, None,
                                        None, None)),
        ("argument 'data': 'ndarray' object cannot be cast as 'ndarray': dtype int8 given, "
         "float64 taken (convert with .astype(numpy.float64))",
         lambda: PySolution.from_arrays(np.zeros((1, 4), dtype=np.int8), None, None, m, None,
                                        None, None, None)),
        ("Expected float, None, or 'Unbounded'", lambda: _vk.PyBounds(lower="a")),
        ("The given array is not contiguous",
         lambda: PyQuboTranslator.to_vk(np.zeros((4, 4))[::2, ::2], None, None, None, None)),
        ("constraints is not set.",
         lambda: free.evaluate(arrays([[0]], free)).highest_constraint_violation()),
        ("no section keyword found in LP text", lambda: PyLpTranslator.to_vk("/no/such.lp")),
        ("2 x y + 3 x - z + 1", lambda: str(2 * x * y + 3 * x - z + 1)),
        ("x: Integer(lower=0)", lambda: str(x)),
        ("x + y <= 3", lambda: str(x + y <= 3)),
        ("{cap: x + y <= 3}", lambda: str(coll)),
        ("ModelSpecs(sense=Minimize, vtype=Binary | Integer, constraints=LessEqual, "
         "max_degree=1, max_constraint_degree=1, max_num_variables=3)",
         lambda: str(m.get_specs())),
        ("Constant()", lambda: str(next(k for k, _ in (x + 1).items()
                                        if isinstance(k, _vk.PyConstant)))),
        ("Linear(x)", lambda: str(next(iter((1 * x).items()))[0])),
        ("Quadratic(x, y)", lambda: str(next(iter((x * y).items()))[0])),
        ("HigherOrder(x, y, z)", lambda: str(next(iter((x * y * z).items()))[0])),
        ("unnamed", lambda: PyModel(None, PySense.Min, None).name),
    ]


def test_documented_messages_and_printouts_are_the_modules():
    for text, give in documented_texts():
        assert text in FLAT, f"docs/api.md no longer quotes {text!r}"
        try:
            got = give()
        except Exception as e:  # the message is the text, or starts or holds it
            got = str(e)
        assert text in got, (text, got)


def test_inverted_binary_in_the_writers():
    m = PyModel("m", PySense.Min, None)
    x = m.add_variable("x")
    m.objective = 1 * x
    m.add_variable("unused", PyVtype.InvertedBinary)
    assert "unused" not in PyLpTranslator.from_vk(m)
    m.objective = 1 * ~x
    for tr in (PyLpTranslator, PyMpsTranslator):
        fmt = "LP" if tr is PyLpTranslator else "MPS"
        with pytest.raises(_vk.PyTranslationError,
                           match=f"^translation error: {fmt} files cannot contain variables of "
                                 "type InvertedBinary$"):
            tr.from_vk(m)
