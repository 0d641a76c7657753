"""A constrained travelling-salesman model turned into an unconstrained binary model, step by
step, against the peer libraries.

x[i, t] = 1 when city i is visited at step t (variable i*n + t); the objective sums
d[i][j] * x[i, t] * x[j, t+1] over cities i != j and cyclic steps t; every city is visited once
and every step visits one city (2n one-hot equalities). Each contender gets the same arrays,
turns the equalities into penalties of weight max|d| and hands the result over; the energies of
random samples are compared before anything is timed.

Run with the benchmark's own environment (bench/setup makes it):
    bench/.venv/bin/python bench/tsp_bench.py [--quick] [--repeats N]
The module is taken from the project's venv.
"""

import statistics
import sys
import time

from _common import peer  # (and the module from the project's venv)

import numpy as np  # noqa: E402

import _vk  # noqa: E402

dimod = peer("dimod")
amplify = peer("amplify")


def median_time(fn, repeats):
    times = []
    result = None
    for _ in range(repeats):
        result = None  # the previous result is freed outside the timing
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


class Tsp:
    def __init__(self, n, seed=11):
        rng = np.random.default_rng(seed)
        points = rng.random((n, 2))
        d = np.sqrt(((points[:, None, :] - points[None, :, :]) ** 2).sum(axis=2))
        self.n = n
        self.d = d
        i, j, t = np.meshgrid(np.arange(n), np.arange(n), np.arange(n), indexing="ij")
        keep = i != j
        i, j, t = i[keep], j[keep], t[keep]
        self.rows = (i * n + t).astype(np.uint64)
        self.cols = (j * n + (t + 1) % n).astype(np.uint64)
        self.quads = d[i, j].astype(np.float64)
        self.names = [f"x_{v // n}_{v % n}" for v in range(n * n)]
        # Row c < n: city c over all steps; row n + s: step s over all cities.
        self.constraints = [[c * n + s for s in range(n)] for c in range(n)]
        self.constraints += [[c * n + s for c in range(n)] for s in range(n)]
        self.weight = float(np.abs(self.quads).max())


# ---- _vk ----


def vk_model(p):
    m = _vk.PyBqmTranslator.to_vk(p.names, _vk.PyVtype.Binary, 0.0, np.zeros(0),
                                  np.zeros(0, dtype=np.uint64), p.quads, p.rows, p.cols, "tsp")
    # The environment keeps the order of the names; the model's own list follows the objective.
    xs = m.environment.variables()
    for k, members in enumerate(p.constraints):
        m.add_constraint(_vk.quicksum(xs[v] for v in members) == 1, f"c{k}")
    return m


def vk_pipeline():
    return _vk.PyPassManager([_vk.PyToUnconstrainedBinaryPipeline.create(1.0)])


def vk_energies(p, arrays, samples):
    offset, linears, quads, rows, cols = arrays[:5]
    # Position k of the lists is the variable named arrays[6][k].
    index = {name: k for k, name in enumerate(p.names)}
    samples = samples[:, [index[name] for name in arrays[6]]]
    linears = np.asarray(linears)
    quads, rows, cols = np.asarray(quads), np.asarray(rows), np.asarray(cols)
    return offset + samples @ linears + (samples[:, rows] * samples[:, cols]) @ quads


# ---- dimod ----


def dimod_bqm(p):
    bqm = dimod.BQM.from_numpy_vectors(np.zeros(p.n * p.n), (p.rows.astype(np.int64),
                                                             p.cols.astype(np.int64), p.quads),
                                       0.0, dimod.BINARY)
    for members in p.constraints:
        bqm.add_linear_equality_constraint([(v, 1.0) for v in members], p.weight, -1.0)
    return bqm


# ---- amplify ----


def amplify_model(p):
    gen = amplify.VariableGenerator()
    x = gen.array("Binary", (p.n, p.n))
    # sum_t sum_{i != j} d[i][j] x[i,t] x[j,t+1]: the diagonal of d is zero.
    shifted = x.roll(-1, axis=1)
    objective = amplify.einsum("ij,it,jt->", p.d, x, shifted)
    constraints = amplify.one_hot(x, axis=1) + amplify.one_hot(x, axis=0)
    constraints *= p.weight
    return x, objective + constraints


def amplify_energies(poly, samples):
    # The generator numbers the array's variables in row-major order, which is ours.
    out = np.zeros(len(samples))
    for key, c in poly.as_dict().items():
        out += c * np.prod(samples[:, list(key)], axis=1)
    return out


def check(name, got, want):
    if not np.allclose(got, want, rtol=1e-9, atol=1e-9):
        worst = np.max(np.abs(got - want))
        raise SystemExit(f"{name}: energies differ from _vk's (largest difference {worst})")


