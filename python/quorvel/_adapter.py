"""What the forecasting-library adapters (:mod:`quorvel.statsforecast`, :mod:`quorvel.sktime`)
share: the model they fit, checked when they are built, and its forecasts as arrays.

The adapters sit above :func:`quorvel.fit` and :func:`quorvel.auto_fit`: they call them, and
change nothing of the fit.
"""

from __future__ import annotations

import math
import numbers
from typing import Any, NamedTuple

import numpy as np

import _quorvel
from quorvel._input import (_describe, as_method, as_model_order, as_period, as_series,
                            as_threshold)
from quorvel._outlier_types import as_outlier_types, as_tc_delta
from quorvel._runner import thread_count
from quorvel._search import auto_options
from quorvel._statistics import _normal_quantile
from quorvel.auto import auto_fit
from quorvel.fit import fit
from quorvel.results import ARMAResults


def seasonal_part(seasonal_order: Any, period: Any, name: str) -> tuple[int, int, int, int] | None:
    """(P, D, Q, s) from the (P, D, Q) and the period the forecasting libraries take apart;
    None for no seasonal part. `name` is the period's parameter, for the messages."""
    if not isinstance(seasonal_order, (tuple, list)) or len(seasonal_order) != 3:
        raise ValueError(f"seasonal_order must be (P, D, Q), with the period given as {name}; "
                         f"got {seasonal_order!r:.60}")
    season = as_period(period, name) or 1
    if season == 1:
        if any(value != 0 for value in seasonal_order):
            raise ValueError(f"seasonal_order={tuple(seasonal_order)} needs a period: give "
                             f"{name} (12 for monthly data, 4 for quarterly)")
        return None
    if all(value == 0 for value in seasonal_order):
        return None
    return (*seasonal_order, season)


class FixedOrder(NamedTuple):
    """:func:`quorvel.fit` with its options checked."""

    order: Any
    seasonal_order: tuple[int, int, int, int] | None
    method: str
    include_mean: bool | None
    outlier_threshold: float
    outlier_types: tuple[str, ...]
    tc_delta: float

    @classmethod
    def checked(cls, order: Any, seasonal_order: Any, period: Any, period_name: str,
                method: Any, include_mean: Any, outlier_threshold: Any, outlier_types: Any,
                tc_delta: Any) -> FixedOrder:
        seasonal = seasonal_part(seasonal_order, period, period_name)
        # The orders are checked again, against the series' length, by each fit.
        as_model_order(order, seasonal, include_mean)
        return cls(order, seasonal, as_method(method), include_mean,
                   as_threshold(outlier_threshold), as_outlier_types(outlier_types),
                   as_tc_delta(tc_delta))

    def fit(self, y: Any) -> ARMAResults:
        return fit(y, self.order, self.method, seasonal_order=self.seasonal_order,
                   include_mean=self.include_mean, outlier_threshold=self.outlier_threshold,
                   outlier_types=self.outlier_types, tc_delta=self.tc_delta)


class AutoOrder(NamedTuple):
    """:func:`quorvel.auto_fit` with its options checked."""

    method: str
    seasonal_period: int | None
    max_order: Any
    max_seasonal_order: Any
    criterion: str
    stepwise: bool
    outlier_threshold: float
    n_jobs: int

    @classmethod
    def checked(cls, method: Any, period: Any, period_name: str, max_order: Any,
                max_seasonal_order: Any, criterion: Any, stepwise: Any, outlier_threshold: Any,
                n_jobs: Any) -> AutoOrder:
        season = as_period(period, period_name)
        options = auto_options(method, season, max_order, max_seasonal_order, criterion, stepwise,
                               outlier_threshold)
        thread_count(n_jobs)
        return cls(options.method, season, max_order, max_seasonal_order, options.criterion,
                   options.stepwise, options.threshold, int(n_jobs))

    def fit(self, y: Any) -> ARMAResults:
        return auto_fit(y, self.method, self.seasonal_period, self.max_order,
                        self.max_seasonal_order, self.criterion, self.stepwise,
                        outlier_threshold=self.outlier_threshold, n_jobs=self.n_jobs)


def no_regressors(X: Any) -> None:
    """Exogenous regressors are not taken yet: refuse any, rather than forecast without them."""
    if X is not None and np.size(X) and np.ndim(X) == 2 and np.shape(X)[1] > 0:
        raise ValueError(f"exogenous regressors are not supported yet; got {np.shape(X)[1]} "
                         "column(s) of X. Fit the target alone (drop the other columns)")


