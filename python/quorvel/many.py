"""Fitting a panel of series: one row per series, on every core, with a progress bar.

The estimators release the interpreter lock, so a thread pool runs as many fits at once as it has
threads. A series that cannot be fitted (too short, constant, holding a NaN) gives a row whose
``error`` column says why; it never stops the batch.
"""

from __future__ import annotations

import numbers
import os
import sys
import warnings
from collections.abc import Callable, Mapping, Sequence
from concurrent.futures import ThreadPoolExecutor, as_completed
from typing import Any, NamedTuple, TypeVar

import numpy as np
import pandas as pd

import _quorvel

from quorvel._input import (as_alpha, as_method, as_order, as_series, as_stamps, as_steps,
                            as_threshold, in_time_order, real_values, time_order)
from quorvel.fit import fit_checked
from quorvel.results import ARMAResults, QuorvelWarning, as_freq, information_criteria

#: The column names of a long panel, as the forecasting ecosystem spells them.
ID, DS, Y = "unique_id", "ds", "y"

KEEP = (None, "results")

_T = TypeVar("_T")
_R = TypeVar("_R")


class PanelSeries(NamedTuple):
    """One series of a panel: its id, its values as given and the labels of its observations."""

    uid: Any
    values: Any
    # The time stamps of a long panel's series stay an array until a fit needs their Index: an
    # Index per series would cost more time and memory than many a short series' fit.
    # Shadows tuple.index, the method, which no caller uses on a series.
    index: pd.Index | np.ndarray | None  # type: ignore[assignment]
    # The labels are known to be unique, present and in time order (or text, taken as given).
    in_order: bool = False
    # A Series of a mapping that was sorted by its index here.
    resorted: bool = False


# Input ----------------------------------------------------------------------------------------


def require_columns(columns: Sequence[Any], needed: Sequence[str] = (ID, DS, Y)) -> None:
    """Raise ValueError naming the columns of a long panel that `columns` lacks."""
    missing = [column for column in needed if column not in columns]
    if missing:
        raise ValueError(f"a long panel needs the columns {ID!r}, {DS!r} and {Y!r}; "
                         f"{', '.join(map(repr, missing))} missing (columns: {list(columns)})")


def _rows_in_time_order(codes: np.ndarray, count: int, stamps: np.ndarray) -> np.ndarray:
    """The rows ordered by series, then by time stamp, stably; missing stamps first.

    Two stable counting sorts, by the rank of the stamp and then by the series, take time linear
    in the rows, where a comparison sort of them all takes n log n and, on rows in no order, a
    cache miss per comparison once they outgrow the caches. Stamps that do not rank (objects
    without an order) fall back to that sort.
    """
    try:
        from pandas._libs.algos import groupsort_indexer

        ranks = pd.factorize(stamps, sort=True)[0].astype(np.intp, copy=False)
    except (ImportError, TypeError):
        try:
            return pd.DataFrame({"code": codes, "ds": stamps}).sort_values(
                ["code", "ds"], kind="stable").index.to_numpy()
        except TypeError:
            # Stamps of one kind that still do not compare; pandas' own message names none.
            raise ValueError(f"the time stamps in column {DS!r} cannot be put in order: dates "
                             "with and without a time zone, or values that do not compare"
                             ) from None
    if ranks.size == 0:
        return np.zeros(0, dtype=np.intp)
    by_time = groupsort_indexer(ranks, int(ranks.max()) + 1)[0]
    by_series = groupsort_indexer(codes[by_time].astype(np.intp, copy=False), count)[0]
    return by_time[by_series]


