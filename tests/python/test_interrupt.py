"""Ctrl-C during the long calls: a child interpreter builds one big model and its samples, then
makes each long call in turn; the parent sends SIGINT shortly after a call starts. Each call
must raise KeyboardInterrupt within a fraction of a second and leave what it was given as it
was. Run as a script, the child also reports how long each call takes uninterrupted."""

import os
import signal
import subprocess
import sys
import tempfile
import time

import pytest

# Every call below runs longer than START on these inputs when nobody stops it. Evaluation
# gets a model of few variables and many terms: its result copies the samples first.
N_VARS, N_SAMPLES = 200_000, 256  # and each variable with five others: 10^6 products
EVAL_VARS, EVAL_SAMPLES = 2_000, 8_192  # every pair: 2 * 10^6 products
PENALTY_TERMS = 5_000  # equalities over that many variables: 12.5 million products each
PRODUCT_TERMS = 2_000  # both factors of a product: 4 million products
SQUARES, SQUARE_TERMS = 2_000, 40  # equalities of quadratic sides, squared one by one
INTEGERS = 15_000  # Integers in [0, 2^40], 41 binary variables each
BQM_PAIRS = 4_000_000  # quadratic entries given as arrays
QUBO_SIZE = 4_000  # rows of a dense QUBO matrix
COLLECTION_VARS, COLLECTION_ROWS = 3_000, 1_000  # dense constraints: 3 million terms
ROW_LINES = 15_000  # variables printed in the row layout, one line each
SUM_ITEMS = 15_000_000
WIDE_VARS = 1_500_000  # a model of that many variables, each in one product
# The codec's calls on a model take a fraction of a second even for 10^7 products
# (CODEC_VARS, each with CODEC_PARTNERS others), less than the bound: the child times each
# once, the signal comes a given share into it, and the answer within half of what was left
# of it (but SHORT_BOUND at least).
CODEC_VARS, CODEC_PARTNERS = 200_000, 50
SPIN_VARS, SPIN_PARTNERS = 100_000, 40  # 4 million products for the binary-spin pass
START = 0.15  # seconds into a call at which the signal is sent
BOUND = 0.5  # seconds within which KeyboardInterrupt must follow
SHORT_BOUND = 0.1
# The module's sanitizer build (make test-asan-module) runs every call several times slower;
# the bounds widen with it, what a call leaves as it was is checked the same.
SLOWER = 4 if os.environ.get("VK_SANITIZED") == "1" else 1


