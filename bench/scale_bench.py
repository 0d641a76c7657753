"""Growth of the public paths: each path timed at size n and 4n, with the ratio.

A ratio near 4 is linear and 16 quadratic. Caches and the allocator push linear paths
over big stores to 5-7 on a shared machine, so only ratios above 8 are flagged; rerun a
flagged path alone (-k) before reading much into it. Run against the module that `make setup`
installs into the project's venv (`make bench` runs it with the rest):
    .venv/bin/python bench/scale_bench.py [--quick] [-k NAME]
--quick divides every n by 4 (a smoke run); -k runs only the paths whose name holds NAME.
"""

import gc
import os
import random
import sys
import tempfile
import time

import numpy as np

import _common  # noqa: F401  (the module from the project's venv)
import _vk
from _vk import (
    PyBqmTranslator,
    PyComparator,
    PyConstraint,
    PyEnvironment,
    PyExpression,
    PyLpTranslator,
    PyModel,
    PyModelMetadata,
    PyMpsTranslator,
    PyPassManager,
    PyQuboTranslator,
    PySense,
    PySolution,
    PyToUnconstrainedBinaryPipeline,
    PyVtype,
)

B, I, R = PyVtype.Binary, PyVtype.Integer, PyVtype.Real


def timed(fn, repeats):
    best = float("inf")
    for _ in range(repeats):
        gc.collect()
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


# ---- fixtures ----


def linear_model(n, vtype=B, terms=3, lower=None, upper=None):
    """n variables and n constraints of `terms` terms each; a dense linear objective."""
    env = PyEnvironment()
    m = PyModel("scale", PySense.Min, env)
    if vtype == B:
        xs = [m.add_variable(f"x{i}", vtype) for i in range(n)]
    else:
        xs = [m.add_variable(f"x{i}", vtype, lower, upper) for i in range(n)]
    m.objective = _vk.quicksum((1 + i % 7) * x for i, x in enumerate(xs))
    for i in range(n):
        lhs = _vk.quicksum((1 + k) * xs[(i + 13 * k) % n] for k in range(terms))
        m.add_constraint(PyConstraint(lhs, float(terms), PyComparator.Le), f"c{i}")
    return m, xs


def binary_samples(env_model, n_samples, n_vars, seed=3):
    m, xs = env_model
    rng = np.random.default_rng(seed)
    data = rng.integers(0, 2, size=(n_samples, n_vars)).astype(float)
    names = [x.name for x in xs[:n_vars]]
    return data, names


def solution_of(m, xs, n_samples, seed=3):
    data, names = binary_samples((m, xs), n_samples, len(xs), seed)
    return PySolution.from_arrays(data, names, m.environment, None, None, None, None, None)


def evaluated_solution(n_samples, n_vars=20):
    m, xs = linear_model(n_vars)
    return m, m.evaluate(solution_of(m, xs, n_samples))


# ---- the paths: each maker takes n and returns the callable to time ----


def p_add_constraint(n):
    env = PyEnvironment()
    m = PyModel("m", PySense.Min, env)
    xs = [m.add_variable(f"x{i}") for i in range(n)]
    cons = [xs[i] + 2 * xs[(i + 1) % n] <= 1 for i in range(n)]

    def run():
        fresh = PyModel("m", PySense.Min, env)
        for i, c in enumerate(cons):
            fresh.add_constraint(c, f"c{i}")

    return run


def p_add_constraint_unnamed(n):
    env = PyEnvironment()
    m = PyModel("m", PySense.Min, env)
    xs = [m.add_variable(f"x{i}") for i in range(n)]
    cons = [xs[i] + 2 * xs[(i + 1) % n] <= 1 for i in range(n)]

    def run():
        fresh = PyModel("m", PySense.Min, env)
        for c in cons:
            fresh.add_constraint(c)

    return run


