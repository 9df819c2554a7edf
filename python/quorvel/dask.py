"""fit_many and forecast_many on a Dask cluster, for panels that outgrow one machine.

Needs the optional extra ``dask`` (``pip install quorvel[dask]``). Each partition is fitted by
:func:`quorvel.fit_many` (or forecast as by :func:`quorvel.forecast_many`) on the worker that holds
it, so the rows are the same as on one machine.
"""

from __future__ import annotations

from typing import Any

import pandas as pd

from quorvel import many
from quorvel._input import ModelOrder, as_method, as_model_order, as_threshold
from quorvel._outlier_types import DEFAULT_TC_DELTA, as_outlier_types, as_tc_delta
from quorvel._search import auto_options
from quorvel.many import AUTO, auto_fitter, auto_rows_frame, is_auto, no_period

#: The largest p + q: the rows' layout, which the cluster is told before any series is seen, has a
#: column per coefficient, and a frame of that many columns takes as long to build as it is wide.
MAX_ORDER_SUM = 1000


def _dataframe_module() -> Any:
    try:
        import dask.dataframe as dd
    except ImportError as error:
        raise ImportError("quorvel.dask needs dask and distributed, the optional extra 'dask': "
                          "pip install 'quorvel[dask]'") from error
    return dd


def _fit_partition(part: pd.DataFrame, orders: ModelOrder | str, method: str,
                   threshold: float, seasonal_period: int | None = None,
                   outlier_types: tuple[str, ...] = (),
                   tc_delta: float = DEFAULT_TC_DELTA) -> pd.DataFrame:
    if many.ID not in part.columns:
        part = part.reset_index()
    # The cluster already runs one partition per worker thread.
    if isinstance(orders, str):
        return many.fit_part(part, orders, method, seasonal_period=seasonal_period,
                             outlier_threshold=threshold)
    return many.fit_part(part, orders.order, method,
                         seasonal_order=None if orders.pair else orders.seasonal_order,
                         include_mean=orders.include_mean, outlier_threshold=threshold,
                         outlier_types=outlier_types, tc_delta=tc_delta)


def _forecast_partition(part: pd.DataFrame, steps: int, orders: ModelOrder | str, method: str,
                        threshold: float, alpha: float, freq: Any,
                        seasonal_period: int | None = None, outlier_types: tuple[str, ...] = (),
                        tc_delta: float = DEFAULT_TC_DELTA) -> pd.DataFrame:
    if many.ID not in part.columns:
        part = part.reset_index()
    fitter = auto_fitter(orders, method, seasonal_period, threshold)
    if isinstance(orders, str):
        orders = ModelOrder(0, 0, 0)
    # A warning on a worker reaches no one; the series without forecasts are those whose
    # fit_many rows hold an error.
    return many.forecast_frame(many.panel_series(part), steps, orders, method, threshold, alpha,
                               freq, n_jobs=1, progress=False, fitter=fitter,
                               outlier_types=outlier_types, tc_delta=tc_delta).frame


def _by_series(ddf: Any, dd: Any, function: str) -> Any:
    """`ddf` with every series in one partition, after checking its columns."""
    if not isinstance(ddf, dd.DataFrame):
        raise TypeError(f"ddf must be a dask DataFrame, got {type(ddf).__name__} (use "
                        f"quorvel.{function} for pandas data)")
    by_index = ddf.index.name == many.ID and ddf.known_divisions
    many.require_columns(ddf.columns, [many.DS, many.Y] if by_index else [many.ID, many.DS, many.Y])
    return ddf if by_index else ddf.shuffle(on=many.ID)


