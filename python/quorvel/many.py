"""Fitting a panel of series: one row per series, on every core, with a progress bar.

The estimators release the interpreter lock, so a thread pool runs as many fits at once as it has
threads. A series that cannot be fitted (too short, constant, with an infinite value or more than
half its values missing) gives a row whose ``error`` column says why; it never stops the batch.
"""

from __future__ import annotations

import math
import warnings
from collections.abc import Callable, Sequence
from typing import Any, NamedTuple

import numpy as np
import pandas as pd

from quorvel._input import (ModelOrder, as_alpha, as_method, as_model_order, as_series, as_steps,
                            as_threshold, in_time_order)
from quorvel._outlier_types import DEFAULT_TC_DELTA, as_outlier_types, as_tc_delta
from quorvel._panel import (DS, ID, Y, PanelSeries, panel_series, require_columns,
                            require_fittable_order, warn_resorted)
from quorvel._polars import is_polars_frame, to_polars
from quorvel._rows import _fit_chunk, engine_ready, fit_series, row_of
from quorvel._runner import map_in_chunks, run_in_chunks, thread_count
from quorvel._search import AutoOptions, auto_options, search
from quorvel._table import _panel_frame, rows_frame
from quorvel.forecasting import as_freq
from quorvel._warning import QuorvelWarning
from quorvel.results import ARMAResults

# Importable from here as before the panel's modules were split.
__all__ = [
    "DS",
    "FORECAST_COLUMNS",
    "Forecasts",
    "ID",
    "KEEP",
    "MAX_FORECAST_ROWS",
    "Y",
    "ARMAResults",
    "PanelSeries",
    "engine_ready",
    "fit_many",
    "fit_part",
    "fit_series",
    "forecast_frame",
    "forecast_many",
    "map_in_chunks",
    "panel_series",
    "require_columns",
    "require_fittable_order",
    "row_of",
    "rows_frame",
    "run_in_chunks",
    "thread_count",
    "warn_resorted",
]

KEEP = (None, "results")

#: The most rows forecast_many makes (series times steps).
MAX_FORECAST_ROWS = 10_000_000


# A search per series ------------------------------------------------------------------------

#: The order that asks fit_many and forecast_many to choose one per series.
AUTO = "auto"


def is_auto(order: Any, seasonal_order: Any = None, include_mean: Any = None) -> bool:
    """Whether a panel's `order` asks for a search; ValueError for any other text, and for a
    search given the seasonal order or the mean it is to choose."""
    if not isinstance(order, str):
        return False
    if order.strip().lower() != AUTO:
        raise ValueError(f"order must be a pair (p, q) or a triple (p, d, q) of non-negative "
                         f"integers, or 'auto', got {order!r:.60}")
    if seasonal_order is not None or include_mean is not None:
        raise ValueError("order='auto' chooses the seasonal order and the mean itself: give it "
                         "the period as seasonal_period, and neither seasonal_order nor "
                         "include_mean")
    return True


def no_period(seasonal_period: Any) -> None:
    """A seasonal period only means something to a search."""
    if seasonal_period is not None:
        raise ValueError("seasonal_period is used by the search of order='auto'; it was given "
                         "with a fixed order")


def auto_row(series: PanelSeries, options: AutoOptions) -> tuple[dict[str, Any], Any]:
    """The row of one series of a panel with the model the search chose for it, and its results
    (None when no model could be fitted); a series never raises."""
    row: dict[str, Any] = {ID: series.uid, "n": int(np.size(series.values))}
    try:
        checked = as_series(series.values if series.index is None else
                            pd.Series(series.values, index=series.index))
        # Sorted already unless handed over directly; warnings are the panel's business.
        checked, _ = in_time_order(checked, "the series")
        res, frame = search(checked._replace(name=series.uid), options)
    except (ValueError, TypeError, ArithmeticError) as error:
        return {**row, "error": str(error)}, None
    res.search = frame
    row.update({"order": frame["order"].iloc[0], "seasonal_order": frame["seasonal_order"].iloc[0],
                "method": options.method, "mu": math.nan, "scale": res.scale, "llf": res.llf,
                "aic": res.aic, "bic": res.bic, "nobs": res.nobs, "converged": res.converged,
                "n_outliers": res.n_outliers, "error": None})
    # Every coefficient by its name, the mean only when fitted: a model without one is missing
    # there, not a mean of 0.
    row.update(res.params.items())
    return row, res


