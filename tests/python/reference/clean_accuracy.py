"""Root mean squared error of phi and theta on clean series, and the values it had before the
estimates were confined to the model's region and the robust estimators started robustly.

Running this module prints the table; ``REFERENCE_RMSE`` holds its output at commit 53235a3:

    python tests/python/reference/clean_accuracy.py
"""

from __future__ import annotations

import numpy as np

import _quorvel

ESTIMATORS = tuple(row.estimator for row in _quorvel.method_registry()
                   if row.estimator is not None)
MODELS = {
    "ARMA(1, 1)": ((0.6,), (0.3,)),
    "AR(3)": ((4 / 3, -5 / 6, 1 / 6), ()),
    "MA(1)": ((), (-0.8,)),
}
SEEDS = range(1, 41)
LENGTH = 200

REFERENCE_RMSE: dict[str, dict[str, float]] = {
    "ARMA(1, 1)": {"ols": 0.0912297, "mle": 0.0910697, "ftau": 0.0874491, "s": 0.1939536,
                   "mm": 0.0955891, "bip_mm": 0.0915337},
    "AR(3)": {"ols": 0.0955815, "mle": 0.0963150, "ftau": 0.1066314, "s": 0.1725530,
              "mm": 0.1061744, "bip_mm": 0.1046330},
    "MA(1)": {"ols": 0.0677379, "mle": 0.0860622, "ftau": 0.1021959, "s": 0.1125230,
              "mm": 0.0647466, "bip_mm": 0.0653487},
}


def clean_series(phi, theta, seed: int) -> np.ndarray:
    return _quorvel.simulate(phi=np.asarray(phi, dtype=float), theta=np.asarray(theta, dtype=float),
                             mu=1.0, n=LENGTH, burn_in=200, seed=seed)


def measure_rmse() -> dict[str, dict[str, float]]:
    """RMSE over SEEDS and over the coefficients, per model and estimator."""
    table = {}
    for label, (phi, theta) in MODELS.items():
        truth = np.concatenate([phi, theta])
        squares = {name: [] for name in ESTIMATORS}
        for seed in SEEDS:
            model = _quorvel.arma_model(clean_series(phi, theta, seed), len(phi), len(theta))
            for name in ESTIMATORS:
                fit = getattr(_quorvel, name)(model).params
                squares[name].extend((np.concatenate([fit.phi, fit.theta]) - truth) ** 2)
        table[label] = {name: float(np.sqrt(np.mean(values))) for name, values in squares.items()}
    return table


if __name__ == "__main__":
    import pprint

    pprint.pprint(measure_rmse(), sort_dicts=False)
