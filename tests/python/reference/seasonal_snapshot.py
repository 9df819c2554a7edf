"""The engine's seasonal fits, outlier classification and model search on fixed series, written
once and compared ever after, beside the ARMA grid of engine_snapshot.py.

Three parts, each a table of entries by name:

- ``seasonal``: every estimator on the airline model (0, 1, 1)(0, 1, 1)12 and on
  (1, 1, 1)(1, 1, 0)12 of three monthly series of the M1 competition, each as recorded and
  contaminated (:func:`contaminated`), fitted without outlier types: the estimates, the initial
  estimate, the trusted filter's output, llf, AIC, BIC, standard errors, forecasts and, for a few,
  the summary text.
- ``events``: ARMA and seasonal fits with the default outlier types, clean and contaminated: the
  events found, the estimates of the refit, llf and forecasts.
- ``auto``: ``auto_fit`` on ten series (simulated ARMA and ARIMA, a random walk, a seasonal
  simulation and the monthly series, clean and contaminated, by the default method and by MLE):
  the model chosen, every row of the search table but its timings, the statistics behind the
  differencing, the final estimates, llf and forecasts.

A restructuring of the engine must reproduce the table; test_snapshot.py checks it with the same
rules as the ARMA grid. The simulated series come from numpy's generator and a recursion written
here, so that a change to ``simulate`` moves nothing in this table. The monthly series are the
training parts of three M1 series, kept in m1_monthly.csv (id, t, value) so that the test reads
no data from outside the repository.

Regenerate (only when a number is meant to change, and say why in the commit):

    PYTHONPATH=<engine dir>:python:tests/python python tests/python/reference/seasonal_snapshot.py

m1_monthly.csv was written from the competition's data in long form (id, split, t, value, ...) by

    PYTHONPATH=<engine dir>:python:tests/python python \\
        tests/python/reference/seasonal_snapshot.py --series <path to m1_long.csv.gz>
"""

from __future__ import annotations

import json
import sys
import warnings
from functools import cache
from pathlib import Path
from typing import Any

import numpy as np
import pandas as pd

import _quorvel
import quorvel as qv

from reference.engine_snapshot import array as digest
from reference.engine_snapshot import result_entry

TABLE = Path(__file__).with_name("seasonal_snapshot.json")
SERIES = Path(__file__).with_name("m1_monthly.csv")

#: Monthly M1 series of at least 96 training points with a clear yearly pattern, of three kinds
#: (macroeconomic, industrial, demographic) and moderate levels, so that the absolute tolerance
#: of a tolerated comparison stays meaningful for forecasts and effects in the series' units.
M1_IDS = ("MRC26", "MRI8", "MND56")
PERIOD = 12

METHODS = ("ols", "mle", "ftau", "s", "mm", "bip_mm")
MODELS = {
    "(0, 1, 1)(0, 1, 1)12": ((0, 1, 1), (0, 1, 1, PERIOD)),
    "(1, 1, 1)(1, 1, 0)12": ((1, 1, 1), (1, 1, 0, PERIOD)),
}
#: Residuals, cleaned values and flags are kept in full for the airline fits of the first series;
#: every other array keeps a digest and two sums.
FULL_MODEL = "(0, 1, 1)(0, 1, 1)12"
FULL_SERIES = M1_IDS[0]
#: The summary text is kept for these estimators' fits of FULL_MODEL to FULL_SERIES.
SUMMARY_METHODS = ("mle", "bip_mm")
FORECAST_STEPS = 12


def write_series(source: Path) -> None:
    """Keep the training parts of the M1_IDS series of the competition's long table."""
    data = pd.read_csv(source)
    kept = data[data["id"].isin(M1_IDS) & (data["split"] == "train")]
    kept = kept.sort_values(["id", "t"])[["id", "t", "value"]]
    kept.to_csv(SERIES, index=False)


@cache
def _recorded() -> dict[str, np.ndarray]:
    data = pd.read_csv(SERIES)
    return {key: rows.sort_values("t")["value"].to_numpy(dtype=float)
            for key, rows in data.groupby("id")}


