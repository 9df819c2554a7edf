"""The engine's numbers on a fixed grid of fits, written once and compared ever after.

Every estimator on every AR, MA and ARMA order up to (2, 2), on clean and contaminated series of a
few lengths, with what is derived from each fit: the trusted filter's output, the information
matrix, the efficiency factor, the log-likelihood, forecasts and both summary texts, plus a few
`simulate` calls. A restructuring of the engine must reproduce the table; test_snapshot.py checks
it. The series come from numpy's generator and a recursion written here, so that a change to
`simulate` moves only the `simulate` entries.

Regenerate (only when a number is meant to change, and say why in the commit):

    PYTHONPATH=<engine dir>:python python tests/python/reference/engine_snapshot.py
"""

from __future__ import annotations

import hashlib
import json
import sys
import warnings
from pathlib import Path
from typing import Any

import numpy as np

import _quorvel
import quorvel as qv

TABLE = Path(__file__).with_name("engine_snapshot.json")

METHODS = ("ols", "mle", "ftau", "s", "mm", "bip_mm")
ORDERS = tuple((p, q) for p in range(3) for q in range(3))
LENGTHS = (40, 100, 250)
# Residuals, cleaned values and flags are kept in full for these fits; every other array keeps a
# digest and two sums.
FULL_ARRAYS = {(1, 1), (2, 2)}
FULL_LENGTH = 100
SUMMARY_ORDERS = {(1, 1), (2, 2)}
FORECAST_STEPS = 6


def series(n: int, contaminated: bool) -> np.ndarray:
    """ARMA(1, 1) with phi = 0.6, theta = 0.3, mu = 2; contaminated: every 13th point from the
    7th moves by 8 innovation standard deviations, alternating in sign."""
    rng = np.random.default_rng(20261216 + n)
    e = rng.standard_normal(n + 100)
    y = np.zeros(n + 100)
    for t in range(1, n + 100):
        y[t] = 0.6 * y[t - 1] + e[t] + 0.3 * e[t - 1]
    y = y[100:] + 2.0
    if contaminated:
        for k, t in enumerate(range(7, n, 13)):
            y[t] += 8.0 if k % 2 == 0 else -8.0
    return y


def array(values: Any, full: bool) -> dict[str, Any]:
    a = np.ascontiguousarray(values, dtype=float)
    entry: dict[str, Any] = {
        "sha256": hashlib.sha256(a.tobytes()).hexdigest(),
        "sum": float(a.sum()),
        "abs_sum": float(np.abs(a).sum()),
    }
    if full:
        entry["values"] = a.tolist()
    return entry


def params_entry(params: Any) -> dict[str, Any]:
    return {"phi": params.phi.tolist(), "theta": params.theta.tolist(), "mu": params.mu}


def result_entry(result: Any) -> dict[str, Any]:
    return {"method": result.method.name, "convergence": result.convergence,
            "final_cost": result.final_cost}


def fit_entry(method: str, order: tuple[int, int], n: int, contaminated: bool) -> dict[str, Any]:
    y = series(n, contaminated)
    with warnings.catch_warnings():
        # A doubtful fit warns; its numbers are recorded all the same.
        warnings.simplefilter("ignore", qv.QuorvelWarning)
        # The engine's fit and its trusted filter, without the outlier classification above them.
        res = qv.fit(y, order, method, outlier_types=())
    fit = res.fit
    full = order in FULL_ARRAYS and n == FULL_LENGTH
    entry: dict[str, Any] = {
        "params": params_entry(fit.params),
        "result": result_entry(fit.result),
        "initial_params": params_entry(fit.initial_params) if fit.initial_params else None,
        "initial_result": result_entry(fit.initial_result) if fit.initial_result else None,
        "repr": repr(fit),
    }
    filtered = _quorvel.filter_residuals(fit.model, fit.params, fit.result.method, 3.0)
    entry["filter"] = {
        "filter": filtered["filter"],
        "scale": float(filtered["scale"]),
        "start": int(filtered["start"]),
        **{key: array(filtered[key], full and key in ("residuals", "cleaned", "outliers"))
           for key in ("residuals", "carried", "cleaned", "scales", "outliers")},
    }
    entry["information"] = array(
        _quorvel.information_matrix(fit.params.phi, fit.params.theta, filtered["scale"], n), True)
    entry["log_likelihood"] = _quorvel.log_likelihood(fit.model, fit.params)
    entry["efficiency"] = res.efficiency
    forecast = res.forecast(FORECAST_STEPS)
    entry["forecast"] = {column: forecast[column].tolist() for column in forecast.columns}
    entry["llf"] = res.llf
    if order in SUMMARY_ORDERS and n == FULL_LENGTH:
        entry["summary"] = res.summary()
    return entry


SIMULATIONS: tuple[dict[str, Any], ...] = (
    {"n": 50, "seed": 3},
    {"phi": [0.5], "n": 60, "seed": 5, "mu": 1.5},
    {"theta": [0.4, -0.2], "n": 60, "seed": 7},
    {"phi": [0.3, 0.2], "theta": [0.5], "n": 80, "seed": 11, "burn_in": 20},
    {"phi": [0.7], "theta": [0.2], "e": [0.5, -1.0, 0.25, 2.0, -0.75, 0.1], "n": 6, "burn_in": 0},
)


def simulation_entry(kwargs: dict[str, Any]) -> dict[str, Any]:
    arguments = {key: np.asarray(value, dtype=float) if isinstance(value, list) else value
                 for key, value in kwargs.items()}
    return array(_quorvel.simulate(**arguments), True)


def fit_key(method: str, order: tuple[int, int], n: int, contaminated: bool) -> str:
    return f"{method} ({order[0]}, {order[1]}) n={n} {'contaminated' if contaminated else 'clean'}"


def compute() -> dict[str, Any]:
    fits = {fit_key(method, order, n, contaminated): fit_entry(method, order, n, contaminated)
            for method in METHODS for order in ORDERS for n in LENGTHS
            for contaminated in (False, True)}
    efficiency = {}
    u = np.linspace(-4.0, 4.0, 81)
    for name in _quorvel.estimation_method.__members__:
        efficiency[name] = _quorvel.efficiency_factor(getattr(_quorvel.estimation_method, name), u)
    return {
        "fits": fits,
        "simulate": [{"arguments": kwargs, "output": simulation_entry(kwargs)}
                     for kwargs in SIMULATIONS],
        "efficiency_factor": efficiency,
    }


if __name__ == "__main__":
    TABLE.write_text(json.dumps(compute(), indent=0, sort_keys=True) + "\n")
    sys.stdout.write(f"wrote {TABLE}\n")
