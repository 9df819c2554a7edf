"""The rows of a panel's series: one series at a time through the checks of :func:`quorvel.fit`,
or a chunk at once through one engine call, whose refusals are fitted again one at a time for their
message."""

from __future__ import annotations

from collections.abc import Sequence
from typing import Any

import numpy as np
import pandas as pd

import _quorvel

from quorvel._input import ModelOrder, as_model_order, as_series, in_time_order
from quorvel._panel import ID, PanelSeries
from quorvel._table import _ChunkRows
from quorvel._outlier_types import DEFAULT_TC_DELTA
from quorvel.fit import fit_checked
from quorvel.results import ARMAResults


def fit_series(series: PanelSeries, orders: ModelOrder, method: str, threshold: float,
               outlier_types: tuple[str, ...] = (),
               tc_delta: float = DEFAULT_TC_DELTA) -> ARMAResults:
    """The fit of one series; raises ValueError or TypeError for a series that cannot be fitted."""
    checked = as_series(series.values if series.index is None else
                        pd.Series(series.values, index=series.index))
    # Sorted already unless it was handed over directly; warnings are the panel's business.
    checked, _ = in_time_order(checked, "the series")
    as_model_order(orders.order, orders.seasonal_order if not orders.pair else None,
                   orders.include_mean, checked.values.size)
    return fit_checked(checked._replace(name=series.uid), orders, method, threshold,
                       outlier_types, tc_delta)


def row_of(series: PanelSeries, orders: ModelOrder, method: str, threshold: float,
           outlier_types: tuple[str, ...] = (),
           tc_delta: float = DEFAULT_TC_DELTA) -> tuple[dict[str, Any], ARMAResults | None]:
    """The row of one series and its results (None when it could not be fitted); with outlier
    types, also the number of events of each type (``n_AO``, ...)."""
    row: dict[str, Any] = {ID: series.uid, "n": int(np.size(series.values))}
    try:
        res = fit_series(series, orders, method, threshold, outlier_types, tc_delta)
        row.update({"method": method, "mu": res.mu, "scale": res.scale,
                    "llf": res.llf, "aic": res.aic, "bic": res.bic, "nobs": res.nobs,
                    "converged": res.converged, "n_outliers": res.n_outliers,
                    "error": None})
        row.update({f"n_{kind}": count for kind, count in res.outlier_counts().items()})
    except (ValueError, TypeError, ArithmeticError) as error:
        return {**row, "error": str(error)}, None
    row.update(res.params.drop("mu", errors="ignore").items())
    return row, res


def engine_ready(series: PanelSeries, p: int, q: int) -> np.ndarray | None:
    """The values of a series that :func:`fit_series` would hand to the engine as they are.

    None for anything that it would convert, sort or might reject (other dtypes, shapes and
    containers, a series too short for the order, time stamps not known to be in order): those
    go through :func:`row_of`, so that their rows, errors included, stay exactly what it makes
    of them. Missing and infinite values are left to the engine, which refuses them without a
    cost.
    """
    values = series.values
    if isinstance(values, pd.Series):
        values = values.to_numpy() if values.dtype == np.float64 else None
    if (type(values) is not np.ndarray or values.dtype != np.float64 or values.ndim != 1
            or values.size <= p + q):
        return None
    if series.index is not None and not series.in_order:
        return None
    return values


def _fit_chunk(chunk: Sequence[PanelSeries], orders: ModelOrder, method: str,
               threshold: float) -> _ChunkRows:
    if orders != ModelOrder(orders.p, 0, orders.q):
        # The panel engine fits ARMA(p, q) models only; the other fits release the interpreter
        # lock one at a time, which keeps the pool's threads as busy.
        return _ChunkRows(len(chunk), [], {}, {k: row_of(series, orders, method, threshold)[0]
                                               for k, series in enumerate(chunk)})
    p, q = orders.p, orders.q
    ready = [(k, values) for k, series in enumerate(chunk)
             if (values := engine_ready(series, p, q)) is not None]
    positions = [k for k, _ in ready]
    # One call per chunk, which releases the interpreter lock for every fit and filter in it.
    fitted = _quorvel.fit_panel([values for _, values in ready], p, q, method, threshold)
    # A series the engine refused is fitted once more the slow way, only for the message (or
    # the exception) that path gives.
    fine = {k for k, error in zip(positions, fitted["error"]) if error is None}
    rows = {k: row_of(series, orders, method, threshold)[0]
            for k, series in enumerate(chunk) if k not in fine}
    return _ChunkRows(len(chunk), positions, fitted, rows, method)
