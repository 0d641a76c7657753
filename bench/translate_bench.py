"""LP and MPS text read and written by _vk and by HiGHS, side by side on the same files.

Run with the benchmark's own environment (bench/setup makes it):
    bench/.venv/bin/python bench/translate_bench.py [--quick] [--repeats N]
The module is taken from the project's venv. The model has 10^5 variables and 10^5 rows of
10 terms with full-precision coefficients (--quick: 10^4 of each). Reading: our to_vk of the
text in memory and of the file, HiGHS's readModel of the same file. Writing: our from_vk to a
text and to a file, HiGHS's writeModel of the model it read. MB/s are the bytes of the text
each tool reads or writes over the median time; the ratios are ours over HiGHS's.
"""

import os
import random
import sys
import tempfile
import time

from _common import median_time, peer  # (and the module from the project's venv)

import _vk  # noqa: E402

highspy = peer("highspy")


def build_model(n, rows, terms, seed=7):
    rng = random.Random(seed)
    m = _vk.PyModel("bench", _vk.PySense.Min, _vk.PyEnvironment())
    xs = []
    for j in range(n):
        if j % 10 == 0:
            xs.append(m.add_variable(f"x{j}", _vk.PyVtype.Integer, 0, 100))
        else:
            xs.append(m.add_variable(f"x{j}", _vk.PyVtype.Real, -rng.random() * 50, 1e3))
    m.objective = _vk.quicksum(rng.uniform(-10, 10) * x for x in xs)
    for i in range(rows):
        cols = rng.sample(range(n), terms)
        lhs = _vk.quicksum(rng.uniform(-100, 100) * xs[j] for j in cols)
        rhs = rng.uniform(-1e3, 1e3)
        m.add_constraint(lhs <= rhs if i % 2 else lhs >= rhs, f"c{i}")
    return m


def highs():
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    return h


def check_same(h, model):
    """HiGHS reads the file as the model we wrote: sizes, and the objective coefficients and
    bounds bit for bit."""
    lp = h.getLp()
    assert lp.num_col_ == model.num_variables and lp.num_row_ == model.num_constraints
    assert len(lp.a_matrix_.value_) == sum(
        len(c.lhs.linear_items()) for _, c in model.constraints)
    ours = {v.name: c for v, c in model.objective.linear_items()}
    lowers = {v.name: v.bounds.lower for v in model.environment.variables()}
    for name, cost, lower in zip(lp.col_names_, lp.col_cost_, lp.col_lower_):
        assert ours[name] == cost, name
        assert lowers[name] == lower, name


def main():
    quick = "--quick" in sys.argv
    repeats = 3 if quick else 5
    if "--repeats" in sys.argv:
        repeats = int(sys.argv[sys.argv.index("--repeats") + 1])
    n = 10**4 if quick else 10**5
    start = time.perf_counter()
    model = build_model(n, n, 10)
    print(f"model: {n} variables, {n} rows of 10 terms "
          f"(built in {time.perf_counter() - start:.1f} s); median of {repeats}")
    results = []
    with tempfile.TemporaryDirectory() as folder:
        for fmt, tr, ext in (("LP", _vk.PyLpTranslator, "lp"), ("MPS", _vk.PyMpsTranslator, "mps")):
            text = tr.from_vk(model)
            size = len(text.encode())
            path = os.path.join(folder, f"ours.{ext}")
            tr.from_vk(model, path)
            # Correctness first: our reads give back the text, HiGHS reads the same model.
            assert tr.from_vk(tr.to_vk(text)) == tr.from_vk(tr.to_vk(path))
            if highspy is not None:
                h = highs()
                assert h.readModel(path) == highspy.HighsStatus.kOk
                check_same(h, model)
            mb = size / 1e6
            read_text = median_time(lambda: tr.to_vk(text), repeats)
            read_file = median_time(lambda: tr.to_vk(path), repeats)
            write_text = median_time(lambda: tr.from_vk(model), repeats)
            out = os.path.join(folder, f"out.{ext}")
            write_file = median_time(lambda: tr.from_vk(model, out), repeats)
            row = {"fmt": fmt, "mb": mb, "read_text": mb / read_text, "read_file": mb / read_file,
                   "write_text": mb / write_text, "write_file": mb / write_file}
            if highspy is not None:
                row["h_read"] = mb / median_time(lambda: highs().readModel(path), repeats)
                h = highs()
                h.readModel(path)
                hout = os.path.join(folder, f"highs.{ext}")
                h_write = median_time(lambda: h.writeModel(hout), repeats)
                row["h_mb"] = os.path.getsize(hout) / 1e6
                row["h_write"] = row["h_mb"] / h_write
                row["h_write_time"] = h_write
            row["write_time"] = write_file
            results.append(row)

    print()
    print(f"{'':5} {'MB':>6} | {'read: text':>10} {'file':>7} {'HiGHS':>7} {'ratio':>6} | "
          f"{'write: text':>11} {'file':>7} {'HiGHS':>7} {'ratio':>6} {'t-ratio':>7}")
    for r in results:
        hr = r.get("h_read")
        hw = r.get("h_write")
        print(f"{r['fmt']:5} {r['mb']:6.1f} | {r['read_text']:10.1f} {r['read_file']:7.1f} "
              f"{hr or 0:7.1f} {r['read_file'] / hr if hr else 0:6.2f} | "
              f"{r['write_text']:11.1f} {r['write_file']:7.1f} {hw or 0:7.1f} "
              f"{r['write_file'] / hw if hw else 0:6.2f} "
              f"{r['h_write_time'] / r['write_time'] if hw else 0:7.2f}")
    print("MB/s; ratio: ours (file) over HiGHS in MB/s of each tool's own text; t-ratio: HiGHS's "
          "write time over ours.")
    if highspy is None:
        print("(highspy is not installed: run bench/setup)")


if __name__ == "__main__":
    main()