def robust_scale(x: np.ndarray) -> float:
    """The normal-consistent median absolute deviation."""
    return float(1.4826 * np.median(np.abs(x - np.median(x))))


def contaminated(y: np.ndarray, d: int = 0, seasonal_d: int = 0,
                 period: int = PERIOD) -> np.ndarray:
    """`y` with three additive outliers of 5 robust scales (+, -, +, at 15 %, 60 % and 85 % of
    the series) and a level shift of 4 robust scales at its middle. The scale is that of the
    series differenced as its model is (d first and `seasonal_d` seasonal differences), which is
    about the innovations' for a differenced model and the process' for a stationary one."""
    w = np.asarray(y, dtype=float)
    for _ in range(seasonal_d):
        w = w[period:] - w[:-period]
    w = np.diff(w, d)
    scale = robust_scale(w)
    out = np.array(y, dtype=float)
    n = out.size
    for share, sign in ((0.15, 1.0), (0.6, -1.0), (0.85, 1.0)):
        out[round(share * n)] += sign * 5.0 * scale
    out[n // 2:] += 4.0 * scale
    return out


def monthly(series_id: str, dirty: bool) -> np.ndarray:
    y = _recorded()[series_id]
    return contaminated(y, 1, 1) if dirty else y.copy()


def simulated(n: int, seed: int, phi: tuple[float, ...] = (), theta: tuple[float, ...] = (),
              d: int = 0, seasonal_theta: float = 0.0, seasonal_d: int = 0, mu: float = 0.0,
              period: int = PERIOD) -> np.ndarray:
    """An ARIMA(p, d, q)(0, D, 1)s path with standard normal innovations: the multiplicative
    MA polynomial (1 + theta(B))(1 + Theta B^s), after a burn-in of 100 stationary values; `mu`
    is the mean of the stationary part."""
    rng = np.random.default_rng(seed)
    burn = 100
    e = rng.standard_normal(n + burn)
    ma = np.convolve(np.r_[1.0, theta], np.r_[1.0, np.zeros(period - 1), seasonal_theta]
                     if seasonal_theta else [1.0])
    w = np.zeros(n + burn)
    for t in range(n + burn):
        w[t] = e[t] + sum(ma[j] * e[t - j] for j in range(1, ma.size) if t >= j)
        w[t] += sum(phi[j - 1] * w[t - j] for j in range(1, len(phi) + 1) if t >= j)
    y = w[burn:] + mu
    for _ in range(seasonal_d):
        for t in range(period, n):
            y[t] += y[t - period]
    for _ in range(d):
        y = np.cumsum(y)
    return y


def array(values: Any, full: bool) -> dict[str, Any]:
    """The ARMA table's digest of `values`, with its sums over the numbers only: a differenced
    model's residuals are NaN where no difference predicts the series."""
    entry = digest(values, full)
    a = np.asarray(values, dtype=float)
    entry["sum"] = float(np.nansum(a))
    entry["abs_sum"] = float(np.nansum(np.abs(a)))
    return entry


def params_entry(res: Any) -> dict[str, Any]:
    """The estimates of a result or an engine's seasonal parameters."""
    return {"phi": np.asarray(res.phi, dtype=float).tolist(),
            "theta": np.asarray(res.theta, dtype=float).tolist(),
            "seasonal_phi": np.asarray(res.seasonal_phi, dtype=float).tolist(),
            "seasonal_theta": np.asarray(res.seasonal_theta, dtype=float).tolist(),
            "mu": float(res.mu)}


def forecast_entry(res: Any) -> dict[str, list[float]]:
    table = res.forecast(FORECAST_STEPS)
    return {column: table[column].tolist() for column in table.columns}


def seasonal_entry(method: str, model: str, series_id: str, dirty: bool) -> dict[str, Any]:
    order, seasonal_order = MODELS[model]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", qv.QuorvelWarning)
        # The engine's fit and its trusted filter, without the outlier classification above them.
        res = qv.fit(monthly(series_id, dirty), order, method, seasonal_order=seasonal_order,
                     outlier_types=())
    fit = res.fit
    full = model == FULL_MODEL and series_id == FULL_SERIES
    entry: dict[str, Any] = {
        "params": params_entry(fit.params),
        "result": result_entry(fit.result),
        "initial_params": params_entry(fit.initial_params) if fit.initial_params else None,
        "initial_result": result_entry(fit.initial_result) if fit.initial_result else None,
        "repr": repr(fit),
    }
    filtered = _quorvel.sarima_filter_residuals(fit, 3.0)
    entry["filter"] = {
        "filter": filtered["filter"],
        "scale": float(filtered["scale"]),
        "start": int(filtered["start"]),
        **{key: array(filtered[key], full and key in ("residuals", "cleaned", "outliers"))
           for key in ("residuals", "carried", "cleaned", "scales", "outliers")},
    }
    entry["llf"] = res.llf
    entry["aic"] = res.aic
    entry["bic"] = res.bic
    entry["bse"] = res.bse.tolist()
    entry["forecast"] = forecast_entry(res)
    if full and method in SUMMARY_METHODS:
        entry["summary"] = res.summary()
    return entry


def seasonal_key(method: str, model: str, series_id: str, dirty: bool) -> str:
    return f"{method} {model} {series_id} {'contaminated' if dirty else 'clean'}"


def events_entry(y: np.ndarray, order: tuple[int, ...], method: str,
                 seasonal_order: tuple[int, int, int, int] | None = None) -> dict[str, Any]:
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", qv.QuorvelWarning)
        res = qv.fit(y, order, method, seasonal_order=seasonal_order)
    events = res.outlier_events
    return {
        "events": {"times": [int(t) for t in events.times], "types": list(events.types),
                   "effects": events.effects.tolist(), "t_stats": events.t_stats.tolist(),
                   "std_resid": events.std_resid.tolist(), "rounds": int(events.rounds)},
        "params": params_entry(res),
        "result": result_entry(res.fit.result),
        "llf": res.llf,
        "forecast": forecast_entry(res),
    }


def arma11(n: int, dirty: bool) -> np.ndarray:
    """ARMA(1, 1) with phi = 0.6, theta = 0.3, mu = 2."""
    y = simulated(n, 20261217 + n, phi=(0.6,), theta=(0.3,), mu=2.0)
    return contaminated(y) if dirty else y


def event_cases() -> dict[str, dict[str, Any]]:
    """The fits with outlier types, by name: (series, order, method, seasonal order)."""
    cases: dict[str, dict[str, Any]] = {}
    for method in ("bip_mm", "mle"):
        for dirty in (False, True):
            state = "contaminated" if dirty else "clean"
            cases[f"{method} (1, 1) arma11 n=150 {state}"] = {
                "y": arma11(150, dirty), "order": (1, 1), "method": method}
            cases[f"{method} (0, 1, 1)(0, 1, 1)12 {M1_IDS[0]} {state}"] = {
                "y": monthly(M1_IDS[0], dirty), "order": (0, 1, 1), "method": method,
                "seasonal_order": MODELS[FULL_MODEL][1]}
    # The other robust estimators once each on a contaminated series, and an integrated ARMA.
    cases[f"mm (1, 1, 1)(1, 1, 0)12 {M1_IDS[1]} contaminated"] = {
        "y": monthly(M1_IDS[1], True), "order": (1, 1, 1), "method": "mm",
        "seasonal_order": MODELS["(1, 1, 1)(1, 1, 0)12"][1]}
    cases["ftau (1, 1) arma11 n=150 contaminated"] = {
        "y": arma11(150, True), "order": (1, 1), "method": "ftau"}
    cases["bip_mm (1, 1, 0) arima110 n=150 contaminated"] = {
        "y": contaminated(simulated(150, 41, phi=(0.5,), d=1), d=1), "order": (1, 1, 0),
        "method": "bip_mm"}
    return cases


def auto_cases() -> dict[str, dict[str, Any]]:
    """The searches, by name: the series and the options of auto_fit."""
    n = 150
    return {
        "arma11 n=150 clean": {"y": arma11(n, False)},
        "arma11 n=150 contaminated": {"y": arma11(n, True)},
        "ar2 n=150 clean mle": {"y": simulated(n, 31, phi=(0.5, -0.3), mu=1.0), "method": "mle"},
        "arima110 n=150 contaminated": {
            "y": contaminated(simulated(n, 41, phi=(0.5,), d=1), d=1)},
        "arima011 n=150 clean mle": {"y": simulated(n, 43, theta=(-0.4,), d=1), "method": "mle"},
        "random walk n=150": {"y": simulated(n, 49, d=1)},
        "airline n=120 clean": {
            "y": simulated(120, 53, theta=(-0.4,), d=1, seasonal_theta=-0.6, seasonal_d=1),
            "seasonal_period": PERIOD},
        f"{M1_IDS[0]} clean": {"y": monthly(M1_IDS[0], False), "seasonal_period": PERIOD},
        f"{M1_IDS[1]} contaminated": {"y": monthly(M1_IDS[1], True), "seasonal_period": PERIOD},
        f"{M1_IDS[2]} clean mle": {"y": monthly(M1_IDS[2], False), "seasonal_period": PERIOD,
                                   "method": "mle"},
    }


#: The numeric and flag columns of the search table; its timings change from run to run.
SEARCH_COLUMNS = ("criterion", "converged", "near_boundary", "error")


def auto_entry(case: dict[str, Any]) -> dict[str, Any]:
    options = {key: value for key, value in case.items() if key != "y"}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", qv.QuorvelWarning)
        res = qv.auto_fit(case["y"], **options)
    search = res.search
    assert search is not None
    rows = [{"order": [int(v) for v in row["order"]],
             "seasonal_order": [int(v) for v in row["seasonal_order"]],
             "include_mean": bool(row["include_mean"]),
             "criterion": float(row["criterion"]),
             "converged": bool(row["converged"]),
             "near_boundary": bool(row["near_boundary"]),
             "error": row["error"]}
            for _, row in search.iterrows()]
    differencing = search.attrs["differencing"]
    return {
        "order": [int(v) for v in res.order],
        "seasonal_order": [int(v) for v in res.seasonal_order],
        "include_mean": "mu" in res.params.index,
        "search": rows,
        "differencing": {
            "d": int(differencing["d"]), "seasonal_d": int(differencing["seasonal_d"]),
            "kpss": [float(v) for v in differencing["kpss"]],
            "adf": [float(v) for v in differencing["adf"]],
            "seasonal_strength": (None if differencing["seasonal_strength"] is None
                                  else float(differencing["seasonal_strength"])),
            "shifts": [int(t) for t in differencing["shifts"]]},
        "params": params_entry(res),
        "result": result_entry(res.fit.result),
        "outliers": res.n_outliers,
        "llf": res.llf,
        "forecast": forecast_entry(res),
    }


PARTS = ("seasonal", "events", "auto")


def compute() -> dict[str, Any]:
    seasonal = {seasonal_key(method, model, series_id, dirty):
                seasonal_entry(method, model, series_id, dirty)
                for method in METHODS for model in MODELS for series_id in M1_IDS
                for dirty in (False, True)}
    events = {key: events_entry(case["y"], case["order"], case["method"],
                                case.get("seasonal_order"))
              for key, case in event_cases().items()}
    auto = {key: auto_entry(case) for key, case in auto_cases().items()}
    return {"seasonal": seasonal, "events": events, "auto": auto}


if __name__ == "__main__":
    if sys.argv[1:2] == ["--series"] and len(sys.argv) == 3:
        write_series(Path(sys.argv[2]))
        sys.stdout.write(f"wrote {SERIES}\n")
    else:
        TABLE.write_text(json.dumps(compute(), indent=0, sort_keys=True) + "\n")
        sys.stdout.write(f"wrote {TABLE}\n")