def auto_rows_frame(rows: list[dict[str, Any]], options: AutoOptions) -> pd.DataFrame:
    """The rows of a panel's searches: fit_many's columns, with a coefficient column up to the
    largest order allowed (so that every partition of a cluster has the same), and the chosen
    ``order`` and ``seasonal_order`` after ``n``; ``nobs`` counts each chosen model's
    differenced observations. The seasonal coefficients have their columns unless the search
    has no seasonal part (period 1): a period read from the time stamps is only known per
    series, and the columns must not depend on the series a partition holds."""
    seasonal = options.period != 1
    widest = ModelOrder(options.max_order[0], 0, options.max_order[2],
                        options.max_seasonal[0] if seasonal else 0, 0,
                        options.max_seasonal[2] if seasonal else 0, options.period or 0,
                        pair=False)
    frame = rows_frame(rows, widest)
    failed = np.array([row["error"] is not None for row in rows], dtype=bool)
    frame["nobs"] = pd.arrays.IntegerArray(
        np.array([row.get("nobs", 0) for row in rows], dtype=np.int64), failed)
    for at, name in ((2, "order"), (3, "seasonal_order")):
        frame.insert(at, name, pd.Series([row.get(name) for row in rows], dtype=object))
    return frame


def fit_many_auto(data: Any, options: AutoOptions, n_jobs: Any, progress: bool,
                  chunksize: int | None, keep: str | None) -> pd.DataFrame:
    """fit_many with a search per series; each search fits its candidates one at a time, the
    series in parallel."""
    panel = panel_series(data)
    warn_resorted(panel)
    done = map_in_chunks(lambda series: auto_row(series, options), panel, n_jobs, progress,
                         "choosing", chunksize)
    frame = auto_rows_frame([row for row, _ in done], options)
    if keep == "results":
        frame["results"] = pd.Series([res for _, res in done], dtype=object)
    return frame


def auto_fitter(order: Any, method: Any, seasonal_period: Any, outlier_threshold: Any,
                seasonal_order: Any = None, include_mean: Any = None
                ) -> Callable[[PanelSeries], tuple[dict[str, Any], Any]] | None:
    """The row maker of a panel's forecasts when `order` is ``"auto"``, else None (after checking
    that no seasonal period was given)."""
    if not is_auto(order, seasonal_order, include_mean):
        no_period(seasonal_period)
        return None
    options = auto_options(method, seasonal_period, outlier_threshold=outlier_threshold)
    return lambda series: auto_row(series, options)


# The panel ------------------------------------------------------------------------------------


_PANEL_DOC = """data : pandas.DataFrame, polars.DataFrame, mapping or 2-D numpy array
        A long DataFrame (pandas or polars) with columns ``unique_id``, ``ds`` (time stamps:
        datetimes, periods, numbers, or strings parsed as dates by pandas in the format of the
        first; each series is sorted by them, whatever the order of the rows) and ``y`` (real
        numbers), whose series come in the order of their ids; or a mapping from id to series
        (a Series whose index holds times or numbers is sorted by it, with one QuorvelWarning for
        all that had to be); or a 2-D array with one series per row (ids 0, 1, ...). A series
        whose time stamps repeat gets an error."""

_OPTIONS_DOC = """order : (int, int), (int, int, int) or "auto"
        The AR order p and the MA order q, or (p, d, q), the same for every series; or ``"auto"``
        to choose the model of each series by :func:`quorvel.auto_fit` (with its default maxima).
    seasonal_period : int, optional
        With ``order="auto"``: observations per season, as for :func:`quorvel.auto_fit`; by
        default read from each series' time stamps (12 for months, ...), 1 for none.
    method : str
        ``"ols"``, ``"mle"``, ``"ftau"``, ``"s"``, ``"mm"`` or ``"bip_mm"`` (the default).
    outlier_threshold : float
        An observation whose standardised filter residual exceeds this is an outlier (with
        ``outlier_types=()``).
    outlier_types : tuple or list of str
        The outlier types to classify, as for :func:`quorvel.fit`, e.g. ``("AO", "LS", "TC")``.
        The default ``()`` only flags outliers, so that every panel front end (Dask, Spark)
        gives the same rows and a panel is fitted in one engine call per chunk; classifying
        refits each series on its own.
    tc_delta : float
        The decay rate of a temporary change, as for :func:`quorvel.fit`.
    n_jobs : int
        Threads fitting at once: a positive count, or -1 (the default) for every core, -2 for all
        but one, and so on.
    progress : bool
        Show a progress bar: in a Jupyter notebook (the widget of ``tqdm.auto``), or when standard
        error is a terminal.
    chunksize : int, optional
        Series handed to a thread at a time; by default a few chunks per thread.
    seasonal_order : (int, int, int, int), optional
        (P, D, Q, s), as for :func:`quorvel.fit`; None (the default): no seasonal part.
    include_mean : bool, optional
        Whether to fit mu, as for :func:`quorvel.fit`: by default when d + D = 0."""