def p_add_variable(n):
    def run():
        m = PyModel("m", PySense.Min, PyEnvironment())
        for i in range(n):
            m.add_variable(f"x{i}")

    return run


def long_row_model(n):
    """One objective and one constraint of n terms each, with a quadratic chain."""
    env = PyEnvironment()
    m = PyModel("long", PySense.Min, env)
    xs = [m.add_variable(f"x{i}", I, 0, 3) for i in range(n)]
    m.objective = _vk.quicksum((1 + i % 7) * x for i, x in enumerate(xs)) + _vk.quicksum(
        xs[i] * xs[i + 1] for i in range(n - 1))
    m.add_constraint(_vk.quicksum(xs) <= n, "all")
    return m


def p_expression_str(n):
    m = long_row_model(n)
    e = m.objective
    return lambda: str(e)


def p_long_model_str(n):
    m = long_row_model(n)
    return lambda: str(m)


def p_long_lp_from_vk(n):
    m = long_row_model(n)
    return lambda: PyLpTranslator.from_vk(m)


def p_long_lp_to_vk(n):
    path = os.path.join(tempfile.mkdtemp(), "m.lp")
    PyLpTranslator.from_vk(long_row_model(n), path)
    return lambda: PyLpTranslator.to_vk(path)


def p_long_mps_to_vk(n):
    path = os.path.join(tempfile.mkdtemp(), "m.mps")
    PyMpsTranslator.from_vk(long_row_model(n), path)
    return lambda: PyMpsTranslator.to_vk(path)


def p_expression_encode(n):
    e = long_row_model(n).objective
    return lambda: e.encode()


def p_expression_decode(n):
    m = long_row_model(n)
    data = m.objective.encode()
    env = m.environment
    return lambda: PyExpression.decode(data, env)


def p_get_specs(n):
    m = long_row_model(n)
    return lambda: m.get_specs()


def p_model_str(n):
    m, _ = linear_model(n)
    return lambda: str(m)


def p_model_encode(n):
    m, _ = linear_model(n)
    return lambda: m.encode()


def p_model_decode(n):
    data = linear_model(n)[0].encode()
    return lambda: PyModel.decode(data)


def narrow_model(n, width=200):
    """n constraints over a fixed set of `width` variables."""
    env = PyEnvironment()
    m = PyModel("narrow", PySense.Min, env)
    xs = [m.add_variable(f"x{i}") for i in range(width)]
    m.objective = _vk.quicksum(xs)
    for i in range(n):
        m.add_constraint(xs[i % width] + 2 * xs[(i * 7 + 1) % width] <= 2, f"c{i}")
    return m


def p_model_encode_narrow(n):
    m = narrow_model(n)
    return lambda: m.encode()


def p_model_decode_narrow(n):
    data = narrow_model(n).encode()
    return lambda: PyModel.decode(data)


def p_model_hash_narrow(n):
    m = narrow_model(n)
    return lambda: m.hash()


def p_model_equal_contents(n):
    m, _ = linear_model(n)
    copy = PyModel.decode(m.encode())
    return lambda: m.equal_contents(copy)


def p_model_hash(n):
    m, _ = linear_model(n)
    return lambda: m.hash()


def p_model_variables(n):
    m, _ = linear_model(n)
    return lambda: m.variables()


def p_env_variables(n):
    m, _ = linear_model(n)
    env = m.environment
    return lambda: env.variables()


def p_get_variable_loop(n):
    m, xs = linear_model(n)
    names = [x.name for x in xs]
    return lambda: [m.get_variable(k) for k in names]


def p_objective_loop_add(n):
    env = PyEnvironment()
    m = PyModel("m", PySense.Min, env)
    xs = [m.add_variable(f"x{i}") for i in range(n)]

    def run():
        m.objective = 0 * xs[0]
        for i, x in enumerate(xs):
            m.objective += (1 + i % 3) * x

    return run