def fit_many(ddf: Any, order: tuple[int, ...] | str = (1, 1), method: str = "bip_mm", *,
             seasonal_order: tuple[int, int, int, int] | None = None,
             include_mean: bool | None = None, seasonal_period: int | None = None,
             outlier_threshold: float = 3.0, outlier_types: Any = (),
             tc_delta: float = DEFAULT_TC_DELTA) -> Any:
    """Fit an ARMA(p, q) or ARIMA(p, d, q)(P, D, Q)s model to every series of a long dask
    DataFrame.

    Parameters
    ----------
    ddf : dask.dataframe.DataFrame
        Columns ``unique_id``, ``ds`` and ``y``, as for :func:`quorvel.fit_many`. Every series must
        be fitted from all of its rows, so the rows are first shuffled to put each ``unique_id`` in
        one partition, unless ``unique_id`` is the index with known divisions (as after
        ``ddf.set_index("unique_id")``), which already guarantees it.
    order : (int, int), (int, int, int) or "auto"
        The AR order p and the MA order q, or (p, d, q); p + q at most 1000; or ``"auto"`` to
        choose each series' model, as :func:`quorvel.fit_many` does.
    seasonal_period : int, optional
        With ``order="auto"``: observations per season; by default read from each series'
        time stamps, 1 for none (as for :func:`quorvel.fit_many`).
    method : str
        ``"ols"``, ``"mle"``, ``"ftau"``, ``"s"``, ``"mm"`` or ``"bip_mm"`` (the default).
    seasonal_order, include_mean
        As for :func:`quorvel.fit`.
    outlier_threshold : float
        An observation whose standardised filter residual exceeds this is an outlier.
    outlier_types, tc_delta
        The outlier types to classify and a temporary change's decay rate, as for
        :func:`quorvel.fit_many` (by default only flags, as there).

    Returns
    -------
    dask.dataframe.DataFrame
        The rows of :func:`quorvel.fit_many`, one per series, in no particular order (sort by
        ``unique_id`` after computing). A series too short for the order gets its row with the
        error, also where every series is: a partition does not know the others.

    Raises
    ------
    TypeError, ValueError
        At once, for a frame, column (missing or repeated), order, method or option that is not
        valid. When computed, as :func:`quorvel.fit_many` does, for rows that are not valid as a
        whole: values that are not real numbers, time stamps that are missing, of mixed kinds or
        strings that are not dates.
    """
    dd = _dataframe_module()
    if is_auto(order, seasonal_order, include_mean):
        options = auto_options(method, seasonal_period, outlier_threshold=outlier_threshold)
        parts = _by_series(ddf, dd, "fit_many")
        return parts.map_partitions(_fit_partition, AUTO, options.method, options.threshold,
                                    options.period, meta=auto_rows_frame([], options))
    no_period(seasonal_period)
    orders = as_model_order(order, seasonal_order, include_mean)
    p, q = orders.p, orders.q
    if p + q + orders.P + orders.Q > MAX_ORDER_SUM:
        raise ValueError(f"the orders are too large: p + q + P + Q must be at most "
                         f"{MAX_ORDER_SUM} on a cluster, got p = {p}, q = {q}, P = {orders.P}, "
                         f"Q = {orders.Q}")
    method = as_method(method)
    threshold = as_threshold(outlier_threshold)
    types, delta = as_outlier_types(outlier_types), as_tc_delta(tc_delta)
    parts = _by_series(ddf, dd, "fit_many")
    return parts.map_partitions(_fit_partition, orders, method, threshold, None, types, delta,
                                meta=many.rows_frame([], orders, types))


def forecast_many(ddf: Any, steps: int = 12, order: tuple[int, ...] | str = (1, 1),
                  method: str = "bip_mm", *,
                  seasonal_order: tuple[int, int, int, int] | None = None,
                  include_mean: bool | None = None, seasonal_period: int | None = None,
                  alpha: float = 0.05, outlier_threshold: float = 3.0, outlier_types: Any = (),
                  tc_delta: float = DEFAULT_TC_DELTA, freq: Any = None) -> Any:
    """Fit every series of a long dask DataFrame and forecast each.

    Parameters
    ----------
    ddf : dask.dataframe.DataFrame
        Columns ``unique_id``, ``ds`` and ``y``, as for :func:`fit_many`.
    steps : int
        Forecast horizon: observations to forecast after the end of each series.
    order, method, seasonal_order, include_mean, seasonal_period, outlier_threshold
        As for :func:`fit_many`.
    outlier_types, tc_delta
        As for :func:`quorvel.forecast_many`: the effects of classified outliers (a level shift,
        a temporary change) are carried into the forecasts.
    alpha : float
        The intervals cover a new observation with probability 1 - alpha.
    freq : str or DateOffset, optional
        The frequency of series indexed by dates, as for :func:`quorvel.forecast_many`.

    Returns
    -------
    dask.dataframe.DataFrame
        The rows of :func:`quorvel.forecast_many` (``unique_id``, ``ds``, ``mean``, ``lower``,
        ``upper``), ``steps`` per series, the series in no particular order. A series that cannot
        be fitted has no rows; the rows of :func:`fit_many` say why. No warnings are issued: they
        would be raised on the workers.

    Raises
    ------
    TypeError, ValueError
        As :func:`fit_many`: at once for the arguments, when computed for the rows.
    """
    dd = _dataframe_module()
    auto = auto_fitter(order, method, seasonal_period, outlier_threshold, seasonal_order,
                       include_mean) is not None
    steps, orders, method, threshold = many.forecast_options(
        steps, (0, 0) if auto else order, method, alpha, outlier_threshold, freq,
        None if auto else seasonal_order, None if auto else include_mean)
    types, delta = as_outlier_types(outlier_types), as_tc_delta(tc_delta)
    parts = _by_series(ddf, dd, "forecast_many")
    # The forecasts' labels continue the stamps, so they share the dtype of ds.
    meta = pd.DataFrame({many.ID: pd.Series([], dtype=object),
                         many.DS: pd.Series([], dtype=ddf.dtypes[many.DS]),
                         **{column: pd.Series([], dtype="float64")
                            for column in ("mean", "lower", "upper")}})
    return parts.map_partitions(_forecast_partition, steps, AUTO if auto else orders, method,
                                threshold, alpha, freq, seasonal_period, types, delta,
                                meta=meta)