def _long_panel(frame: pd.DataFrame) -> list[PanelSeries]:
    require_columns(frame.columns)
    values = real_values(frame[Y], f"column {Y!r}")
    stamps = as_stamps(frame[DS], frame[ID])
    # Series in the order of their ids (of first appearance if the ids do not sort), each in the
    # order of its time stamps: the rows of a long panel carry their time, their order is none.
    try:
        codes, uniques = pd.factorize(frame[ID], sort=True, use_na_sentinel=False)
    except TypeError:
        codes, uniques = pd.factorize(frame[ID], sort=False, use_na_sentinel=False)
    order = _rows_in_time_order(codes, len(uniques), stamps)
    # As a numpy array: a slice of it per series costs far less than one of a pandas array.
    codes, values, stamps = codes[order], values[order], np.asarray(stamps[order])
    starts = np.flatnonzero(np.diff(codes, prepend=-1))
    ends = np.append(starts[1:], codes.size)
    # Whether each series' stamps can be trusted as they are, for the whole frame at once: sorted,
    # a repeated stamp is its own neighbour. The others are fitted the slow way, which says why
    # they cannot be.
    flawed = np.asarray(pd.isna(stamps), dtype=bool)
    flawed[1:] |= (codes[1:] == codes[:-1]) & np.asarray(stamps[1:] == stamps[:-1], dtype=bool)
    in_order = ~np.logical_or.reduceat(flawed, starts) if starts.size else flawed[:0]
    ids = uniques.take(codes[starts])
    return [PanelSeries(uid, values[start:end], stamps[start:end], bool(fine))
            for uid, start, end, fine in zip(ids, starts, ends, in_order)]


def _mapping_panel(data: Mapping) -> list[PanelSeries]:
    panel = []
    for uid, series in data.items():
        if not isinstance(series, pd.Series):
            panel.append(PanelSeries(uid, series, None))
            continue
        try:
            order = time_order(series.index, "the series")
        except ValueError:
            # Fitted the slow way, which says why it cannot be.
            panel.append(PanelSeries(uid, series, series.index))
            continue
        if order is not None:
            series = series.iloc[order]
        panel.append(PanelSeries(uid, series, series.index, True, order is not None))
    return panel


def panel_series(data: Any) -> list[PanelSeries]:
    """The series of a panel in any of the accepted layouts.

    Raises
    ------
    TypeError
        For a layout that is none of those below, or a long panel whose ``y`` is not numeric.
    ValueError
        For a long panel without the columns ``unique_id``, ``ds`` and ``y``.
    """
    if isinstance(data, pd.DataFrame):
        return _long_panel(data)
    if isinstance(data, Mapping):
        return _mapping_panel(data)
    if isinstance(data, np.ndarray) and data.ndim == 2:
        if data.dtype.kind not in "iufO":
            real_values(data, "data")  # a TypeError saying what it holds instead
        return [PanelSeries(row, data[row], None) for row in range(data.shape[0])]
    shape = f" of shape {data.shape}" if isinstance(data, np.ndarray) else ""
    raise TypeError("data must be a long DataFrame with columns 'unique_id', 'ds' and 'y', a "
                    "mapping from id to series, or a 2-D array with one series per row; got "
                    f"{type(data).__name__}{shape}")


def warn_resorted(panel: Sequence[PanelSeries]) -> None:
    """One QuorvelWarning for the series of a mapping that are fitted sorted by their index."""
    resorted = [series.uid for series in panel if series.resorted]
    if resorted:
        shown = ", ".join(map(repr, resorted[:5])) + (" ..." if len(resorted) > 5 else "")
        warnings.warn(f"the index of {len(resorted)} of {len(panel)} series is not "
                      f"in increasing order ({shown}); each was fitted in time order, sorted by "
                      "its index (sort them first, e.g. series.sort_index(), to silence this)",
                      QuorvelWarning, stacklevel=3)


def thread_count(n_jobs: Any) -> int:
    """Threads for `n_jobs`: a positive count, or -1 for every core (-2 all but one, ...)."""
    if isinstance(n_jobs, (bool, np.bool_)) or not isinstance(n_jobs, numbers.Integral):
        raise TypeError(f"n_jobs must be an integer, got {type(n_jobs).__name__}")
    jobs = int(n_jobs)
    if jobs == 0:
        raise ValueError("n_jobs must be a positive number of threads, or negative to count back "
                         "from the number of cores (-1: all of them); got 0")
    if jobs > 0:
        return jobs
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    return max(1, (cores or 1) + 1 + jobs)


