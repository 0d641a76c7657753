"""The native passes on a big model: a knapsack-like MILP of integer variables with
inequalities and equalities, turned into an unconstrained binary model by the pipeline
(integer to binary, slack variables, penalties, substitutions), and a sampled solution
translated back. No peer: the figures are for comparing two builds of the module, run one
after the other on the same machine; the resulting model's hash shows that both built the
same model.

Run with the benchmark's own environment (bench/setup makes it) or the project's venv:
    bench/.venv/bin/python bench/pass_bench.py [--quick] [--repeats N]
"""

import sys

from _common import best_time

import numpy as np  # noqa: E402

import _vk  # noqa: E402


def big_model(n, k, seed=3):
    rng = np.random.default_rng(seed)
    m = _vk.PyModel("milp", _vk.PySense.Min, None)
    xs = [m.add_variable(f"x{i}", _vk.PyVtype.Integer, lower=0, upper=int(rng.integers(3, 40)))
          for i in range(n)]
    cost = rng.integers(1, 20, size=n)
    m.objective = _vk.quicksum(float(cost[i]) * xs[i] for i in range(n))
    for c in range(k):
        members = rng.choice(n, size=8, replace=False)
        weights = rng.integers(1, 9, size=8)
        lhs = _vk.quicksum(float(w) * xs[int(v)] for w, v in zip(weights, members))
        if c % 2:
            m.add_constraint(lhs == float(weights.sum()), f"e{c}")
        else:
            m.add_constraint(lhs <= float(weights.sum() * 2), f"l{c}")
    return m


def main():
    quick = "--quick" in sys.argv
    repeats = int(sys.argv[sys.argv.index("--repeats") + 1]) if "--repeats" in sys.argv else 5
    n, k = (300, 100) if quick else (3000, 1000)
    model = big_model(n, k)
    manager = _vk.PyPassManager([_vk.PyToUnconstrainedBinaryPipeline.create(10.0)])
    ir = manager.run(model)
    qubo = ir.model
    names = [v.name for v in qubo.environment.variables()]
    data = np.random.default_rng(0).integers(0, 2, size=(20, len(names))).astype(float)
    samples = qubo.evaluate(_vk.PySolution.from_arrays(data, names, None, qubo, None, None, None,
                                                       None))
    back_hash = manager.backwards(samples, ir).obj_values.sum()
    print(f"model: {n} integers, {k} constraints; binary model: {len(names)} variables, "
          f"hash {qubo.hash():#018x}, objective sum back {back_hash!r}")
    run = best_time(lambda: manager.run(model), repeats)
    back = best_time(lambda: manager.backwards(samples, ir), repeats)
    print(f"pipeline run       {run * 1e3:9.1f} ms")
    print(f"backwards          {back * 1e3:9.1f} ms")


if __name__ == "__main__":
    main()
