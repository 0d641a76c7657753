"""Lines a user writes that type checkers must accept as they run: test_stub.py checks this
file with mypy --strict and pyright (strict) against the stub, and runs it."""

import pathlib
import tempfile

import numpy as np
import numpy.typing as npt

from _vk import (
    PyActionType,
    PyAnalysisCache,
    PyAnalysisPass,
    PyBqmTranslator,
    PyLpTranslator,
    PyMpsTranslator,
    PyModel,
    PyPassManager,
    PySense,
    PySolution,
    PyTransformationOutcome,
    PyTransformationPass,
    PyVariable,
    PyVtype,
)


def max_cut() -> None:
    """Spin variables through BQM arrays, samples as a sampler gives them."""
    m = PyModel("cut", PySense.Min, None)
    s = [m.add_variable(f"s{i}", PyVtype.Spin) for i in range(3)]
    m.objective = s[0] * s[1] + s[1] * s[2] + s[0] * s[2]
    names = [v.name for v in s]
    values = [1.0, -1.0, 1.0]
    env = m.environment
    PySolution.from_dict(dict(zip(names, values)), env, None, None, None, None, None)
    as_ints: dict[str, int] = {"s0": 1, "s1": -1, "s2": 1}
    PySolution.from_dict(as_ints, None, m, None, None, None, None)
    by_var: dict[PyVariable, float] = {s[0]: 1.0, s[1]: -1.0, s[2]: 1.0}
    PySolution.from_dict(by_var, None, m, None, 2, None, -1.0)
    PySolution.from_dicts([as_ints, as_ints], None, m, None, [1, 2], None, [0.5, 1])
    m.objective.evaluate_sample(by_var)
    records: npt.NDArray[np.float64] = np.array([[1.0, -1.0, 1.0], [-1.0, -1.0, 1.0]])
    occurrences = np.array([3, 4], dtype=np.int64)
    energy = np.array([-1.0, -1.0])
    PySolution.from_arrays(records, names, None, m, None, occurrences, None, energy)
    PySolution.from_counts({"010": 2}, None, m, None, None, "LTR", energy[:1], names)
    arrays = PyBqmTranslator.from_vk(m)
    assert arrays[6] == names


def facility_location() -> None:
    """A MILP written as LP and MPS, read back, and a solver's values as a sample."""
    m = PyModel("facilities", PySense.Min, None)
    open_ = [m.add_variable(f"open{i}", PyVtype.Binary) for i in range(2)]
    flow = [m.add_variable(f"flow{i}", PyVtype.Real, lower=0, upper=10) for i in range(2)]
    m.objective = 5 * open_[0] + 4 * open_[1] + flow[0] + 2 * flow[1]
    m.add_constraint(flow[0] + flow[1] >= 6, "demand")
    for i in range(2):
        m.add_constraint(flow[i] - 10 * open_[i] <= 0, f"link{i}")
    with tempfile.TemporaryDirectory() as folder:
        for translator, suffix in ((PyLpTranslator, "lp"), (PyMpsTranslator, "mps")):
            path = pathlib.Path(folder) / f"m.{suffix}"
            translator.from_vk(m, path)
            text: str = translator.from_vk(m)
            assert translator.to_vk(path).equal_contents(translator.to_vk(text))
    names = [v.name for v in m.variables()]
    values = [1.0, 0.0, 6.0, 0.0]  # as a solver returns them, in the order of `names`
    sol = m.evaluate(PySolution.from_dict(dict(zip(names, values)), None, m, None, None, None,
                                          None))
    best = sol.best()
    assert best is not None and best[0].obj_value == 11.0


class Degree(PyAnalysisPass):
    name = "degree"
    requires: tuple[str, ...] = ()

    def run(self, model: PyModel, cache: PyAnalysisCache) -> int:
        return model.objective.degree()

    _run = run


class Keep(PyTransformationPass):
    @property
    def name(self) -> str:
        return "keep"

    @property
    def requires(self) -> list[str]:
        return ["degree"]

    @property
    def invalidates(self) -> list[str]:
        return []

    def run(self, model: PyModel, cache: PyAnalysisCache) -> tuple[PyModel, PyActionType]:
        return model, PyActionType.DidNothing

    def backwards(self, solution: PySolution, cache: PyAnalysisCache) -> PySolution:
        return solution

    _run = run
    _backwards = backwards


def python_passes() -> None:
    m = PyModel("m", PySense.Max, None)
    x = m.add_variable("x")
    m.objective = 2 * x
    ir = PyPassManager([Degree(), Keep()]).run(m)
    assert ir.cache["degree"] == 1
    outcome = PyTransformationOutcome.nothing(m)
    assert outcome.action == PyActionType.DidNothing


if __name__ == "__main__":
    max_cut()
    facility_location()
    python_passes()
    print("ran")
