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
10^5); the exponent is log(t(10n) / t(n)) / log(10), 1 for linear time, of the best time of
the rounds (the host's load only ever adds time), the sizes and paths taking turns in each
round; beside it the median of the rounds' own exponents, each from two calls made one after
the other under the same load. The faults are those of the first call at 10n
and the median of the later ones, called in a row, each call's result dropped before the
next: a later call finds the memory of the one before.

--instructions adds to the growth lines the exponent of the instructions of one call, counted
by callgrind (valgrind) in a child process: repeatable on a busy host, where times are not, but
blind to the cost of memory (a cache miss counts as one instruction). Slow: minutes at 10^6.

The examples: glpsol's LP files of GLPK's example models (glpk-utils installs them under
/usr/share/doc/glpk-utils/examples; those glpsol cannot write in 20 s are left out, as are
those whose names our variables may not hold), each read in this process by us and by HiGHS,
the best of as many reads as fit in 0.2 s, in three alternating rounds; the ratio is the
median of the rounds' HiGHS time over ours.

The peers (--parts peers): every reader and writer at hand on the same files, each call in a
child process pinned with taskset to --cpus (one core, "7" by default) and to --cpus2 (two
cores, "6,7"), with its own thread setting at 1 and at 2 (ours VK_NUM_THREADS, HiGHS
"threads", CBC `threads`, CPLEX `parameters.threads`, Gurobi "Threads", Xpress
`controls.threads`, linopy POLARS_MAX_THREADS). Reads: the base model's LP and MPS as we write
them, its LP as HiGHS rewrites it, and each shape with its MPS; writes: the base model, each
peer writing what it read (linopy the model built from our read of it, in its plain and its
polars LP writer, and its MPS writer, which is HiGHS's). In each round every tool reads every
file once, the tools taking turns, each round starting with the next tool (every other round
in reverse), each tool after a sync of what the one before wrote; the ratio of a round is the
peer's time over ours in that round, and each line gives the median and the min-max of those
ratios (above 1: we are faster).

--parts base,shapes,growth,examples,peers picks the sections (all by default).

--tools CPLEX,... keeps only those peers in the peers' section (ours always). --before DIR adds
there the tool "before": our calls with the module of another build, the one in DIR (a folder
holding its _vk*.so), taking its turn in each round; each reads line is then followed by one of
the ratios over "before" (peer time / before's; for ours, above 1 is faster than before).
--peer-ops write times only the peers' writes (no reads, no read table): a writer's rounds in
a fraction of the time.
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

# The module of another build, for the tool "before" (--before): first on the path.
if os.environ.get("VK_BENCH_MODULE"):
    sys.path.insert(0, os.environ["VK_BENCH_MODULE"])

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


def child_json(cmd, label, limit, prefix, env=None):
    """(the last line of `cmd`'s output that starts with `prefix`, its stderr); None, said,
    when the child fails or outlives the limit."""
    try:
        done = subprocess.run(cmd, capture_output=True, text=True, timeout=limit, env=env)
    except subprocess.TimeoutExpired:
        print(f"({label} did not finish in {limit} s)", flush=True)
        return None
    # The peers' own libraries may print to the same stream, after our line.
    lines = [x for x in done.stdout.splitlines() if x.startswith(prefix)]
    if done.returncode != 0 or not lines:
        print(f"({label} failed: {done.stderr.strip()[-400:]})", flush=True)
        return None
    return lines[-1], done.stderr


def peer_run(tool, path, limit):
    """peer_read in a child process; None when it fails or outlives the limit."""
    got = child_json([sys.executable, os.path.abspath(__file__), "--peer-child", tool, path],
                     f"{tool} on {os.path.basename(path)}", limit, "{")
    return None if got is None else json.loads(got[0])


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
    """The faults of the first of `repeats` calls in a row and the median of the later ones;
    each result is dropped before the next call, which finds the memory of the one before."""
    flts = []
    for _ in range(repeats):
        flt = faults()
        out = fn()
        flts.append(faults() - flt)
        del out
    return flts[0], statistics.median(flts[1:] or flts)


def one_time(fn):
    start = time.perf_counter()
    out = fn()
    took = time.perf_counter() - start
    del out
    return took


# The growth paths as a child process runs them: ("LP read", "MPS read", "decode", "decode
# compressed") on a file.
CHILD_PATHS = {
    "LP read": "import _vk\nf = _vk.PyLpTranslator.to_vk\nsource = path\n",
    "MPS read": "import _vk\nf = _vk.PyMpsTranslator.to_vk\nsource = path\n",
    "PyModel.decode": "import _vk\nf = _vk.PyModel.decode\nsource = open(path, 'rb').read()\n",
}
CHILD_PATHS["PyModel.decode compressed"] = CHILD_PATHS["PyModel.decode"]


def instructions(name, path):
    """The instructions one call of the path executes, as callgrind counts them: those of a run
    that makes the call less those of the same run without it. Repeatable where times are
    not."""
    python = os.path.realpath(sys.executable)
    here = os.path.dirname(os.path.abspath(__file__))
    counts = []
    for call in ("f(source)", "pass"):
        program = ("import sys\nsys.path.insert(0, %r)\nimport _common\npath = %r\n"
                   % (here, path) + CHILD_PATHS[name] + call + "\n")
        done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                               python, "-c", program], capture_output=True, text=True)
        got = [line for line in done.stderr.splitlines() if "Collected :" in line]
        if done.returncode != 0 or not got:
            print(f"(callgrind failed on {name}: {done.stderr.strip()[-300:]})", flush=True)
            return None
        counts.append(int(got[-1].split(":")[-1]))
    return counts[0] - counts[1]


def run_growth(folder, quick, repeats, limit, count_instructions):
    """Reading and decoding at n and 10n: times, exponents and page faults."""
    sizes = (10**4, 10**5) if quick else (10**5, 10**6)
    print()
    print(f"growth from n = {sizes[0]} to {sizes[1]}: exponent log(t(10n)/t(n))/log(10) of the "
          f"best of {repeats} calls, the sizes taking turns, and the median of each round's own "
          "(pair); faults at 10n: first call, median of the later ones in a row")
    head = (f"{'path':27} {'t(n) s':>8} {'t(10n) s':>9} {'exp':>5} {'exp pair':>8} {'MB(10n)':>8} "
            f"{'flt first':>10} {'flt later':>10}")
    if count_instructions:
        head += f" {'instr exp':>9}"
    print(head, flush=True)
    sources = {}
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
        plain = os.path.join(folder, f"growth{n}.bin")
        packed = os.path.join(folder, f"growth{n}.zst")
        with open(plain, "wb") as f:
            f.write(objective_only.encode(compress=False))
        with open(packed, "wb") as f:
            f.write(objective_only.encode())
        del model, objective_only
        sources[n] = {"LP read": lp, "MPS read": mps, "PyModel.decode": plain,
                      "PyModel.decode compressed": packed}

    def ours(name, path):
        if name == "LP read":
            return lambda: _vk.PyLpTranslator.to_vk(path)
        if name == "MPS read":
            return lambda: _vk.PyMpsTranslator.to_vk(path)
        with open(path, "rb") as f:
            data = f.read()
        return lambda: _vk.PyModel.decode(data)

    names = list(CHILD_PATHS)
    fns = {(name, n): ours(name, sources[n][name]) for name in names for n in sizes}
    peers = [("HiGHS LP read", "LP read"), ("HiGHS MPS read", "MPS read")] if highspy else []
    times = {key: [] for key in list(fns) + [(p, n) for p, _ in peers for n in sizes]}
    flts = {}
    # The faults first, each path's calls in a row; then the times, every path and size
    # taking turns in each round, so that a slow spell of the host falls on all of them.
    for name in names:
        flts[name] = calls(fns[(name, sizes[1])], max(3, min(repeats, 4)))
    faulthandler.dump_traceback_later(limit * 4, exit=True)
    for _ in range(repeats):
        for name in names:
            for n in sizes:
                times[(name, n)].append(one_time(fns[(name, n)]))
        for peer_name, fmt in peers:
            for n in sizes:
                got = peer_run("HiGHS", sources[n][fmt], limit)
                if got is not None:
                    times[(peer_name, n)].append(got["time"])
    faulthandler.cancel_dump_traceback_later()
    for name in names + [p for p, _ in peers]:
        small, large = times[(name, sizes[0])], times[(name, sizes[1])]
        if not small or not large:
            continue
        exponent = math.log(min(large) / min(small)) / math.log(10)
        # Each round's own: its two calls ran one after the other, under the same load.
        paired = statistics.median(math.log(b / a) / math.log(10) for a, b in zip(small, large))
        source = sources[sizes[1]][dict(peers).get(name, name)]
        first, later = flts.get(name, (float("nan"), float("nan")))
        line = (f"{name:27} {min(small):8.4f} {min(large):9.4f} {exponent:5.2f} "
                f"{paired:8.2f} {os.path.getsize(source) / 1e6:8.1f} "
                f"{first:10.0f} {later:10.0f}")
        if count_instructions and name in CHILD_PATHS:
            counts = [instructions(name, sources[n][name]) for n in sizes]
            if all(counts):
                line += f" {math.log(counts[1] / counts[0]) / math.log(10):9.3f}"
        print(line, flush=True)
    print("(the peers' faults are not measured here: each read runs in a fresh process)")


def main():
    if "--highs-child" in sys.argv:
        at = sys.argv.index("--highs-child")
        highs_child(sys.argv[at + 1], sys.argv[at + 2], int(sys.argv[at + 3]))
        return
    if "--tool-child" in sys.argv:
        at = sys.argv.index("--tool-child")
        tool_child(sys.argv[at + 1], int(sys.argv[at + 2]), json.loads(sys.argv[at + 3]))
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
    parts = ["base", "shapes", "growth", "examples", "peers"]
    cpus1, cpus2 = "7", "6,7"
    if "--cpus" in sys.argv:
        cpus1 = sys.argv[sys.argv.index("--cpus") + 1]
    if "--cpus2" in sys.argv:
        cpus2 = sys.argv[sys.argv.index("--cpus2") + 1]
    if "--parts" in sys.argv:
        parts = sys.argv[sys.argv.index("--parts") + 1].lower().split(",")
    with tempfile.TemporaryDirectory() as folder:
        if "base" in parts:
            run_base(folder, quick, repeats, limit, formats)
        if "shapes" in parts:
            run_shapes(folder, quick, repeats, limit, formats)
        if "growth" in parts:
            run_growth(folder, quick, repeats, limit, "--instructions" in sys.argv)
        if "examples" in parts and "LP" in formats:
            run_examples(folder)
        if "peers" in parts:
            only_tools = None
            if "--tools" in sys.argv:
                only_tools = sys.argv[sys.argv.index("--tools") + 1].split(",")
            if "--before" in sys.argv:
                BEFORE["dir"] = os.path.abspath(sys.argv[sys.argv.index("--before") + 1])
            writes_only = "--peer-ops" in sys.argv and \
                sys.argv[sys.argv.index("--peer-ops") + 1].lower() == "write"
            run_peers(folder, quick, repeats, limit, formats, cpus1, cpus2, only_tools,
                      writes_only)


# ---- the peers, each call pinned in a child process ----

TOOLS = ["ours", "HiGHS", "CBC", "CPLEX", "Gurobi", "Xpress", "linopy"]
# linopy reads no LP or MPS; it writes. "before" is ours from another build (--before).
READERS = TOOLS[:-1] + ["before"]
BEFORE = {"dir": None}


def _tool_module(tool):
    return {"ours": _vk, "HiGHS": highspy, "CBC": mip, "CPLEX": peer("cplex"),
            "Gurobi": peer("gurobipy"), "Xpress": peer("xpress"), "linopy": peer("linopy")}[tool]


class _Tool:
    """One tool in the child: read(path) gives (model, rows); write(model, path)."""

    def __init__(self, tool, threads):
        self.tool, self.threads = tool, threads
        if tool == "Gurobi":
            import gurobipy
            self.env = gurobipy.Env(empty=True)
            self.env.setParam("OutputFlag", 0)
            self.env.setParam("Threads", threads)
            self.env.start()
        if tool == "Xpress":
            import xpress
            xpress.init(os.path.join(os.path.dirname(xpress.__file__), "..", "xpresslibs", "bin",
                                     "community-xpauth.xpr"))

    def read(self, path):
        tool = self.tool
        if tool in ("ours", "before"):
            tr = _vk.PyLpTranslator if path.endswith(".lp") else _vk.PyMpsTranslator
            m = tr.to_vk(path)
            return m, m.num_constraints
        if tool == "HiGHS":
            h = highs()
            h.setOptionValue("threads", self.threads)
            assert h.readModel(path) != highspy.HighsStatus.kError
            return h, h.getLp().num_row_
        if tool == "CBC":
            m = mip.Model(solver_name=mip.CBC)
            m.verbose = 0
            m.threads = self.threads
            m.read(path)
            return m, m.num_rows
        if tool == "CPLEX":
            import cplex
            c = cplex.Cplex()
            for stream in (c.set_results_stream, c.set_log_stream, c.set_warning_stream,
                           c.set_error_stream):
                stream(None)
            c.parameters.threads.set(self.threads)
            c.read(path)
            return c, c.linear_constraints.get_num()
        if tool == "Gurobi":
            import gurobipy
            m = gurobipy.read(path, self.env)
            m.update()
            return m, m.NumConstrs
        if tool == "Xpress":
            import xpress
            p = xpress.problem()
            p.controls.outputlog = 0
            p.controls.threads = self.threads
            p.readProb(path)
            return p, p.attributes.rows
        raise ValueError(tool)

    def write(self, model, path):
        tool = self.tool
        lp = path.endswith(".lp")
        if tool in ("ours", "before"):
            (_vk.PyLpTranslator if lp else _vk.PyMpsTranslator).from_vk(model, path)
        elif tool == "HiGHS":
            assert model.writeModel(path) == highspy.HighsStatus.kOk
        elif tool == "CBC":
            model.write(path)
        elif tool in ("CPLEX", "Gurobi"):
            model.write(path)
        elif tool == "Xpress":
            model.writeProb(path, "l" if lp else "")
        else:
            raise ValueError(tool)


def linopy_model(path):
    """linopy's model of the LP or MPS file, built from our read of it."""
    import numpy as np
    import xarray as xr
    import linopy
    tr = _vk.PyLpTranslator if path.endswith(".lp") else _vk.PyMpsTranslator
    m = tr.to_vk(path)
    vs = m.environment.variables()
    n = len(vs)

    def side(b, default):
        return b if isinstance(b, float) else default

    lo = np.array([side(v.bounds.lower, -np.inf) for v in vs])
    up = np.array([side(v.bounds.upper, np.inf) for v in vs])
    whole = np.array([v.vtype in (_vk.PyVtype.Integer, _vk.PyVtype.Binary) for v in vs])
    lm = linopy.Model()
    x = lm.add_variables(lower=np.where(whole, 0, lo), upper=np.where(whole, 1, up),
                         coords=[np.arange(n)], dims=["i"], name="x", mask=~whole)
    z = lm.add_variables(lower=np.where(whole, lo, 0), upper=np.where(whole, up, 1),
                         coords=[np.arange(n)], dims=["i"], name="z", integer=True, mask=whole)
    label = np.where(whole, z.labels.values, x.labels.values)
    pos = {v.name: i for i, v in enumerate(vs)}
    rows = list(m.constraints)
    width = max([len(c.lhs.linear_items()) for _, c in rows] + [1])
    coeffs = np.zeros((len(rows), width))
    labels = -np.ones((len(rows), width), dtype=np.int64)
    signs, rhs = [], np.zeros(len(rows))
    for r, (_, c) in enumerate(rows):
        for j, (v, a) in enumerate(c.lhs.linear_items()):
            coeffs[r, j] = a
            labels[r, j] = label[pos[v.name]]
        rhs[r] = c.rhs
        signs.append({"Le": "<=", "Ge": ">=", "Eq": "="}[str(c.comparator).split(".")[-1]])
    lhs = linopy.LinearExpression(
        xr.Dataset({"coeffs": (("c", "_term"), coeffs), "vars": (("c", "_term"), labels)},
                   coords={"c": np.arange(len(rows))}), lm)
    lm.add_constraints(lhs, xr.DataArray(np.array(signs), dims=["c"]),
                       xr.DataArray(rhs, dims=["c"]), name="c")
    costs = np.zeros(n)
    for v, a in m.objective.linear_items():
        costs[pos[v.name]] = a
    lm.add_objective(linopy.LinearExpression(
        xr.Dataset({"coeffs": (("_term",), costs), "vars": (("_term",), label)}), lm))
    return lm


def tool_child(tool, threads, jobs):
    """In the child (pinned by its parent): each job, [op, path, out], timed; one JSON line
    of {"times": [...], "rows": [...]}, None where the tool failed on a job."""
    t = _Tool(tool, threads)
    times, rows = [], []
    for op, path, out in jobs:
        model = None
        try:
            if op == "read":
                start = time.perf_counter()
                model, n = t.read(path)
                times.append(time.perf_counter() - start)
                rows.append(n)
            elif tool == "linopy":
                lm = linopy_model(path)
                api = op.split(":")[1] if ":" in op else None
                start = time.perf_counter()
                if api:
                    lm.to_file(out, io_api=api, progress=False)
                else:
                    lm.to_file(out, progress=False)
                times.append(time.perf_counter() - start)
                rows.append(None)
            else:
                model, n = t.read(path)
                start = time.perf_counter()
                t.write(model, out)
                times.append(time.perf_counter() - start)
                rows.append(n)
        except Exception as e:  # a peer that cannot do a job costs its cell, not the run
            print(f"({tool}: {op} {os.path.basename(path)}: {type(e).__name__}: "
                  f"{str(e)[:200]})", file=sys.stderr, flush=True)
            times.append(None)
            rows.append(None)
        del model
    print(json.dumps({"times": times, "rows": rows}), flush=True)


def tool_run(tool, cpus, threads, jobs, limit):
    """tool_child pinned to `cpus` in a child process; None when it fails or outlives the
    limit."""
    env = dict(os.environ, VK_NUM_THREADS=str(threads), POLARS_MAX_THREADS=str(threads),
               OMP_NUM_THREADS=str(threads))
    env.pop("VK_BENCH_MODULE", None)
    if tool == "before":
        env["VK_BENCH_MODULE"] = BEFORE["dir"]
    cmd = ["taskset", "-c", cpus, sys.executable, os.path.abspath(__file__), "--tool-child",
           tool, str(threads), json.dumps(jobs)]
    got = child_json(cmd, tool, limit, '{"times"', env)
    if got is None:
        return None
    line, stderr = got
    notes = [x for x in stderr.splitlines() if x.startswith("(")]
    for note in notes[:4]:
        print(note, flush=True)
    return json.loads(line)


def _ratios(peer_times, our_times):
    pairs = [p / o for p, o in zip(peer_times, our_times) if p is not None and o]
    if not pairs:
        return "-"
    return f"{statistics.median(pairs):5.2f} ({min(pairs):.2f}-{max(pairs):.2f})"


def run_peers(folder, quick, repeats, limit, formats, cpus1, cpus2, only_tools=None,
              writes_only=False):
    """Every tool's reads and writes on the same files, pinned, at 1 and 2 threads."""
    scale = 20 if quick else 1
    n = 10**4 if quick else 10**5
    files = []  # (label, path)
    model = build_model(n, n, 10)
    for fmt, tr, ext in (("LP", _vk.PyLpTranslator, "lp"), ("MPS", _vk.PyMpsTranslator, "mps")):
        if fmt in formats:
            path = os.path.join(folder, f"peers_base.{ext}")
            tr.from_vk(model, path)
            files.append((f"{n} x {n} x 10, ours", path))
    del model
    if "LP" in formats and highspy is not None:
        h = highs()
        assert h.readModel(files[0][1]) == highspy.HighsStatus.kOk
        rewritten = os.path.join(folder, "peers_base_highs.lp")
        assert h.writeModel(rewritten) == highspy.HighsStatus.kOk
        files.append((f"{n} x {n} x 10, HiGHS's", rewritten))
        del h
    for k, (shape, maker) in enumerate([] if writes_only else _lp_shapes.SHAPES):
        lp_path = os.path.join(folder, f"peers_shape{k}.lp")
        with open(lp_path, "w") as f:
            f.write(maker(scale))
        if shape == _lp_shapes.REWRITTEN_BY_HIGHS and highspy is not None:
            h = highs()
            assert h.readModel(lp_path) == highspy.HighsStatus.kOk
            assert h.writeModel(lp_path + ".h.lp") == highspy.HighsStatus.kOk
            os.replace(lp_path + ".h.lp", lp_path)
        if shape in _lp_shapes.REWRITTEN_BY_GLPK and shutil.which("glpsol"):
            subprocess.run(["glpsol", "--lp", lp_path, "--check", "--wlp", lp_path + ".g.lp"],
                           check=True, capture_output=True)
            os.replace(lp_path + ".g.lp", lp_path)
        mps_path = os.path.join(folder, f"peers_shape{k}.mps")
        _vk.PyMpsTranslator.from_vk(_vk.PyLpTranslator.to_vk(lp_path), mps_path)
        if "LP" in formats:
            files.append((shape, lp_path))
        if "MPS" in formats:
            files.append((shape, mps_path))
    base = [path for label, path in files[:2] if label.endswith("ours")]
    tools = [t for t in TOOLS if t == "ours" or _tool_module(t) is not None]
    if only_tools is not None:
        tools = [t for t in tools if t == "ours" or t in only_tools]
    if BEFORE["dir"] is not None:
        tools.insert(1, "before")
    readers = [t for t in tools if t in READERS]

    def jobs_of(tool):
        jobs = []
        if tool in READERS and not writes_only:
            jobs += [["read", path, ""] for _, path in files]
        for path in base:
            ext = os.path.splitext(path)[1]
            if tool == "linopy":
                ops = ["write:lp", "write:lp-polars"] if ext == ".lp" else ["write"]
            else:
                ops = ["write"]
            jobs += [[op, path, os.path.join(folder, f"out_{tool}_{op.replace(':', '_')}{ext}")]
                     for op in ops]
        return jobs

    jobs = {t: jobs_of(t) for t in tools}
    settings = [(cpus1, 1), (cpus2, 2)]
    print()
    print(f"peers: {repeats} rounds, every tool in turn in each round; pinned to cores "
          f"{cpus1} (1 thread) and {cpus2} (2 threads); ratio: the peer's time over ours, "
          "median (min-max) of the rounds")
    results = {(t, s): [] for t in tools for s in settings}
    for r in range(repeats):
        # Each round starts with the next tool, and every other round goes the other way: a
        # turn only rotated keeps each tool after the same one (a peer's process leaves the
        # caches, the page cache and the free huge pages as it leaves them).
        order = tools[r % len(tools):] + tools[:r % len(tools)]
        if r % 2 == 1:
            order.reverse()
        for s in settings:
            for t in order:
                # The writes of the tool before, which the peers leave to the kernel, are on
                # the disk before the next tool starts: ours syncs its file before it returns,
                # and would otherwise wait for theirs too.
                os.sync()
                got = tool_run(t, s[0], s[1], jobs[t], limit)
                results[(t, s)].append(got)

    def times_of(tool, s, k):
        return [None if r is None else r["times"][k] for r in results[(tool, s)]]

    def rows_of(tool, s, k):
        got = [r["rows"][k] for r in results[(tool, s)] if r is not None]
        return got[0] if got else None

    for s in settings:
        print()
        if not writes_only:
            print(f"reads, {s[1]} thread(s) on core(s) {s[0]}: ours s (median), then each "
                  "peer's ratio")
            head = f"{'file':36} {'fmt':4} {'MB':>6} {'ours s':>7}"
            for t in readers[1:]:
                head += f" | {t:>18}"
            print(head)
            for k, (label, path) in enumerate(files):
                ours = times_of("ours", s, k)
                good = [x for x in ours if x]
                line = (f"{label[:36]:36} {'LP' if path.endswith('.lp') else 'MPS':4} "
                        f"{os.path.getsize(path) / 1e6:6.1f} "
                        f"{statistics.median(good) if good else float('nan'):7.3f}")
                for t in readers[1:]:
                    if rows_of(t, s, k) != rows_of("ours", s, k):
                        line += f" | {'rows differ':>18}"
                        continue
                    line += f" | {_ratios(times_of(t, s, k), ours):>18}"
                print(line, flush=True)
                if "before" in readers:
                    before = times_of("before", s, k)
                    good = [x for x in before if x]
                    line = (f"{'  (over before)':36} {'':4} {'':6} "
                            f"{statistics.median(good) if good else float('nan'):7.3f}")
                    for t in readers[1:]:
                        cell = _ratios(times_of(t, s, k), before) if t != "before" else ""
                        line += f" | {cell:>18}"
                    print(line, flush=True)
        print()
        print(f"writes, {s[1]} thread(s) on core(s) {s[0]}: the base model; ours s (median) "
              "and MB/s, then each peer's writer: ratio")
        for path in base:
            ext = os.path.splitext(path)[1]
            k_ours = len(jobs["ours"]) - len(base) + base.index(path)
            ours = times_of("ours", s, k_ours)
            good = [x for x in ours if x]
            mb = os.path.getsize(path) / 1e6
            ours_med = statistics.median(good) if good else float("nan")
            line = (f"{ext[1:].upper():4} {mb:6.1f} MB ours {ours_med:7.3f} s "
                    f"{mb / ours_med:6.0f} MB/s")
            for t in tools[1:]:
                for k, (op, p, _) in enumerate(jobs[t]):
                    if op.startswith("write") and p == path:
                        name = t + (f" {op.split(':')[1]}" if ":" in op else "")
                        line += f" | {name} {_ratios(times_of(t, s, k), ours)}"
            print(line, flush=True)


GLPK_EXAMPLES = "/usr/share/doc/glpk-utils/examples"


def run_examples(folder):
    """glpsol's LP files of GLPK's example models, read by us and by HiGHS in this process."""
    if highspy is None or not shutil.which("glpsol") or not os.path.isdir(GLPK_EXAMPLES):
        print("(GLPK's examples or HiGHS are not installed: examples left out)")
        return
    paths = []
    for name in sorted(os.listdir(GLPK_EXAMPLES)):
        if not name.endswith(".mod") or name == "huge.mod":  # huge: the million-row shape
            continue
        path = os.path.join(folder, name[:-4] + ".lp")
        try:
            subprocess.run(["glpsol", "--math", name, "--check", "--wlp", path], cwd=GLPK_EXAMPLES,
                           check=True, capture_output=True, timeout=20)
            _vk.PyLpTranslator.to_vk(path)
        except (subprocess.SubprocessError, _vk.PyVariableNamesError):
            continue
        paths.append(path)
    paths.sort(key=os.path.getsize)

    def best(fn):
        times, spent = [], 0.0
        while len(times) < 3 or (spent < 0.2 and len(times) < 200):
            start = time.perf_counter()
            fn()
            times.append(time.perf_counter() - start)
            spent += times[-1]
        return min(times)

    def highs_read(path):
        h = highs()
        assert h.readModel(path) != highspy.HighsStatus.kError

    print()
    print("GLPK's examples (glpsol's LP; best of 0.2 s each; ratio: HiGHS's time over ours)")
    print(f"{'model':16} {'kB':>8} {'ours ms':>9} {'HiGHS ms':>9} {'ratio':>6}", flush=True)
    ratios = []
    for path in paths:
        rounds = []
        for _ in range(3):
            ours = best(lambda: _vk.PyLpTranslator.to_vk(path))
            theirs = best(lambda: highs_read(path))
            rounds.append((theirs / ours, ours, theirs))
        ratio, ours, theirs = sorted(rounds)[1]
        ratios.append(ratio)
        print(f"{os.path.basename(path)[:-3]:16} {os.path.getsize(path) / 1e3:8.1f} "
              f"{ours * 1e3:9.3f} {theirs * 1e3:9.3f} {ratio:6.2f}", flush=True)
    if ratios:
        print(f"ratio: least {min(ratios):.2f}, median {statistics.median(ratios):.2f}, "
              f"{len(ratios)} models")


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
