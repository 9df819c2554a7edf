"""Times every estimator on simulated ARMA series of growing length.

Run by hand after installing the package (``make install``):

    python bench/bench_estimators.py [--repeat 5]

Prints one row per model and length with the median wall time of each estimator in milliseconds.
The cost of a fit must grow linearly with n.
"""

from __future__ import annotations

import argparse
import time

import numpy as np

import _quorvel

ESTIMATORS = ["ols", "mle", "ftau", "s", "mm", "bip_mm"]
MODELS = {
    "ARMA(1, 1)": ((0.6,), (0.3,)),
    "ARMA(2, 2)": ((0.5, -0.2), (0.4, 0.2)),
}
LENGTHS = (100, 1_000, 10_000)


def series(phi, theta, n, seed=1):
    return _quorvel.simulate(phi=np.array(phi), theta=np.array(theta), n=n, burn_in=200, seed=seed)


def median_ms(estimator, model, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        estimator(model)
        times.append((time.perf_counter() - start) * 1e3)
    return float(np.median(times))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    header = f"{'model':<12}{'n':>7}" + "".join(f"{name:>10}" for name in ESTIMATORS)
    print(header + "   (median ms)")
    for label, (phi, theta) in MODELS.items():
        for n in LENGTHS:
            model = _quorvel.arma_model(series(phi, theta, n), len(phi), len(theta))
            cells = "".join(
                f"{median_ms(getattr(_quorvel, name), model, args.repeat):>10.2f}"
                for name in ESTIMATORS
            )
            print(f"{label:<12}{n:>7}{cells}")


if __name__ == "__main__":
    main()
