"""Evaluating many samples of a QUBO, side by side with dimod.

Run with the benchmark's own environment (bench/setup makes it):
    bench/.venv/bin/python bench/eval_bench.py [--quick]
The module is taken from the project's venv. Every contender gets the same float64 array of
binary samples and the same biases; the biases are small integers, so every sum is exact and
the energies must agree bit for bit whatever order a contender sums in. Times are medians.

A second part evaluates few samples of a wide model (256 of 200,000 variables, 10^6 quadratic
terms; --quick divides the variables by 10): the time of model.evaluate against
objective.evaluate on one solution, and the memory one result of evaluate adds, against the
bytes of its input's samples as float64 (and, for reference, as the columns store them, a byte
per Binary value). Targets: within 1.3x, and at most 10 % of the float64 bytes.
"""

import gc
import os
import sys

from _common import median_time, peer  # (and the module from the project's venv)

import numpy as np  # noqa: E402

import _vk  # noqa: E402

dimod = peer("dimod")


def qubo(n_vars, n_quad, rng):
    """Distinct pairs i < j with integer biases, and a linear bias on every variable."""
    pairs = set()
    while len(pairs) < n_quad:
        i, j = rng.integers(0, n_vars, size=2)
        if i != j:
            pairs.add((min(i, j), max(i, j)))
    pairs = np.array(sorted(pairs), dtype=np.uint64)
    rows, cols = pairs[:, 0].copy(), pairs[:, 1].copy()
    quads = rng.integers(-9, 10, size=n_quad).astype(float)
    linear = rng.integers(-9, 10, size=n_vars).astype(float)
    return linear, rows, cols, quads


def constraints(n_vars, n_cons, n_terms, rng):
    """(indices, coefficients, comparator, rhs) per constraint; Le, Ge and Eq in turn."""
    out = []
    kinds = ["<=", ">=", "=="]
    for c in range(n_cons):
        idx = rng.choice(n_vars, size=n_terms, replace=False)
        coef = rng.integers(1, 5, size=n_terms).astype(float)
        kind = kinds[c % 3]
        # Around the mean value, so that some samples hold each constraint and some do not.
        rhs = float(np.round(coef.sum() / 2))
        out.append((idx, coef, kind, rhs))
    return out


def vk_model(linear, rows, cols, quads, cons):
    n = len(linear)
    names = [f"x{i}" for i in range(n)]
    model = _vk.PyBqmTranslator.to_vk(
        names, _vk.PyVtype.Binary, 0.0, linear, np.arange(n, dtype=np.uint64), quads, rows,
        cols, "eval")
    by_name = {v.name: v for v in model.variables()}
    xs = [by_name[name] for name in names]
    comparators = {"<=": _vk.PyComparator.Le, ">=": _vk.PyComparator.Ge,
                   "==": _vk.PyComparator.Eq}
    for k, (idx, coef, kind, rhs) in enumerate(cons):
        lhs = _vk.quicksum(float(a) * xs[int(i)] for i, a in zip(idx, coef))
        model.add_constraint(_vk.PyConstraint(lhs, rhs, comparators[kind]), f"c{k}")
    return model, names


def dimod_bqm(linear, rows, cols, quads):
    return dimod.BQM.from_numpy_vectors(
        linear, (rows.astype(np.int64), cols.astype(np.int64), quads), 0.0, "BINARY")


def dimod_cqm(bqm, cons):
    cqm = dimod.ConstrainedQuadraticModel()
    cqm.set_objective(bqm)
    for k, (idx, coef, kind, rhs) in enumerate(cons):
        cqm.add_constraint_from_iterable(
            [(int(i), float(a)) for i, a in zip(idx, coef)], kind, rhs, label=f"c{k}")
    return cqm