def child_cases(folder):
    """(name, call, fingerprint of what the call was given[, share of the call before the
    signal]) for every long call; a call given a share is timed once first."""
    import numpy as np

    import _vk
    from _vk import PyAnalysisCache, PyBinarySpinPass, PyBqmTranslator, PyChangeSensePass
    from _vk import PyComparator
    from _vk import PyConstraint, PyEqualityConstraintsToQuadraticPenaltyPass, PyExpression
    from _vk import PyIntegerToBinaryPass, PyLpTranslator, PyMaxBiasAnalysis, PyModel
    from _vk import PyMpsTranslator, PyPassManager, PyQuboTranslator, PySense, PySolution
    from _vk import PyToUnconstrainedBinaryPipeline, PyVtype
    from passes_support import Analysis

    rng = np.random.default_rng(1)

    def bqm(n_vars, rows, cols):
        rows, cols = rows.astype(np.uint64), cols.astype(np.uint64)
        return PyBqmTranslator.to_vk(
            [f"x{i}" for i in range(n_vars)], PyVtype.Binary, 0.5,
            rng.integers(-9, 10, size=n_vars) / 8.0, np.arange(n_vars, dtype=np.uint64),
            rng.integers(-9, 10, size=len(rows)) / 4.0, rows, cols, "big")

    def samples(model, n):
        bits = rng.integers(0, 256, size=n * model.num_variables // 8, dtype=np.uint8)
        table = np.unpackbits(bits).reshape(n, -1).astype(float)
        return PySolution.from_arrays(table, None, model.environment, None, None, None, None,
                                      None)

    def spread(n_vars, partners):
        first = np.arange(n_vars).repeat(partners)
        return bqm(n_vars, first, (first + rng.integers(1, n_vars // 2, size=len(first))) % n_vars)

    model = spread(N_VARS, 5)
    coded = spread(CODEC_VARS, CODEC_PARTNERS)  # encoded in halves, on several threads
    coded_bytes = coded.encode(compress=False)
    solution = samples(model, N_SAMPLES)
    dense = bqm(EVAL_VARS, *np.triu_indices(EVAL_VARS, 1))
    dense_samples = samples(dense, EVAL_SAMPLES)
    lp_text = PyLpTranslator.from_vk(model)
    mps_text = PyMpsTranslator.from_vk(model)
    lp_path, mps_path, out_path = (os.path.join(folder, n) for n in ("m.lp", "m.mps", "out"))
    for path, text in ((lp_path, lp_text), (mps_path, mps_text), (out_path, "old")):
        with open(path, "w") as f:
            f.write(text)
    encoded = solution.encode()

    penalised = PyModel("penalty", _vk.PySense.Min, None)
    ys = [penalised.add_variable(f"y{i}") for i in range(PENALTY_TERMS)]
    penalised.objective = _vk.quicksum(ys)
    for k in range(4):
        lhs = _vk.quicksum((1.0 + k) * y for y in ys)
        penalised.add_constraint(PyConstraint(lhs, 10.0, PyComparator.Eq), f"e{k}")
    pipeline = PyPassManager([PyToUnconstrainedBinaryPipeline.create(2.0)])

    # Quadratic sides, which the pipeline refuses: the pass on its own, given the max bias.
    squared = PyModel("squares", _vk.PySense.Min, None)
    zs = [squared.add_variable(f"z{i}") for i in range(SQUARES + SQUARE_TERMS)]
    squared.objective = _vk.quicksum(zs)
    for k in range(SQUARES):
        lhs = _vk.quicksum(zs[k + j] * zs[k + j + 1] for j in range(SQUARE_TERMS - 1))
        squared.add_constraint(PyConstraint(lhs, 1.0, PyComparator.Eq), f"q{k}")
    bias = PyMaxBiasAnalysis()
    cache = PyPassManager([Analysis(bias.name, bias.run)]).run(squared).cache
    square_pass = PyEqualityConstraintsToQuadraticPenaltyPass(2.0)

    # A product of two long sums, every pair of terms one product folded into the result.
    factors = PyModel("factors", _vk.PySense.Min, None)
    fs = [factors.add_variable(f"f{i}") for i in range(PRODUCT_TERMS)]
    left = _vk.quicksum(fs)
    right = _vk.quicksum((1.0 + i % 3) * f for i, f in enumerate(fs))

    # Integers, which the pass and the pipeline turn into binary variables.
    integers = PyModel("integers", PySense.Min, None)
    ints = [integers.add_variable(f"i{k}", PyVtype.Integer, lower=0.0, upper=float(2**40))
            for k in range(INTEGERS)]
    integers.objective = _vk.quicksum(ints)
    integer_pipeline = PyPassManager([PyToUnconstrainedBinaryPipeline.create(2.0)])

    # The arrays of a binary quadratic model, and a dense QUBO matrix with its model.
    pair_rows = rng.integers(0, N_VARS, size=BQM_PAIRS).astype(np.uint64)
    pair_cols = rng.integers(0, N_VARS, size=BQM_PAIRS).astype(np.uint64)
    pair_biases = rng.integers(-9, 10, size=BQM_PAIRS) / 4.0
    names = [f"x{i}" for i in range(N_VARS)]
    linears = np.ones(N_VARS)
    linear_indices = np.arange(N_VARS, dtype=np.uint64)
    bqm_arrays = (linears, linear_indices, pair_biases, pair_rows, pair_cols)
    matrix = rng.integers(-9, 10, size=(QUBO_SIZE, QUBO_SIZE)).astype(float)
    from_matrix = PyQuboTranslator.to_vk(matrix, 1.0, None, None, None)
    table = np.asarray(rng.integers(0, 2, size=(4 * EVAL_SAMPLES, EVAL_VARS)), dtype=float)

    # Dense constraints, each one sum over every variable.
    dense_rows = PyModel("rows", PySense.Min, None)
    ws = [dense_rows.add_variable(f"w{i}") for i in range(COLLECTION_VARS)]
    row = _vk.quicksum((1.0 + i % 7) * w for i, w in enumerate(ws))
    for k in range(COLLECTION_ROWS):
        dense_rows.add_constraint(PyConstraint(row, 1.0, PyComparator.Le), f"r{k}")
    rows = dense_rows.constraints
    objective_bytes = coded.objective.encode(compress=False)
    items = ys * (SUM_ITEMS // PENALTY_TERMS)
    twin = model.deep_clone()
    chain = np.arange(WIDE_VARS)
    wide = bqm(WIDE_VARS, chain, (chain + 1) % WIDE_VARS)
    big = coded.objective
    zeros = big - big  # every product of big, each with a bias of 0.0: adding it changes nothing
    # A copy of big as its objective, which the setter replaces by another and a sum merges.
    sink = PyModel("sink", PySense.Min, coded.environment)
    sink.objective = big
    spun = spread(SPIN_VARS, SPIN_PARTNERS)

    def set_objective():
        sink.objective = big

    def model_state(m):
        return lambda: m.hash()

    def arrays_state(arrays):
        return lambda: [hash(a.tobytes()) for a in arrays]

    def solution_state(s=solution):
        return s.counts.tobytes(), s.variable_names[:3], len(s.variable_names)

    def file_state():
        with open(out_path) as f:
            return f.read(), sorted(os.listdir(folder))

    def evaluated():
        return dense.hash(), solution_state(dense_samples)

    return [
        ("model evaluate", lambda: dense.evaluate(dense_samples), evaluated),
        ("expression evaluate", lambda: dense.objective.evaluate(dense_samples), evaluated),
        ("LP text", lambda: PyLpTranslator.from_vk(model), model_state(model)),
        ("LP file", lambda: PyLpTranslator.from_vk(model, out_path), file_state),
        ("MPS text", lambda: PyMpsTranslator.from_vk(model), model_state(model)),
        ("MPS file", lambda: PyMpsTranslator.from_vk(model, out_path), file_state),
        ("LP read text", lambda: PyLpTranslator.to_vk(lp_text), lambda: None),
        ("LP read file", lambda: PyLpTranslator.to_vk(lp_path), lambda: None),
        ("MPS read text", lambda: PyMpsTranslator.to_vk(mps_text), lambda: None),
        ("MPS read file", lambda: PyMpsTranslator.to_vk(mps_path), lambda: None),
        ("encode", lambda: solution.encode(), solution_state),
        ("decode", lambda: PySolution.decode(encoded), lambda: None),
        ("aggregate", lambda: PySolution.from_many([solution, solution], None), solution_state),
        ("penalty pass", lambda: pipeline.run(penalised), model_state(penalised)),
        # A handler of one's own: its exception comes out, also from a run of native passes.
        ("evaluate, own handler", lambda: dense.evaluate(dense_samples), evaluated),
        ("penalty pass, own handler", lambda: pipeline.run(penalised), model_state(penalised)),
        ("penalty of quadratic sides", lambda: square_pass.run(squared, cache),
         model_state(squared)),
        # Past the writing of the message, into its compression.
        ("model encode, compressed", lambda: coded.encode(), model_state(coded), 0.5),
        ("model hash", lambda: coded.hash(), model_state(coded), 0.25),
        ("model decode", lambda: PyModel.decode(coded_bytes), lambda: None, 0.25),
        ("expression product", lambda: left * right,
         lambda: (repr(left.linear_items()), repr(right.linear_items())), 0.25),
        ("integer to binary", lambda: PyIntegerToBinaryPass().run(integers, PyAnalysisCache()),
         model_state(integers)),
        ("integer pipeline", lambda: integer_pipeline.run(integers), model_state(integers)),
        ("BQM to model", lambda: PyBqmTranslator.to_vk(names, PyVtype.Binary, 0.0, *bqm_arrays,
                                                       "pairs"), arrays_state(bqm_arrays)),
        ("BQM from model", lambda: PyBqmTranslator.from_vk(coded), model_state(coded)),
        ("QUBO to model", lambda: PyQuboTranslator.to_vk(matrix, 1.0, None, None, None),
         arrays_state([matrix]), 0.25),
        ("QUBO from model", lambda: PyQuboTranslator.from_vk(from_matrix),
         model_state(from_matrix), 0.25),
        ("solution from arrays", lambda: PySolution.from_arrays(
            table, None, dense.environment, None, None, None, None, None), arrays_state([table]),
         0.25),
        ("equal contents", lambda: model.equal_contents(twin), model_state(model)),
        ("deep clone", lambda: coded.deep_clone(), model_state(coded), 0.25),
        ("change sense", lambda: PyChangeSensePass(PySense.Max).run(coded, PyAnalysisCache()),
         model_state(coded), 0.25),
        ("expression decode", lambda: PyExpression.decode(objective_bytes, coded.environment),
         lambda: None),
        ("collection encode", lambda: rows.encode(compress=False), model_state(dense_rows), 0.25),
        ("collection text", lambda: str(rows), model_state(dense_rows)),
        ("row print", lambda: solution.print("row", 10**6, 10, ROW_LINES, 20, "after"),
         solution_state),
        ("quicksum", lambda: _vk.quicksum(items), lambda: len(items)),
        # Long stores: copied, merged and negated into the new expression.
        ("expression sum", lambda: big + big, model_state(coded), 0.25),
        ("expression difference", lambda: big - big, model_state(coded), 0.25),
        ("expression in-place difference", lambda: big.__isub__(zeros), model_state(coded), 0.25),
        ("model variables", lambda: wide.variables(), model_state(wide), 0.6),
        # The copy of the expression given, then its sum into the objective or in its place.
        ("add objective", lambda: sink.add_objective(big), model_state(sink)),
        ("objective setter", set_objective, model_state(sink), 0.25),
        ("binary spin pass",
         lambda: PyBinarySpinPass(PyVtype.Spin, "s").run(spun, PyAnalysisCache()),
         model_state(spun)),
    ]


class Stop(Exception):
    pass


def raise_stop(*_):
    raise Stop


def child(mode):
    with tempfile.TemporaryDirectory() as folder:
        cases = child_cases(folder)
        for name, call, state, *share in cases:
            before = state()
            own = name.endswith("own handler")
            signal.signal(signal.SIGINT, raise_stop if own else signal.default_int_handler)
            wait, bound = START, BOUND * SLOWER
            if share:
                began = time.monotonic()
                call()
                took = time.monotonic() - began
                wait = share[0] * took
                bound = max(SHORT_BOUND, min(BOUND, (took - wait) / 2)) * SLOWER
            print("go", round(wait, 3), round(bound, 3), name, flush=True)
            start = time.monotonic()
            outcome = None
            try:
                call()
                outcome = "finished"
                if mode != "time":
                    # A call that ended before the signal came waits for it here, so that it
                    # cannot stop the next case instead.
                    time.sleep(START + 2 * BOUND)
            except (KeyboardInterrupt, Stop) as e:
                if outcome is None:
                    outcome = "interrupted" if isinstance(e, Stop) == own else type(e).__name__
            took = time.monotonic() - start
            signal.signal(signal.SIGINT, signal.default_int_handler)
            if mode == "time":
                print(f"{name:26s} {took:6.2f} s", flush=True)
                continue
            # The answer first: the state of a big input may take a while to compare.
            print(outcome, flush=True)
            print("same" if state() == before else "changed", flush=True)
        print("end", flush=True)


def run_child_cases():
    """Each case of the child once: the names seen, and the cases late, not stopped or changed."""
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    proc = subprocess.Popen([sys.executable, __file__, "child"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=env)
    late, seen = [], []
    try:
        for line in proc.stdout:
            if line.startswith("end"):
                break
            assert line.startswith("go "), line
            wait, bound, name = line[3:].strip().split(" ", 2)
            time.sleep(float(wait))
            sent = time.monotonic()
            proc.send_signal(signal.SIGINT)
            outcome = proc.stdout.readline().strip()
            answered = time.monotonic() - sent
            state = proc.stdout.readline().strip()
            seen.append(name)
            if outcome != "interrupted" or state != "same" or answered > float(bound):
                late.append((name, outcome, state, round(answered, 2), bound))
    finally:
        proc.kill()
        _, err = proc.communicate()
    assert len(seen) == 43, err
    return late


def test_every_long_call_answers_ctrl_c_soon_and_changes_nothing():
    late = run_child_cases()
    # A busy machine can delay an answer that came in time, or run a call timed at the start
    # quicker than the signal: a case only late or finished is tried again, and fails when it
    # is so once more. Another outcome or a changed input fails at once.
    if late and all(outcome in ("interrupted", "finished") and state == "same"
                    for _, outcome, state, _, _ in late):
        again = {case[0] for case in run_child_cases()}
        late = [case for case in late if case[0] in again]
    assert late == []


if __name__ == "__main__":
    child(sys.argv[1] if len(sys.argv) > 1 else "time")