def p_expression_add_loop(order):
    def maker(n):
        env = PyEnvironment()
        m = PyModel("m", PySense.Min, env)
        xs = [m.add_variable(f"x{i}") for i in range(n)]
        picked = order(xs)

        def run():
            e = 0 * xs[0]
            for i, x in enumerate(picked):
                e += (1 + i % 3) * x

        return run

    return maker


def shuffled(xs):
    out = list(xs)
    random.Random(4).shuffle(out)
    return out


def p_from_dicts(n):
    m, xs = linear_model(20)
    data, names = binary_samples((m, xs), n, 20)
    dicts = [dict(zip(names, row)) for row in data.tolist()]
    env = m.environment
    return lambda: PySolution.from_dicts(dicts, env, None, None, None, None, None)


def p_solution_remove_var_loop(n):
    m, xs = linear_model(n)
    state = {}
    names = [x.name for x in xs]

    def setup():
        state["s"] = solution_of(m, xs, 4)

    def run():
        s = state["s"]
        for k in names[::2]:
            s.remove_var(k)

    run.setup = setup
    return run


def p_collection_iter(n):
    m, _ = linear_model(n)
    coll = m.constraints
    return lambda: [c for c in coll]


def p_collection_getitem(n):
    m, _ = linear_model(n)
    coll = m.constraints
    keys = [f"c{i}" for i in range(n)]
    return lambda: [coll[k] for k in keys]


def p_collection_items(n):
    m, _ = linear_model(n)
    coll = m.constraints
    return lambda: coll.items()


def p_collection_remove(n):
    keys = [f"c{i}" for i in range(n)]
    state = {}

    def setup():
        state["m"] = linear_model(n)[0]

    def run():
        coll = state["m"].constraints
        for k in keys[::2]:
            coll.remove(k)

    run.setup = setup
    return run


