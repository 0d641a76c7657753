"""LP and MPS text read and written by _vk and by HiGHS, side by side on the same files.

Run with the benchmark's own environment (bench/setup makes it):
    bench/.venv/bin/python bench/translate_bench.py [--quick] [--repeats N]
The module is taken from the project's venv. The model has 10^5 variables and 10^5 rows of
10 terms with full-precision coefficients (--quick: 10^4 of each). Reading: our to_vk of the
text in memory and of the file, HiGHS's readModel of the same file. Writing: our from_vk to a
text and to a file, HiGHS's writeModel of the model it read. MB/s are the bytes of the text
each tool reads or writes over the median time; the ratios are ours over HiGHS's. The host's
speed drifts, so the tools take turns: each round times one HiGHS read and write, then one of
each of ours.

--formats MPS (or LP) measures only that format; both by default.

HiGHS runs in a child process under a time limit (--peer-limit SECONDS, 900 by default): a
stalled peer call, or a peer that does not exit, costs its row's HiGHS columns, not the run.
Our own steps run under a watchdog of the same limit that prints where it stalled and exits.
Rows print as they are measured.
"""

import faulthandler
import json
import os
import random
import statistics
import subprocess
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


def highs_child(path, out, repeats):
    """In the child: HiGHS reads the file (what it read, for the check), then the medians of its
    read and its write, as one JSON line."""
    h = highs()
    assert h.readModel(path) == highspy.HighsStatus.kOk
    lp = h.getLp()
    facts = {"num_col": lp.num_col_, "num_row": lp.num_row_, "nnz": len(lp.a_matrix_.value_),
             "names": list(lp.col_names_), "costs": list(lp.col_cost_),
             "lowers": list(lp.col_lower_)}
    facts["read"] = median_time(lambda: highs().readModel(path), repeats)
    facts["write"] = median_time(lambda: h.writeModel(out), repeats)
    facts["out_mb"] = os.path.getsize(out) / 1e6
    print(json.dumps(facts), flush=True)


def highs_run(path, out, repeats, limit):
    """highs_child in a child process; None when it fails or outlives the limit."""
    try:
        done = subprocess.run([sys.executable, os.path.abspath(__file__), "--highs-child", path,
                               out, str(repeats)], capture_output=True, text=True, timeout=limit)
    except subprocess.TimeoutExpired:
        print(f"(HiGHS on {os.path.basename(path)} did not finish in {limit} s)", flush=True)
        return None
    lines = done.stdout.strip().splitlines()
    if done.returncode != 0 or not lines:
        print(f"(HiGHS on {os.path.basename(path)} failed: {done.stderr.strip()[-400:]})",
              flush=True)
        return None
    return json.loads(lines[-1])


def check_same(facts, model):
    """HiGHS reads the file as the model we wrote: sizes, and the objective coefficients and
    bounds bit for bit (JSON carries floats exactly)."""
    assert facts["num_col"] == model.num_variables and facts["num_row"] == model.num_constraints
    assert facts["nnz"] == sum(len(c.lhs.linear_items()) for _, c in model.constraints)
    ours = {v.name: c for v, c in model.objective.linear_items()}
    lowers = {v.name: v.bounds.lower for v in model.environment.variables()}
    for name, cost, lower in zip(facts["names"], facts["costs"], facts["lowers"]):
        assert ours[name] == cost, name
        assert lowers[name] == lower, name


def watched(limit, fn, repeats):
    """median_time under a watchdog: past the limit, every thread's stack goes to standard
    error and the run exits."""
    faulthandler.dump_traceback_later(limit, exit=True)
    try:
        return median_time(fn, repeats)
    finally:
        faulthandler.cancel_dump_traceback_later()


def print_header():
    print()
    print(f"{'':5} {'MB':>6} | {'read: text':>10} {'file':>7} {'HiGHS':>7} {'ratio':>6} | "
          f"{'write: text':>11} {'file':>7} {'HiGHS':>7} {'ratio':>6} {'t-ratio':>7}", flush=True)


