"""Writes the LP and MPS files of this folder, each tool writing the same small model: bounded,
free, negative and fixed columns, an integer without bounds, a binary, an integer and a real
column that no row or objective term uses, and rows of each sense. The tools are heavy for the
test run, so their files are kept here; the tests read each one as HiGHS reads it.

    python -m pip install pyomo mip ortools pyscipopt
    python tests/data/lp_mps/make_files.py

Written with pyomo 6.11.0, mip 2.0.2, ortools 9.15.6755 and PySCIPOpt 6.3.0."""

import gzip
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def path(name):
    return os.path.join(HERE, name)


# (name, lower, upper, integer); None is unbounded
COLUMNS = [
    ("x1", 0, 10, False), ("x2", -5, 7.5, False), ("x3", 2, 2, False), ("f", None, None, False),
    ("n", None, None, True), ("k", -3, 9, True), ("b", 0, 1, True),
    ("ghost", 0, 5, True), ("spare", -1, 4, False),
]
OBJECTIVE = {"x1": 2, "x2": 3.5, "n": -1, "b": 1, "f": 0.25, "k": 1}
ROWS = [
    ("c1", {"x1": 1, "x2": 1, "x3": 1}, "<=", 8),
    ("c2", {"n": 1, "f": -1}, ">=", -4),
    ("c3", {"b": 1, "x1": 1.5}, "==", 1),
    ("c4", {"k": 2, "x2": -1}, "<=", 12),
]


def pyomo_files():
    import pyomo.environ as pe

    m = pe.ConcreteModel()
    v = {}
    for name, lo, up, integer in COLUMNS:
        domain = pe.Binary if name == "b" else pe.Integers if integer else pe.Reals
        var = pe.Var(domain=domain, bounds=None if name == "b" else (lo, up))
        m.add_component(name, var)
        v[name] = var
    m.obj = pe.Objective(expr=sum(c * v[n] for n, c in OBJECTIVE.items()), sense=pe.maximize)
    for name, terms, sense, rhs in ROWS:
        lhs = sum(c * v[n] for n, c in terms.items())
        expr = lhs <= rhs if sense == "<=" else lhs >= rhs if sense == ">=" else lhs == rhs
        m.add_component(name, pe.Constraint(expr=expr))
    for suffix in ("lp", "mps"):
        m.write(path(f"pyomo.{suffix}"), io_options={"symbolic_solver_labels": True})


def mip_files():
    import mip

    m = mip.Model(sense=mip.MAXIMIZE, solver_name=mip.CBC)
    inf = mip.INF
    v = {}
    for name, lo, up, integer in COLUMNS:
        vtype = mip.BINARY if name == "b" else mip.INTEGER if integer else mip.CONTINUOUS
        v[name] = m.add_var(name, lb=-inf if lo is None else lo, ub=inf if up is None else up,
                            var_type=vtype)
    m.objective = mip.xsum(c * v[n] for n, c in OBJECTIVE.items())
    for name, terms, sense, rhs in ROWS:
        lhs = mip.xsum(c * v[n] for n, c in terms.items())
        m.add_constr(lhs <= rhs if sense == "<=" else lhs >= rhs if sense == ">=" else lhs == rhs,
                     name)
    m.write(path("mip.lp"))
    # The CBC interface writes its MPS file compressed, under a name of its own.
    m.write(path("mip.mps"))
    with gzip.open(path("mip.mps.mps.gz"), "rb") as f, open(path("mip.mps"), "wb") as out:
        out.write(f.read())
    os.remove(path("mip.mps.mps.gz"))


def ortools_files():
    from ortools.linear_solver import pywraplp

    s = pywraplp.Solver.CreateSolver("CBC") or pywraplp.Solver.CreateSolver("SCIP")
    inf = s.infinity()
    v = {}
    for name, lo, up, integer in COLUMNS:
        lo = -inf if lo is None else lo
        up = inf if up is None else up
        v[name] = s.IntVar(lo, up, name) if integer else s.NumVar(lo, up, name)
    obj = s.Objective()
    for n, c in OBJECTIVE.items():
        obj.SetCoefficient(v[n], c)
    obj.SetMaximization()
    for name, terms, sense, rhs in ROWS:
        lo, up = (-inf, rhs) if sense == "<=" else (rhs, inf) if sense == ">=" else (rhs, rhs)
        row = s.Constraint(lo, up, name)
        for n, c in terms.items():
            row.SetCoefficient(v[n], c)
    with open(path("ortools.lp"), "w") as f:
        f.write(s.ExportModelAsLpFormat(False))
    with open(path("ortools.mps"), "w") as f:
        f.write(s.ExportModelAsMpsFormat(False, False))


def scip_files():
    import pyscipopt

    m = pyscipopt.Model()
    v = {}
    for name, lo, up, integer in COLUMNS:
        vtype = "B" if name == "b" else "I" if integer else "C"
        v[name] = m.addVar(name, vtype=vtype, lb=lo, ub=up)
    m.setObjective(pyscipopt.quicksum(c * v[n] for n, c in OBJECTIVE.items()), "maximize")
    for name, terms, sense, rhs in ROWS:
        lhs = pyscipopt.quicksum(c * v[n] for n, c in terms.items())
        m.addCons(lhs <= rhs if sense == "<=" else lhs >= rhs if sense == ">=" else lhs == rhs,
                  name)
    for suffix in ("lp", "mps"):
        m.writeProblem(path(f"scip.{suffix}"), verbose=False)


TOOLS = {"pyomo": pyomo_files, "mip": mip_files, "ortools": ortools_files, "scip": scip_files}

if __name__ == "__main__":
    if len(sys.argv) > 1:
        TOOLS[sys.argv[1]]()
    else:
        # One process per tool: the native libraries of two of them clash in one process.
        for tool in TOOLS:
            subprocess.run([sys.executable, __file__, tool], check=True)