def p_readd_unnamed(n):
    # Half the constraints removed, as many added back without names.
    state = {}

    def setup():
        m, xs = linear_model(n)
        coll = m.constraints
        for i in range(n // 2):
            coll.remove(f"c{i}")
        state["m"], state["cons"] = m, [xs[i] <= 1 for i in range(n // 2)]

    def run():
        m = state["m"]
        for c in state["cons"]:
            m.add_constraint(c)

    run.setup = setup
    return run


def p_metadata_del_loop(n):
    keys = [f"k{i}" for i in range(n)]
    state = {}

    def setup():
        table = PyModelMetadata()
        for k in keys:
            table[k] = k
        state["t"] = table

    def run():
        table = state["t"]
        for k in keys[::2]:
            del table[k]

    run.setup = setup
    return run


def p_substitute_loop(n):
    env = PyEnvironment()
    m = PyModel("m", PySense.Min, env)
    xs = [m.add_variable(f"x{i}") for i in range(n)]
    e = _vk.quicksum((1 + i % 5) * x for i, x in enumerate(xs))
    y = m.add_variable("y")
    targets = xs[:: max(1, n // 200)]

    def run():
        for t in targets:
            e.substitute(t, y + 1)

    return run


def p_substitute_chain(n):
    # Many substitutions into a big expression, each on the result of the last.
    env = PyEnvironment()
    m = PyModel("m", PySense.Min, env)
    xs = [m.add_variable(f"x{i}") for i in range(n)]
    e = _vk.quicksum((1 + i % 5) * x for i, x in enumerate(xs))
    y = m.add_variable("y")
    targets = xs[: n // 4]

    def run():
        cur = e
        for t in targets[:200]:
            cur = cur.substitute(t, y)

    return run


def p_model_substitute(n):
    state = {}

    def setup():
        state["m"] = linear_model(n)[0]

    def run():
        mm = state["m"]
        mm.substitute(mm.get_variable("x0"), mm.get_variable("x1") + 1)

    run.setup = setup
    return run


def p_lp_from_vk(n):
    m, _ = linear_model(n, I, 3, 0, 5)
    return lambda: PyLpTranslator.from_vk(m)


def p_lp_to_vk(n):
    m, _ = linear_model(n, I, 3, 0, 5)
    path = os.path.join(tempfile.mkdtemp(), "m.lp")
    PyLpTranslator.from_vk(m, path)
    return lambda: PyLpTranslator.to_vk(path)


def p_mps_from_vk(n):
    m, _ = linear_model(n, I, 3, 0, 5)
    return lambda: PyMpsTranslator.from_vk(m)


def p_mps_to_vk(n):
    m, _ = linear_model(n, I, 3, 0, 5)
    path = os.path.join(tempfile.mkdtemp(), "m.mps")
    PyMpsTranslator.from_vk(m, path)
    return lambda: PyMpsTranslator.to_vk(path)


def dense_qubo(n, seed=5):
    # n counts the matrix entries, so that 4n is four times the input.
    side = int(round(n**0.5))
    rng = np.random.default_rng(seed)
    return np.triu(rng.random((side, side)))


def p_qubo_to_vk(n):
    q = dense_qubo(n)
    return lambda: PyQuboTranslator.to_vk(q, 1.0, None, None, None)


def p_qubo_from_vk(n):
    m = PyQuboTranslator.to_vk(dense_qubo(n), 1.0, None, None, None)
    return lambda: PyQuboTranslator.from_vk(m)


def sparse_bqm(n, seed=6):
    rng = np.random.default_rng(seed)
    rows = np.arange(n, dtype=np.uint64).repeat(3)
    cols = (rows + rng.integers(1, n, size=3 * n).astype(np.uint64)) % np.uint64(n)
    keep = rows != cols
    return ([f"v{i}" for i in range(n)], rng.random(n), np.arange(n, dtype=np.uint64),
            rng.random(int(keep.sum())), rows[keep], cols[keep])


def p_bqm_to_vk(n):
    names, lin, li, quads, rows, cols = sparse_bqm(n)
    return lambda: PyBqmTranslator.to_vk(names, B, 0.5, lin, li, quads, rows, cols, None)


def p_bqm_from_vk(n):
    names, lin, li, quads, rows, cols = sparse_bqm(n)
    m = PyBqmTranslator.to_vk(names, B, 0.5, lin, li, quads, rows, cols, None)
    return lambda: PyBqmTranslator.from_vk(m)


def p_from_arrays(n):
    m, xs = linear_model(20)
    data, names = binary_samples((m, xs), n, 20)
    env = m.environment
    return lambda: PySolution.from_arrays(data, names, env, None, None, None, None, None)


def p_from_arrays_wide(n):
    # Many variables, few samples.
    m, xs = linear_model(n)
    data, names = binary_samples((m, xs), 4, n)
    env = m.environment
    return lambda: PySolution.from_arrays(data, names, env, None, None, None, None, None)


def p_from_counts(n):
    env = PyEnvironment()
    m = PyModel("m", PySense.Min, env)
    width = 24
    for i in range(width):
        m.add_variable(f"x{i}")
    rng = np.random.default_rng(9)
    counts = {format(int(v), f"0{width}b"): int(c) + 1
              for v, c in zip(rng.integers(0, 2**width, size=n), rng.integers(0, 9, size=n))}
    return lambda: PySolution.from_counts(counts, env, None, None, None, "LTR", None, None)


def p_evaluate(n):
    m, xs = linear_model(20)
    sol = solution_of(m, xs, n)
    return lambda: m.evaluate(sol)


def p_evaluate_big_model(n):
    m, xs = linear_model(n)
    sol = solution_of(m, xs, 8)
    return lambda: m.evaluate(sol)


def p_aggregate(n):
    _, sol = evaluated_solution(n, 12)  # 4096 distinct rows at most: many duplicates
    return lambda: sol.aggregate()


def p_aggregate_distinct(n):
    _, sol = evaluated_solution(n, 40)
    return lambda: sol.aggregate()


def p_filter_feasible(n):
    _, sol = evaluated_solution(n)
    return lambda: sol.filter_feasible()


def p_best(n):
    _, sol = evaluated_solution(n)
    return lambda: sol.best()


def p_solution_str(n):
    _, sol = evaluated_solution(n)
    return lambda: str(sol)


def p_solution_encode(n):
    _, sol = evaluated_solution(n)
    return lambda: sol.encode()


def p_solution_decode(n):
    _, sol = evaluated_solution(n)
    data = sol.encode()
    return lambda: PySolution.decode(data)


def p_samples_loop(n):
    _, sol = evaluated_solution(n)
    return lambda: [s for s in sol.samples]


def p_pass_manager_run(n):
    m, _ = linear_model(n, I, 3, 0, 3)
    pipeline = PyToUnconstrainedBinaryPipeline.create(2.0)
    manager = PyPassManager([pipeline])
    return lambda: manager.run(m)


def p_pass_manager_backwards(n):
    m, _ = linear_model(n, I, 3, 0, 3)
    manager = PyPassManager([PyToUnconstrainedBinaryPipeline.create(2.0)])
    ir = manager.run(m)
    out = ir.model
    vs = out.variables()
    rng = np.random.default_rng(2)
    data = rng.integers(0, 2, size=(4, len(vs))).astype(float)
    sol = PySolution.from_arrays(data, [v.name for v in vs], out.environment, None, None, None,
                                 None, None)
    sol = out.evaluate(sol)
    return lambda: manager.backwards(sol, ir)


# name, maker, n (the small size), repeats
PATHS = [
    ("model.add_variable", p_add_variable, 25_000, 3),
    ("model.add_constraint named", p_add_constraint, 25_000, 3),
    ("model.add_constraint unnamed", p_add_constraint_unnamed, 25_000, 3),
    ("model.objective += loop", p_objective_loop_add, 25_000, 3),
    ("expression += loop ascending", p_expression_add_loop(list), 25_000, 3),
    ("expression += loop descending", p_expression_add_loop(lambda xs: xs[::-1]), 25_000, 3),
    ("expression += loop shuffled", p_expression_add_loop(shuffled), 25_000, 3),
    ("str(model)", p_model_str, 25_000, 3),
    ("str(expression) long", p_expression_str, 25_000, 3),
    ("str(model) long rows", p_long_model_str, 25_000, 3),
    ("expression.encode long", p_expression_encode, 25_000, 3),
    ("PyExpression.decode long", p_expression_decode, 25_000, 3),
    ("model.get_specs long", p_get_specs, 25_000, 3),
    ("PyLpTranslator.from_vk long", p_long_lp_from_vk, 25_000, 3),
    ("PyLpTranslator.to_vk long", p_long_lp_to_vk, 25_000, 3),
    ("PyMpsTranslator.to_vk long", p_long_mps_to_vk, 25_000, 3),
    # The wire form writes each left-hand side densely up to its highest index, so
    # constraints over n variables cost O(n^2) bytes: expected to flag.
    ("model.encode", p_model_encode, 1_500, 3),
    ("PyModel.decode", p_model_decode, 1_500, 3),
    ("model.hash", p_model_hash, 1_500, 3),
    ("model.equal_contents of a decoded copy", p_model_equal_contents, 1_500, 3),
    ("model.encode 200 vars", p_model_encode_narrow, 25_000, 3),
    ("PyModel.decode 200 vars", p_model_decode_narrow, 25_000, 3),
    ("model.hash 200 vars", p_model_hash_narrow, 25_000, 3),
    ("model.variables", p_model_variables, 50_000, 5),
    ("environment.variables", p_env_variables, 50_000, 5),
    ("model.get_variable loop", p_get_variable_loop, 25_000, 3),
    ("model.substitute", p_model_substitute, 25_000, 3),
    ("constraints iteration", p_collection_iter, 25_000, 3),
    ("constraints[key] loop", p_collection_getitem, 25_000, 3),
    ("constraints.items", p_collection_items, 25_000, 3),
    ("constraints.remove loop", p_collection_remove, 10_000, 3),
    ("unnamed adds after removals", p_readd_unnamed, 5_000, 3),
    ("del metadata[key] loop", p_metadata_del_loop, 25_000, 3),
    ("expression.substitute loop", p_substitute_loop, 10_000, 3),
    ("expression.substitute chain", p_substitute_chain, 5_000, 3),
    ("PyLpTranslator.from_vk", p_lp_from_vk, 25_000, 3),
    ("PyLpTranslator.to_vk", p_lp_to_vk, 25_000, 3),
    ("PyMpsTranslator.from_vk", p_mps_from_vk, 25_000, 3),
    ("PyMpsTranslator.to_vk", p_mps_to_vk, 25_000, 3),
    ("PyQuboTranslator.to_vk", p_qubo_to_vk, 250_000, 3),
    ("PyQuboTranslator.from_vk", p_qubo_from_vk, 250_000, 3),
    ("PyBqmTranslator.to_vk", p_bqm_to_vk, 50_000, 3),
    ("PyBqmTranslator.from_vk", p_bqm_from_vk, 50_000, 3),
    ("PySolution.from_arrays", p_from_arrays, 100_000, 3),
    ("PySolution.from_arrays wide", p_from_arrays_wide, 25_000, 3),
    ("PySolution.from_dicts", p_from_dicts, 50_000, 3),
    ("solution.remove_var loop", p_solution_remove_var_loop, 10_000, 3),
    ("PySolution.from_counts", p_from_counts, 50_000, 3),
    ("model.evaluate(solution)", p_evaluate, 100_000, 3),
    ("model.evaluate big model", p_evaluate_big_model, 25_000, 3),
    ("solution.aggregate dup", p_aggregate, 100_000, 3),
    ("solution.aggregate distinct", p_aggregate_distinct, 100_000, 3),
    ("solution.filter_feasible", p_filter_feasible, 100_000, 3),
    ("solution.best", p_best, 100_000, 3),
    ("str(solution)", p_solution_str, 100_000, 3),
    ("solution.encode", p_solution_encode, 100_000, 3),
    ("PySolution.decode", p_solution_decode, 100_000, 3),
    ("solution.samples() loop", p_samples_loop, 100_000, 3),
    ("PassManager run to-binary", p_pass_manager_run, 5_000, 3),
    ("PassManager backwards", p_pass_manager_backwards, 5_000, 3),
]


def measure(maker, n, repeats):
    fn = maker(n)
    setup = getattr(fn, "setup", None)
    if setup is None:
        return timed(fn, repeats)
    best = float("inf")
    for _ in range(repeats):
        setup()
        best = min(best, timed(fn, 1))
    return best


def main():
    args = sys.argv[1:]
    divisor = 4 if "--quick" in args else 1
    only = args[args.index("-k") + 1] if "-k" in args else None
    print(f"{'path':32} {'n':>8} {'t(n) s':>9} {'t(4n) s':>9} {'ratio':>6}")
    flagged = []
    for name, maker, n, repeats in PATHS:
        if only and only not in name:
            continue
        n = max(1, n // divisor)
        try:
            small = measure(maker, n, repeats)
            large = measure(maker, 4 * n, repeats)
        except Exception as e:  # a failing path is a finding too
            print(f"{name:32} {n:>8} failed: {type(e).__name__}: {e}", flush=True)
            flagged.append(name)
            continue
        ratio = large / small if small > 0 else float("inf")
        mark = "  <-- super-linear" if ratio > 8 else ""
        if mark:
            flagged.append(name)
        print(f"{name:32} {n:>8} {small:>9.4f} {large:>9.4f} {ratio:>6.1f}{mark}", flush=True)
    if flagged:
        print("flagged:", ", ".join(flagged))


if __name__ == "__main__":
    main()