def print_row(r):
    hr = r.get("h_read")
    hw = r.get("h_write")
    print(f"{r['fmt']:5} {r['mb']:6.1f} | {r['read_text']:10.1f} {r['read_file']:7.1f} "
          f"{hr or 0:7.1f} {r['read_file'] / hr if hr else 0:6.2f} | "
          f"{r['write_text']:11.1f} {r['write_file']:7.1f} {hw or 0:7.1f} "
          f"{r['write_file'] / hw if hw else 0:6.2f} "
          f"{r['h_write_time'] / r['write_time'] if hw else 0:7.2f}", flush=True)


def main():
    if "--highs-child" in sys.argv:
        at = sys.argv.index("--highs-child")
        highs_child(sys.argv[at + 1], sys.argv[at + 2], int(sys.argv[at + 3]))
        return
    quick = "--quick" in sys.argv
    repeats = 3 if quick else 5
    if "--repeats" in sys.argv:
        repeats = int(sys.argv[sys.argv.index("--repeats") + 1])
    limit = 900
    if "--peer-limit" in sys.argv:
        limit = int(sys.argv[sys.argv.index("--peer-limit") + 1])
    formats = ["LP", "MPS"]
    if "--formats" in sys.argv:
        formats = sys.argv[sys.argv.index("--formats") + 1].upper().split(",")
    n = 10**4 if quick else 10**5
    start = time.perf_counter()
    model = build_model(n, n, 10)
    print(f"model: {n} variables, {n} rows of 10 terms "
          f"(built in {time.perf_counter() - start:.1f} s); median of {repeats}", flush=True)
    print_header()
    with tempfile.TemporaryDirectory() as folder:
        for fmt, tr, ext in (("LP", _vk.PyLpTranslator, "lp"), ("MPS", _vk.PyMpsTranslator, "mps")):
            if fmt not in formats:
                continue
            text = tr.from_vk(model)
            size = len(text.encode())
            path = os.path.join(folder, f"ours.{ext}")
            tr.from_vk(model, path)
            # Correctness first: our reads give back the text, HiGHS reads the same model.
            assert tr.from_vk(tr.to_vk(text)) == tr.from_vk(tr.to_vk(path))
            out = os.path.join(folder, f"out.{ext}")
            ours = {"read_text": lambda: tr.to_vk(text), "read_file": lambda: tr.to_vk(path),
                    "write_text": lambda: tr.from_vk(model),
                    "write_file": lambda: tr.from_vk(model, out)}
            times = {name: [] for name in ours}
            peer_rounds = []
            peer_ok = highspy is not None
            for _ in range(repeats):
                if peer_ok:
                    facts = highs_run(path, os.path.join(folder, f"highs.{ext}"), 1, limit)
                    if facts is None:
                        peer_ok = False
                    else:
                        if not peer_rounds:
                            check_same(facts, model)
                        peer_rounds.append(facts)
                for name, fn in ours.items():
                    times[name].append(watched(limit, fn, 1))
            mb = size / 1e6
            t = {name: statistics.median(v) for name, v in times.items()}
            row = {"fmt": fmt, "mb": mb, "read_text": mb / t["read_text"],
                   "read_file": mb / t["read_file"], "write_text": mb / t["write_text"],
                   "write_file": mb / t["write_file"], "write_time": t["write_file"]}
            if peer_ok:
                h_read = statistics.median(f["read"] for f in peer_rounds)
                h_write = statistics.median(f["write"] for f in peer_rounds)
                row["h_read"] = mb / h_read
                row["h_mb"] = peer_rounds[0]["out_mb"]
                row["h_write"] = row["h_mb"] / h_write
                row["h_write_time"] = h_write
            print_row(row)
    print("MB/s; ratio: ours (file) over HiGHS in MB/s of each tool's own text; t-ratio: HiGHS's "
          "write time over ours.")
    if highspy is None:
        print("(highspy is not installed: run bench/setup)")


if __name__ == "__main__":
    main()
