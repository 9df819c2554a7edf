"""Turning what a user passes to :func:`quorvel.fit` into what the engine takes.

Every check of the user's input lives here, so that each mistake is reported once, in the user's
terms (labels of their index, the names of the methods), before anything reaches the C++ core.
"""

from __future__ import annotations

import math
import numbers
from typing import Any, NamedTuple

import numpy as np
import pandas as pd

import _quorvel

#: The estimators by the names :func:`quorvel.fit` accepts, in the order of increasing robustness.
METHODS: dict[str, Any] = {
    "ols": _quorvel.ols,
    "mle": _quorvel.mle,
    "ftau": _quorvel.ftau,
    "s": _quorvel.s,
    "mm": _quorvel.mm,
    "bip_mm": _quorvel.bip_mm,
}


class Series(NamedTuple):
    """A validated series: float64 values, the index to label outputs with, and a name."""

    values: np.ndarray
    index: pd.Index
    name: Any


def _describe(obj: Any) -> str:
    return type(obj).__name__


def as_series(y: Any) -> Series:
    """Validate a sequence, 1-D array or pandas Series and return its values and index.

    Raises
    ------
    TypeError
        For values that are not real numbers (strings, objects, complex numbers, booleans).
    ValueError
        For a series that is empty, not one-dimensional, or holds missing or infinite values.
    """
    if isinstance(y, pd.DataFrame):
        if y.shape[1] != 1:
            raise ValueError(f"y must be one series; got a DataFrame with {y.shape[1]} columns "
                             "(select one, e.g. df['column'])")
        y = y.iloc[:, 0]
    if isinstance(y, pd.Series):
        index, name = y.index, y.name
        # Nullable integer and float columns hold pd.NA for a missing value, which only a float
        # conversion with an explicit NA value turns into the NaN reported below.
        if pd.api.types.is_numeric_dtype(y.dtype) and not pd.api.types.is_bool_dtype(y.dtype):
            raw = y.to_numpy(dtype=np.float64, na_value=np.nan)
        else:
            raw = y.to_numpy()
    else:
        if isinstance(y, (str, bytes)) or not hasattr(y, "__len__") and not hasattr(y, "__array__"):
            raise TypeError(f"y must be a sequence, a 1-D numpy array or a pandas Series of real "
                            f"numbers, got {_describe(y)}")
        raw = np.asarray(y)
        index, name = None, None
    if raw.dtype == object:
        try:
            raw = raw.astype(float)
        except (TypeError, ValueError):
            raise TypeError("y must hold real numbers only; it holds values of other types "
                            "(strings or objects)") from None
    if raw.dtype.kind not in "iuf":
        kinds = {"b": "booleans", "c": "complex numbers", "U": "strings", "S": "bytes",
                 "M": "datetimes", "m": "timedeltas"}
        raise TypeError(f"y must hold real numbers, got {kinds.get(raw.dtype.kind, raw.dtype)}")
    if raw.ndim != 1:
        raise ValueError(f"y must be one-dimensional, got an array of shape {raw.shape}"
                         + (" (use y.ravel() for a single column or row)"
                            if raw.ndim == 2 and 1 in raw.shape else ""))
    if raw.size == 0:
        raise ValueError("y is empty; a fit needs observations")
    values = np.ascontiguousarray(raw, dtype=np.float64)
    if index is None:
        index = pd.RangeIndex(values.size)
    bad = ~np.isfinite(values)
    if bad.any():
        positions = np.flatnonzero(bad)
        labels = ", ".join(str(index[i]) for i in positions[:5])
        more = f" and {positions.size - 5} more" if positions.size > 5 else ""
        raise ValueError(f"y holds {positions.size} missing or infinite value(s), at {labels}{more}; "
                         "drop or fill them first (e.g. y.interpolate() or y.dropna())")
    return Series(values, index, name)


def is_time_index(index: pd.Index) -> bool:
    """Whether the labels of `index` say when each observation was made: dates, periods, time
    spans or numbers (years, positions). Text labels say nothing about the order of time."""
    return isinstance(index.dtype, pd.PeriodDtype) or index.dtype.kind in "iufmM"


