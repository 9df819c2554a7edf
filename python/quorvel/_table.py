"""The table of a panel's fits: one row per series with fixed columns and dtypes, built by one
function from the engine's columns and from rows made one series at a time alike."""

from __future__ import annotations

from collections.abc import Sequence
from typing import Any, NamedTuple

import numpy as np
import pandas as pd

from quorvel._input import ModelOrder
from quorvel._panel import ID, PanelSeries
from quorvel._statistics import information_criteria

#: What lets a user choose between models across a panel, as ARMAResults reports it.
_CRITERIA = ["llf", "aic", "bic"]


def _columns(orders: ModelOrder) -> list[str]:
    return ([ID, "n", "method"] + orders.parameter_names()
            + ["scale", *_CRITERIA, "nobs", "converged", "n_outliers", "error"])


class _ChunkRows(NamedTuple):
    size: int
    positions: list[int]  # of the series _quorvel.fit_panel fitted, in the chunk
    fitted: dict[str, Any]  # what it returned for them
    rows: dict[int, dict[str, Any]]  # the rows of the others, from row_of, by position
    # The estimator by the name quorvel.fit takes, for the series _quorvel.fit_panel fitted (not
    # the engine's tag of the estimate it returned: BIP-MM's rows say bip_mm, as its fit does).
    method: str = ""


def rows_frame(rows: list[dict[str, Any]], orders: ModelOrder,
               outlier_types: tuple[str, ...] = ()) -> pd.DataFrame:
    """The rows as a frame with fixed columns and dtypes, also when empty (a Dask ``meta``)."""
    sizes = np.array([row["n"] for row in rows], dtype=np.int64)
    observed = np.array([row.get("nobs", row["n"]) for row in rows], dtype=np.int64)
    return table([row[ID] for row in rows], sizes,
                 [_ChunkRows(len(rows), [], {}, dict(enumerate(rows)))], orders, observed,
                 outlier_types)


def _observed_size(values: Any) -> int:
    """The number of values that are not missing; the length for anything that is not an array of
    floats (a series that cannot be fitted reports its own error)."""
    if isinstance(values, pd.Series):
        values = values.to_numpy()
    if isinstance(values, np.ndarray) and values.dtype.kind == "f":
        missing = np.isnan(np.ma.getdata(values)) | np.ma.getmaskarray(values)
        return int(values.size - np.count_nonzero(missing))
    return int(np.size(values))


def _panel_frame(panel: Sequence[PanelSeries], parts: list[_ChunkRows],
                 orders: ModelOrder) -> pd.DataFrame:
    """The rows of the panel from the chunks' columns."""
    sizes = np.array([np.size(series.values) for series in panel], dtype=np.int64)
    observed = np.array([_observed_size(series.values) for series in panel], dtype=np.int64)
    return table([series.uid for series in panel], sizes, parts, orders, observed)


def table(ids: Sequence[Any], sizes: np.ndarray, parts: list[_ChunkRows], orders: ModelOrder,
          observed: np.ndarray, outlier_types: tuple[str, ...] = ()) -> pd.DataFrame:
    """The frame of a panel whose series have the ids `ids`, the lengths `sizes` and `observed`
    values that are not missing, from its chunks in order: the engine's columns for the series
    it fitted, and the rows from :func:`quorvel.many.row_of` for the others. With outlier types,
    a count of each type's events follows ``n_outliers`` (``n_AO``, ...)."""
    count = len(ids)
    numbers = orders.parameter_names() + ["scale", *_CRITERIA]
    estimates = np.full((count, len(numbers)), np.nan)
    method = np.full(count, np.nan, dtype=object)
    converged = np.zeros(count, dtype=bool)
    n_outliers = np.zeros(count, dtype=np.int64)
    per_type = {kind: np.zeros(count, dtype=np.int64) for kind in outlier_types}
    # The likelihood counts the observed differenced values.
    nobs = np.maximum(observed - orders.start, 0)
    parameters = len(orders.parameter_names()) + 1
    error = np.full(count, None, dtype=object)
    failed = np.zeros(count, dtype=bool)
    offset = 0
    for part in parts:
        if part.positions:
            at = offset + np.asarray(part.positions, dtype=np.intp)
            fitted = part.fitted
            # Only for the series the engine fitted: one it refused may have nothing observed,
            # and its row, made one series at a time, replaces these numbers below.
            criteria = [information_criteria(llf, parameters, n) if why is None
                        else (np.nan, np.nan)
                        for llf, n, why in zip(fitted["llf"].tolist(), nobs[at].tolist(),
                                               fitted["error"])]
            estimates[at] = np.column_stack(
                (fitted["phi"], fitted["theta"], fitted["mu"], fitted["scale"], fitted["llf"],
                 np.array(criteria, dtype=np.float64).reshape(-1, 2)))
            method[at] = part.method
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
            nobs[i] = row.get("nobs", nobs[i])
            for kind, counts in per_type.items():
                counts[i] = row.get(f"n_{kind}", 0)
        offset += part.size
    # The ids' dtype is inferred. Text columns stay object columns, also where pandas would infer
    # its string dtype from an array of strings: it would turn the missing errors (None) into NaN.
    # An empty panel's ids are objects on every pandas (older ones warn when asked to infer).
    columns = {ID: pd.Series(list(ids), dtype=None if count else object),
               "n": sizes,
               "method": pd.Series(method, dtype=object)}
    columns.update(zip(numbers, estimates.T))
    columns.update({"nobs": pd.arrays.IntegerArray(nobs.copy(), failed),
                    "converged": pd.arrays.BooleanArray(converged, failed),
                    "n_outliers": pd.arrays.IntegerArray(n_outliers, failed),
                    **{f"n_{kind}": pd.arrays.IntegerArray(counts, failed.copy())
                       for kind, counts in per_type.items()},
                    "error": pd.Series(error, dtype=object)})
    return pd.DataFrame(columns)
