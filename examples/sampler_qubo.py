"""From a constrained model to a sampler and back: an assignment of four jobs to four machines
becomes an unconstrained binary model, its binary-quadratic-model arrays feed a small
local-search sampler written here, and the samples translate back to the first model, where
the feasible ones are kept and the best assignment is printed."""

import itertools

import numpy as np
import numpy.typing as npt

from _vk import (
    PyBqmTranslator,
    PyModel,
    PyPassManager,
    PyQuboTranslator,
    PySense,
    PySolution,
    PyToUnconstrainedBinaryPipeline,
    PyVtype,
    quicksum,
)

COST = [[9, 2, 7, 8], [6, 4, 3, 7], [5, 8, 1, 8], [7, 6, 9, 4]]  # job by machine
N = len(COST)


def assignment_model() -> PyModel:
    m = PyModel("assignment", PySense.Min, None)
    x = [[m.add_variable(f"x_{j}_{k}", PyVtype.Binary) for k in range(N)] for j in range(N)]
    m.objective = quicksum(COST[j][k] * x[j][k] for j in range(N) for k in range(N))
    for j in range(N):
        m.add_constraint(quicksum(x[j]) == 1, f"job_{j}")
    for k in range(N):
        m.add_constraint(quicksum(x[j][k] for j in range(N)) == 1, f"machine_{k}")
    return m


def anneal(linear: npt.NDArray[np.float64], quadratic: npt.NDArray[np.float64], reads: int,
           sweeps: int, seed: int) -> npt.NDArray[np.float64]:
    """Simulated annealing over binary vectors for the energy x·linear + xᵀ·quadratic·x, where
    `quadratic` is symmetric with a zero diagonal. All reads move together, one variable at a
    time."""
    rng = np.random.default_rng(seed)
    n = len(linear)
    x = rng.integers(0, 2, size=(reads, n)).astype(float)
    for beta in np.geomspace(0.05, 5.0, sweeps):
        for i in range(n):
            field = linear[i] + 2 * x @ quadratic[:, i]
            delta = (1 - 2 * x[:, i]) * field  # energy change of flipping variable i
            flip = rng.random(reads) < np.exp(-beta * np.maximum(delta, 0.0))
            x[flip, i] = 1 - x[flip, i]
    return x


def main() -> None:
    model = assignment_model()

    # Equality constraints become quadratic penalties (weight 10): a minimizing model with
    # binary variables and no constraints, which samplers take.
    manager = PyPassManager([PyToUnconstrainedBinaryPipeline.create(10.0)])
    ir = manager.run(model)
    binary = ir.model
    assert binary.num_constraints == 0

    # The binary quadratic model as arrays: offset, linear biases, (row, column, bias) triples.
    offset, linears, quads, rows, cols, vtype, names = PyBqmTranslator.from_vk(binary)
    assert vtype == PyVtype.Binary
    quadratic = np.zeros((len(names), len(names)))
    quadratic[rows, cols] = np.asarray(quads) / 2
    quadratic += quadratic.T
    data = anneal(np.asarray(linears), quadratic, reads=32, sweeps=100, seed=3)
    energies = offset + data @ np.asarray(linears) + np.einsum("ri,ij,rj->r", data, quadratic, data)

    # The QUBO matrix gives the same energies.
    qubo = PyQuboTranslator.from_vk(binary)
    assert qubo.variable_names == names
    assert np.allclose(energies, np.einsum("ri,ij,rj->r", data, qubo.matrix, data) + qubo.offset)

    # The samples as a solution of the binary model (equal samples fold into one with a count),
    # then translated back to the assignment model, where each is evaluated against the
    # constraints.
    samples = PySolution.from_arrays(data, names, None, binary, None, None, None, None)
    assert sum(samples.counts) == len(data)
    obj_values = binary.evaluate(samples).obj_values
    assert obj_values is not None and set(obj_values) == set(energies)
    back = manager.backwards(samples, ir)
    feasible = back.filter_feasible()
    print(f"{len(feasible)} of {len(back)} samples are assignments")

    results = back.best()  # None when no sample is feasible
    assert results is not None
    best = results[0]
    assert best.feasible and best.constraints is not None and all(best.constraints.values())
    chosen = {name for name, value in best.sample.to_dict().items() if value == 1}
    machine_of = [next(k for k in range(N) if f"x_{j}_{k}" in chosen) for j in range(N)]
    for j, k in enumerate(machine_of):
        print(f"job {j} -> machine {k} (cost {COST[j][k]})")
    print(f"total cost {best.obj_value}")

    # Four jobs have only 24 assignments: check against all of them.
    optimum = min(sum(COST[j][p[j]] for j in range(N)) for p in itertools.permutations(range(N)))
    assert best.obj_value == optimum, (best.obj_value, optimum)


if __name__ == "__main__":
    main()
