import math
import os
import pathlib
import re
import stat

import pytest

from _vk import (
    PyBqmTranslator,
    PyComparator,
    PyEnvironment,
    PyLpTranslator,
    PyModel,
    PyMpsTranslator,
    PyQuboTranslator,
    PySense,
    PyTranslationError,
    PyUnbounded,
    PyVtype,
)

TRANSLATORS = [PyLpTranslator, PyMpsTranslator]
both = pytest.mark.parametrize("tr", TRANSLATORS, ids=["lp", "mps"])


@pytest.fixture
def model():
    m = PyModel("mixed", PySense.Max, PyEnvironment())
    x = m.add_variable("x")
    n = m.add_variable("n", PyVtype.Integer, -2, 7)
    r = m.add_variable("r", PyVtype.Real)
    m.objective = 2 * x + 3.5 * n - r + 1
    m.add_constraint(x + n <= 4, "cap")
    m.add_constraint(n - r >= -1.5, "low")
    return m


@pytest.fixture
def spin_model():
    m = PyModel("spins", PySense.Min, PyEnvironment())
    m.objective = 1 * m.add_variable("s", PyVtype.Spin)
    return m


class Named:
    """A path object whose path is whatever it was given (str or bytes)."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


def folder_names(path):
    return sorted(p.name for p in path.iterdir())


# ---- the classes ----


@pytest.mark.parametrize(
    "cls, method, signature",
    [
        (PyLpTranslator, "to_vk", "(file)"),
        (PyLpTranslator, "from_vk", "(model, filepath=None)"),
        (PyMpsTranslator, "to_vk", "(file)"),
        (PyMpsTranslator, "from_vk", "(model, filepath=None)"),
        (PyQuboTranslator, "to_vk", "(qubo, offset, variable_names, name, vtype)"),
        (PyQuboTranslator, "from_vk", "(model)"),
        (PyBqmTranslator, "to_vk",
         "(vars, vtype, offset, linears, linear_indices, quads, quads_rows, quads_cols, name)"),
        (PyBqmTranslator, "from_vk", "(model)"),
    ],
)
def test_static_method_signatures(cls, method, signature):
    assert getattr(cls, method).__text_signature__ == signature
    assert isinstance(cls.__dict__[method], staticmethod)


# ---- reading ----


@both
def test_text_file_and_path_give_the_same_model(tr, model, tmp_path):
    text = tr.from_vk(model)
    path = tmp_path / "m.txt"
    path.write_text(text)
    from_text = tr.to_vk(text)
    from_str = tr.to_vk(str(path))
    from_path = tr.to_vk(path)
    from_pathlike = tr.to_vk(Named(str(path)))
    models = [from_text, from_str, from_path, from_pathlike]
    # Read models list their variables in byte order of the names; after one read the text
    # stays the same.
    canonical = tr.from_vk(from_text)
    assert all(tr.from_vk(m) == canonical for m in models)
    assert tr.from_vk(tr.to_vk(canonical)) == canonical
    assert from_str.equal_contents(from_path)
    # Every read makes a new environment of its own.
    assert len({m.environment.id for m in models} | {model.environment.id}) == 5
    assert from_text.sense == PySense.Max and from_text.num_constraints == 2
    assert [v.name for v in from_text.environment.variables()] == ["n", "r", "x"]


@both
def test_read_failures(tr, tmp_path):
    missing = tmp_path / "missing.txt"
    with pytest.raises(PyTranslationError, match="^translation error: cannot read '.*missing.txt'"):
        tr.to_vk(missing)
    with pytest.raises(PyTranslationError, match="^translation error: cannot read .*directory"):
        tr.to_vk(str(tmp_path))
    bad = tmp_path / "bad.txt"
    bad.write_bytes(b"Minimize\n obj: x\xff\nEnd\n")
    for arg in (bad, str(bad)):
        with pytest.raises(PyTranslationError) as info:
            tr.to_vk(arg)
        assert str(info.value) == "translation error: stream did not contain valid UTF-8"


@both
def test_a_big_file_reads_as_its_text(tr, model, tmp_path):
    # Past a MiB a file is mapped rather than copied: the same model, the same errors.
    comment = "* pad\n" if tr is PyMpsTranslator else "\\ pad\n"
    text = comment * 300_000 + tr.from_vk(model)
    path = tmp_path / "big.txt"
    path.write_text(text)
    assert path.stat().st_size > 1 << 20
    assert tr.from_vk(tr.to_vk(path)) == tr.from_vk(tr.to_vk(text))
    path.write_bytes(text.encode()[:-40] + b"\xff" + text.encode()[-39:])
    with pytest.raises(PyTranslationError,
                       match="^translation error: stream did not contain valid UTF-8$"):
        tr.to_vk(path)


@pytest.mark.parametrize("raw", [
    # The MPS reader checks the lines as it reads them; the error comes before any other: a
    # line's in error, a NUL byte's, the missing ENDATA's, wherever the bytes are.
    b"ROWS\n N obj\nCOLUMNS\n x obj one\n y\xff obj 1\nENDATA\n",
    b"ROWS\n N obj\nCOLUMNS\n x\0 obj 1\n y\xc0\x80 obj 1\nENDATA\n",
    b"ROWS\n N obj\nCOLUMNS\n x obj 1\nENDATA\n z\xed\xa0\x80\n",
    b"ROWS\n N obj\nCOLUMNS\n x obj 1" + b" " * 70 + b"\xe2\x82\nENDATA\n",
    b"ROWS\n N obj\nCOLUMNS\n x obj 1\n \xff",
    b"ROWS\n N obj\nCOLUMNS\n x obj 1\nENDATA\n\xf0\x9f\x98",
])
def test_mps_files_that_are_no_utf8(raw, tmp_path):
    bad = tmp_path / "bad.mps"
    bad.write_bytes(raw)
    with pytest.raises(PyTranslationError,
                       match="^translation error: stream did not contain valid UTF-8$"):
        PyMpsTranslator.to_vk(bad)


def test_a_name_of_no_file_is_read_as_text(tmp_path):
    missing = str(tmp_path / "missing.mps")
    with pytest.raises(PyTranslationError,
                       match="^translation error: Unexpected content before first section: "):
        PyMpsTranslator.to_vk(missing)
    # As LP text the name holds no section keyword, which the reader refuses.
    with pytest.raises(PyTranslationError,
                       match="^translation error: no section keyword found in LP text: "):
        PyLpTranslator.to_vk(missing)
    with pytest.raises(PyTranslationError,
                       match="^translation error: LP text holds a NUL byte on line 1$"):
        PyLpTranslator.to_vk("nul\0inside")
    # An empty text, as a cut download gives, is no model; "End" alone is the empty one.
    with pytest.raises(PyTranslationError, match="the text is empty or holds only comments$"):
        PyLpTranslator.to_vk("")
    m = PyLpTranslator.to_vk("End")
    assert (m.name, m.num_variables, m.num_constraints) == ("unnamed", 0, 0)


@both
def test_file_names_that_are_no_utf8(tr, model, tmp_path):
    raw = os.fsencode(str(tmp_path)) + b"/m\xff.txt"
    name = os.fsdecode(raw)  # a str with a surrogate escape
    assert tr.from_vk(model, name) is None
    with open(raw, "rb") as f:
        assert f.read().decode() == tr.from_vk(model)
    assert tr.to_vk(name).equal_contents(tr.to_vk(tr.from_vk(model)))
    with pytest.raises(PyTranslationError, match="cannot read '.*/gone\ufffd.txt'"):
        tr.to_vk(Named(os.fsdecode(os.fsencode(str(tmp_path)) + b"/gone\xff.txt")))


@both
def test_symlink_is_followed_when_reading(tr, model, tmp_path):
    target = tmp_path / "target"
    target.write_text(tr.from_vk(model))
    link = tmp_path / "link"
    link.symlink_to(target)
    assert tr.to_vk(str(link)).equal_contents(tr.to_vk(tr.from_vk(model)))


@both
@pytest.mark.parametrize(
    "arg, causes",
    [
        (b"m.lp", ["'bytes' object cannot be cast as 'str'"] * 2),
        (None, ["'NoneType' object cannot be cast as 'str'",
                "expected str, bytes or os.PathLike object, not NoneType"]),
        (3, ["'int' object cannot be cast as 'str'",
             "expected str, bytes or os.PathLike object, not int"]),
        (Named(b"m.lp"), ["'Named' object cannot be cast as 'str'",
                          "'bytes' object cannot be cast as 'str'"]),
    ],
)
def test_file_argument_errors(tr, arg, causes):
    with pytest.raises(TypeError) as info:
        tr.to_vk(arg)
    enum = f"{tr.__name__}ToVkInput"
    assert str(info.value) == (
        f"argument 'file': failed to extract enum {enum} ('Str | Buf')\n"
        f"- variant Str (Str): TypeError: failed to extract field {enum}::Str.0, "
        f"caused by TypeError: {causes[0]}\n"
        f"- variant Buf (Buf): TypeError: failed to extract field {enum}::Buf.0, "
        f"caused by TypeError: {causes[1]}"
    )


# ---- writing ----


@both
def test_write_returns_or_stores_the_same_text(tr, model, tmp_path):
    text = tr.from_vk(model)
    assert tr.from_vk(model, None) == tr.from_vk(model=model, filepath=None) == text
    for path in (tmp_path / "a.txt", str(tmp_path / "b.txt"), Named(str(tmp_path / "c.txt"))):
        assert tr.from_vk(model, path) is None
    for name in ("a.txt", "b.txt", "c.txt"):
        assert (tmp_path / name).read_text() == text
    assert folder_names(tmp_path) == ["a.txt", "b.txt", "c.txt"]
    # A relative path is relative to the working folder.
    cwd = os.getcwd()
    os.chdir(tmp_path)
    try:
        tr.from_vk(model, "rel.txt")
    finally:
        os.chdir(cwd)
    assert (tmp_path / "rel.txt").read_text() == text


@both
def test_rewrite_keeps_permissions_and_writes_through_links(tr, model, tmp_path):
    target = tmp_path / "target"
    target.write_text("old content that is longer than nothing " * 100)
    target.chmod(0o640)
    link = tmp_path / "link"
    link.symlink_to(target)
    tr.from_vk(model, link)
    assert link.is_symlink()
    assert target.read_text() == tr.from_vk(model)
    assert stat.S_IMODE(target.stat().st_mode) == 0o640
    assert folder_names(tmp_path) == ["link", "target"]


@both
def test_new_file_mode_follows_the_umask(tr, model, tmp_path):
    old = os.umask(0o027)
    try:
        tr.from_vk(model, tmp_path / "new")
    finally:
        os.umask(old)
    assert stat.S_IMODE((tmp_path / "new").stat().st_mode) == 0o640


@both
def test_writing_to_a_device_writes_in_place(tr, model):
    assert tr.from_vk(model, "/dev/null") is None
    assert os.path.exists("/dev/null") and not os.path.isfile("/dev/null")


@both
def test_a_refused_model_leaves_files_as_they_were(tr, spin_model, tmp_path):
    existing = tmp_path / "existing"
    existing.write_text("keep me")
    for path in (existing, tmp_path / "new"):
        with pytest.raises(PyTranslationError, match="cannot contain variables of type"):
            tr.from_vk(spin_model, path)
    assert existing.read_text() == "keep me"
    assert folder_names(tmp_path) == ["existing"]


@pytest.fixture(scope="module")
def long_model():
    """A model of a few megabytes of text, which goes to a file in several pieces."""
    m = PyModel("long", PySense.Min, PyEnvironment())
    xs = [m.add_variable(f"a{i}", PyVtype.Real, -1, 1) for i in range(3000)]
    for k in range(50000):
        lhs = 1.5 * xs[k % 3000] + 0.25 * xs[7 * k % 3000] - xs[(13 * k + 1) % 3000]
        m.add_constraint(lhs <= k / 8, f"r{k}")
    return m


@both
def test_a_long_text_is_stored_whole(tr, long_model, tmp_path):
    text = tr.from_vk(long_model)
    assert len(text) > 2 << 20
    tr.from_vk(long_model, tmp_path / "m")
    assert (tmp_path / "m").read_text() == text
    assert folder_names(tmp_path) == ["m"]


@pytest.mark.parametrize(
    "tr, spoil, message",
    [
        # LP meets the Spin variable at the bounds, after every constraint.
        (PyLpTranslator, lambda m: m.add_variable("s", PyVtype.Spin), "variables of type SPIN"),
        # MPS writes columns in name order, and this name comes last and reads as a header.
        (PyMpsTranslator,
         lambda m: m.add_constraint(1 * m.add_variable("qcmatrix1", PyVtype.Real) <= 1, "last"),
         "read as a section header"),
    ],
    ids=["lp", "mps"],
)
def test_a_long_text_refused_late_leaves_files_as_they_were(tr, spoil, message, long_model,
                                                            tmp_path):
    m = long_model.deep_clone()
    spoil(m)
    existing = tmp_path / "existing"
    existing.write_text("keep me")
    for path in (existing, tmp_path / "new"):
        with pytest.raises(PyTranslationError, match=message):
            tr.from_vk(m, path)
    assert existing.read_text() == "keep me"
    assert folder_names(tmp_path) == ["existing"]


@both
def test_write_failures(tr, model, tmp_path):
    with pytest.raises(PyTranslationError,
                       match="^translation error: cannot write '.*nowhere/m': No such file"):
        tr.from_vk(model, tmp_path / "nowhere" / "m")
    with pytest.raises(PyTranslationError, match="^translation error: cannot write"):
        tr.from_vk(model, tmp_path)
    if os.geteuid() != 0:
        ro = tmp_path / "ro"
        ro.mkdir()
        ro.chmod(0o500)
        with pytest.raises(PyTranslationError, match="Permission denied"):
            tr.from_vk(model, ro / "m")
        ro.chmod(0o700)
        assert folder_names(ro) == []
        locked = tmp_path / "locked"
        locked.write_text("keep")
        locked.chmod(0o444)
        with pytest.raises(PyTranslationError, match="Permission denied"):
            tr.from_vk(model, locked)
        assert locked.read_text() == "keep"


@both
@pytest.mark.parametrize(
    "args, param",
    [((None,), "model"), ((PyEnvironment(),), "model"), (("m",), "model"),
     (("MODEL", 3), "filepath"), (("MODEL", b"f"), "filepath"),
     (("MODEL", Named(b"f")), "filepath")],
)
def test_write_argument_errors(tr, model, args, param, tmp_path):
    args = tuple(model if a == "MODEL" else a for a in args)
    with pytest.raises(TypeError, match=f"^argument '{param}': "):
        tr.from_vk(*args)
    assert folder_names(tmp_path) == []


@both
def test_the_written_model_is_a_snapshot(tr, model):
    before = tr.from_vk(model)
    copy = tr.to_vk(before)
    copy.objective += 5
    assert tr.from_vk(model) == before
    assert tr.from_vk(copy) != before


# ---- values that would not read back ----

def valued_model(vtype=PyVtype.Real, lower=None, upper=None, row=None, square=None):
    """One variable x with those bounds, and a row `x cmp rhs` or an objective term c x^2."""
    m = PyModel("m", PySense.Min, PyEnvironment())
    x = m.add_variable("x", vtype, lower, upper)
    m.objective = 1 * x if square is None else square * x * x
    if row is not None:
        cmp, rhs = row
        m.add_constraint({"<=": x <= rhs, ">=": x >= rhs, "=": x == rhs}[cmp], "r")
    return m


POS = "+infinity (1e20 or more), which no value reaches"
NEG = "-infinity (-1e20 or less), which no value reaches"
# Models the API makes whose text the readers would refuse: the writers refuse them, with what
# the LP and the MPS writer say after "cannot contain the ".
UNWRITABLE = [
    (dict(lower=1e20), f'lower bound 100000000000000000000 of the variable "x": it reads back as {POS}'),
    (dict(lower=math.inf), f'lower bound inf of the variable "x": it reads back as {POS}'),
    (dict(vtype=PyVtype.Integer, lower=1e30, upper=1e30),
     f'lower bound 1{"0" * 30} of the variable "x": it reads back as {POS}'),
    (dict(lower=PyUnbounded, upper=-1e20),
     f'upper bound -100000000000000000000 of the variable "x": it reads back as {NEG}'),
    (dict(vtype=PyVtype.Integer, lower=PyUnbounded, upper=-1e300),
     f'upper bound -1{"0" * 300} of the variable "x": it reads back as {NEG}'),
    (dict(row=(">=", 1e20)),
     ('right-hand side 100000000000000000000 of the >= constraint "r"',
      'right-hand side 100000000000000000000 of the G row "r"'), POS),
    (dict(row=("<=", -math.inf)),
     ('right-hand side -inf of the <= constraint "r"', 'right-hand side -inf of the L row "r"'),
     NEG),
    (dict(square=-1.7976931348623157e308),
     ("objective term x * x: its coefficient doubled for the [ ] / 2 block is not finite",
      "objective term x * x: its coefficient doubled for QUADOBJ is not finite")),
]


@pytest.mark.parametrize("case", UNWRITABLE)
def test_writers_refuse_values_their_readers_would_refuse(case):
    kwargs, what, *reads = case
    if isinstance(what, str):
        what = (what, what)
    for tr, fmt, text in zip(TRANSLATORS, ("LP", "MPS"), what):
        if reads:
            text += f": it reads back as {reads[0]}"
        with pytest.raises(PyTranslationError) as info:
            tr.from_vk(valued_model(**kwargs))
        assert str(info.value) == f"translation error: {fmt} files cannot contain the {text}"
    # x + 1e60 <= 3 is x <= -1e60, which the LP reader refuses when written either way
    m = valued_model()
    m.add_constraint(m.get_variable("x") + 1e60 <= 3, "moved")
    with pytest.raises(PyTranslationError, match=r'-1000+ of the <= constraint "moved"'):
        PyLpTranslator.from_vk(m)


@both
@pytest.mark.parametrize("kwargs, bounds, rhs", [
    # just short of 1e20, and the sides that reach an infinity of 1e20 or more
    (dict(lower=9.999999999999999e19, row=(">=", 9.999999999999999e19)),
     (9.999999999999999e19, None), 9.999999999999999e19),
    (dict(lower=-1e30, upper=1e20, row=("<=", 1e30)), (None, None), math.inf),
    (dict(vtype=PyVtype.Integer, lower=-1e20, upper=1e300, row=(">=", -math.inf)),
     (None, None), -math.inf),
    (dict(row=("=", 1e20)), (0.0, None), math.inf),
    (dict(square=8.988465674311579e307), (0.0, None), None),
])
def test_values_near_those_are_written_and_read_back(tr, kwargs, bounds, rhs):
    back = tr.to_vk(tr.from_vk(valued_model(**kwargs)))
    x = back.get_variable("x")
    assert tuple(None if b is PyUnbounded else b for b in (x.bounds.lower, x.bounds.upper)) == bounds
    assert [c.rhs for _, c in back.constraints] == ([] if rhs is None else [rhs])
    if "square" in kwargs:
        assert back.objective.get_quadratic(x, x) == kwargs["square"]


# ---- names other tools' LP readers misread ----

KEYWORD = "take for a section keyword or refuse; MPS files carry it"
EXPONENT = "CPLEX takes for the exponent of a number or refuses; MPS files carry it"
# Names that CPLEX, Gurobi, Xpress, COPT, HiGHS or glpsol read as something else in LP text,
# or refuse, with the readers the LP writer's refusal names.
MISREAD_NAMES = [
    ("e", EXPONENT),
    ("E2", EXPONENT),
    ("e12x", EXPONENT),
    ("ee1", EXPONENT),
    ("end", "CPLEX, Gurobi, Xpress, COPT and HiGHS " + KEYWORD),
    ("ST", "Gurobi, Xpress, COPT and HiGHS " + KEYWORD),
    ("Bounds", "Gurobi, Xpress, COPT and HiGHS " + KEYWORD),
    ("bin", "CPLEX, Gurobi, Xpress, COPT and HiGHS " + KEYWORD),
    ("Generals", "CPLEX, Gurobi, Xpress, COPT and HiGHS " + KEYWORD),
    ("semis", "CPLEX, Gurobi, Xpress, COPT and HiGHS " + KEYWORD),
    ("sos", "CPLEX, Gurobi, Xpress, COPT and HiGHS " + KEYWORD),
    ("int", "CPLEX, Xpress and COPT " + KEYWORD),
    ("maximise", "COPT and HiGHS " + KEYWORD),
    ("subject", "Xpress takes for a section keyword or refuses; MPS files carry it"),
    ("scenario", "Gurobi takes for a section keyword or refuses; MPS files carry it"),
    ("inf", "Xpress and HiGHS take for a number or refuse; MPS files carry it"),
    ("NaN", "Xpress takes for a number or refuses; MPS files carry it"),
]
LONG_NAMES = [
    ("x" * 255, "CPLEX cuts to 254 bytes; MPS files carry it"),
    ("y" * 256, "CPLEX cuts to 254 bytes and Gurobi and glpsol refuse; MPS files carry it"),
]
# Names like those that every one of them reads as written.
READ_ALIKE_NAMES = ["ex", "e_1", "E_x", "xe1", "endx", "free", "sos3", "st1", "infinite",
                    "nanx", "semicontinuous", "x" * 254, "a(1,2)"]


def one_variable_model(name, vtype=PyVtype.Integer, place="objective"):
    m = PyModel("m", PySense.Max, PyEnvironment())
    y = m.add_variable("y", PyVtype.Real, 0, 2)
    v = m.add_variable(name, vtype) if vtype == PyVtype.Binary else m.add_variable(
        name, vtype, 0, 3)
    m.objective = 1 * y + (1 * v if place == "objective" else 0)
    m.add_constraint(y + v <= 4 if place == "row" else y <= 2, "c1")
    return m


def quoted(name):
    return f'"{name}"' if len(name) < 255 else f'"{name[:40]}"... ({len(name)} bytes)'


@pytest.mark.parametrize("name, why", MISREAD_NAMES + LONG_NAMES,
                         ids=[n[:8] for n, _ in MISREAD_NAMES + LONG_NAMES])
def test_lp_writer_refuses_names_other_readers_misread(name, why, tmp_path):
    message = ("translation error: LP files cannot contain the variable name "
               f"{quoted(name)}, which {why}")
    # Wherever the name stands: a term of the objective or of a row, the bound line of an
    # unused variable, the Binaries list alone.
    for vtype, place in ((PyVtype.Integer, "objective"), (PyVtype.Real, "row"),
                         (PyVtype.Real, "unused"), (PyVtype.Binary, "unused")):
        m = one_variable_model(name, vtype, place)
        with pytest.raises(PyTranslationError) as info:
            PyLpTranslator.from_vk(m, tmp_path / "m.lp")
        assert str(info.value) == message
        assert not (tmp_path / "m.lp").exists()
        # The MPS form carries the name.
        back = PyMpsTranslator.to_vk(PyMpsTranslator.from_vk(m))
        assert name in [v.name for v in back.environment.variables()]
    # Our own reader reads the name where it stands in text written by others.
    text = (f"Maximize\n obj: 2 {name} + 1 y\nSubject To\n c1: 1 {name} + 1 y <= 4\n"
            f"Bounds\n 0 <= {name} <= 3\n 0 <= y <= 2\nGenerals\n y {name}\nEnd")
    read = PyLpTranslator.to_vk(text)
    v = read.environment.get_variable(name)
    assert (v.vtype, v.bounds.lower, v.bounds.upper) == (PyVtype.Integer, 0, 3)
    assert PyMpsTranslator.to_vk(PyMpsTranslator.from_vk(read)).equal_contents(read)


@pytest.mark.parametrize("name", READ_ALIKE_NAMES, ids=[n[:8] for n in READ_ALIKE_NAMES])
def test_names_like_those_are_written_and_read_back(name):
    m = one_variable_model(name)
    back = PyLpTranslator.to_vk(PyLpTranslator.from_vk(m))
    assert back.equal_contents(PyMpsTranslator.to_vk(PyMpsTranslator.from_vk(m)))
    assert name in [v.name for v in back.environment.variables()]


def test_lp_writer_refuses_a_used_inverted_binary_quietly(capfd, tmp_path):
    m = PyModel("m", PySense.Min, PyEnvironment())
    x = m.add_variable("x", PyVtype.Binary)
    m.objective = 1 * x
    m.add_variable("unused", PyVtype.InvertedBinary)
    assert "unused" not in PyLpTranslator.from_vk(m)
    m.add_constraint(~x + x >= 1, "c1")
    for path in (None, tmp_path / "m.lp"):
        with pytest.raises(PyTranslationError) as info:
            PyLpTranslator.from_vk(m, path)
        assert str(info.value) == ("translation error: LP files cannot contain variables of type "
                                   "InvertedBinary")
    assert folder_names(tmp_path) == []
    assert capfd.readouterr() == ("", "")


# Constraint names other readers refuse (glpsol and Gurobi long ones, CPLEX a "/" or "|",
# Xpress its keywords), with why.
REFUSED_BY_OTHERS_ROW_NAMES = [
    ("c/1", 'CPLEX refuses for its "/" or "|"'),
    ("a|b", 'CPLEX refuses for its "/" or "|"'),
    ("st", "Xpress takes for a section keyword or refuses"),
    ("End", "Xpress takes for a section keyword or refuses"),
    ("BOUNDS", "Xpress takes for a section keyword or refuses"),
    ("S.t.", "Xpress takes for a section keyword or refuses"),
    ("g.c.", "Xpress takes for a section keyword or refuses"),
    ("c" * 255, "Gurobi refuses"),
    ("c" * 256, "Gurobi and glpsol refuse"),
]


@pytest.mark.parametrize("name, why", REFUSED_BY_OTHERS_ROW_NAMES,
                         ids=[n[:8] for n, _ in REFUSED_BY_OTHERS_ROW_NAMES])
def test_lp_writer_refuses_constraint_names_other_readers_refuse(name, why):
    m = one_variable_model("x")
    m.add_constraint(m.environment.get_variable("x") >= 1, name)
    with pytest.raises(PyTranslationError) as info:
        PyLpTranslator.from_vk(m)
    assert str(info.value) == ("translation error: LP files cannot contain the constraint name "
                               f"{quoted(name)}, which {why}; MPS files carry it")
    back = PyMpsTranslator.to_vk(PyMpsTranslator.from_vk(m))
    assert name in [n for n, _ in back.constraints]


def test_constraint_names_near_those_are_written():
    # free and min are keywords only of bound lines and of the sense, where no row name stands.
    for near in ("s.t", "st1", "free", "min", "c" * 254):
        m = one_variable_model("x")
        m.add_constraint(m.environment.get_variable("x") >= 1, near)
        assert near in [n for n, _ in PyLpTranslator.to_vk(PyLpTranslator.from_vk(m)).constraints]


# ---- model names ----

# Names each writer writes, as the reader reads them back, and those it refuses, with why.
MODEL_NAMES = {
    PyLpTranslator: (
        ["m", "", "facility location", "a\tb", "\u00e9 \u00fc", "a\u00a0b", "back\\slash",
         "problem name x", "* star"],
        [("a:b", 'a ":", at which the name comment\'s name ends'),
         ("C:\\models\\m.lp", 'a ":", at which the name comment\'s name ends'),
         (" a", "white space at its ends, which the name comment's name loses"),
         ("a\u3000", "white space at its ends, which the name comment's name loses"),
         ("x\x00y", "a NUL byte, which LP text cannot hold")],
        "LP files cannot contain the model name {}, which holds {}",
    ),
    PyMpsTranslator: (
        ["m", "a:b", "back\\slash", "\u00e9", "OBJSENSE", "*star", "unnamed", "a,b(1)"],
        [("", 'is empty: it reads back as "unnamed"'),
         ("facility location", "holds white space: the NAME line carries one field"),
         ("a\tb", "holds white space: the NAME line carries one field"),
         ("a\u00a0b", "holds white space: the NAME line carries one field"),
         ("a ", "holds white space: the NAME line carries one field"),
         ("x\x00y", "holds a NUL byte, which MPS text cannot hold")],
        "MPS files cannot contain the model name {}, which {}",
    ),
}


def named_model(name):
    m = PyModel(name, PySense.Min, PyEnvironment())
    m.objective = 1 * m.add_variable("x")
    return m


@both
def test_model_names_read_back_whole_or_are_refused(tr):
    carried, refused, message = MODEL_NAMES[tr]
    for name in carried:
        m = named_model(name)
        back = tr.to_vk(tr.from_vk(m))
        assert back.name == name and back.equal_contents(m), name
    for name, why in refused:
        with pytest.raises(PyTranslationError) as info:
            tr.from_vk(named_model(name))
        shown = '"' + name.replace("\\", "\\\\").replace("\t", "\\t").replace(
            "\x00", "\\u{0}") + '"'
        assert str(info.value) == "translation error: " + message.format(shown, why)


def test_model_name_lines_stay_as_written():
    assert PyLpTranslator.from_vk(named_model("facility location")).startswith(
        "\\ Model facility location\n\\ Problem name: facility location\n\nMinimize\n")
    assert PyMpsTranslator.from_vk(named_model("a:b")).startswith("NAME          a:b\nOBJSENSE\n")


# ---- texts of other writers' dialects ----


def facts(m):
    """What a read model says, by names: sense, objective costs, variables (type and bounds,
    None for unbounded) and rows (coefficients, comparator, right-hand side)."""
    def side(b):
        return None if b is PyUnbounded else b
    return {
        "sense": m.sense,
        "cost": {v.name: c for v, c in m.objective.linear_items() if c != 0},
        "vars": {v.name: (v.vtype, side(v.bounds.lower), side(v.bounds.upper))
                 for v in m.environment.variables()},
        "rows": {name: ({v.name: k for v, k in c.lhs.linear_items()}, c.comparator, c.rhs)
                 for name, c in m.constraints},
    }


R, I, B = PyVtype.Real, PyVtype.Integer, PyVtype.Binary
LE, GE, EQ = PyComparator.Le, PyComparator.Ge, PyComparator.Eq

# (translator, text, what it reads as: some facts, or the words its refusal holds)
DIALECTS = [
    # names as pulp and other writers make them are one name each, not products
    (PyLpTranslator, "Maximize\n obj: x(A) + 2 x(B) + 3 x_(1,_2)\nSubject To\n"
     " c: x(A) + x(B) <= 5\nEnd",
     {"cost": {"x(A)": 1, "x(B)": 2, "x_(1,_2)": 3},
      "rows": {"c": ({"x(A)": 1, "x(B)": 1}, LE, 5)}}),
    (PyLpTranslator, "Minimize\n 2 (a + b) + (a - b) c\nEnd", {"cost": {"a": 2, "b": 2}}),
    # a name's characters that no variable name may hold are refused by name
    (PyLpTranslator, "Minimize\n a.b\nEnd", "variable name 'a.b' invalid"),
    # bounds with the value first, and signs apart from their numbers
    (PyLpTranslator, "Minimize\n x + y + z + w\nBounds\n -5 <= x\n 3 >= y\n 0 <= z\n"
     " w >= - 3\n w <= + 4\nGenerals\n z\nEnd",
     {"vars": {"x": (R, -5, None), "y": (R, 0, 3), "z": (I, 0, None), "w": (R, -3, 4)}}),
    (PyLpTranslator, "Bounds\n x >= abc\nEnd",
     "invalid bound value 'abc' in bounds line: x >= abc"),
    (PyLpTranslator, "Bounds\n y <= 3 4\nEnd",
     "invalid bound value '3 4' in bounds line: y <= 3 4"),
    # a run of signs multiplies
    (PyLpTranslator, "Minimize\n x - -2 y + - - z\nEnd", {"cost": {"x": 1, "y": 2, "z": 1}}),
    # integer sections by any of their names, also after a binaries section
    (PyLpTranslator, "Minimize\n a + b + c\nBounds\n a <= 10\n c <= 10\nBinary\n b\n"
     "Integer\n a\nintegers\n c\nEnd",
     {"vars": {"a": (I, 0, 10), "b": (B, 0, 1), "c": (I, 0, 10)}}),
    # tabs are blanks, inside keywords too
    (PyLpTranslator, "Minimize\n\tobj:\t2 x\t+\ty\nSubject\tTo\n\tc:\tx\t+\ty\t>=\t1\nEnd",
     {"cost": {"x": 2, "y": 1}, "rows": {"c": ({"x": 1, "y": 1}, GE, 1)}}),
    (PyLpTranslator, "Minimize\n x + y\nSubject To\n c1: x + y =< 4\n c2: x => 1\nEnd",
     {"rows": {"c1": ({"x": 1, "y": 1}, LE, 4), "c2": ({"x": 1}, GE, 1)}}),
    # numbers beyond a double and NUL bytes are refused
    (PyLpTranslator, "Subject To\n c1: x >= 1e400\nEnd",
     "number out of the range of a double: 1e400"),
    (PyLpTranslator, "Minimize\n 1e999 x\nEnd", "number out of the range of a double: 1e999"),
    (PyLpTranslator, "Minimize\n x\n\0\nEnd", "LP text holds a NUL byte on line 3"),
    (PyMpsTranslator, "NAME\tt\nROWS\n N\tobj\n L\tc\nCOLUMNS\n\tx\tobj\t1\tc\t2\nRHS\n"
     "\tRHS\tc\t3\nENDATA\n", {"cost": {"x": 1}, "rows": {"c": ({"x": 2}, LE, 3)}}),
    (PyMpsTranslator, "ROWS\n N obj\nCOLUMNS\n x obj 1e400\nENDATA",
     "number out of the range of a double: 1e400"),
    (PyMpsTranslator, "ROWS\n N obj\n L c\nCOLUMNS\n x obj 1 c 1\nRHS\n RHS c 3\nRANGES\n"
     " RNG c 2\nENDATA", "RANGES sections are not supported"),
    (PyMpsTranslator, "ROWS\n N obj\nCOLUMNS\n x obj 1\nQMATRIX\n x x 1\nENDATA",
     "QMATRIX sections are not supported"),
    (PyMpsTranslator, "ROWS\n N obj\nCOLUMNS\n x obj 1\n", "MPS text ends before its ENDATA line"),
    (PyMpsTranslator, "ROWS\n N obj\nCOLUMNS\n x\0 obj 1\nENDATA",
     "MPS text holds a NUL byte on line 4"),
    # indexed names, as modelling tools write them, are refused by name, never multiplied out
    (PyLpTranslator, "Minimize\n obj: x[1] + x[2]\nEnd", "variable name 'x[1]' invalid"),
    (PyLpTranslator, "Minimize\n y\nSubject To\n c1: y + 2 x[3] >= 1\nEnd",
     "variable name 'x[3]' invalid"),
    (PyLpTranslator, "Minimize\n obj: [ x * y ] / 2 + [ x ^ 2 ] / 2\nEnd",
     {"cost": {}, "vars": {"x": (R, 0, None), "y": (R, 0, None)}}),
    # nothing before the first section is dropped; the British spellings are sense words
    (PyLpTranslator, "Maximse\n obj: x\nSubject To\n c: x <= 1\nEnd",
     "Unexpected content before first section: Maximse"),
    (PyLpTranslator, "Maximize multi-objectives\n OBJ0: Priority=1 Weight=1\n x\nEnd",
     "Unexpected content before first section: Maximize multi-objectives"),
    (PyLpTranslator, "Maximise\n obj: x\nEnd", {"sense": PySense.Max, "cost": {"x": 1}}),
    (PyLpTranslator, "Minimise\n obj: x\nEnd", {"sense": PySense.Min, "cost": {"x": 1}}),
    # bounds and right-hand sides of 1e20 and more are infinite; coefficients stay
    (PyLpTranslator, "Minimize\n 1e30 x + y\nSubject To\n c: x + y <= 1e30\nBounds\n"
     " x <= 1e30\n -1e20 <= y <= 5\nEnd",
     {"cost": {"x": 1e30, "y": 1}, "vars": {"x": (R, 0, None), "y": (R, None, 5)},
      "rows": {"c": ({"x": 1, "y": 1}, LE, math.inf)}}),
    (PyMpsTranslator, "ROWS\n N obj\n L c\nCOLUMNS\n d obj 1 c 1\n n obj 1\nRHS\n RHS c 1e30\n"
     "BOUNDS\n LI BOUND d -10E20\n UI BOUND d 10E20\n UI BOUND n 1e+30\nENDATA",
     {"vars": {"d": (I, None, None), "n": (I, 0, None)},
      "rows": {"c": ({"d": 1}, LE, math.inf)}}),
    # a column that only BOUNDS or QUADOBJ names is a variable all the same
    (PyMpsTranslator, "ROWS\n N obj\nCOLUMNS\n x obj 1\nBOUNDS\n UI BND ghost 5\n"
     " UP BND sq 3\nQUADOBJ\n sq sq 2\nENDATA",
     {"vars": {"ghost": (I, 0, 5), "sq": (R, 0, 3), "x": (R, 0, None)}}),
    # other writers' helper names are refused by name
    (PyLpTranslator, "Minimize\n x\nSubject To\n r_1: x - ~r_1 = 0\nBounds\n"
     " -1 <= ~r_1 <= 1\nEnd", "variable name '~r_1' invalid"),
    (PyLpTranslator, "Minimize\n OBJ: __dummy\nSubject To\n c: x >= 1\nEnd",
     "variable name '__dummy' invalid"),
    (PyMpsTranslator, "ROWS\n N obj\nCOLUMNS\n __dummy obj 1\nENDATA",
     "variable name '__dummy' invalid"),
    # fixed-column MPS, names with blanks, is not read, and the message says so
    (PyMpsTranslator, "NAME\nROWS\n N  COST\nCOLUMNS\n    MY COL    COST      1.5\nENDATA",
     "Invalid coefficient: COST (the line reads as fixed-column MPS"),
    # ... also where empty fields leave a line too few (GLPK's alloy.mps)
    (PyMpsTranslator, "NAME\nROWS\n N  COST\n G  ZN\nCOLUMNS\n    A         COST      4.1\n"
     "              ZN                 .0004\nENDATA",
     "Invalid COLUMNS line: ZN                 .0004 (the line reads as fixed-column MPS"),
    # a missing operator is refused, never read as a product
    (PyLpTranslator, "Minimize\n obj: 24 x0 + 26 x1 + 38 x2\n 13 x8 + 16 x9\nEnd",
     "missing operator between 'x2' at the end of a line and '13' at the start of the next"),
    (PyLpTranslator, "Minimize\n x\nSubject To\n c1: x + y\n z >= 2\nEnd",
     "in line: z >= 2"),
    (PyLpTranslator, "Minimize\n 2 3 x\nEnd", "missing operator between '2' and '3'"),
    (PyLpTranslator, "Minimize\n obj: - 2 x + 2.5e3 y\n - z + [ 2 x y ]\nEnd",
     {"cost": {"x": -2, "y": 2500, "z": -1}}),
    # a row named twice in ROWS
    (PyMpsTranslator, "ROWS\n N obj\n G c1\n L c1\nCOLUMNS\n x obj 1 c1 1\nRHS\n RHS c1 3\n"
     "ENDATA", "ROWS declares the row 'c1' twice, the second time in line: L c1"),
    # an infinity on the side it never reaches
    (PyLpTranslator, "Minimize\n x\nBounds\n x >= 1e30\nEnd",
     "lower bound of +infinity (1e20 or more), which no value reaches, in bounds line: x >= 1e30"),
    (PyLpTranslator, "Minimize\n x\nSubject To\n c: x <= -1e20\nEnd",
     "<= constraint's right-hand side of -infinity"),
    (PyMpsTranslator, "ROWS\n N obj\nCOLUMNS\n x obj 1\nBOUNDS\n LO BND x 1e30\nENDATA",
     "lower bound of +infinity (1e20 or more), which no value reaches, in BOUNDS line"),
    (PyMpsTranslator, "ROWS\n N obj\n G c\nCOLUMNS\n x obj 1 c 1\nRHS\n RHS c 1e30\nENDATA",
     "G row's right-hand side of +infinity"),
    # an empty LP text, and one cut short
    (PyLpTranslator, "", "no section keyword found in LP text: the text is empty"),
    (PyLpTranslator, "Minimize\n x + y\nBinary\n", "LP text ends before its End line"),
    (PyLpTranslator, "Minimize\n x\nBounds\n x <= 4", "LP text ends before its End line"),
    # RHS and BOUNDS lines without their set names, and a row name with blanks
    (PyMpsTranslator, "ROWS\n N obj\n L c1\nCOLUMNS\n x obj 1 c1 1\nRHS\n c1 3\nENDATA",
     "Invalid RHS line: c1 3 (the line lacks its set name; expected, say: RHS c1 3)"),
    (PyMpsTranslator, "ROWS\n N obj\nCOLUMNS\n x obj 1\nBOUNDS\n UP x 2\nENDATA",
     "(the line lacks its set name; expected, say: UP BND x 2)"),
    (PyMpsTranslator, "ROWS\n N obj\n G my row\nCOLUMNS\n x obj 1\nENDATA",
     "Invalid ROWS line: G my row (free MPS names hold no blanks)"),
    # a product with an empty factor is 0, at once
    (PyLpTranslator, "Minimize\n obj: x +" + "".join(f" (a{k} + b{k})" for k in range(22)) +
     " ()\nEnd", {"cost": {"x": 1}}),
]


@pytest.mark.parametrize("tr, text, want", DIALECTS)
def test_dialect_texts_read_as_their_writers_mean_them(tr, text, want, tmp_path):
    path = tmp_path / "m.txt"
    path.write_bytes(text.encode())
    if isinstance(want, str):
        with pytest.raises(Exception, match=re.escape(want)):
            tr.to_vk(path)
    else:
        got = facts(tr.to_vk(path))
        assert {k: got[k] for k in want} == want


def test_every_cut_of_an_mps_file_at_a_line_end_is_refused(model):
    # A half-copied file: every cut at a line end short of the whole text.
    text = PyMpsTranslator.from_vk(model)
    ends = [k + 1 for k, c in enumerate(text) if c == "\n"]
    assert len(ends) > 20
    for end in ends:
        with pytest.raises(PyTranslationError, match="ends before its ENDATA line"):
            PyMpsTranslator.to_vk(text[:end])
    assert facts(PyMpsTranslator.to_vk(text)) == facts(model)


@both
def test_the_readers_make_variables_in_byte_order_of_the_names(tr):
    # As docs/api.md says at to_vk and in the hash section: not in the order of the text.
    m = PyModel("m", PySense.Min, None)
    z, y = m.add_variable("z"), m.add_variable("y")
    m.objective = 2 * z + y
    back = tr.to_vk(tr.from_vk(m))
    assert [v.name for v in back.environment.variables()] == ["y", "z"]
    assert back.equal_contents(m) and back.hash() != m.hash()