def fit_many(data: Any, order: tuple[int, ...] | str = (1, 1), method: str = "bip_mm", *,
             seasonal_order: tuple[int, int, int, int] | None = None,
             include_mean: bool | None = None, seasonal_period: int | None = None,
             outlier_threshold: float = 3.0, outlier_types: Any = (),
             tc_delta: float = DEFAULT_TC_DELTA, n_jobs: int = -1, progress: bool = True,
             chunksize: int | None = None, keep: str | None = None) -> Any:
    frame = _fit_many(data, order, method, seasonal_order=seasonal_order,
                      include_mean=include_mean, seasonal_period=seasonal_period,
                      outlier_threshold=outlier_threshold, outlier_types=outlier_types,
                      tc_delta=tc_delta, n_jobs=n_jobs, progress=progress, chunksize=chunksize,
                      keep=keep)
    return to_polars(frame, data) if is_polars_frame(data) else frame


def fit_part(part: pd.DataFrame, order: tuple[int, ...] | str, method: str,
             **options: Any) -> pd.DataFrame:
    """The rows :func:`fit_many` gives the series of `part`, a piece of a long panel whose other
    pieces are fitted elsewhere (a Dask partition, a Spark bucket), on one thread; `options` are
    those of fit_many but ``n_jobs``, ``progress`` and ``keep``.

    fit_many refuses orders too large for every series of its panel; a piece is only part of one,
    so its series get the rows of series too short among longer ones instead.
    """
    return _fit_many(part, order, method, n_jobs=1, progress=False, whole=False, **options)


def _fit_many(data: Any, order: Any, method: Any, *, seasonal_order: Any = None,
              include_mean: Any = None, seasonal_period: Any = None,
              outlier_threshold: Any = 3.0, outlier_types: Any = (),
              tc_delta: Any = DEFAULT_TC_DELTA, n_jobs: Any = -1, progress: bool = True,
              chunksize: Any = None, keep: Any = None, whole: bool = True) -> pd.DataFrame:
    if is_auto(order, seasonal_order, include_mean):
        if keep not in KEEP:
            raise ValueError(f"keep must be None or 'results', got {keep!r}")
        return fit_many_auto(data, auto_options(method, seasonal_period,
                                                outlier_threshold=outlier_threshold),
                             n_jobs, progress, chunksize, keep)
    no_period(seasonal_period)
    orders = as_model_order(order, seasonal_order, include_mean)
    method = as_method(method)
    threshold = as_threshold(outlier_threshold)
    types = as_outlier_types(outlier_types)
    delta = as_tc_delta(tc_delta)
    if keep not in KEEP:
        raise ValueError(f"keep must be None or 'results', got {keep!r}")
    panel = panel_series(data)
    warn_resorted(panel)
    if whole:
        require_fittable_order(panel, orders)
    # The engine's panel call flags outliers only; classifying them refits series one at a time.
    if keep == "results" or types:
        done = map_in_chunks(
            lambda series: row_of(series, orders, method, threshold, types, delta), panel,
            n_jobs, progress, "fitting", chunksize)
        frame = rows_frame([row for row, _ in done], orders, types)
        if keep == "results":
            frame["results"] = pd.Series([res for _, res in done], dtype=object)
        return frame
    parts = run_in_chunks(lambda chunk: _fit_chunk(chunk, orders, method, threshold), panel,
                          n_jobs, progress, "fitting", chunksize)
    return _panel_frame(panel, parts, orders)


