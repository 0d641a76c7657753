"""Per-call overhead of the enumeration classes against comparable built-in calls.

Run: .venv/bin/python bench/enums_bench.py [--quick]
Each line gives the best of several timing runs in nanoseconds per operation and the ratio to
its built-in counterpart; the target is a ratio of at most 1.5.
"""

import sys
import timeit

import _common  # noqa: F401  (the module from the project's venv)
import _vk

REPEAT = 7
NUMBER = 1_000_000

SETUP = """
import _vk
v = _vk.PyVtype.Spin
w = _vk.PyVtype._from_capsule("builtins.capsule.vtype.spin")
n = 123456789
m = 123456789
s = "builtins.capsule.vtype.spin"
to_capsule = v._to_capsule
eq = n.__eq__
"""

CASES = [
    # (what, enum statement, built-in statement)
    ("method call: v._to_capsule() vs n.bit_length()", "v._to_capsule()", "n.bit_length()"),
    ("method call: v._to_capsule() vs s.lower() (new str)", "v._to_capsule()", "s.lower()"),
    ("method call: v._to_capsule() vs n.__eq__(m)", "v._to_capsule()", "n.__eq__(m)"),
    ("bound call: to_capsule() vs eq(m)", "to_capsule()", "eq(m)"),
    ("comparison: v == w vs n == m", "v == w", "n == m"),
    ("comparison: v == 2 vs n == m", "v == 2", "n == m"),
    ("repr(v) vs repr(n)", "repr(v)", "repr(n)"),
    ("int(v) vs int(n)", "int(v)", "int(n)"),
]


def best(stmt):
    return min(timeit.repeat(stmt, SETUP, repeat=REPEAT, number=NUMBER)) / NUMBER * 1e9


def main():
    global NUMBER
    if "--quick" in sys.argv:
        NUMBER //= 20
    assert _vk.PyVtype.Spin == 2
    print(f"{'case':52} {'enum ns':>8} {'builtin ns':>10} {'ratio':>6}")
    for what, ours, theirs in CASES:
        a, b = best(ours), best(theirs)
        print(f"{what:52} {a:8.1f} {b:10.1f} {a / b:6.2f}")


if __name__ == "__main__":
    main()
