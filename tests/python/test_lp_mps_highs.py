"""LP and MPS files checked against HiGHS as an oracle: files it and pulp write read by us as
the model HiGHS reads, and files we write read by it as the model we wrote."""

import math
import pathlib
import random

import highspy
import numpy as np
import pulp
import pytest

from _vk import (
    PyComparator,
    PyEnvironment,
    PyLpTranslator,
    PyModel,
    PyMpsTranslator,
    PyTranslationError,
    PySense,
    PyUnbounded,
    PyVtype,
)

INF = math.inf


def side(value, unbounded):
    return unbounded if value is PyUnbounded else float(value)


def summary_of_ours(model):
    """Variables, bounds, types, objective and rows of our model, in the shape HiGHS gives."""
    cols = {}
    for v in model.environment.variables():
        b = v.bounds
        integer = v.vtype in (PyVtype.Integer, PyVtype.Binary)
        cols[v.name] = (side(b.lower, -INF), side(b.upper, INF), integer)
    objective = model.objective
    cost = {v.name: c for v, c in objective.linear_items() if c != 0}
    rows = {}
    for name, c in model.constraints:
        rhs = c.rhs - c.lhs.get_offset()
        if c.comparator == PyComparator.Le:
            lower, upper = -INF, rhs
        elif c.comparator == PyComparator.Ge:
            lower, upper = rhs, INF
        else:
            lower, upper = rhs, rhs
        coefs = {v.name: k for v, k in c.lhs.linear_items() if k != 0}
        rows[name] = (coefs, lower, upper)
    return {
        "maximize": model.sense == PySense.Max,
        "offset": objective.get_offset(),
        "cols": cols,
        "cost": cost,
        "rows": rows,
    }


def summary_of_highs(h):
    lp = h.getLp()
    names = list(lp.col_names_)
    integrality = list(lp.integrality_) or [highspy.HighsVarType.kContinuous] * len(names)
    cols = {
        n: (lo, up, t == highspy.HighsVarType.kInteger)
        for n, lo, up, t in zip(names, lp.col_lower_, lp.col_upper_, integrality)
    }
    cost = {n: c for n, c in zip(names, lp.col_cost_) if c != 0}
    row_coefs = [{} for _ in lp.row_names_]
    a = lp.a_matrix_
    assert a.format_ == highspy.MatrixFormat.kColwise
    for j, n in enumerate(names):
        for k in range(a.start_[j], a.start_[j + 1]):
            if a.value_[k] != 0:
                row_coefs[a.index_[k]][n] = a.value_[k]
    rows = {
        r: (coefs, lo, up)
        for r, coefs, lo, up in zip(lp.row_names_, row_coefs, lp.row_lower_, lp.row_upper_)
    }
    return {
        "maximize": lp.sense_ == highspy.ObjSense.kMaximize,
        "offset": lp.offset_,
        "cols": cols,
        "cost": cost,
        "rows": rows,
    }


def quiet_highs():
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    return h


def coefficient(rng):
    """Full-precision values over a wide range (small and large ones in exponent form), none
    below the magnitude HiGHS drops from a matrix."""
    return rng.choice([-1, 1]) * (0.1 + 0.9 * rng.random()) * 10.0 ** rng.randint(-8, 12)


def random_highs_model(seed):
    rng = random.Random(seed)
    h = quiet_highs()
    n, m = 25, 15
    lower, upper, integer = [], [], []
    for _ in range(n):
        kind = rng.randrange(7)
        lo, up = [(0, INF), (-INF, INF), (-5.5, 7.25), (-INF, 3.5), (2, 2), (0, 1), (-3, 9)][kind]
        lower.append(lo)
        upper.append(up)
        integer.append(kind >= 5)
    h.addVars(n, np.array(lower), np.array(upper))
    for j in range(n):
        h.passColName(j, f"x{j}")
    idx = np.arange(n, dtype=np.int32)
    h.changeColsCost(n, idx, np.array([coefficient(rng) if rng.random() < 0.7 else 0 for _ in idx]))
    ints = [j for j in range(n) if integer[j]]
    if ints:
        h.changeColsIntegrality(
            len(ints), np.array(ints, dtype=np.int32),
            np.array([highspy.HighsVarType.kInteger] * len(ints)))
    for i in range(m):
        cols = sorted(rng.sample(range(n), rng.randint(1, 6)))
        rhs = coefficient(rng)
        lo, up = [(-INF, rhs), (rhs, INF), (rhs, rhs)][i % 3]
        h.addRow(lo, up, len(cols), np.array(cols, dtype=np.int32),
                 np.array([coefficient(rng) for _ in cols]))
        h.passRowName(i, f"r{i}")
    if seed % 2:
        h.changeObjectiveSense(highspy.ObjSense.kMaximize)
    return h


