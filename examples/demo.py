"""A tour of the module: a small knapsack-style model from variables to solutions, its text
forms, encoding and content hash, its way to the LP format and back, and its rewriting into an
unconstrained binary model whose solutions translate back."""

import _vk
from _vk import (
    PyLpTranslator,
    PyModel,
    PyPassManager,
    PyQuboTranslator,
    PySense,
    PySolution,
    PyToUnconstrainedBinaryPipeline,
    PyVtype,
    quicksum,
)


def main() -> None:
    print(f"_vk {_vk.__version__}")

    model = PyModel("knapsack", PySense.Max, None)
    values = [4.0, 2.5, 3.0, 1.5, 5.0]
    weights = [3.0, 1.0, 2.0, 1.0, 4.0]
    x = [model.add_variable(f"x{i}", PyVtype.Binary) for i in range(len(values))]
    n = model.add_variable("extra", PyVtype.Integer, lower=0, upper=3)

    model.objective = quicksum(v * xi for v, xi in zip(values, x)) + 0.5 * n
    model.objective -= 1.5 * x[0] * x[4]  # two items that do not go well together
    model.add_constraint(quicksum(w * xi for w, xi in zip(weights, x)) + n <= 6, "capacity")
    model.add_constraint(x[1] + x[2] >= 1, "at_least_one")

    print(model)
    print("degree of the objective:", model.objective.degree())
    print("specs:", model.get_specs())

    solution = PySolution.from_random(8, 42, None, model, None)
    print(solution)
    best = solution.best()
    assert best is not None, "no sample is feasible"  # best() gives None, not an empty list
    print("best feasible results:", [(r.obj_value, r.feasible) for r in best])
    assert all(r.feasible for r in best)

    data = model.encode()
    back = PyModel.decode(data)
    print(f"encoded in {len(data)} bytes (compressed); decodes to equal contents: "
          f"{back.equal_contents(model)}; content hash {model.hash()}")
    assert back.equal_contents(model) and back.hash() == model.hash()

    lp = PyLpTranslator.from_vk(model)
    print(lp)
    again = PyLpTranslator.to_vk(lp)
    print("read back from LP text:", again.num_variables, "variables,",
          again.num_constraints, "constraints")
    assert again.equal_contents(model)

    # Constraints into penalties, the integer into binaries, maximising into minimising: the
    # rewritten model is a QUBO, and its solutions translate back to the model.
    manager = PyPassManager([PyToUnconstrainedBinaryPipeline.create(10.0)])
    ir = manager.run(model)
    qubo_model = ir.model
    print(f"rewritten: {qubo_model.num_variables} binary variables, "
          f"{qubo_model.num_constraints} constraints, {qubo_model.sense}")
    qubo = PyQuboTranslator.from_vk(qubo_model)
    print(f"QUBO matrix {qubo.matrix.shape}, offset {qubo.offset}")
    samples = PySolution.from_random(200, 7, None, qubo_model, None)
    back_sol = manager.backwards(samples, ir)
    feasible = back_sol.filter_feasible()
    best_back = back_sol.best()
    print(f"{len(feasible)} of {len(back_sol)} translated samples are feasible; best objective "
          f"{best_back[0].obj_value if best_back else None}")
    assert qubo_model.num_constraints == 0 and qubo_model.sense == PySense.Min
    assert best_back is not None
    assert all(r.feasible for r in best_back) and len(feasible) <= len(back_sol)


if __name__ == "__main__":
    main()
