"""A tour of the module: a small knapsack-style model from variables to solutions, its text
forms, encoding and content hash, and its way to the LP format and back."""

import _vk
from _vk import (
    PyLpTranslator,
    PyModel,
    PySense,
    PySolution,
    PyVtype,
    quicksum,
)


def main():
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
    print("best feasible results:", [(r.obj_value, r.feasible) for r in best])

    data = model.encode()
    back = PyModel.decode(data)
    print(f"encoded in {len(data)} bytes (compressed); decodes to equal contents: "
          f"{back.equal_contents(model)}; content hash {model.hash()}")

    lp = PyLpTranslator.from_vk(model)
    print(lp)
    again = PyLpTranslator.to_vk(lp)
    print("read back from LP text:", again.num_variables, "variables,",
          again.num_constraints, "constraints")


if __name__ == "__main__":
    main()