def random_our_model(seed):
    rng = random.Random(seed)
    m = PyModel("m", PySense.Max if seed % 2 else PySense.Min, PyEnvironment())
    kinds = [
        (PyVtype.Real, 0, PyUnbounded),
        (PyVtype.Real, PyUnbounded, PyUnbounded),
        (PyVtype.Real, -5.5, 7.25),
        (PyVtype.Real, PyUnbounded, 3.5),
        (PyVtype.Real, 2, 2),
        (PyVtype.Integer, -3, 9),
        (PyVtype.Integer, 0, PyUnbounded),
        (PyVtype.Binary, None, None),
    ]
    xs = []
    for j in range(25):
        vtype, lo, up = kinds[rng.randrange(len(kinds))]
        xs.append(m.add_variable(f"x{j}", vtype, lo, up))
    used = set()
    for i in range(15):
        cols = sorted(rng.sample(range(25), rng.randint(1, 6)))
        used.update(cols)
        lhs = sum(coefficient(rng) * xs[j] for j in cols)
        rhs = coefficient(rng)
        m.add_constraint([lhs <= rhs, lhs >= rhs, lhs == rhs][i % 3], f"r{i}")
    # Every variable is used: the type of one the model does not use is not written.
    m.objective = sum(
        coefficient(rng) * x for j, x in enumerate(xs) if j not in used or rng.random() < 0.7
    ) + coefficient(rng)
    return m


def random_highs_model_for_mps(seed):
    """random_highs_model with a cost for every column that has neither a cost nor a row entry:
    HiGHS writes such a column after an integer column before the INTEND marker, so that the
    file (read by HiGHS as well) makes it an integer column with fractional bounds."""
    h = random_highs_model(seed)
    lp = h.getLp()
    a = lp.a_matrix_
    if a.format_ == highspy.MatrixFormat.kColwise:
        in_rows = {j for j in range(lp.num_col_) if a.start_[j] < a.start_[j + 1]}
    else:
        in_rows = set(a.index_)
    rng = random.Random(-seed)
    for j in range(lp.num_col_):
        if lp.col_cost_[j] == 0 and j not in in_rows:
            h.changeColCost(j, coefficient(rng))
    return h


# (file suffix, translator, HiGHS model that writes a file both tools read as the same model)
FORMATS = {
    "lp": ("lp", PyLpTranslator, random_highs_model),
    "mps": ("mps", PyMpsTranslator, random_highs_model_for_mps),
}


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("seed", range(6))
def test_files_highs_writes_read_as_highs_reads_them(fmt, seed, tmp_path):
    suffix, translator, highs_model = FORMATS[fmt]
    path = tmp_path / f"h.{suffix}"
    highs_model(seed).writeModel(str(path))
    h = quiet_highs()
    assert h.readModel(str(path)) == highspy.HighsStatus.kOk
    assert summary_of_ours(translator.to_vk(path)) == summary_of_highs(h)


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("seed", range(6))
def test_files_we_write_read_by_highs_as_the_same_model(fmt, seed, tmp_path):
    suffix, translator, _ = FORMATS[fmt]
    model = random_our_model(seed)
    path = tmp_path / f"m.{suffix}"
    translator.from_vk(model, path)
    h = quiet_highs()
    assert h.readModel(str(path)) == highspy.HighsStatus.kOk
    assert summary_of_highs(h) == summary_of_ours(model)


