"""Fitting a panel of series: one row per series, on every core, with a progress bar.

The estimators release the interpreter lock, so a thread pool runs as many fits at once as it has
threads. A series that cannot be fitted (too short, constant, holding a NaN) gives a row whose
``error`` column says why; it never stops the batch.
"""

from __future__ import annotations

import numbers
import os
import sys
from collections.abc import Callable, Mapping, Sequence
from concurrent.futures import ThreadPoolExecutor, as_completed
from typing import Any, NamedTuple, TypeVar

import numpy as np
import pandas as pd

import _quorvel

#: The column names of a long panel, as the forecasting ecosystem spells them.
ID, DS, Y = "unique_id", "ds", "y"

#: The estimators by the names fit_many takes.
METHODS: dict[str, Callable[[_quorvel.arma_model], _quorvel.arma_fit]] = {
    "ols": _quorvel.ols,
    "mle": _quorvel.mle,
    "ftau": _quorvel.ftau,
    "s": _quorvel.s,
    "mm": _quorvel.mm,
    "bip_mm": _quorvel.bip_mm,
}

KEEP = (None, "results")

_T = TypeVar("_T")
_R = TypeVar("_R")


class PanelSeries(NamedTuple):
    """One series of a panel: its id, its values as given and the labels of its observations."""

    uid: Any
    values: Any
    # Shadows tuple.index, the method, which no caller uses on a series.
    index: pd.Index | None  # type: ignore[assignment]


# Input ----------------------------------------------------------------------------------------


def require_columns(columns: Sequence[Any], needed: Sequence[str] = (ID, DS, Y)) -> None:
    """Raise ValueError naming the columns of a long panel that `columns` lacks."""
    missing = [column for column in needed if column not in columns]
    if missing:
        raise ValueError(f"a long panel needs the columns {ID!r}, {DS!r} and {Y!r}; "
                         f"{', '.join(map(repr, missing))} missing (columns: {list(columns)})")


def _long_panel(frame: pd.DataFrame) -> list[PanelSeries]:
    require_columns(frame.columns)
    try:
        values = frame[Y].to_numpy(dtype=np.float64, na_value=np.nan)
    except (TypeError, ValueError):
        message = f"column {Y!r} must hold real numbers, got dtype {frame[Y].dtype}"
        raise TypeError(message) from None
    # Series in the order of their ids (of first appearance if the ids do not sort), each in the
    # order of its time stamps.
    try:
        codes, uniques = pd.factorize(frame[ID], sort=True, use_na_sentinel=False)
    except TypeError:
        codes, uniques = pd.factorize(frame[ID], sort=False, use_na_sentinel=False)
    order = pd.DataFrame({"code": codes, "ds": frame[DS].to_numpy()}).sort_values(
        ["code", "ds"], kind="stable").index.to_numpy()
    codes, values, stamps = codes[order], values[order], frame[DS].to_numpy()[order]
    starts = np.flatnonzero(np.diff(codes, prepend=-1))
    ends = np.append(starts[1:], codes.size)
    return [PanelSeries(uniques[codes[start]], values[start:end], pd.Index(stamps[start:end]))
            for start, end in zip(starts, ends)]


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
        return [PanelSeries(uid, series, series.index if isinstance(series, pd.Series) else None)
                for uid, series in data.items()]
    if isinstance(data, np.ndarray) and data.ndim == 2:
        return [PanelSeries(row, data[row], None) for row in range(data.shape[0])]
    shape = f" of shape {data.shape}" if isinstance(data, np.ndarray) else ""
    raise TypeError("data must be a long DataFrame with columns 'unique_id', 'ds' and 'y', a "
                    "mapping from id to series, or a 2-D array with one series per row; got "
                    f"{type(data).__name__}{shape}")


def as_order(order: Any) -> tuple[int, int]:
    """Validate an order (p, q) of non-negative integers."""
    message = f"order must be a pair (p, q) of non-negative integers, got {order!r}"
    try:
        p, q = order
    except (TypeError, ValueError):
        raise ValueError(message) from None
    if not all(isinstance(k, numbers.Integral) and not isinstance(k, (bool, np.bool_))
               and int(k) >= 0 for k in (p, q)):
        raise ValueError(message)
    return int(p), int(q)


