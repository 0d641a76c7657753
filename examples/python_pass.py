"""Passes written in Python: an analysis that counts a model's variables by type and a
transformation that fixes some variables to 0, run by a pass manager in front of the native
pipeline to an unconstrained binary model; samples of the result translate back through all
of them to the model written.

The pass manager calls `_run` (and `_backwards`), while a pass class must define `run` (and
`backwards`) to be accepted: define the work in `run` and let `_run` be the same method."""

import itertools

import numpy as np

from _vk import (
    PyActionType,
    PyAnalysisCache,
    PyAnalysisPass,
    PyExpression,
    PyModel,
    PyPassManager,
    PySense,
    PySolution,
    PyToUnconstrainedBinaryPipeline,
    PyTransformationOutcome,
    PyTransformationPass,
    PyVtype,
    quicksum,
)


class CountByType(PyAnalysisPass):
    """The number of variables of each type the model uses, stored in the cache."""

    name = "count-by-type"

    def run(self, model: PyModel, cache: PyAnalysisCache) -> dict[str, int]:
        counts: dict[str, int] = {}
        for var in model.variables():
            kind = str(var.vtype).removeprefix("PyVtype.")
            counts[kind] = counts.get(kind, 0) + 1
        return counts

    _run = run


class FixToZero(PyTransformationPass):
    """Fixes the named Binary variables to 0 (a worker on leave), removing them from the model;
    going back, each sample gets them again, with the value 0, since the pass manager
    evaluates the samples against the model given to `run`, which holds them."""

    name = "fix-to-zero"
    requires: list[str] = []
    invalidates: list[str] = []

    def __init__(self, names: list[str]) -> None:
        self.names = names

    def run(self, model: PyModel, cache: PyAnalysisCache) -> PyTransformationOutcome:
        for name in self.names:
            model.substitute(model.get_variable(name), PyExpression.const(0.0, model.environment))
        return PyTransformationOutcome(model, PyActionType.DidTransform)

    def backwards(self, solution: PySolution, cache: PyAnalysisCache) -> PySolution:
        for name in self.names:
            solution.add_var(name, [0.0] * len(solution), PyVtype.Binary)
        return solution

    _run = run
    _backwards = backwards


POINTS = [[3, 1], [2, 2], [1, 3], [2, 1]]  # worker by shift


def shifts() -> PyModel:
    """Four workers, two shifts: each shift needs two workers, worker 0 works at most one shift,
    and the model maximises the preference points of the assignment."""
    m = PyModel("shifts", PySense.Max, None)
    x = [[m.add_variable(f"w{w}_s{s}", PyVtype.Binary) for s in range(2)] for w in range(4)]
    m.objective = quicksum(POINTS[w][s] * x[w][s] for w in range(4) for s in range(2))
    for s in range(2):
        m.add_constraint(quicksum(x[w][s] for w in range(4)) == 2, f"staff_{s}")
    m.add_constraint(x[0][0] + x[0][1] <= 1, "rest_0")
    return m


def main() -> None:
    model = shifts()
    manager = PyPassManager(
        [CountByType(), FixToZero(["w0_s0"]), PyToUnconstrainedBinaryPipeline.create(10.0)])
    ir = manager.run(model)
    print("log:", [entry.pass_name for entry in ir.execution_log])
    assert ir.model.num_constraints == 0 and "w0_s0" not in ir.model.environment
    print("variables by type:", ir.cache["count-by-type"])
    assert ir.cache["count-by-type"] == {"Binary": 8}

    # Every sample of the binary model (it is small), translated back: objective values come
    # in the model's own sense, and the best feasible one is the best assignment.
    n = ir.model.environment.num_variables
    data = np.array(list(itertools.product([0.0, 1.0], repeat=n)))
    back = manager.backwards(PySolution.from_arrays(data, None, None, ir.model, None, None, None,
                                                    None), ir)
    best = back.best()
    assert best is not None, "no feasible sample"
    chosen = sorted(k for k, v in best[0].sample.to_dict().items() if v == 1)
    print(f"best of {len(back)} samples: {best[0].obj_value} points, {chosen}")
    # The best by brute force over the model as written, with worker 0 on leave from shift 0.
    optimum = max(sum(POINTS[w][s] * x[2 * w + s] for w in range(4) for s in range(2))
                  for x in itertools.product([0, 1], repeat=8)
                  if x[0] == 0 and x[0] + x[1] <= 1
                  and all(sum(x[2 * w + s] for w in range(4)) == 2 for s in range(2)))
    assert best[0].obj_value == optimum and best[0].feasible and "w0_s0" not in chosen


if __name__ == "__main__":
    main()