fit_many.__doc__ = f"""Fit an ARMA(p, q) or ARIMA(p, d, q)(P, D, Q)s model to every series of a
    panel.

    Parameters
    ----------
    {_PANEL_DOC}
    {_OPTIONS_DOC}
    keep : {{None, "results"}}
        ``"results"`` adds a column ``results`` holding each series' :class:`ARMAResults` (None
        where it could not be fitted).

    Returns
    -------
    pandas.DataFrame or polars.DataFrame
        A polars frame for a polars panel, else a pandas one, with the same rows and columns.
        One row per series, in the order of the panel: ``unique_id``, ``n`` (observations),
        with ``order="auto"`` the chosen ``order`` (p, d, q) and ``seasonal_order``
        (P, D, Q, s) and a coefficient column up to the largest order searched (the seasonal
        ones too unless ``seasonal_period=1``), ``method`` (as :func:`quorvel.fit` names it;
        which of BIP-MM's two estimates was returned is ``candidate`` of the results), ``phi.1`` ..
        ``phi.p``, ``theta.1`` .. ``theta.q``, ``Phi.1`` .. ``Phi.P``, ``Theta.1`` ..
        ``Theta.Q``, ``mu`` (when fitted), ``scale``, ``llf``, ``aic``, ``bic`` and ``nobs`` (the
        observations of the differenced series; the numbers :class:`ARMAResults` reports, to
        compare models across the panel),
        ``converged``, ``n_outliers`` (with outlier types, the events, followed by the count of
        each type tested: ``n_AO``, ``n_LS``, ``n_TC``, ``n_IO``) and ``error``: missing, or the
        message saying why the series
        could not be fitted, in which case the estimates are missing.

    Raises
    ------
    TypeError, ValueError
        For a panel, order, method or option that is not valid as a whole: values that are not
        real numbers, time stamps that are missing, of mixed kinds or strings that are not dates,
        orders too large for every series. A single series that cannot be fitted never raises;
        its row holds the error.

    Warns
    -----
    QuorvelWarning
        Once, naming the series of a mapping that were sorted by their index.
    """


FORECAST_COLUMNS = [ID, DS, "mean", "lower", "upper"]


class Forecasts(NamedTuple):
    """The forecasts of a panel, and the series left out or labelled by position, with why."""

    frame: pd.DataFrame
    failed: list[tuple[Any, str]]  # (id, why it could not be fitted)
    by_position: list[tuple[Any, str]]  # (id, why its labels could not be continued)


def forecast_frame(panel: Sequence[PanelSeries], steps: int, orders: ModelOrder, method: str,
                   threshold: float, alpha: float, freq: Any = None, n_jobs: Any = -1,
                   progress: bool = True, chunksize: int | None = None,
                   fitter: Callable[[PanelSeries], tuple[dict[str, Any], Any]] | None = None, *,
                   outlier_types: tuple[str, ...] = (),
                   tc_delta: float = DEFAULT_TC_DELTA) -> Forecasts:
    """The forecasts of every series of `panel` in long format, without warnings; ValueError,
    before any work, for more than :data:`MAX_FORECAST_ROWS` rows. `fitter`, when given, makes
    the row and results of a series instead of a fit of `orders`."""
    if steps * len(panel) > MAX_FORECAST_ROWS:
        raise ValueError(f"{len(panel)} series forecast {steps} steps each make "
                         f"{steps * len(panel):_} rows, beyond the {MAX_FORECAST_ROWS:_} "
                         "forecast_many makes at most; forecast fewer steps or fewer series at once")

    def forecast(series: PanelSeries) -> tuple[pd.DataFrame, str | None] | str:
        row, res = (fitter(series) if fitter is not None
                    else row_of(series, orders, method, threshold, outlier_types, tc_delta))
        return row["error"] if res is None else res.forecast_table(steps, alpha, freq)

    done = map_in_chunks(forecast, panel, n_jobs, progress, "forecasting", chunksize)
    failed = [(series.uid, error) for series, error in zip(panel, done) if isinstance(error, str)]
    pairs = [(series.uid, result) for series, result in zip(panel, done)
             if not isinstance(result, str)]
    by_position = [(uid, reason) for uid, (_, reason) in pairs if reason is not None]
    if not pairs:
        return Forecasts(pd.DataFrame({column: [] for column in FORECAST_COLUMNS}), failed,
                         by_position)
    frames = [frame for _, (frame, _) in pairs]
    frame = pd.DataFrame({
        ID: np.repeat(np.array([uid for uid, _ in pairs], dtype=object), steps),
        DS: frames[0].index.append([frame.index for frame in frames[1:]]),
        **{column: np.concatenate([frame[column].to_numpy() for frame in frames])
           for column in ("mean", "lower", "upper")},
    })
    return Forecasts(frame, failed, by_position)


