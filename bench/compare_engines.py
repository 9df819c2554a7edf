"""Times every estimator with two builds of the engine, interleaved in one run.

    python bench/compare_engines.py BEFORE_DIR AFTER_DIR [--rounds 5]

Each directory holds a ``_quorvel`` extension module. Every round runs one fresh interpreter per
engine, in alternating order, that times each estimator (CPU seconds of one fit, after a warm-up)
on ARMA(1, 1), ARMA(2, 2) and AR(3) series of 1 000 and 5 000 points, and on airline-model
series (0, 1, 1)(0, 1, 1)12 of 144 and 600 months. The table gives each
engine's median time and the median over rounds of the after / before ratio within a round, so a
change in the machine's load falls on both alike. The series are the same for both engines, and
so must the estimates be: a difference is reported.
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
from pathlib import Path

MODELS = {
    "ARMA(1, 1)": ((0.6,), (0.3,)),
    "ARMA(2, 2)": ((0.5, -0.2), (0.4, 0.2)),
    "AR(3)": ((0.5, -0.3, 0.2), ()),
}
LENGTHS = (1_000, 5_000)
AIRLINE_LENGTHS = (144, 600)

WORKER = r"""
import json, sys, time
import numpy as np
import _quorvel
models, lengths = json.loads(sys.argv[1]), json.loads(sys.argv[2])
airline = json.loads(sys.argv[3])
names = [row.estimator for row in _quorvel.method_registry() if row.estimator is not None] \
    if hasattr(_quorvel, "method_registry") else ["ols", "mle", "ftau", "s", "mm", "bip_mm"]
out = {}
for label, (phi, theta) in models.items():
    for n in lengths:
        rng = np.random.default_rng(n + len(phi) * 10 + len(theta))
        e = rng.standard_normal(n + 200)
        y = np.zeros(n + 200)
        for t in range(3, n + 200):
            y[t] = e[t] + sum(c * y[t - 1 - j] for j, c in enumerate(phi)) \
                + sum(c * e[t - 1 - j] for j, c in enumerate(theta))
        y = y[200:]
        model = _quorvel.arma_model(y, len(phi), len(theta))
        for name in names:
            fit = getattr(_quorvel, name)
            fit(model)
            start = time.process_time()
            result = fit(model)
            seconds = time.process_time() - start
            out[f"{name} {label} n={n}"] = [seconds, result.params.phi.tolist(),
                                            result.params.theta.tolist(), result.params.mu]
for n in airline:
    rng = np.random.default_rng(n)
    e = rng.standard_normal(n + 13)
    w = e[13:] - 0.4 * e[12:-1] - 0.6 * e[1:-12] + 0.24 * e[:-13]
    y = np.zeros(n)
    for t in range(n):
        y[t] = w[t] + (y[t - 1] if t >= 1 else 0.0) + (y[t - 12] if t >= 12 else 0.0) \
            - (y[t - 13] if t >= 13 else 0.0)
    model = _quorvel.sarima_model(100.0 + y, (0, 1, 1), (0, 1, 1, 12))
    for name in names:
        _quorvel.fit_sarima(model, name)
        start = time.process_time()
        result = _quorvel.fit_sarima(model, name)
        seconds = time.process_time() - start
        out[f"{name} airline n={n}"] = [seconds, result.params.theta.tolist(),
                                        result.params.seasonal_theta.tolist(), result.params.mu]
print(json.dumps(out))
"""


def run(engine: str) -> dict:
    env = dict(os.environ, PYTHONPATH=engine, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    done = subprocess.run([sys.executable, "-c", WORKER, json.dumps(MODELS), json.dumps(LENGTHS),
                           json.dumps(AIRLINE_LENGTHS)],
                          env=env, capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("before", type=Path)
    parser.add_argument("after", type=Path)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    times: dict[str, dict[str, list[float]]] = {"before": {}, "after": {}}
    ratios: dict[str, list[float]] = {}
    differing = set()
    for round_ in range(args.rounds):
        order = [("before", args.before), ("after", args.after)]
        if round_ % 2:
            order.reverse()
        results = {side: run(str(path)) for side, path in order}
        for key, (seconds, *estimate) in results["before"].items():
            after_seconds, *after_estimate = results["after"][key]
            times["before"].setdefault(key, []).append(seconds)
            times["after"].setdefault(key, []).append(after_seconds)
            ratios.setdefault(key, []).append(after_seconds / seconds)
            if estimate != after_estimate:
                differing.add(key)
    print(f"{'fit':<32}{'before ms':>11}{'after ms':>11}{'ratio':>8}")
    for key, values in ratios.items():
        print(f"{key:<32}{1e3 * statistics.median(times['before'][key]):>11.2f}"
              f"{1e3 * statistics.median(times['after'][key]):>11.2f}"
              f"{statistics.median(values):>8.3f}")
    all_ratios = [statistics.median(values) for values in ratios.values()]
    print(f"\nmedian ratio over all fits: {statistics.median(all_ratios):.3f} "
          f"(range {min(all_ratios):.3f} to {max(all_ratios):.3f})")
    print("estimates identical in every fit" if not differing
          else f"estimates differ in: {', '.join(sorted(differing))}")


if __name__ == "__main__":
    main()