# Variables a model may declare and not use yet, of every type the formats hold.
UNUSED_KINDS = [
    (PyVtype.Binary, None, None),
    (PyVtype.Integer, None, None),
    (PyVtype.Integer, -3, 9),
    (PyVtype.Integer, PyUnbounded, 4),
    (PyVtype.Integer, PyUnbounded, PyUnbounded),
    (PyVtype.Real, None, None),
    (PyVtype.Real, PyUnbounded, PyUnbounded),
    (PyVtype.Real, -5.5, 7.25),
    (PyVtype.Real, 2, 2),
]


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("seed", range(6))
def test_unused_variables_keep_their_types_and_bounds(fmt, seed, tmp_path):
    suffix, translator, _ = FORMATS[fmt]
    model = random_our_model(seed)
    rng = random.Random(seed)
    for k, (vtype, lo, up) in enumerate(UNUSED_KINDS):
        if rng.random() < 0.7:
            model.add_variable(f"u{k}", vtype, lo, up)
    path = tmp_path / f"m.{suffix}"
    translator.from_vk(model, path)
    assert translator.to_vk(path).equal_contents(model)
    h = quiet_highs()
    assert h.readModel(str(path)) == highspy.HighsStatus.kOk
    assert summary_of_highs(h) == summary_of_ours(model)


# ---- files pulp writes ----

# (lower, upper, category) of pulp variables: negative, missing and fixed bounds, integers
# without an upper bound, binaries.
PULP_KINDS = [
    (0, None, "Continuous"),
    (-5, None, "Continuous"),
    (None, None, "Continuous"),
    (None, 3.5, "Continuous"),
    (-2.5, 7.25, "Continuous"),
    (2, 2, "Continuous"),
    (0, None, "Integer"),
    (-3, 9, "Integer"),
    (-5, None, "Integer"),
    (0, 1, "Binary"),
]


def random_pulp_problem(seed):
    """Dictionary variables with tuple and string keys, as pulp models index them, named
    constraints (pulp's own names start with an underscore, which no constraint name may)."""
    rng = random.Random(seed)
    sense = pulp.LpMaximize if seed % 2 else pulp.LpMinimize
    prob = pulp.LpProblem(f"p{seed}", sense)
    keys = [(i, j) for i in range(1, 4) for j in range(1, 4)] + ["A", "b_c", "dA9", "E"]
    xs = []
    for k, key in enumerate(keys):
        lower, upper, cat = PULP_KINDS[rng.randrange(len(PULP_KINDS))]
        prefix = "x" if isinstance(key, tuple) else "y"
        xs.append(prob.add_variable_dicts(f"{prefix}{k % 3}", [key], lower, upper, cat)[key])
    for i in range(8):
        cols = rng.sample(range(len(xs)), rng.randint(1, 5))
        lhs = pulp.lpSum(coefficient(rng) * xs[j] for j in cols)
        rhs = coefficient(rng)
        prob += [lhs <= rhs, lhs >= rhs, lhs == rhs][i % 3], f"r{i}"
    prob += pulp.lpSum(coefficient(rng) * x for x in xs)
    return prob


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("seed", range(8))
def test_files_pulp_writes_read_as_highs_reads_them(fmt, seed, tmp_path):
    suffix, translator, _ = FORMATS[fmt]
    path = tmp_path / f"p.{suffix}"
    prob = random_pulp_problem(seed)
    (prob.writeLP if fmt == "lp" else prob.writeMPS)(str(path))
    h = quiet_highs()
    assert h.readModel(str(path)) == highspy.HighsStatus.kOk
    assert summary_of_ours(translator.to_vk(path)) == summary_of_highs(h)


# ---- files other tools write ----

# LP and MPS files of one model as pyomo, python-mip, OR-Tools and SCIP write them, kept with
# the script that made them (the tools are too heavy for the test run).
DATA = pathlib.Path(__file__).resolve().parent.parent / "data" / "lp_mps"
TOOL_FILES = sorted(p.name for p in DATA.iterdir() if p.suffix in (".lp", ".mps"))


def test_every_tool_wrote_both_formats():
    assert TOOL_FILES == [f"{tool}.{suffix}" for tool in ("mip", "ortools", "pyomo", "scip")
                          for suffix in ("lp", "mps")]


