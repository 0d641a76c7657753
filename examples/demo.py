"""A tour of the module as far as it is built: environments, variables, expressions."""

import _vk
from _vk import PyBounds, PyEnvironment, PyExpression, PyVariable, PyVtype, quicksum


def main():
    print(f"_vk {_vk.__version__}")

    env = PyEnvironment()
    with env:  # the active environment: variables need not name it
        x = [PyVariable(f"x{i}", PyVtype.Binary) for i in range(4)]
        s = PyVariable("s", PyVtype.Spin)
        n = PyVariable("n", PyVtype.Integer, bounds=PyBounds(0, 10))

    weights = [3.0, -1.5, 2.0, 0.25]
    objective = quicksum(w * xi for w, xi in zip(weights, x))
    objective += 4 * x[0] * x[1] - 2 * s * n + 1
    objective += x[2] * x[2]  # a binary variable squared is itself

    print("environment:", env)
    print("variable:   ", repr(n))
    print("expression: ", objective)
    print("degree:     ", objective.degree())

    sample = {"x0": 1, "x1": 1, "x2": 0, "x3": 1, "s": -1, "n": 3}
    print("value at", sample, "=", objective.evaluate_sample(sample))

    data = objective.encode()
    back = PyExpression.decode(data, env)
    print(f"encoded in {len(data)} bytes; decodes to an equal expression: {back.is_equal(objective)}")


if __name__ == "__main__":
    main()
