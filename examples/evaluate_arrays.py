"""Evaluating samples from NumPy arrays against a model: the objective of every sample, which
samples meet the constraints, and the best feasible one, checked against the same sums done
in NumPy."""

import itertools

import numpy.typing as npt

import numpy as np

from _vk import PyModel, PySense, PySolution, PyVtype, quicksum

VALUE = np.array([6.0, 5.0, 8.0, 9.0, 6.5, 7.0])
WEIGHT = np.array([2.0, 3.0, 6.0, 7.0, 5.0, 9.0])
CAPACITY = 16.0
CLASH = (2, 3)  # two items that lose 4.5 of their value when packed together


def knapsack() -> tuple[PyModel, list[str]]:
    m = PyModel("knapsack", PySense.Max, None)
    x = [m.add_variable(f"item{i}", PyVtype.Binary) for i in range(len(VALUE))]
    m.objective = quicksum(v * xi for v, xi in zip(VALUE, x)) - 4.5 * x[CLASH[0]] * x[CLASH[1]]
    m.add_constraint(quicksum(w * xi for w, xi in zip(WEIGHT, x)) <= CAPACITY, "capacity")
    m.add_constraint(x[0] + x[1] <= 1, "one_of_first_two")
    return m, [xi.name for xi in x]


def main() -> None:
    model, names = knapsack()

    # Every packing of the six items, one sample per row, columns in the order of `names`.
    data = np.array(list(itertools.product([0.0, 1.0], repeat=len(names))))
    samples = PySolution.from_arrays(data, names, None, model, None, None, None, None)
    result = model.evaluate(samples)
    # Evaluated, a solution has objective values and constraint results; the types say they
    # may be None (before evaluation), so check before use.
    obj_values: npt.NDArray[np.float64] | None = result.obj_values
    assert obj_values is not None

    # Objective values come back as a NumPy array, one per sample in row order.
    expected = data @ VALUE - 4.5 * data[:, CLASH[0]] * data[:, CLASH[1]]
    assert np.array_equal(obj_values, expected)

    # Each result says whether its sample is feasible, and which constraints it meets.
    feasible = np.array([r.feasible for r in result.results])
    fits = (data @ WEIGHT <= CAPACITY) & (data[:, 0] + data[:, 1] <= 1)
    assert np.array_equal(feasible, fits)
    print(f"{feasible.sum()} of {len(data)} packings are feasible "
          f"(ratio {result.feasibility_ratio():.3f})")
    over = next(r for r in result.results if r.constraints and not r.constraints["capacity"])
    print("one that is too heavy:", over.sample.to_dict())

    # best() gives the feasible samples with the best objective (here: the largest value).
    best = result.best()
    assert best is not None
    top = expected[fits].max()
    assert [r.obj_value for r in best] == [top] * len(best)
    packed = [name for name, v in best[0].sample.to_dict().items() if v == 1]
    print(f"best packing {packed}: value {best[0].obj_value}")

    # filter_feasible keeps the feasible samples only.
    kept = result.filter_feasible().obj_values
    assert kept is not None and np.array_equal(np.sort(kept), np.sort(expected[fits]))


if __name__ == "__main__":
    main()