def main():
    quick = "--quick" in sys.argv
    repeats = 3 if quick else 7
    if "--repeats" in sys.argv:
        repeats = int(sys.argv[sys.argv.index("--repeats") + 1])
    n = 30 if quick else 100
    p = Tsp(n)
    rng = np.random.default_rng(5)
    samples = rng.integers(0, 2, size=(8, n * n)).astype(np.float64)
    # One feasible sample too: a route, whose energy has no penalty.
    route = np.zeros(n * n)
    route[[c * n + (c * 7) % n for c in range(n)] if n % 7 else [c * n + c for c in range(n)]] = 1
    samples = np.vstack([samples, route])

    # Correctness first: every contender's penalty model gives _vk's energies.
    model = vk_model(p)
    ir = vk_pipeline().run(model)
    arrays = _vk.PyBqmTranslator.from_vk(ir.model)
    ours = vk_energies(p, arrays, samples)
    if dimod is not None:
        bqm = dimod_bqm(p)
        order = [p.names.index(v) if isinstance(v, str) else v for v in bqm.variables]
        check("dimod", bqm.energies((samples[:, order], bqm.variables)), ours)
    if amplify is not None:
        try:
            x, am = amplify_model(p)
            poly = am.to_unconstrained_poly()
            check("amplify", amplify_energies(poly, samples), ours)
        except Exception as error:  # a licence, token or network need at run time
            print(f"amplify skipped: {type(error).__name__}: {error}")
            amplify_ok = False
        else:
            amplify_ok = True
    else:
        print("amplify skipped: not installed (bench/setup installs it)")
        amplify_ok = False

    steps = []

    def step(name, fn):
        t, result = median_time(fn, repeats)
        steps.append((name, t))
        return t, result

    model_build, _ = step("_vk model (to_vk + constraints)", lambda: vk_model(p))
    to_vk, _ = step("_vk to_vk", lambda: _vk.PyBqmTranslator.to_vk(
        p.names, _vk.PyVtype.Binary, 0.0, np.zeros(0), np.zeros(0, dtype=np.uint64), p.quads,
        p.rows, p.cols, "tsp"))
    pipeline = vk_pipeline()
    run, ir = step("_vk pipeline run", lambda: pipeline.run(model))
    penalty_pass = _vk.PyEqualityConstraintsToQuadraticPenaltyPass(1.0)
    cache = ir.cache  # holds "max-bias" of the objective, which the pipeline leaves as it is
    penalty_run, _ = step("_vk penalty pass run (copy + pass)",
                          lambda: penalty_pass.run(model, cache))
    copy, _ = step("_vk model deep_clone", lambda: model.deep_clone())
    penalty = penalty_run - copy
    unconstrained = ir.model
    copy_u, _ = step("_vk deep_clone, unconstrained", lambda: unconstrained.deep_clone())
    rerun, _ = step("_vk pipeline run, no change", lambda: pipeline.run(unconstrained))
    bqm_out, _ = step("_vk PyBqmTranslator.from_vk",
                      lambda: _vk.PyBqmTranslator.from_vk(unconstrained))
    # What writing the output costs: the tuple's lists made from arrays of the same values,
    # and one dense matrix written once (then once more for the copy the getter hands out).
    float_lists = [np.asarray(arrays[1]), np.asarray(arrays[2])]
    int_lists = [np.asarray(arrays[3], dtype=np.int64), np.asarray(arrays[4], dtype=np.int64)]
    lists_floor, _ = step("floor: the tuple's lists from arrays",
                          lambda: [a.tolist() for a in float_lists + int_lists])
    # The lists written again with the same objects: what from_vk's output costs to write,
    # as it shares equal numbers between entries.
    out_lists = list(arrays[1:5])
    same_floor, _ = step("floor: the tuple's lists, same objects",
                         lambda: [a.copy() for a in out_lists])
    lengths = [len(a) for a in float_lists + int_lists]
    storage_floor, _ = step("floor: the tuple's lists, one shared number",
                            lambda: [[0.5] * k for k in lengths])
    qubo_out, qubo = step("_vk PyQuboTranslator.from_vk",
                          lambda: _vk.PyQuboTranslator.from_vk(unconstrained))
    qubo_matrix, _ = step("_vk PyQubo.matrix", lambda: qubo.matrix)
    del qubo
    dense_floor, dense = step("floor: one dense float64 matrix written",
                              lambda: np.full((n * n, n * n), 0.5))
    copy_floor, _ = step("floor: copy of a dense float64 matrix", lambda: dense.copy())
    del dense
    ours_route = to_vk + (model_build - to_vk) + run + bqm_out

    if dimod is not None:
        d_vectors, _ = step("dimod BQM.from_numpy_vectors", lambda: dimod.BQM.from_numpy_vectors(
            np.zeros(n * n), (p.rows.astype(np.int64), p.cols.astype(np.int64), p.quads), 0.0,
            dimod.BINARY))
        d_route, _ = step("dimod route (vectors + equality constraints)", lambda: dimod_bqm(p))
        d_penalty = d_route - d_vectors
    if amplify_ok:
        a_model, _ = step("amplify model", lambda: amplify_model(p))
        a_convert, _ = step("amplify to_unconstrained_poly", lambda: am.to_unconstrained_poly())

    print(f"TSP n={n}: {n * n} binaries, {len(p.quads)} objective terms, {2 * n} one-hot "
          f"equalities; median of {repeats} in seconds")
    for name, t in steps:
        print(f"  {name:48} {t:9.4f}")
    print(f"  {'_vk route (model + run + from_vk)':48} {ours_route:9.4f}")
    print("ratios:")
    if dimod is not None:
        print(f"  _vk route / dimod route:            {ours_route / d_route:6.2f}x (target <= 1.0)")
        print(f"  dimod penalties / _vk penalty pass: {d_penalty / penalty:6.2f}x")
    if amplify_ok:
        print(f"  amplify conversion / _vk penalty:   {a_convert / penalty:6.2f}x")
    print(f"  run with no change / deep_clone:    {rerun / copy_u:6.2f}x")
    print(f"  BQM from_vk / list floor:           {bqm_out / lists_floor:6.2f}x")
    print(f"  BQM from_vk / same-objects floor:   {bqm_out / same_floor:6.2f}x")
    print(f"  BQM from_vk / list storage floor:   {bqm_out / storage_floor:6.2f}x")
    print(f"  QUBO from_vk / dense floor:         {qubo_out / dense_floor:6.2f}x")
    print(f"  QUBO .matrix / copy floor:          {qubo_matrix / copy_floor:6.2f}x")


if __name__ == "__main__":
    main()
