"""LP and MPS files: write a model to both formats, read the files back, and read a plan that
another tool wrote (examples/data/production.lp and .mps) to check that it is the same model."""

import pathlib
import tempfile

from _vk import PyLpTranslator, PyModel, PyMpsTranslator, PySense, PyVtype

DATA = pathlib.Path(__file__).resolve().parent / "data"


def production_plan() -> PyModel:
    """How many chairs and tables to make from 100 units of wood and 120 hours of labour, with
    paid overtime and an optional second shift."""
    m = PyModel("PRODUCTION", PySense.Max, None)
    chairs = m.add_variable("CHAIRS", PyVtype.Integer, lower=0, upper=10)
    tables = m.add_variable("TABLES", PyVtype.Integer, lower=0, upper=6)
    overtime = m.add_variable("OVERTIME", PyVtype.Real, lower=0, upper=8)
    shift2 = m.add_variable("SHIFT2", PyVtype.Binary)
    m.objective = 45 * chairs + 80 * tables - 12 * overtime - 30 * shift2
    m.add_constraint(5 * chairs + 20 * tables <= 100, "WOOD")
    m.add_constraint(10 * chairs + 15 * tables - 10 * overtime - 40 * shift2 <= 120, "LABOUR")
    m.add_constraint(tables - chairs <= 0, "BALANCE")
    return m


def main() -> None:
    model = production_plan()

    with tempfile.TemporaryDirectory() as folder:
        lp_path = pathlib.Path(folder) / "production.lp"
        mps_path = pathlib.Path(folder) / "production.mps"
        # from_vk returns the text, or, given a path, writes it to that file.
        lp_text = PyLpTranslator.from_vk(model)
        PyLpTranslator.from_vk(model, lp_path)
        PyMpsTranslator.from_vk(model, mps_path)
        assert lp_path.read_text() == lp_text
        print(lp_text)

        # to_vk takes a path (or the text itself) and builds a new model on a new environment.
        from_lp = PyLpTranslator.to_vk(lp_path)
        from_mps = PyMpsTranslator.to_vk(mps_path)

    # A file read back holds the same objective, constraints, types and bounds, though its
    # variables may come in another order.
    assert from_lp.equal_contents(model) and from_mps.equal_contents(model)

    # Files another tool wrote: comments, aligned columns, named RHS and BOUNDS sets, a
    # constraint over two lines. Both hold the plan built above.
    for translator, name in ((PyLpTranslator, "production.lp"),
                             (PyMpsTranslator, "production.mps")):
        theirs = translator.to_vk(DATA / name)
        assert theirs.equal_contents(model), theirs
        print(f"{name}: {theirs.num_variables} variables, {theirs.num_constraints} constraints, "
              f"the same model")


if __name__ == "__main__":
    main()