def as_level(level: Any) -> list[Any]:
    """Validate the levels of prediction intervals in percent, as the forecasting libraries take
    them: numbers strictly between 0 and 100 (as given, for the names of their columns)."""
    if level is None:
        return []
    if isinstance(level, (str, bytes)) or not hasattr(level, "__iter__"):
        level = [level]
    levels = list(level)
    for value in levels:
        if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
            raise TypeError(f"level must hold numbers, in percent (e.g. [80, 95]); got "
                            f"{_describe(value)}")
        if not (math.isfinite(float(value)) and 0 < float(value) < 100):
            raise ValueError(f"level must hold numbers strictly between 0 and 100 (the coverage "
                             f"in percent, e.g. [80, 95]); got {value!r}")
    return levels


def interval_keys(prefix: str, levels: list[Any]) -> list[tuple[str, Any]]:
    """The keys ``lo-95``, .., ``hi-95`` of the bounds of `levels` (after `prefix`), in the order
    of their quantiles: lower bounds from the widest, then upper bounds to the widest."""
    ordered = sorted(levels, key=float)
    return ([(f"{prefix}lo-{level}", level) for level in reversed(ordered)]
            + [(f"{prefix}hi-{level}", level) for level in ordered])


def forecast_arrays(res: ARMAResults, h: int, levels: list[Any]) -> dict[str, np.ndarray]:
    """``mean`` and the bounds ``lo-<level>`` and ``hi-<level>`` of `res`'s next `h` forecasts."""
    tables = {level: res.forecast_table(h, (100.0 - float(level)) / 100.0)[0] for level in levels}
    means = (next(iter(tables.values())) if tables else res.forecast_table(h, 0.05)[0])["mean"]
    out = {"mean": means.to_numpy(dtype=float)}
    for key, level in interval_keys("", levels):
        out[key] = tables[level]["lower" if key.startswith("lo-") else "upper"].to_numpy(
            dtype=float)
    return out


def fitted_arrays(res: ARMAResults, levels: list[Any]) -> dict[str, np.ndarray]:
    """``fitted`` (the one-step predictions) and their bounds ``fitted-lo-<level>`` ..: the
    interval of a one-step forecast, the prediction plus or minus z times the innovation scale."""
    fitted = res.fittedvalues.to_numpy(dtype=float)
    out = {"fitted": fitted}
    for key, level in interval_keys("fitted-", levels):
        width = _normal_quantile((100.0 - float(level)) / 100.0) * res.scale
        out[key] = fitted - width if key.startswith("fitted-lo-") else fitted + width
    return out


def normal_sd(res: ARMAResults, h: int) -> tuple[np.ndarray, np.ndarray]:
    """The means of the next `h` forecasts and the standard deviations of their normal
    predictive distributions (every interval of a fit is mean +- z sd)."""
    table = res.forecast_table(h, 0.05)[0]
    means = table["mean"].to_numpy(dtype=float)
    return means, (table["upper"].to_numpy(dtype=float) - means) / _normal_quantile(0.05)


def applied_to(res: ARMAResults, y: Any) -> ARMAResults:
    """The model of `res`, its estimates unchanged, applied to another series `y`: its filter,
    scale and forecasts are those of `y`. Outliers are what the filter flags and cleans; the
    classification of outlier types is not run again."""
    series = as_series(y)
    values = series.values
    orders = res._orders
    # The orders of `res` need as many observations of `y` as a fit of them would.
    as_model_order(orders.order, None if orders.pair else orders.seasonal_order,
                   orders.include_mean, values.size)
    fitted = res.fit
    state = fitted.__getstate__()
    model: Any
    if isinstance(fitted, _quorvel.arma_fit):
        model = _quorvel.arma_model(values, int(fitted.model.p), int(fitted.model.q))
    else:
        old = fitted.model
        model = _quorvel.sarima_model(values, old.order, old.seasonal_order, old.include_mean)
    # The engine's fits are made by estimators only; its pickling state rebuilds one from the
    # estimates and another model.
    kind: Any = type(fitted)
    applied = kind.__new__(kind)
    applied.__setstate__((model, *state[1:]))
    return ARMAResults(applied, series.index, name=res.name, method=res.method,
                       outlier_threshold=res.outlier_threshold, orders=orders)