@pytest.mark.parametrize("name", TOOL_FILES)
def test_files_other_tools_write_read_as_highs_reads_them(name):
    path = DATA / name
    translator = PyLpTranslator if path.suffix == ".lp" else PyMpsTranslator
    h = quiet_highs()
    # HiGHS warns of the bounds of 1e20 and more that pyomo and python-mip write, and reads
    # them as infinite.
    assert h.readModel(str(path)) in (highspy.HighsStatus.kOk, highspy.HighsStatus.kWarning)
    assert summary_of_ours(translator.to_vk(path)) == summary_of_highs(h)


# ---- constraint names the LP writer writes ----

# Names that read back as themselves here and in HiGHS: the characters other writers put in
# names, non-ASCII letters, digits and blanks, and words that are keywords elsewhere (those
# other readers refuse as constraint names, such as st, are refused: test_lp_mps.py).
WRITTEN_ROW_NAMES = ["c(1)", "c(1", "c)", "a.b", "c!1", 'c"1', "c#$%&", "c;?@'", "c{1}~`",
                     "c,1", "c_1", "\u00e91", "x\u0663", "c\u00a01", "free", "min", "s.t"]
# Names that other readers refuse, or that would read back as other constraints.
REFUSED_ROW_NAMES = ["c1[1]", "Area[A]", "c 1", "c+1", "c-1", "c*1", "c^1", "c\t1", "c:1",
                     "c<=1", "c=1", "c>1", "c\\1", "c\x01", "c\x7f", "c "]


def one_row_model(name):
    m = PyModel("m", PySense.Min, PyEnvironment())
    x = m.add_variable("x", PyVtype.Real, 0, 10)
    m.objective = 1 * x
    m.add_constraint(x >= 1, name)
    return m


@pytest.mark.parametrize("name", WRITTEN_ROW_NAMES)
def test_constraint_names_the_lp_writer_writes_read_back_as_themselves(name, tmp_path):
    path = tmp_path / "m.lp"
    PyLpTranslator.from_vk(one_row_model(name), path)
    assert [n for n, _ in PyLpTranslator.to_vk(path).constraints] == [name]
    h = quiet_highs()
    assert h.readModel(str(path)) == highspy.HighsStatus.kOk
    assert list(h.getLp().row_names_) == [name]


@pytest.mark.parametrize("name", REFUSED_ROW_NAMES)
def test_other_constraint_names_are_refused_by_the_lp_writer(name):
    with pytest.raises(PyTranslationError) as info:
        PyLpTranslator.from_vk(one_row_model(name))
    message = str(info.value)
    assert message.startswith("translation error: LP files cannot contain the constraint name ")
    assert "does not read back as itself" in message or "line breaks" in message


# ---- texts other readers read, read as HiGHS reads them ----

# "<" and ">" in bounds, a keyword with two blanks, an unnamed row before one named as its
# generated name would be (the rows' names differ: HiGHS makes its own).
OTHER_READERS_TEXTS = [
    "Minimize\n obj: x + y + z\nBounds\n x > 2\n y < 4\n 1 < z < 4\n 3 > w\nEnd\n",
    "Minimize\n obj: x\nsubject  to\n c: x >= 1\nEnd\n",
    "Minimize\n obj: x\nSubject To\n x >= 1\n c0: x <= 4\nEnd\n",
    "Minimize\n obj: x\nSubject To\n c1: x >= 1\n x + y <= 4\nEnd\n",
]


@pytest.mark.parametrize("text", OTHER_READERS_TEXTS)
def test_texts_other_readers_read_read_as_highs_reads_them(text, tmp_path):
    path = tmp_path / "m.lp"
    path.write_text(text)
    h = quiet_highs()
    assert h.readModel(str(path)) == highspy.HighsStatus.kOk
    ours, theirs = summary_of_ours(PyLpTranslator.to_vk(text)), summary_of_highs(h)
    assert sorted(ours.pop("rows").values(), key=repr) == sorted(theirs.pop("rows").values(),
                                                                 key=repr)
    assert ours == theirs
