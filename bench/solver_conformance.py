"""Whether the LP and MPS files we write are read as we mean them by the solvers users hand
them to: CPLEX (`cplex`, Community Edition), Gurobi (`gurobipy`, its size-limited licence),
Xpress (`xpress`, community licence), COPT (`coptpy`, size-limited without a licence file),
HiGHS (`highspy`) and glpsol (GLPK, Debian's glpk-utils).

Run with the benchmark's own environment (bench/setup makes it):
    bench/.venv/bin/python bench/solver_conformance.py [--solvers cplex,gurobi,...]
The module is taken from the project's venv. Not run by CI.

One small model per feature (the objective constant, each class of names, long names,
bounds of every kind, the variable types, quadratic objective and rows, an empty objective,
unused variables, maximising), each written as LP and MPS by our writers and read and solved
by each solver; every model stays far within the licences' size limits. The reference is the
optimum HiGHS gets from our MPS (for the quadratic row, which HiGHS does not solve, the
optimum stated with the model). A cell says what the reader made of the file:

    ok        the reference optimum (within 1e-6)
    = v       another optimum, v (or "unbd", "infs": unbounded, infeasible)
    refused   the reader refused the file
    n/a       the solver takes no such models (glpsol: quadratic terms; HiGHS: quadratic
              rows)
    writer    our writer refused the model, saying why (listed below the table)
    known     a documented exception: Gurobi reads an LP objective's constant as a variable,
              glpsol refuses it, and glpsol's MPS reader takes the objective row's right-hand
              side for the constant itself (the others, and the MPS writer, for its negation)
              and refuses names over 255 bytes (which the LP writer refuses, for all readers)

glpsol reads the MPS files without their OBJSENSE section, which it refuses, and with --max
for a Max model.

"vk lp": whether our own LP reader reads the LP file as our MPS reader reads the MPS file.

--names NAME ... probes variable names instead: each name stands for the variable of five
small models (an Integer in [1, 10], a Binary, a free Real, a bounded Real minimised and
maximised), written as LP with the name put in place of a placeholder (so also the names our
writer refuses), and the table says per name and reader how many of the five read right.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

from _common import peer  # (and the module from the project's venv)

import _vk  # noqa: E402

highspy = peer("highspy")

SOLVERS = ["cplex", "gurobi", "xpress", "copt", "highs", "glpsol"]
TOLERANCE = 1e-6


# ---- the readers, each in a child process of its own ----


def _status_result(kind, objective=None, message=""):
    return {"status": kind, "objective": objective, "message": message}


def _cplex(path):
    import cplex

    c = cplex.Cplex()
    for set_stream in (c.set_results_stream, c.set_log_stream, c.set_warning_stream,
                       c.set_error_stream):
        set_stream(None)
    try:
        c.read(path)
    except cplex.exceptions.CplexError as e:
        return _status_result("refused", message=str(e))
    c.solve()
    text = c.solution.get_status_string().lower()
    if "optimal" in text and "infeasible" not in text:
        return _status_result("optimal", c.solution.get_objective_value())
    return _status_result("unbd" if "unbounded" in text else "infs" if "infeasible" in text
                          else "other", message=text)


def _gurobi(path):
    import gurobipy as gp

    env = gp.Env(empty=True)
    env.setParam("OutputFlag", 0)
    env.start()
    try:
        m = gp.read(path, env)
    except gp.GurobiError as e:
        return _status_result("refused", message=str(e))
    m.setParam("NonConvex", 2)
    m.optimize()
    codes = {2: "optimal", 3: "infs", 4: "unbd", 5: "unbd"}
    kind = codes.get(m.Status, "other")
    return _status_result(kind, m.ObjVal if kind == "optimal" else None, f"status {m.Status}")


def _xpress(path):
    import warnings

    import xpress as xp

    warnings.simplefilter("ignore")
    p = xp.problem()
    p.controls.outputlog = 0
    try:
        p.readProb(path)
    except Exception as e:  # the library raises several classes of its own
        return _status_result("refused", message=str(e))
    _, sol = p.optimize()
    if sol == xp.SolStatus.OPTIMAL:
        return _status_result("optimal", p.attributes.objval)
    kind = {xp.SolStatus.UNBOUNDED: "unbd", xp.SolStatus.INFEASIBLE: "infs"}.get(sol, "other")
    return _status_result(kind, message=str(sol))


def _copt(path):
    import coptpy

    config = coptpy.EnvrConfig()
    config.set("nobanner", "1")
    m = coptpy.Envr(config).createModel()
    m.setParam("Logging", 0)
    try:
        m.read(path)
    except coptpy.CoptError as e:
        return _status_result("refused", message=str(e))
    m.solve()
    codes = {1: "optimal", 2: "infs", 3: "unbd", 4: "unbd"}
    kind = codes.get(m.status, "other")
    return _status_result(kind, m.objval if kind == "optimal" else None, f"status {m.status}")


def _highs(path):
    import highspy as hs

    h = hs.Highs()
    h.setOptionValue("output_flag", False)
    if h.readModel(path) == hs.HighsStatus.kError:
        return _status_result("refused")
    h.run()
    status = h.getModelStatus()
    if status == hs.HighsModelStatus.kOptimal:
        return _status_result("optimal", h.getInfo().objective_function_value)
    kind = {hs.HighsModelStatus.kUnbounded: "unbd", hs.HighsModelStatus.kInfeasible: "infs",
            hs.HighsModelStatus.kUnboundedOrInfeasible: "unbd"}.get(status, "other")
    return _status_result(kind, message=str(status))


def _glpsol(path):
    args = ["--lp", path]
    with tempfile.TemporaryDirectory() as tmp:
        if path.endswith(".mps"):
            # glpsol has no OBJSENSE section: the sense goes on its command line.
            lines = open(path).read().split("\n")
            at = lines.index("OBJSENSE")
            if lines[at + 1].strip() == "MAX":
                args.append("--max")
            stripped = os.path.join(tmp, os.path.basename(path))
            with open(stripped, "w") as f:
                f.write("\n".join(lines[:at] + lines[at + 2:]))
            args[:2] = ["--freemps", stripped]
        out = os.path.join(tmp, "out.txt")
        run = subprocess.run(["glpsol", *args, "-o", out], capture_output=True, text=True,
                             timeout=60)
        log = run.stdout
        if "processing error" in log or not os.path.exists(out):
            lines = [ln for ln in log.splitlines() if ln.startswith(args[1])]
            return _status_result("refused", message=lines[0] if lines else log[-200:])
        report = open(out, errors="replace").read()
    if "UNBOUNDED" in log:
        return _status_result("unbd")
    if "NO PRIMAL FEASIBLE" in log or "NO INTEGER FEASIBLE" in log:
        return _status_result("infs")
    found = re.search(r"Objective:\s+\S+ = (\S+)", report)
    status = re.search(r"Status:\s+(.*)", report)
    if found and status and "OPTIMAL" in status.group(1):
        return _status_result("optimal", float(found.group(1)))
    return _status_result("other", message=status.group(1) if status else "")


READERS = {"cplex": _cplex, "gurobi": _gurobi, "xpress": _xpress, "copt": _copt,
           "highs": _highs, "glpsol": _glpsol}


def child(solver):
    """Reads the paths on stdin, one result each on the real stdout; the solver's own chatter
    goes to /dev/null."""
    paths = json.load(sys.stdin)
    real = os.fdopen(os.dup(1), "w")
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1)
    results = []
    for path in paths:
        try:
            results.append(READERS[solver](path))
        except Exception as e:  # a reader's own fault is a result of the run, not its end
            results.append(_status_result("error", message=f"{type(e).__name__}: {e}"))
    json.dump(results, real)
    real.flush()


def available(solver):
    if solver == "glpsol":
        return shutil.which("glpsol") is not None
    module = {"gurobi": "gurobipy", "copt": "coptpy", "highs": "highspy"}.get(solver, solver)
    return peer(module) is not None


def read_all(solver, paths):
    """Each path read and solved by the solver, in one child process."""
    if not paths:
        return []
    run = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", solver],
                         input=json.dumps(paths), capture_output=True, text=True, timeout=1800)
    if run.returncode != 0:
        tail = run.stderr.strip().splitlines()[-1:] or [f"exit {run.returncode}"]
        return [_status_result("error", message=tail[0])] * len(paths)
    return json.loads(run.stdout)


# ---- the models ----


def new_model(name="m", sense=_vk.PySense.Min):
    return _vk.PyModel(name, sense, _vk.PyEnvironment())


def add(m, name, vtype=_vk.PyVtype.Real, lower=None, upper=None):
    if vtype == _vk.PyVtype.Binary:
        return m.add_variable(name, vtype)
    return m.add_variable(name, vtype, lower, upper)


Max = _vk.PySense.Max
Min = _vk.PySense.Min
U = _vk.PyUnbounded
Integer = _vk.PyVtype.Integer
Binary = _vk.PyVtype.Binary
Real = _vk.PyVtype.Real


def name_shapes(name):
    """The five models of one variable name; the optimum of each depends on the name's terms,
    bound line and type list being read as written."""
    shapes = []
    # Integer in [1, 10]: 2 n <= 9 makes it 4 (4.5 if read as Real), y fills up to 6.5.
    m = new_model("int", Max)
    n = add(m, name, Integer, 1, 10)
    y = add(m, "y", Real, 0, 2)
    m.objective = n + y
    m.add_constraint(2 * n <= 9, "c1")
    m.add_constraint(n + y <= 6.5, "c2")
    shapes.append(m)
    # Binary, created after y: its terms come last in each row.
    m = new_model("bin", Max)
    y = add(m, "y", Real, 0, 1)
    n = add(m, name, Binary)
    m.objective = y + n
    m.add_constraint(y + 2 * n <= 2.5, "c1")
    shapes.append(m)
    # Free Real: min n + y with n >= y - 4 gives -4 (0 with the default lower bound).
    m = new_model("free", Min)
    n = add(m, name, Real, U, U)
    y = add(m, "y", Real, 0, 2)
    m.objective = n + y
    m.add_constraint(n - y >= -4, "c1")
    shapes.append(m)
    # Bounded Real, both ways, alone in the objective.
    for sense in (Min, Max):
        m = new_model("real", sense)
        y = add(m, "y", Real, 0, 1)
        n = add(m, name, Real, -2.5, 3.5)
        m.objective = 1 * n
        m.add_constraint(n + y <= 100, "c1")
        shapes.append(m)
    return shapes


def constant_model(constant):
    m = new_model("constant", Min)
    x = add(m, "x", Real, 1, 4)
    m.objective = x + constant
    m.add_constraint(x >= 2, "c1")
    return m, 2 + constant


def bounds_model():
    # Every kind of bound line, each binding at the optimum.
    m = new_model("bounds", Min)
    a = add(m, "a", Real, -3, 5)           # both sides
    b = add(m, "b", Real, -2, U)           # lower only, negative
    c = add(m, "c", Real, U, 4)            # upper only
    d = add(m, "d", Real, U, U)            # free
    e = add(m, "f", Real, 1.5, 1.5)        # fixed
    g = add(m, "g", Integer, U, 7)         # Integer, upper only
    h = add(m, "h", Integer, -4, U)        # Integer, lower only
    k = add(m, "k", Integer, 2, 2)         # Integer, fixed
    r = add(m, "r", Integer, U, U)         # Integer, free
    m.objective = a + b - c + d + e - g + h + k + r
    m.add_constraint(d >= -6, "c1")
    m.add_constraint(r - d >= -9.5, "c2")
    return m, -3 - 2 - 4 - 6 + 1.5 - 7 - 4 + 2 - 15


def types_model():
    m = new_model("types", Max)
    i = add(m, "i", Integer, 0, 10)
    b = add(m, "b", Binary)
    x = add(m, "x", Real, 0, 10)
    m.objective = 3 * i + 2 * b + x
    m.add_constraint(2 * i + 3 * b + x <= 10.5, "cap")
    m.add_constraint(x <= 0.75, "lim")
    return m, 15.5  # i = 5 and x = 0.5


def quadratic_objective_model():
    # min x^2 + y^2 + x y - 2 x - 4 y over x + y >= 1.
    m = new_model("qobj", Min)
    x = add(m, "x", Real, U, U)
    y = add(m, "y", Real, U, U)
    # No constant: the row of the objective constant tells how readers take that.
    m.objective = x * x + y * y + x * y - 2 * x - 4 * y
    m.add_constraint(x + y >= 1, "c1")
    return m, -4.0  # the free minimum, x = 0 and y = 2, is feasible


def quadratic_row_model():
    # max x + y inside the disc x^2 + y^2 <= 2: x = y = 1.
    m = new_model("qrow", Max)
    x = add(m, "x", Real, U, U)
    y = add(m, "y", Real, U, U)
    m.objective = x + y
    m.add_constraint(x * x + y * y <= 2, "disc")
    return m, 2.0


def empty_objective_model():
    m = new_model("empty", Min)
    x = add(m, "x", Real, 0, 5)
    m.add_constraint(x >= 1, "c1")
    return m, 0.0


def unused_variables_model():
    m = new_model("unused", Max)
    x = add(m, "x", Real, 0, 3)
    add(m, "u", Real, -1, 1)
    add(m, "ui", Integer, 0, 4)
    add(m, "ub", Binary)
    m.objective = 2 * x
    m.add_constraint(x <= 2.5, "c1")
    return m, 5.0


def maximise_model():
    m = new_model("max", Max)
    x = add(m, "x", Integer, 0, 10)
    y = add(m, "y", Real, 0, 10)
    m.objective = 5 * x + 4 * y
    m.add_constraint(6 * x + 4 * y <= 25, "c1")
    m.add_constraint(x + 2 * y <= 6, "c2")
    return m, 21.0  # x = 3 or 4 (the LP relaxation's x = 3.25 gives 21.75)


def name_model(name, vtype=Integer):
    m = new_model("names", Max)
    n = add(m, name, vtype, 1, 10) if vtype != Binary else add(m, name, Binary)
    y = add(m, "y", Real, 0, 2)
    m.objective = n + y
    m.add_constraint(2 * n <= 9, "c1")
    m.add_constraint(n + y <= 6.5, "c2")
    return m, (6.0 if vtype == Integer else 3.0)


def model_name_model(model_name):
    m = _vk.PyModel(model_name, Max, _vk.PyEnvironment())
    x = add(m, "x", Real, 0, 3)
    m.objective = 1 * x
    m.add_constraint(x <= 2, "c1")
    return m, 2.0


def several_names_model(names):
    # Each name an Integer in [1, 10] with 2 n <= 9 and n + y <= 6.5: 4 each, 4.5 as Real.
    m = new_model("names", Max)
    y = add(m, "y", Real, 0, 2)
    total = 1 * y
    for k, name in enumerate(names):
        n = add(m, name, Integer, 1, 10)
        total += n
        m.add_constraint(2 * n <= 9, f"c{k}")
        m.add_constraint(n + y <= 6.5, f"d{k}")
    m.objective = total
    return m, 4.0 * len(names) + 2


def row_names_model(rows):
    m = new_model("rows", Max)
    x = add(m, "x", Real, 0, 3)
    m.objective = 1 * x
    for k, row in enumerate(rows):
        m.add_constraint(x <= 2 + k, row)
    return m, 2.0


def table():
    """(feature, model, optimum where HiGHS does not solve it, exceptions), one row each."""
    rows = [
        ("objective constant +7.5", *constant_model(7.5)),
        ("objective constant -7.5", *constant_model(-7.5)),
        ("bounds of every kind", *bounds_model()),
        ("Integer, Binary, Real", *types_model()),
        ("quadratic objective", *quadratic_objective_model()),
        ("quadratic row", *quadratic_row_model()),
        ("empty objective", *empty_objective_model()),
        ("unused variables", *unused_variables_model()),
        ("maximise", *maximise_model()),
        ("names x_1, a(1,2), g(", *several_names_model(["x_1", "a(1,2)", "g("])),
        ("e-names ex, e_1, E_x, xe1", *several_names_model(["ex", "e_1", "E_x", "xe1"])),
        ("e-name e", *name_model("e")),
        ("e-name e12x", *name_model("e12x")),
        ("e-name E2", *name_model("E2")),
        ("e-name ee1", *name_model("ee1")),
        ("keyword end", *name_model("end")),
        ("keyword st", *name_model("st")),
        ("keyword Bounds", *name_model("Bounds")),
        ("keyword bin", *name_model("bin", Binary)),
        ("keyword generals", *name_model("generals")),
        ("keyword semi", *name_model("semi")),
        ("keyword sos", *name_model("sos")),
        ("keyword int", *name_model("int")),
        ("keyword minimize", *name_model("minimize")),
        ("keyword subject", *name_model("subject")),
        ("keyword scenario", *name_model("scenario")),
        ("keyword-like free, sos1, st1", *several_names_model(["free", "sos1", "st1"])),
        ("number word inf", *name_model("inf")),
        ("number word infinity", *name_model("infinity")),
        ("number word nan", *name_model("nan")),
        ("number-like infinite, nanx", *several_names_model(["infinite", "nanx"])),
        ("name of 254 bytes", *name_model("x" * 254)),
        ("name of 255 bytes", *name_model("x" * 255)),
        ("name of 300 bytes", *name_model("x" * 300)),
        ("row names c(1), a.b, free, min", *row_names_model(["c(1)", "a.b", "free", "min"])),
        ("row name st", *row_names_model(["st"])),
        ("row name End", *row_names_model(["End"])),
        ("row name c/1", *row_names_model(["c/1"])),
        ("row name c 1", *row_names_model(["c 1"])),
        ("row name of 255 bytes", *row_names_model(["c" * 255])),
        ("model name facility location", *model_name_model("facility location")),
        ("model name a:b", *model_name_model("a:b")),
    ]
    return rows


# ---- the run ----


def read_back(lp_path, mps_path):
    """Whether our LP reader makes of the LP file the model our MPS reader makes of the MPS
    file of the same model."""
    if mps_path is None:
        return "n/a"
    try:
        back = _vk.PyLpTranslator.to_vk(lp_path)
    except _vk.PyTranslationError:
        return "refused"
    return "ok" if back.equal_contents(_vk.PyMpsTranslator.to_vk(mps_path)) else "differs"


def cell(result, reference):
    kind = result["status"]
    if kind == "optimal":
        v = result["objective"]
        if reference is not None and abs(v - reference) <= TOLERANCE * max(1.0, abs(reference)):
            return "ok"
        return f"= {v:.6g}"
    return kind


def write_files(rows, tmp):
    files = []  # (row index, format, path or None, the writer's refusal or None)
    for k, (_, model, _) in enumerate(rows):
        for fmt, tr in (("lp", _vk.PyLpTranslator), ("mps", _vk.PyMpsTranslator)):
            path = os.path.join(tmp, f"m{k}.{fmt}")
            try:
                tr.from_vk(model, path)
                files.append((k, fmt, path, None))
            except _vk.PyTranslationError as e:
                files.append((k, fmt, None, str(e)))
    return files


KNOWN = {("gurobi", "lp", "objective constant"), ("glpsol", "lp", "objective constant"),
         ("glpsol", "mps", "objective constant"), ("glpsol", "mps", "name of 300 bytes")}
# Models a solver does not take: glpsol has no quadratic terms, HiGHS no quadratic rows.
NOT_TAKEN = {("glpsol", "quadratic"), ("highs", "quadratic row")}


def known(solver, fmt, feature):
    return any(s == solver and f == fmt and feature.startswith(prefix)
               for s, f, prefix in KNOWN)


def conformance(solvers):
    rows = table()
    with tempfile.TemporaryDirectory() as tmp:
        files = write_files(rows, tmp)
        paths = [p for _, _, p, _ in files if p is not None]
        results = {s: dict(zip(paths, read_all(s, paths))) for s in solvers}
        if "highs" not in results:
            results["highs"] = dict(zip(paths, read_all("highs", paths)))
        by_row = {(k, fmt): (path, refusal) for k, fmt, path, refusal in files}
        ours = {k: read_back(by_row[(k, "lp")][0], by_row[(k, "mps")][0])
                for k in range(len(rows)) if by_row[(k, "lp")][0] is not None}
    width = max(len(r[0]) for r in rows)
    columns = [f"{s} {fmt}" for s in solvers for fmt in ("lp", "mps")] + ["vk lp"]
    print(f"{'model':<{width}}  {'optimum':>9}  " + "  ".join(f"{c:<10}" for c in columns))
    refusals = []
    notes = []
    bad = 0
    for k, (feature, model, stated) in enumerate(rows):
        mps_path, mps_refusal = by_row[(k, "mps")]
        lp_path, lp_refusal = by_row[(k, "lp")]
        reference = stated
        if mps_path is not None and not feature.startswith("quadratic row"):
            ref = results["highs"][mps_path]
            reference = ref["objective"] if ref["status"] == "optimal" else None
        cells = []
        for s in solvers:
            for fmt, path, refusal in (("lp", lp_path, lp_refusal),
                                       ("mps", mps_path, mps_refusal)):
                if refusal is not None:
                    cells.append("writer")
                    continue
                if any(s == t and feature.startswith(prefix) for t, prefix in NOT_TAKEN):
                    cells.append("n/a")
                    continue
                c = cell(results[s][path], reference)
                if c != "ok" and known(s, fmt, feature):
                    c = "known"
                elif c != "ok":
                    bad += 1
                cells.append(c)
        if lp_refusal is None:
            c = ours[k]
            bad += c not in ("ok", "n/a")
            cells.append(c)
        else:
            cells.append("writer")
        for refusal in (lp_refusal, mps_refusal):
            if refusal is not None:
                refusals.append((feature, refusal))
        if reference is not None and abs(reference - stated) > TOLERANCE * max(1, abs(stated)):
            notes.append(f"{feature}: HiGHS's optimum {reference:.9g}, the table's {stated}")
        shown = "-" if reference is None else f"{reference:.6g}"
        print(f"{feature:<{width}}  {shown:>9}  " + "  ".join(f"{c:<10}" for c in cells))
    print()
    for feature, refusal in refusals:
        print(f"{feature}: {refusal[:300]}")
    for note in notes:
        print(note)
    print(f"\n{bad} cells other than ok, writer, n/a and known")
    return bad + len(notes)


# ---- the name probe ----


PLACEHOLDER = "zqplaceholderqz"


def probe(names, solvers):
    """Each name in the five models of name_shapes, written as LP through a placeholder."""
    with tempfile.TemporaryDirectory() as tmp:
        # (name, shape, LP path, MPS path of the placeholder's model, of the name's or None)
        files = []
        for i, name in enumerate(names):
            for j, model in enumerate(name_shapes(PLACEHOLDER)):
                text = _vk.PyLpTranslator.from_vk(model)
                path = os.path.join(tmp, f"n{i}_{j}.lp")
                with open(path, "w") as f:
                    f.write(text.replace(PLACEHOLDER, name))
                mps = os.path.join(tmp, f"n{i}_{j}.mps")
                _vk.PyMpsTranslator.from_vk(model, mps)
                named = os.path.join(tmp, f"n{i}_{j}.named.mps")
                try:
                    _vk.PyMpsTranslator.from_vk(name_shapes(name)[j], named)
                except _vk.PyTranslationError:
                    named = None
                files.append((name, j, path, mps, named))
        refs = read_all("highs", [f[3] for f in files])
        paths = [f[2] for f in files]
        results = {s: read_all(s, paths) for s in solvers}
        ours = [read_back(f[2], f[4]) for f in files]
    width = min(40, max(len(n) for n in names))
    print(f"{'name':<{width}}  " + "  ".join(f"{s:<9}" for s in solvers + ["vk"]))
    for i, name in enumerate(names):
        picks = [k for k, f in enumerate(files) if f[0] == name]
        cells = []
        for s in solvers + ["vk"]:
            if s == "vk":
                marks = [ours[k] for k in picks]
            else:
                marks = [cell(results[s][k], refs[k]["objective"]) for k in picks]
            good = sum(m == "ok" for m in marks)
            if good == len(marks):
                cells.append("ok")
            elif all(m == "refused" for m in marks):
                cells.append("refused")
            else:
                cells.append(f"{good}/{len(marks)} " + ",".join(
                    m.replace("= ", "") for m in marks if m != "ok")[:20])
        shown = name if len(name) <= width else f"{name[:width - 8]}..({len(name)})"
        print(f"{shown:<{width}}  " + "  ".join(f"{c:<9}" for c in cells))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--child":
        return child(sys.argv[2])
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--solvers", default=",".join(SOLVERS))
    parser.add_argument("--names", nargs="+")
    args = parser.parse_args()
    solvers = [s for s in args.solvers.split(",") if s]
    missing = [s for s in solvers if not available(s)]
    if missing:
        print(f"not installed, left out: {', '.join(missing)}")
    solvers = [s for s in solvers if s not in missing]
    if highspy is None:
        sys.exit("HiGHS (highspy) gives the reference optimum: run bench/setup")
    if args.names:
        return probe(args.names, solvers)
    return 1 if conformance(solvers) else 0


if __name__ == "__main__":
    sys.exit(main())