def as_method(method: Any) -> str:
    """Validate an estimator name."""
    if not isinstance(method, str):
        raise TypeError(f"method must be a string, one of {', '.join(map(repr, METHODS))}; "
                        f"got {type(method).__name__}")
    if method not in METHODS:
        raise ValueError(f"unknown method {method!r}; choose one of "
                         f"{', '.join(map(repr, METHODS))}")
    return method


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


# Running --------------------------------------------------------------------------------------


def _progress_bar(total: int, progress: bool, description: str) -> Any:
    from tqdm import tqdm

    # A bar is for a person watching a terminal; in logs and pipes it is noise.
    shown = bool(progress) and sys.stderr is not None and sys.stderr.isatty()
    return tqdm(total=total, desc=description, unit="series", disable=not shown)


def map_in_chunks(function: Callable[[_T], _R], items: Sequence[_T], n_jobs: Any = -1,
                  progress: bool = True, description: str = "fitting",
                  chunksize: int | None = None) -> list[_R]:
    """``[function(item) for item in items]`` on a pool of threads, in chunks, with progress.

    `function` must not raise for a single item: a batch stops only for the caller's mistakes.
    """
    threads = thread_count(n_jobs)
    if chunksize is None:
        # Several chunks per thread keep the threads busy to the end when fits differ in length.
        chunksize = max(1, min(64, len(items) // (8 * threads)))
    elif (isinstance(chunksize, bool) or not isinstance(chunksize, numbers.Integral)
          or chunksize < 1):
        raise ValueError(f"chunksize must be a positive integer, got {chunksize!r}")
    chunks = [items[start:start + chunksize] for start in range(0, len(items), chunksize)]
    done: list[list[_R] | None] = [None] * len(chunks)

    def run(chunk: Sequence[_T]) -> list[_R]:
        return [function(item) for item in chunk]

    with _progress_bar(len(items), progress, description) as bar:
        if threads == 1:
            for k, chunk in enumerate(chunks):
                done[k] = run(chunk)
                bar.update(len(chunk))
        else:
            pool = ThreadPoolExecutor(max_workers=threads, thread_name_prefix="quorvel")
            try:
                futures = {pool.submit(run, chunk): k for k, chunk in enumerate(chunks)}
                for future in as_completed(futures):
                    k = futures[future]
                    done[k] = future.result()
                    bar.update(len(chunks[k]))
            finally:
                # On an interrupt, chunks not started yet are dropped instead of waited for.
                pool.shutdown(wait=True, cancel_futures=True)
    return [result for chunk in done for result in chunk]  # type: ignore[union-attr]


# One series -----------------------------------------------------------------------------------


def fit_series(series: PanelSeries, p: int, q: int, method: str) -> _quorvel.arma_fit:
    """The engine's fit of one series; raises ValueError or TypeError for a series it cannot fit."""
    values = np.asarray(series.values)
    if values.dtype.kind not in "iuf":
        try:
            values = values.astype(np.float64)
        except (TypeError, ValueError):
            message = f"the series must hold real numbers, got dtype {values.dtype}"
            raise TypeError(message) from None
    if values.ndim != 1:
        raise ValueError(f"the series must be one-dimensional, got shape {values.shape}")
    if series.index is not None and series.index.has_duplicates:
        repeated = series.index[series.index.duplicated()].unique()
        shown = ", ".join(map(str, repeated[:3])) + (" ..." if repeated.size > 3 else "")
        raise ValueError(f"the time stamps of the series repeat ({shown}); which value holds is "
                         "unknown")
    finite = values[np.isfinite(values)]
    if finite.size == values.size and finite.size > 1 and finite.min() == finite.max():
        # Every scale of a constant series is 0: the estimators would divide by it.
        raise ValueError(f"the series is constant (all {values.size} values are {finite[0]:g}); "
                         "there is nothing to fit")
    return METHODS[method](_quorvel.arma_model(np.asarray(values, dtype=np.float64), p, q))


def _columns(p: int, q: int) -> list[str]:
    return ([ID, "n", "method"] + [f"phi.{j}" for j in range(1, p + 1)]
            + [f"theta.{j}" for j in range(1, q + 1)]
            + ["mu", "scale", "converged", "n_outliers", "error"])


def row_of(series: PanelSeries, p: int, q: int, method: str) -> tuple[dict[str, Any], Any]:
    """The row of one series and the fit behind it (None when it failed)."""
    row: dict[str, Any] = {ID: series.uid, "n": int(np.size(series.values))}
    try:
        fit = fit_series(series, p, q, method)
    except (ValueError, TypeError, ArithmeticError) as error:
        return {**row, "error": str(error)}, None
    row.update({"method": fit.result.method.name, "mu": fit.params.mu,
                "converged": bool(fit.result.convergence), "error": None})
    row.update({f"phi.{j}": value for j, value in enumerate(fit.params.phi, 1)})
    row.update({f"theta.{j}": value for j, value in enumerate(fit.params.theta, 1)})
    return row, fit


def rows_frame(rows: list[dict[str, Any]], p: int, q: int) -> pd.DataFrame:
    """The rows as a frame with fixed columns and dtypes, also when empty (a Dask ``meta``)."""
    columns = _columns(p, q)
    frame = pd.DataFrame.from_records(rows, columns=columns)
    dtypes = {"n": "int64", "method": "object", "mu": "float64", "scale": "float64",
              "converged": "boolean", "n_outliers": "Int64", "error": "object"}
    dtypes.update({name: "float64" for name in columns if name.startswith(("phi.", "theta."))})
    return frame.astype(dtypes)


# The panel ------------------------------------------------------------------------------------


def fit_many(data: Any, order: tuple[int, int] = (1, 1), method: str = "bip_mm", *,
             n_jobs: int = -1, progress: bool = True, keep: str | None = None,
             chunksize: int | None = None) -> pd.DataFrame:
    """Fit an ARMA(p, q) model to every series of a panel.

    Parameters
    ----------
    data : pandas.DataFrame, mapping or 2-D numpy array
        A long DataFrame with columns ``unique_id``, ``ds`` (time stamps; each series is sorted by
        them) and ``y``, whose series come in the order of their ids; or a mapping from id to
        series; or a 2-D array with one series per row (ids 0, 1, ...).
    order : (int, int)
        The AR order p and the MA order q, the same for every series.
    method : str
        ``"ols"``, ``"mle"``, ``"ftau"``, ``"s"``, ``"mm"`` or ``"bip_mm"`` (the default).
    n_jobs : int
        Threads fitting at once: a positive count, or -1 (the default) for every core, -2 for all
        but one, and so on.
    progress : bool
        Show a progress bar when standard error is a terminal.
    keep : {None, "results"}
        ``"results"`` adds a column ``results`` holding each series' fit (None where it failed).
    chunksize : int, optional
        Series handed to a thread at a time; by default a few chunks per thread.

    Returns
    -------
    pandas.DataFrame
        One row per series, in the order of the panel: ``unique_id``, ``n`` (observations),
        ``method`` (the estimate returned; ``"bmm"`` or ``"mm"`` for ``bip_mm``), ``phi.1`` ..
        ``phi.p``, ``theta.1`` .. ``theta.q``, ``mu``, ``scale``, ``converged``, ``n_outliers``
        and ``error``: None, or the message saying why the series could not be fitted, in which
        case the estimates are missing.

    Raises
    ------
    TypeError, ValueError
        For a panel, order, method or option that is not valid as a whole. A single series that
        cannot be fitted never raises; its row holds the error.
    """
    p, q = as_order(order)
    method = as_method(method)
    if keep not in KEEP:
        raise ValueError(f"keep must be None or 'results', got {keep!r}")
    panel = panel_series(data)
    done = map_in_chunks(lambda series: row_of(series, p, q, method), panel, n_jobs, progress,
                         "fitting", chunksize)
    frame = rows_frame([row for row, _ in done], p, q)
    if keep == "results":
        frame["results"] = pd.Series([fit for _, fit in done], dtype=object)
    return frame