def _named(pairs: list[tuple[Any, str]]) -> str:
    shown = ", ".join(map(repr, [uid for uid, _ in pairs[:5]]))
    return f"({shown}{' ...' if len(pairs) > 5 else ''}); the first because {pairs[0][1]}"


def forecast_options(steps: Any, order: Any, method: Any, alpha: Any, outlier_threshold: Any,
                     freq: Any, seasonal_order: Any = None,
                     include_mean: Any = None) -> tuple[int, ModelOrder, str, float]:
    """The options of a panel's forecasts checked before any series is read: steps, orders,
    method and threshold (every panel front end checks them alike)."""
    orders = as_model_order(order, seasonal_order, include_mean)
    method = as_method(method)
    threshold = as_threshold(outlier_threshold)
    steps = as_steps(steps)
    as_alpha(alpha)
    as_freq(freq)
    return steps, orders, method, threshold


def forecast_many(data: Any, steps: int = 12, order: tuple[int, ...] | str = (1, 1),
                  method: str = "bip_mm", *,
                  seasonal_order: tuple[int, int, int, int] | None = None,
                  include_mean: bool | None = None, seasonal_period: int | None = None,
                  alpha: float = 0.05, outlier_threshold: float = 3.0, outlier_types: Any = (),
                  tc_delta: float = DEFAULT_TC_DELTA, freq: Any = None, n_jobs: int = -1,
                  progress: bool = True, chunksize: int | None = None) -> Any:
    fitter = auto_fitter(order, method, seasonal_period, outlier_threshold, seasonal_order,
                         include_mean)
    steps, orders, method, threshold = forecast_options(
        steps, (0, 0) if fitter else order, method, alpha, outlier_threshold, freq,
        None if fitter else seasonal_order, None if fitter else include_mean)
    types, delta = as_outlier_types(outlier_types), as_tc_delta(tc_delta)
    panel = panel_series(data)
    warn_resorted(panel)
    done = forecast_frame(panel, steps, orders, method, threshold, alpha, freq, n_jobs, progress,
                          chunksize, fitter, outlier_types=types, tc_delta=delta)
    if done.failed:
        warnings.warn(f"{len(done.failed)} of {len(panel)} series could not be fitted and have "
                      f"no forecasts {_named(done.failed)}. fit_many's error column says why for "
                      "each.", QuorvelWarning, stacklevel=2)
    if done.by_position:
        warnings.warn(f"the forecasts of {len(done.by_position)} of {len(panel)} series are "
                      "labelled by position, counting on from the series' length, because "
                      f"their labels cannot be continued {_named(done.by_position)}",
                      QuorvelWarning, stacklevel=2)
    return to_polars(done.frame, data) if is_polars_frame(data) else done.frame


forecast_many.__doc__ = f"""Fit every series of a panel and forecast each.

    Parameters
    ----------
    {_PANEL_DOC}
    steps : int
        Forecast horizon: observations to forecast after the end of each series, at most
        100 000, and at most 10 000 000 rows in all (series times steps).
    {_OPTIONS_DOC}
    alpha : float
        The intervals cover a new observation with probability 1 - alpha.
    freq : str or DateOffset, optional
        The frequency of series indexed by dates (``"D"``, ``"MS"``, ...); by default each
        series' own, inferred from its stamps, also when rows were dropped from a regular series.

    Returns
    -------
    pandas.DataFrame or polars.DataFrame
        A polars frame for a polars panel (``ds`` of the panel's dtype where the stamps allow it),
        else a pandas one. In long format, ``steps`` rows per series in the order of the panel:
        ``unique_id``, ``ds`` (continuing each series' time stamps, or its positions), ``mean``,
        ``lower`` and ``upper`` (see :meth:`ARMAResults.forecast`). A series that cannot be
        fitted has no rows.

    Warns
    -----
    QuorvelWarning
        Naming the series that could not be fitted (:func:`fit_many` shows why for each), and
        those whose time stamps could not be continued, so that their ``ds`` counts positions,
        and those of a mapping that were sorted by their index.
    """
