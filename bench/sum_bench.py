"""Sums built term by term: quicksum against the peer libraries and the plain-float floor.

Run with the benchmark's own environment (bench/setup makes it):
    bench/.venv/bin/python bench/sum_bench.py [--quick]
The module is taken from the project's venv.
"""

import random
import sys

from _common import best_time, peer  # (and the module from the project's venv)

import _vk  # noqa: E402

dimod = peer("dimod")
pyqubo = peer("pyqubo")


def main():
    quick = "--quick" in sys.argv
    n = 10**4 if quick else 10**5
    m = 100 if quick else 10**3
    rng = random.Random(7)
    c = [rng.random() for _ in range(n)]
    f = [rng.random() for _ in range(n)]
    q = [[rng.random() for _ in range(m)] for _ in range(m)]

    env = _vk.PyEnvironment()
    x = [_vk.PyVariable(f"x{i}", _vk.PyVtype.Binary, env=env) for i in range(n)]
    rows = []

    def row(name, linear, dense):
        rows.append((name, linear, dense))

    row("floats (floor)", best_time(lambda: sum(c[i] * f[i] for i in range(n)), 7),
        best_time(lambda: sum(q[i][j] * f[i] * f[j] for i in range(m) for j in range(m)), 3))
    row("_vk quicksum", best_time(lambda: _vk.quicksum(c[i] * x[i] for i in range(n)), 7),
        best_time(lambda: _vk.quicksum(q[i][j] * x[i] * x[j] for i in range(m) for j in range(m)), 3))
    if dimod is not None:
        dx = [dimod.Binary(f"x{i}") for i in range(n)]
        row("dimod quicksum", best_time(lambda: dimod.quicksum(c[i] * dx[i] for i in range(n)), 1),
            best_time(lambda: dimod.quicksum(q[i][j] * dx[i] * dx[j]
                                        for i in range(m) for j in range(m)), 1))
    if pyqubo is not None:
        px = [pyqubo.Binary(f"x{i}") for i in range(n)]
        row("pyqubo sum", best_time(lambda: sum(c[i] * px[i] for i in range(n)), 1),
            best_time(lambda: sum(q[i][j] * px[i] * px[j] for i in range(m) for j in range(m)), 1))

    print(f"linear n={n}, dense quadratic m={m} (m*m terms); best time in seconds")
    print(f"{'':18} {'linear':>10} {'dense':>10}")
    for name, linear, dense in rows:
        print(f"{name:18} {linear:10.4f} {dense:10.4f}")
    ours = rows[1]
    print(f"_vk / floats: linear {ours[1] / rows[0][1]:.2f}x, dense {ours[2] / rows[0][2]:.2f}x")
    peers = rows[2:]
    if peers:
        fastest_linear = min(r[1] for r in peers)
        fastest_dense = min(r[2] for r in peers)
        print(f"fastest peer / _vk: linear {fastest_linear / ours[1]:.1f}x, "
              f"dense {fastest_dense / ours[2]:.1f}x")


if __name__ == "__main__":
    main()
