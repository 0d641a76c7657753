"""LP texts of the shapes users' models have, made straight as text (building them through the
module would take longer than reading them). Each maker takes a scale (1 for the full size)
and returns the text; the layouts follow the writers that make such files: rows on one line
with full-precision coefficients, short rows with integer coefficients and bound lines, and
the layout of GLPK's writer, which wraps rows at 72 columns and starts the continuation lines
with the sign."""

import random


def _num(v):
    return repr(v)


def _signed(c, name):
    return f"- {_num(-c)} {name}" if c < 0 else f"+ {_num(c)} {name}"


def _wrapped(head, terms, per_line):
    """`head` and the terms, `per_line` to a line; continuation lines start with a space."""
    lines = []
    for k in range(0, len(terms), per_line):
        chunk = " ".join(terms[k:k + per_line])
        lines.append(f"{head} {chunk}" if k == 0 else f" {chunk}")
    return lines


def long_rows(scale, rows, terms, seed=11):
    """`rows` rows of `terms` full-precision terms over as many variables, an objective over
    every variable and a bound line for each."""
    rng = random.Random(seed)
    n = max(terms, rows // scale)
    m = max(1, rows // scale)
    out = ["\\ long rows", "Minimize"]
    obj = [_signed(round(rng.uniform(-10, 10), 6), f"x{j}") for j in range(n)]
    out += _wrapped(" obj:", obj, 8)
    out.append("Subject To")
    for i in range(m):
        cols = rng.sample(range(n), terms)
        body = " ".join(_signed(rng.uniform(-100, 100), f"x{j}") for j in cols)
        op = "<=" if i % 2 else ">="
        out.append(f" c{i}: {body} {op} {_num(rng.uniform(-1e3, 1e3))}")
    out.append("Bounds")
    for j in range(n):
        out.append(f" {_num(-rng.random() * 50)} <= x{j} <= 1000")
    out.append("End")
    return "\n".join(out) + "\n"


def _short_rows(n, rng, head, row, bound):
    """An objective over n variables, the rows row(i) for i < n, and bound(j) for every third
    variable."""
    out = head + ["Minimize"]
    out += _wrapped(" obj:", [_signed(rng.randint(1, 9), f"x{j}") for j in range(n)], 10)
    out.append("Subject To")
    out += [row(i) for i in range(n)]
    out.append("Bounds")
    out += [bound(j) for j in range(0, n, 3)]
    out.append("End")
    return "\n".join(out) + "\n"


def short_rows_bounds(scale, seed=12):
    """300,000 rows of 2 integer terms, an objective over 300,000 variables, 100,000 bound
    lines."""
    rng = random.Random(seed)
    n = 300_000 // scale

    def row(i):
        a, b = rng.randrange(n), rng.randrange(n)
        return f" c{i}: {rng.randint(1, 9)} x{a} + {rng.randint(1, 9)} x{b} >= {rng.randint(1, 20)}"

    return _short_rows(n, rng, ["\\ short rows"], row,
                       lambda j: f" x{j} <= {rng.randint(5, 50)}")


def bound_lines(scale, seed=13):
    """One row over 400,000 variables, each with an `l <= x <= u` bound line."""
    rng = random.Random(seed)
    n = 400_000 // scale
    out = ["\\ bound lines", "Minimize", " obj: x0", "Subject To"]
    out += _wrapped(" all:", [_signed(rng.randint(1, 9), f"x{j}") for j in range(n)], 10)
    out.append(" <= 1000000")
    out.append("Bounds")
    for j in range(n):
        lo = rng.randint(-20, 0)
        out.append(f" {lo} <= x{j} <= {lo + rng.randint(1, 40)}")
    out.append("End")
    return "\n".join(out) + "\n"


def _glpk_lines(head, pieces):
    """GLPK's writer's layout: the pieces after the head, each after a space, a line broken
    before a piece that would take it past 72 columns."""
    lines, line = [], head
    for piece in pieces:
        if len(line) + 1 + len(piece) > 72:
            lines.append(line)
            line = ""
        line += " " + piece
    return lines + [line]


def _glpk_term(c, j):
    sign = "-" if c < 0 else "+"
    return f"{sign} x_{j}" if abs(c) == 1 else f"{sign} {_num(abs(c))} x_{j}"


def _glpk_text(rows, n, terms, rng, bounds_every):
    out = ["\\* Problem: bench *\\", "", "Minimize"]
    out += _glpk_lines(" obj:", [_glpk_term(rng.randint(1, 9), j + 1) for j in range(n)])
    out += ["", "Subject To"]
    for i in range(rows):
        cols = sorted(rng.sample(range(1, n + 1), terms))
        body = [_glpk_term(rng.choice((1, 2, 3, 4.5, -1, -2, -3.25)), j) for j in cols]
        out += _glpk_lines(f" r_{i + 1}:", body + [f">= {rng.randint(-9, 9)}"])
    out += ["", "Bounds"]
    for j in range(1, n + 1, bounds_every):
        out.append(f" 0 <= x_{j} <= {rng.randint(1, 99)}")
    out += ["", "End"]
    return "\n".join(out) + "\n"


def wrapped_rows(scale, seed=14):
    """100,000 rows of 14 terms, each over three lines in GLPK's layout."""
    rng = random.Random(seed)
    rows = 100_000 // scale
    return _glpk_text(rows, rows, 14, rng, 2)


def million_pairs(scale, seed=15):
    """A million rows of two terms over half as many variables, in GLPK's layout, each
    variable with a bound line."""
    rng = random.Random(seed)
    rows = 1_000_000 // scale
    return _glpk_text(rows, rows // 2, 2, rng, 1)


# name, maker of the text at a scale
SHAPES = [
    ("175k rows x 10 (HiGHS's LP)", lambda s: long_rows(s, 175_000, 10)),
    ("60k rows x 10", lambda s: long_rows(s, 60_000, 10, seed=16)),
    ("300k rows x 2, objective, bounds", short_rows_bounds),
    ("one row, 400k bound lines", bound_lines),
    ("100k rows on 3 lines (GLPK)", wrapped_rows),
    ("1M rows x 2 (GLPK)", million_pairs),
]

# The shape whose LP file the benchmark has HiGHS write, where it is installed, and those that
# GLPK's glpsol writes where it is installed (else they are made in its layout).
REWRITTEN_BY_HIGHS = "175k rows x 10 (HiGHS's LP)"
REWRITTEN_BY_GLPK = ("100k rows on 3 lines (GLPK)", "1M rows x 2 (GLPK)")


def growth_rows(n, seed=17):
    """n rows of two terms over n variables, an objective over all of them, bounds on a third:
    the file of the growth lines."""
    rng = random.Random(seed)

    def row(i):
        return (f" c{i}: {rng.randint(1, 9)} x{rng.randrange(n)} - "
                f"{rng.randint(1, 9)} x{rng.randrange(n)} <= {rng.randint(0, 30)}")

    return _short_rows(n, rng, [], row, lambda j: f" 0 <= x{j} <= {rng.randint(1, 40)}")