def require_fittable_order(panel: Sequence[PanelSeries], p: int, q: int) -> None:
    """Raise ValueError for orders beyond every series of the panel, before the rows are given
    p + q coefficient columns on their account (which for a huge order is memory without end)."""
    longest = max((np.size(series.values) for series in panel), default=0)
    if panel and p + q >= longest:
        raise ValueError(f"the orders are too large for every series: p + q must be below the "
                         f"length of the longest series, {longest}, got p = {p}, q = {q}")


#: The most rows forecast_many makes (series times steps).
MAX_FORECAST_ROWS = 10_000_000


# Running --------------------------------------------------------------------------------------


def _progress_bar(total: int, progress: bool, description: str) -> Any:
    from tqdm.auto import tqdm
    from tqdm.notebook import tqdm as notebook_bar

    # tqdm.auto picks the widget bar under Jupyter, whose standard error is no terminal. A text bar
    # is for a person watching a terminal; in logs and pipes it is noise.
    shown = bool(progress) and (issubclass(tqdm, notebook_bar)
                                or (sys.stderr is not None and sys.stderr.isatty()))
    return tqdm(total=total, desc=description, unit="series", disable=not shown)


def run_in_chunks(work: Callable[[Sequence[_T]], _R], items: Sequence[_T], n_jobs: Any = -1,
                  progress: bool = True, description: str = "fitting",
                  chunksize: int | None = None) -> list[_R]:
    """``work`` of each chunk of `items`, on a pool of threads, with progress; in chunk order.

    `work` must not raise for a single item: a batch stops only for the caller's mistakes.
    """
    # No more threads than items: n_jobs=10**6 would otherwise start a thread per chunk.
    threads = min(thread_count(n_jobs), max(1, len(items)))
    if chunksize is None:
        # Several chunks per thread keep the threads busy to the end when fits differ in length.
        chunksize = max(1, min(64, len(items) // (8 * threads)))
    elif isinstance(chunksize, (bool, np.bool_)) or not isinstance(chunksize, numbers.Integral):
        raise TypeError(f"chunksize must be an integer, got {type(chunksize).__name__}")
    elif chunksize < 1:
        raise ValueError(f"chunksize must be a positive integer, got {chunksize}")
    chunks = [items[start:start + chunksize] for start in range(0, len(items), chunksize)]
    done: list[Any] = [None] * len(chunks)

    with _progress_bar(len(items), progress, description) as bar:
        if threads == 1:
            for k, chunk in enumerate(chunks):
                done[k] = work(chunk)
                bar.update(len(chunk))
        else:
            pool = ThreadPoolExecutor(max_workers=threads, thread_name_prefix="quorvel")
            try:
                futures = {pool.submit(work, chunk): k for k, chunk in enumerate(chunks)}
                for future in as_completed(futures):
                    k = futures[future]
                    done[k] = future.result()
                    bar.update(len(chunks[k]))
            finally:
                # On an interrupt, chunks not started yet are dropped instead of waited for.
                pool.shutdown(wait=True, cancel_futures=True)
    return done


def map_in_chunks(function: Callable[[_T], _R], items: Sequence[_T], n_jobs: Any = -1,
                  progress: bool = True, description: str = "fitting",
                  chunksize: int | None = None) -> list[_R]:
    """``[function(item) for item in items]`` on a pool of threads, in chunks, with progress.

    `function` must not raise for a single item: a batch stops only for the caller's mistakes.
    """
    done = run_in_chunks(lambda chunk: [function(item) for item in chunk], items, n_jobs,
                         progress, description, chunksize)
    return [result for chunk in done for result in chunk]


# One series -----------------------------------------------------------------------------------


def fit_series(series: PanelSeries, p: int, q: int, method: str,
               threshold: float) -> ARMAResults:
    """The fit of one series; raises ValueError or TypeError for a series that cannot be fitted."""
    checked = as_series(series.values if series.index is None else
                        pd.Series(series.values, index=series.index))
    # Sorted already unless it was handed over directly; warnings are the panel's business.
    checked, _ = in_time_order(checked, "the series")
    as_order((p, q), checked.values.size)
    return fit_checked(checked._replace(name=series.uid), p, q, method, threshold)


#: What lets a user choose between models across a panel, as ARMAResults reports it.
_CRITERIA = ["llf", "aic", "bic"]


def _columns(p: int, q: int) -> list[str]:
    return ([ID, "n", "method"] + [f"phi.{j}" for j in range(1, p + 1)]
            + [f"theta.{j}" for j in range(1, q + 1)]
            + ["mu", "scale", *_CRITERIA, "nobs", "converged", "n_outliers", "error"])


def row_of(series: PanelSeries, p: int, q: int, method: str,
           threshold: float) -> tuple[dict[str, Any], ARMAResults | None]:
    """The row of one series and its results (None when it could not be fitted)."""
    row: dict[str, Any] = {ID: series.uid, "n": int(np.size(series.values))}
    try:
        res = fit_series(series, p, q, method, threshold)
        row.update({"method": res.candidate, "mu": res.mu, "scale": res.scale,
                    "llf": res.llf, "aic": res.aic, "bic": res.bic, "nobs": res.nobs,
                    "converged": res.converged, "n_outliers": res.n_outliers,
                    "error": None})
    except (ValueError, TypeError, ArithmeticError) as error:
        return {**row, "error": str(error)}, None
    row.update({f"phi.{j}": value for j, value in enumerate(res.phi, 1)})
    row.update({f"theta.{j}": value for j, value in enumerate(res.theta, 1)})
    return row, res


def rows_frame(rows: list[dict[str, Any]], p: int, q: int) -> pd.DataFrame:
    """The rows as a frame with fixed columns and dtypes, also when empty (a Dask ``meta``)."""
    columns = _columns(p, q)
    frame = pd.DataFrame.from_records(rows, columns=columns)
    # The text columns are built as object columns here rather than converted: a pandas that
    # infers its string dtype would already have turned the missing errors (None) into NaN.
    frame["method"] = pd.Series([row.get("method", np.nan) for row in rows], dtype=object)
    frame["error"] = pd.Series([row.get("error") for row in rows], dtype=object)
    dtypes = {"n": "int64", "mu": "float64", "scale": "float64", "nobs": "Int64",
              "converged": "boolean", "n_outliers": "Int64"}
    dtypes.update({name: "float64" for name in _CRITERIA})
    dtypes.update({name: "float64" for name in columns if name.startswith(("phi.", "theta."))})
    return frame.astype(dtypes)


# Many series in one engine call ---------------------------------------------------------------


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


# An enum's name is slow to read, one at a time, for thousands of fits.
_TAG_NAMES = {tag: name for name, tag in _quorvel.estimation_method.__members__.items()}


class _ChunkRows(NamedTuple):
    size: int
    positions: list[int]  # of the series _quorvel.fit_panel fitted, in the chunk
    fitted: dict[str, Any]  # what it returned for them
    rows: dict[int, dict[str, Any]]  # the rows of the others, from row_of, by position


def _fit_chunk(chunk: Sequence[PanelSeries], p: int, q: int, method: str,
               threshold: float) -> _ChunkRows:
    ready = [(k, values) for k, series in enumerate(chunk)
             if (values := engine_ready(series, p, q)) is not None]
    positions = [k for k, _ in ready]
    # One call per chunk, which releases the interpreter lock for every fit and filter in it.
    fitted = _quorvel.fit_panel([values for _, values in ready], p, q, method, threshold)
    # A series the engine refused is fitted once more the slow way, only for the message (or
    # the exception) that path gives.
    fine = {k for k, error in zip(positions, fitted["error"]) if error is None}
    rows = {k: row_of(series, p, q, method, threshold)[0]
            for k, series in enumerate(chunk) if k not in fine}
    return _ChunkRows(len(chunk), positions, fitted, rows)


def _panel_frame(panel: Sequence[PanelSeries], parts: list[_ChunkRows], p: int,
                 q: int) -> pd.DataFrame:
    """The rows of the panel from the chunks' columns, as :func:`rows_frame` would make them."""
    count = len(panel)
    numbers = [name for name in _columns(p, q) if name.startswith(("phi.", "theta."))]
    numbers += ["mu", "scale", *_CRITERIA]
    estimates = np.full((count, len(numbers)), np.nan)
    method = np.full(count, np.nan, dtype=object)
    converged = np.zeros(count, dtype=bool)
    n_outliers = np.zeros(count, dtype=np.int64)
    nobs = np.array([np.size(series.values) for series in panel], dtype=np.int64)
    parameters = p + q + 2
    error = np.full(count, None, dtype=object)
    failed = np.zeros(count, dtype=bool)
    offset = 0
    for part in parts:
        at = offset + np.asarray(part.positions, dtype=np.intp)
        fitted = part.fitted
        criteria = [information_criteria(llf, parameters, n)
                    for llf, n in zip(fitted["llf"].tolist(), nobs[at].tolist())]
        estimates[at] = np.column_stack(
            (fitted["phi"], fitted["theta"], fitted["mu"], fitted["scale"], fitted["llf"],
             np.array(criteria, dtype=np.float64).reshape(-1, 2)))
        method[at] = [_TAG_NAMES.get(tag) for tag in fitted["method"]]
        converged[at] = fitted["converged"]
        n_outliers[at] = fitted["n_outliers"]
        for k, row in part.rows.items():
            i = offset + k
            error[i] = row["error"]
            failed[i] = row["error"] is not None
            method[i] = row.get("method", np.nan)
            estimates[i] = [row.get(name, np.nan) for name in numbers]
            converged[i] = row.get("converged", False)
            n_outliers[i] = row.get("n_outliers", 0)
        offset += part.size
    # In the order and with the dtypes of rows_frame; the ids' dtype is inferred as there.
    # Text columns stay object columns, as rows_frame makes them, also where pandas would infer
    # its string dtype from an array of strings.
    # An empty panel's ids are objects on every pandas (older ones warn when asked to infer).
    columns = {ID: pd.Series([series.uid for series in panel], dtype=None if panel else object),
               "n": nobs,
               "method": pd.Series(method, dtype=object)}
    columns.update(zip(numbers, estimates.T))
    columns.update({"nobs": pd.arrays.IntegerArray(nobs.copy(), failed),
                    "converged": pd.arrays.BooleanArray(converged, failed),
                    "n_outliers": pd.arrays.IntegerArray(n_outliers, failed),
                    "error": pd.Series(error, dtype=object)})
    return pd.DataFrame(columns)


# The panel ------------------------------------------------------------------------------------


_PANEL_DOC = """data : pandas.DataFrame, mapping or 2-D numpy array
        A long DataFrame with columns ``unique_id``, ``ds`` (time stamps: datetimes, periods,
        numbers, or strings parsed as dates by pandas in the format of the first; each series is
        sorted by them, whatever the order of the rows) and ``y`` (real numbers), whose series
        come in the order of their ids; or a mapping from id to series (a Series whose index holds
        times or numbers is sorted by it, with one QuorvelWarning for all that had to be); or a
        2-D array with one series per row (ids 0, 1, ...). A series whose time stamps repeat gets
        an error."""

_OPTIONS_DOC = """order : (int, int)
        The AR order p and the MA order q, the same for every series.
    method : str
        ``"ols"``, ``"mle"``, ``"ftau"``, ``"s"``, ``"mm"`` or ``"bip_mm"`` (the default).
    outlier_threshold : float
        An observation whose standardised filter residual exceeds this is an outlier.
    n_jobs : int
        Threads fitting at once: a positive count, or -1 (the default) for every core, -2 for all
        but one, and so on.
    progress : bool
        Show a progress bar: in a Jupyter notebook (the widget of ``tqdm.auto``), or when standard
        error is a terminal.
    chunksize : int, optional
        Series handed to a thread at a time; by default a few chunks per thread."""


def fit_many(data: Any, order: tuple[int, int] = (1, 1), method: str = "bip_mm", *,
             outlier_threshold: float = 3.0, n_jobs: int = -1, progress: bool = True,
             chunksize: int | None = None, keep: str | None = None) -> pd.DataFrame:
    p, q = as_order(order)
    method = as_method(method)
    threshold = as_threshold(outlier_threshold)
    if keep not in KEEP:
        raise ValueError(f"keep must be None or 'results', got {keep!r}")
    panel = panel_series(data)
    warn_resorted(panel)
    require_fittable_order(panel, p, q)
    if keep == "results":
        done = map_in_chunks(lambda series: row_of(series, p, q, method, threshold), panel,
                             n_jobs, progress, "fitting", chunksize)
        frame = rows_frame([row for row, _ in done], p, q)
        frame["results"] = pd.Series([res for _, res in done], dtype=object)
        return frame
    parts = run_in_chunks(lambda chunk: _fit_chunk(chunk, p, q, method, threshold), panel,
                          n_jobs, progress, "fitting", chunksize)
    return _panel_frame(panel, parts, p, q)


fit_many.__doc__ = f"""Fit an ARMA(p, q) model to every series of a panel.

    Parameters
    ----------
    {_PANEL_DOC}
    {_OPTIONS_DOC}
    keep : {{None, "results"}}
        ``"results"`` adds a column ``results`` holding each series' :class:`ARMAResults` (None
        where it could not be fitted).

    Returns
    -------
    pandas.DataFrame
        One row per series, in the order of the panel: ``unique_id``, ``n`` (observations),
        ``method`` (the estimate returned; ``"bmm"`` or ``"mm"`` for ``bip_mm``), ``phi.1`` ..
        ``phi.p``, ``theta.1`` .. ``theta.q``, ``mu``, ``scale``, ``llf``, ``aic``, ``bic`` and
        ``nobs`` (the numbers :class:`ARMAResults` reports, to compare models across the panel),
        ``converged``, ``n_outliers`` and ``error``: missing, or the message saying why the series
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


def forecast_frame(panel: Sequence[PanelSeries], steps: int, p: int, q: int, method: str,
                   threshold: float, alpha: float, freq: Any = None, n_jobs: Any = -1,
                   progress: bool = True, chunksize: int | None = None) -> Forecasts:
    """The forecasts of every series of `panel` in long format, without warnings; ValueError,
    before any work, for more than :data:`MAX_FORECAST_ROWS` rows."""
    if steps * len(panel) > MAX_FORECAST_ROWS:
        raise ValueError(f"{len(panel)} series forecast {steps} steps each make "
                         f"{steps * len(panel):_} rows, beyond the {MAX_FORECAST_ROWS:_} "
                         "forecast_many makes at most; forecast fewer steps or fewer series at once")

    def forecast(series: PanelSeries) -> tuple[pd.DataFrame, str | None] | str:
        row, res = row_of(series, p, q, method, threshold)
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


def forecast_many(data: Any, steps: int = 12, order: tuple[int, int] = (1, 1),
                  method: str = "bip_mm", *, alpha: float = 0.05, outlier_threshold: float = 3.0,
                  freq: Any = None, n_jobs: int = -1, progress: bool = True,
                  chunksize: int | None = None) -> pd.DataFrame:
    p, q = as_order(order)
    method = as_method(method)
    threshold = as_threshold(outlier_threshold)
    steps = as_steps(steps)
    as_alpha(alpha)
    as_freq(freq)
    panel = panel_series(data)
    warn_resorted(panel)
    done = forecast_frame(panel, steps, p, q, method, threshold, alpha, freq, n_jobs, progress,
                          chunksize)
    if done.failed:
        warnings.warn(f"{len(done.failed)} of {len(panel)} series could not be fitted and have "
                      f"no forecasts {_named(done.failed)}. fit_many's error column says why for "
                      "each.", QuorvelWarning, stacklevel=2)
    if done.by_position:
        warnings.warn(f"the forecasts of {len(done.by_position)} of {len(panel)} series are "
                      "labelled by position, counting on from the series' length, because "
                      f"their labels cannot be continued {_named(done.by_position)}",
                      QuorvelWarning, stacklevel=2)
    return done.frame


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
    pandas.DataFrame
        In long format, ``steps`` rows per series in the order of the panel: ``unique_id``,
        ``ds`` (continuing each series' time stamps, or its positions), ``mean``, ``lower`` and
        ``upper`` (see :meth:`ARMAResults.forecast`). A series that cannot be fitted has no rows.

    Warns
    -----
    QuorvelWarning
        Naming the series that could not be fitted (:func:`fit_many` shows why for each), and
        those whose time stamps could not be continued, so that their ``ds`` counts positions,
        and those of a mapping that were sorted by their index.
    """
