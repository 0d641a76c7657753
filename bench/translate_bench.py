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

The shapes (after the table above): the LP files of the shapes users' models have
(`_lp_shapes.py`: long rows, short rows with bound lines, one row with a bound line per
variable, rows wrapped over lines as GLPK writes them, a million short rows; --quick: a
twentieth of each; HiGHS writes the first and glpsol the GLPK ones where they are installed) and the MPS file our writer makes of each, read from disk by us, by HiGHS
and by CBC (through python-mip), one read of each tool per round. Each peer reads in a child
process of its own; the ratios are the peer's median time over ours, so above 1 is faster.
"flt" is the minor page faults (getrusage) of one read, the median of the rounds.

The growth: reading LP and MPS files of n two-term rows over n variables, and decoding a model
of n variables with an objective over all of them, at n = 10^5 and 10^6 (--quick: 10^4 and
10^5); the exponent is log(t(10n) / t(n)) / log(10), 1 for linear time. The faults are those
of the first call and the median of the later ones, each call's result dropped before the
next: a later call finds the memory of the one before.

--parts base,shapes,growth picks the sections (all by default).
"""

import faulthandler
import json
import math
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from _common import median_time, peer  # (and the module from the project's venv)

import _lp_shapes
import _vk  # noqa: E402

highspy = peer("highspy")
mip = peer("mip")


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


def faults():
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt


def peer_read(tool, path):
    """One read of the file by the peer: its time, page faults and sizes."""
    if tool == "HiGHS":
        h = highs()
        start, flt = time.perf_counter(), faults()
        # A warning (a variable twice in a row, say) is a read all the same.
        assert h.readModel(path) != highspy.HighsStatus.kError
        took, flt = time.perf_counter() - start, faults() - flt
        lp = h.getLp()
        return {"time": took, "faults": flt, "rows": lp.num_row_, "cols": lp.num_col_}
    m = mip.Model(solver_name=mip.CBC)
    m.verbose = 0
    start, flt = time.perf_counter(), faults()
    m.read(path)
    took, flt = time.perf_counter() - start, faults() - flt
    return {"time": took, "faults": flt, "rows": m.num_rows, "cols": m.num_cols}


def peer_run(tool, path, limit):
    """peer_read in a child process; None when it fails or outlives the limit."""
    name = os.path.basename(path)
    try:
        done = subprocess.run([sys.executable, os.path.abspath(__file__), "--peer-child", tool,
                               path], capture_output=True, text=True, timeout=limit)
    except subprocess.TimeoutExpired:
        print(f"({tool} on {name} did not finish in {limit} s)", flush=True)
        return None
    # The peers' own libraries may print to the same stream, after our line.
    lines = [x for x in done.stdout.splitlines() if x.startswith("{")]
    if done.returncode != 0 or not lines:
        print(f"({tool} on {name} failed: {done.stderr.strip()[-400:]})", flush=True)
        return None
    return json.loads(lines[-1])


def our_read(tr, path):
    start, flt = time.perf_counter(), faults()
    m = tr.to_vk(path)
    took, flt = time.perf_counter() - start, faults() - flt
    rows, cols = m.num_constraints, m.num_variables
    del m
    return {"time": took, "faults": flt, "rows": rows, "cols": cols}


PEERS = [("HiGHS", highspy), ("CBC", mip)]


def run_shapes(folder, quick, repeats, limit, formats):
    """The table of shapes: for each file, rounds of one read by each tool in turn."""
    scale = 20 if quick else 1
    peers = [name for name, lib in PEERS if lib is not None]
    print()
    print(f"shapes (median of {repeats} reads; ratio: the peer's time over ours)")
    head = f"{'shape':34} {'fmt':4} {'MB':>6} {'ours s':>7} {'flt':>7}"
    for name in peers:
        head += f" | {name + ' s':>7} {'flt':>7} {'ratio':>6}"
    print(head, flush=True)
    for shape, maker in _lp_shapes.SHAPES:
        text = maker(scale)
        lp_path = os.path.join(folder, "shape.lp")
        with open(lp_path, "w") as f:
            f.write(text)
        del text
        if shape == _lp_shapes.REWRITTEN_BY_HIGHS and highspy is not None:
            h = highs()
            assert h.readModel(lp_path) == highspy.HighsStatus.kOk
            rewritten = os.path.join(folder, "highs.lp")
            assert h.writeModel(rewritten) == highspy.HighsStatus.kOk
            del h
            os.replace(rewritten, lp_path)
        if shape in _lp_shapes.REWRITTEN_BY_GLPK and shutil.which("glpsol"):
            rewritten = os.path.join(folder, "glpk.lp")
            subprocess.run(["glpsol", "--lp", lp_path, "--check", "--wlp", rewritten],
                           check=True, capture_output=True)
            os.replace(rewritten, lp_path)
        mps_path = os.path.join(folder, "shape.mps")
        _vk.PyMpsTranslator.from_vk(_vk.PyLpTranslator.to_vk(lp_path), mps_path)
        for fmt, tr, path in (("LP", _vk.PyLpTranslator, lp_path),
                              ("MPS", _vk.PyMpsTranslator, mps_path)):
            if fmt not in formats:
                continue
            runs = {name: [] for name in ["ours"] + peers}
            for _ in range(repeats):
                for name in peers:
                    if runs[name] is not None:
                        got = peer_run(name, path, limit)
                        runs[name] = None if got is None else runs[name] + [got]
                faulthandler.dump_traceback_later(limit, exit=True)
                runs["ours"].append(our_read(tr, path))
                faulthandler.cancel_dump_traceback_later()
            ours = statistics.median(r["time"] for r in runs["ours"])
            line = (f"{shape:34} {fmt:4} {os.path.getsize(path) / 1e6:6.1f} {ours:7.3f} "
                    f"{statistics.median(r['faults'] for r in runs['ours']):7.0f}")
            for name in peers:
                if not runs[name]:
                    line += f" | {'-':>7} {'-':>7} {'-':>6}"
                    continue
                # The same rows as ours; the columns may differ, as a peer keeps a variable
                # only its bounds name, and one of ours may not be.
                if runs[name][0]["rows"] != runs["ours"][0]["rows"]:
                    print(f"({name} read {runs[name][0]['rows']} rows of {shape} {fmt}, "
                          f"we read {runs['ours'][0]['rows']}: left out)", flush=True)
                    line += f" | {'-':>7} {'-':>7} {'-':>6}"
                    continue
                t = statistics.median(r["time"] for r in runs[name])
                line += (f" | {t:7.3f} {statistics.median(r['faults'] for r in runs[name]):7.0f}"
                         f" {t / ours:6.2f}")
            print(line, flush=True)
    if mip is None:
        print("(python-mip is not installed: run bench/setup)")


def calls(fn, repeats):
    """The median time of `repeats` calls, and the faults of the first and the median of the
    later ones; each result is dropped before the next call."""
    times, flts = [], []
    for _ in range(repeats):
        start, flt = time.perf_counter(), faults()
        out = fn()
        times.append(time.perf_counter() - start)
        flts.append(faults() - flt)
        del out
    return statistics.median(times), flts[0], statistics.median(flts[1:] or flts)


def run_growth(folder, quick, repeats, limit):
    """Reading and decoding at n and 10n: times, exponents and page faults."""
    sizes = (10**4, 10**5) if quick else (10**5, 10**6)
    print()
    print(f"growth from n = {sizes[0]} to {sizes[1]} (median of {repeats}; exponent "
          "log(t(10n)/t(n))/log(10); faults: first call, median of the later ones)")
    print(f"{'path':32} {'t(n) s':>8} {'t(10n) s':>9} {'exp':>5} {'MB(10n)':>8} "
          f"{'flt first':>10} {'flt later':>10}", flush=True)
    results = {}
    for n in sizes:
        lp = os.path.join(folder, f"growth{n}.lp")
        with open(lp, "w") as f:
            f.write(_lp_shapes.growth_rows(n))
        model = _vk.PyLpTranslator.to_vk(lp)
        mps = os.path.join(folder, f"growth{n}.mps")
        _vk.PyMpsTranslator.from_vk(model, mps)
        # The variables with their bounds and the objective over all of them.
        objective_only = _vk.PyModel("decode", _vk.PySense.Min, model.environment)
        objective_only.objective = model.objective
        plain = objective_only.encode(compress=False)
        packed = objective_only.encode()
        del model, objective_only
        paths = [("LP read", lp, lambda: _vk.PyLpTranslator.to_vk(lp)),
                 ("MPS read", mps, lambda: _vk.PyMpsTranslator.to_vk(mps)),
                 ("PyModel.decode", plain, lambda: _vk.PyModel.decode(plain)),
                 ("PyModel.decode compressed", packed, lambda: _vk.PyModel.decode(packed))]
        for name, source, fn in paths:
            size = os.path.getsize(source) if isinstance(source, str) else len(source)
            results.setdefault(name, []).append((calls(fn, repeats), size))
        if highspy is not None:
            for name, path in (("HiGHS LP read", lp), ("HiGHS MPS read", mps)):
                got = [peer_run("HiGHS", path, limit) for _ in range(repeats)]
                if all(got):
                    t = statistics.median(g["time"] for g in got)
                    flt = [g["faults"] for g in got]
                    results.setdefault(name, []).append(
                        ((t, flt[0], statistics.median(flt)), os.path.getsize(path)))
    for name, both in results.items():
        if len(both) != 2:
            continue
        (t1, _, _), _ = both[0]
        large = both[1]
        (t2, first, later), size = large
        exponent = math.log(t2 / t1) / math.log(10)
        print(f"{name:32} {t1:8.4f} {t2:9.4f} {exponent:5.2f} {size / 1e6:8.1f} "
              f"{first:10.0f} {later:10.0f}", flush=True)
    print("(the peers' faults are those of a read in a fresh process)")


def main():
    if "--highs-child" in sys.argv:
        at = sys.argv.index("--highs-child")
        highs_child(sys.argv[at + 1], sys.argv[at + 2], int(sys.argv[at + 3]))
        return
    if "--peer-child" in sys.argv:
        at = sys.argv.index("--peer-child")
        print(json.dumps(peer_read(sys.argv[at + 1], sys.argv[at + 2])), flush=True)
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
    parts = ["base", "shapes", "growth"]
    if "--parts" in sys.argv:
        parts = sys.argv[sys.argv.index("--parts") + 1].lower().split(",")
    with tempfile.TemporaryDirectory() as folder:
        if "base" in parts:
            run_base(folder, quick, repeats, limit, formats)
        if "shapes" in parts:
            run_shapes(folder, quick, repeats, limit, formats)
        if "growth" in parts:
            run_growth(folder, quick, repeats, limit)


def run_base(folder, quick, repeats, limit, formats):
    """The first table: 10^5 rows of 10 terms, read and written by us and by HiGHS."""
    n = 10**4 if quick else 10**5
    start = time.perf_counter()
    model = build_model(n, n, 10)
    print(f"model: {n} variables, {n} rows of 10 terms "
          f"(built in {time.perf_counter() - start:.1f} s); median of {repeats}", flush=True)
    print_header()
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