def main():
    quick = "--quick" in sys.argv
    n_vars, n_quad, n_samples = (1000, 10**5, 10**4) if not quick else (200, 10**4, 10**3)
    n_cons, n_terms = 100, 20
    repeats = 3 if quick else 7
    rng = np.random.default_rng(11)
    linear, rows, cols, quads = qubo(n_vars, n_quad, rng)
    cons = constraints(n_vars, n_cons, n_terms, rng)
    data = rng.integers(0, 2, size=(n_samples, n_vars)).astype(float)

    plain, names = vk_model(linear, rows, cols, quads, [])
    constrained, _ = vk_model(linear, rows, cols, quads, cons)
    env = plain.environment
    cenv = constrained.environment
    labels = list(range(n_vars))

    def vk_from_arrays(e=env):
        return _vk.PySolution.from_arrays(data, None, e, None, None, None, None, None)

    # A solver's integer values come back a hair off whole: the fill's longer way.
    near = data - 1e-9 * data

    def vk_from_arrays_near():
        return _vk.PySolution.from_arrays(near, None, env, None, None, None, None, None)

    dicts = [dict(zip(names, row)) for row in data[:100].tolist()]

    def vk_from_dict():
        for d in dicts:
            _vk.PySolution.from_dict(d, env, None, None, None, None, None)

    def vk_model_evaluate():
        return plain.evaluate(vk_from_arrays())

    def vk_objective_evaluate():
        return plain.objective.evaluate(vk_from_arrays())

    def vk_constrained():
        return constrained.evaluate(vk_from_arrays(cenv))

    # Reference energies by dense matrix products in float64: exact, as every term is.
    upper = np.zeros((n_vars, n_vars))
    upper[rows.astype(np.int64), cols.astype(np.int64)] = quads
    expected = data @ linear + np.einsum("ij,ij->i", data @ upper, data)

    def check(label, got):
        if not np.array_equal(np.asarray(got, dtype=float), expected):
            sys.exit(f"{label}: energies differ from the reference")

    check("_vk model.evaluate", vk_model_evaluate().obj_values)
    check("_vk objective.evaluate", vk_objective_evaluate())
    evaluated = vk_constrained()
    check("_vk constrained model.evaluate", evaluated.obj_values)

    terms = n_samples * (n_quad + n_vars)
    t_arrays = median_time(vk_from_arrays, repeats)
    t_near = median_time(vk_from_arrays_near, repeats)
    t_dict = median_time(vk_from_dict, repeats)
    t_copy = median_time(data.copy, repeats)  # what memory speed allows for the same bytes
    t_model = median_time(vk_model_evaluate, repeats)
    t_objective = median_time(vk_objective_evaluate, repeats)
    t_constrained = median_time(vk_constrained, repeats)
    peers = {}
    if dimod is not None:
        bqm = dimod_bqm(linear, rows, cols, quads)
        cqm = dimod_cqm(bqm, cons)
        check("dimod BQM.energies", bqm.energies((data, labels)))
        sampleset = dimod.SampleSet.from_samples_cqm((data, labels), cqm)
        check("dimod from_samples_cqm", sampleset.record.energy)
        if evaluated.feasibility_ratio() != sampleset.record.is_feasible.mean():
            sys.exit("_vk and dimod disagree on feasibility")
        peers["energies"] = median_time(lambda: bqm.energies((data, labels)), repeats)
        peers["cqm"] = median_time(
            lambda: dimod.SampleSet.from_samples_cqm((data, labels), cqm), repeats)

    print(f"{n_samples} samples of {n_vars} variables, {n_quad} quadratic terms, "
          f"{n_cons} constraints x {n_terms} terms; medians of {repeats}")
    print(f"{'path':44} {'seconds':>9} {'Gterm/s':>8} {'vs dimod':>9}")

    def line(label, seconds, peer, rate=None):
        ratio = f"{peer / seconds:8.2f}x" if peer else ""
        rate = rate or f"{terms / seconds / 1e9:8.3f}"
        print(f"{label:44} {seconds:9.4f} {rate:>8} {ratio:>9}")

    line("_vk from_arrays", t_arrays, None, f"{data.nbytes / t_arrays / 1e9:.2f}GB/s")
    line("numpy copy of the same array", t_copy, None, f"{data.nbytes / t_copy / 1e9:.2f}GB/s")
    print(f"{'from_arrays speed / numpy copy speed':44} {t_copy / t_arrays:9.2f}x")
    line("_vk from_arrays, ones a hair below 1", t_near, None,
         f"{data.nbytes / t_near / 1e9:.2f}GB/s")
    line(f"_vk from_dict, {len(dicts)} samples", t_dict, None, " ")
    line("_vk from_arrays + model.evaluate", t_model, peers.get("energies"))
    line("_vk from_arrays + objective.evaluate", t_objective, peers.get("energies"))
    if peers:
        line("dimod BQM.energies", peers["energies"], None)
    line("_vk from_arrays + model.evaluate, constrained", t_constrained, peers.get("cqm"))
    if peers:
        line("dimod SampleSet.from_samples_cqm", peers["cqm"], None)
    if not peers:
        print("(dimod not installed: run bench/setup and use bench/.venv/bin/python)")
    wide(quick)


def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def wide(quick):
    n_vars, n_samples = (20_000, 256) if quick else (200_000, 256)
    n_quad = 5 * n_vars
    repeats = 3 if quick else 5
    rng = np.random.default_rng(7)
    rows = rng.integers(0, n_vars - 1, size=n_quad, dtype=np.uint64)
    cols = rows + 1 + rng.integers(0, n_vars - 1 - rows, dtype=np.uint64)
    quads = rng.integers(-9, 10, size=n_quad).astype(float)
    linear = rng.integers(-9, 10, size=n_vars).astype(float)
    model = _vk.PyBqmTranslator.to_vk(
        [f"x{i}" for i in range(n_vars)], _vk.PyVtype.Binary, 0.0, linear,
        np.arange(n_vars, dtype=np.uint64), quads, rows, cols, "wide")
    data = rng.integers(0, 2, size=(n_samples, n_vars)).astype(float)
    sol = _vk.PySolution.from_arrays(data, None, model.environment, None, None, None, None,
                                     None)
    del data
    # What a result holds resident, the input's samples held throughout: three results, made
    # before any other, so that no memory a freed one left behind hides their cost.
    gc.collect()
    before = resident()
    results = [model.evaluate(sol) for _ in range(3)]
    added = (resident() - before) / len(results)
    if list(results[0].obj_values) != list(model.objective.evaluate(sol)):
        sys.exit("model.evaluate and objective.evaluate disagree")
    del results
    t_model = median_time(lambda: model.evaluate(sol), repeats)
    t_objective = median_time(lambda: model.objective.evaluate(sol), repeats)
    # The samples as the float64 array gives them; a Binary column stores a byte per value.
    sample_bytes = 8 * n_samples * n_vars
    stored_bytes = n_samples * n_vars
    print(f"\n{n_samples} samples of {n_vars} variables, {n_quad} quadratic terms, no "
          f"constraints; medians of {repeats}")
    print(f"{'model.evaluate':44} {t_model:9.4f}")
    print(f"{'objective.evaluate':44} {t_objective:9.4f}")
    print(f"{'model.evaluate / objective.evaluate':44} {t_model / t_objective:9.2f}x")
    print(f"{'one result of evaluate, MiB resident':44} {added / 2**20:9.1f}")
    print(f"{'  of its input sample bytes':44} {100 * added / sample_bytes:8.1f} %")
    print(f"{'  of its input column bytes as stored':44} {100 * added / stored_bytes:8.1f} %")


if __name__ == "__main__":
    main()