def time_order(index: pd.Index, what: str = "y") -> np.ndarray | None:
    """The positions that put the observations labelled by `index` in time order, or None when
    they already are (or the labels are text, whose order is the one given).

    Raises
    ------
    ValueError
        For labels that repeat (two values for one time, neither of which can be chosen), and for
        missing time stamps.
    """
    if isinstance(index, pd.RangeIndex):
        return None if index.step > 0 else np.arange(len(index))[::-1].copy()
    if index.has_duplicates:
        repeated = index[index.duplicated()].unique()
        shown = ", ".join(repeated[:3].astype(str)) + (" ..." if repeated.size > 3 else "")
        raise ValueError(f"the time stamps of {what} repeat ({shown}); which value holds is "
                         "unknown: aggregate or drop the repeated ones first")
    if not is_time_index(index):
        return None
    if index.hasnans:
        missing = int(np.count_nonzero(index.isna()))
        raise ValueError(f"{what} has {missing} missing time stamp(s) in its index; drop them "
                         "or fill them in first")
    if index.is_monotonic_increasing:
        return None
    return np.asarray(index.argsort(kind="stable"))


def sorting_note(what: str = "y") -> str:
    """What a QuorvelWarning says of a series fitted in the time order of its index."""
    return (f"the index of {what} is not in increasing order; it was fitted in time order, sorted "
            f"by its index (sort it first, e.g. {what}.sort_index(), to silence this)")


def in_time_order(series: Series, what: str = "y") -> tuple[Series, bool]:
    """`series` sorted by its time index (see :func:`time_order`), and whether it had to be."""
    order = time_order(series.index, what)
    if order is None:
        return series, False
    return Series(series.values[order], series.index[order], series.name), True


def as_order(order: Any, n: int | None = None) -> tuple[int, int]:
    """Validate an order (p, q) of non-negative integers, for a series of n observations if given.

    An order with p + q >= n is rejected here, before it reaches the engine: no series that short
    could be fitted, and an order beyond the engine's integer range would only get a type error.
    A panel's order is checked once without n, then against each series.
    """
    message = f"order must be a pair (p, q) of non-negative integers, got {order!r}"
    try:
        p, q = order
    except (TypeError, ValueError):
        raise ValueError(message) from None
    for value in (p, q):
        if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
            raise ValueError(message)
        if value < 0:
            raise ValueError(message)
    p, q = int(p), int(q)
    if n is not None and p + q >= n:
        raise ValueError(f"the series is too short for an ARMA({p}, {q}) fit: it has {n} "
                         f"observations, and p + q must be well below that")
    return p, q


def as_method(method: Any) -> str:
    """Validate an estimator name; returns it as :data:`METHODS` spells it."""
    if not isinstance(method, str):
        raise TypeError(f"method must be a string, one of {', '.join(map(repr, METHODS))}; "
                        f"got {_describe(method)}")
    name = method.strip().lower().replace("-", "_")
    if name not in METHODS:
        raise ValueError(f"unknown method {method!r}; choose one of "
                         f"{', '.join(map(repr, METHODS))}")
    return name


def as_steps(steps: Any) -> int:
    """Validate a forecast horizon: a positive integer."""
    if isinstance(steps, (bool, np.bool_)) or not isinstance(steps, numbers.Integral):
        raise TypeError(f"steps must be an integer, got {_describe(steps)}")
    if steps < 1:
        raise ValueError(f"steps must be a positive integer, got {steps}")
    return int(steps)


def _real(number: Any) -> float:
    """A real number as a float, an int beyond the floats as an infinity of its sign."""
    try:
        return float(number)
    except OverflowError:
        return math.inf if number > 0 else -math.inf


#: The smallest significance level of an interval: its normal quantile (37.5) is still computed
#: to full precision; below it lies only the underflow of the tail probability alpha / 2.
MIN_ALPHA = 1e-300


def as_alpha(alpha: Any) -> float:
    """Validate the significance level of an interval: a number from 1e-300 up to, not
    including, 1."""
    if isinstance(alpha, (bool, np.bool_)) or not isinstance(alpha, numbers.Real):
        raise TypeError(f"alpha must be a number, got {_describe(alpha)}")
    value = _real(alpha)
    if not MIN_ALPHA <= value < 1.0:
        raise ValueError(f"alpha must lie between 0 and 1: at least {MIN_ALPHA:g}, below 1; "
                         f"got {alpha}")
    return value


def as_threshold(threshold: Any) -> float:
    """Validate the outlier threshold: a positive, finite number of scales."""
    if isinstance(threshold, (bool, np.bool_)) or not isinstance(threshold, numbers.Real):
        raise TypeError(f"outlier_threshold must be a number, got {_describe(threshold)}")
    value = _real(threshold)
    if not (math.isfinite(value) and value > 0):
        raise ValueError(f"outlier_threshold must be a positive, finite number of scales, "
                         f"got {threshold!r}")
    return value
