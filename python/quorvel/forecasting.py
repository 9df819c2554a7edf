"""Forecasting: the labels that continue a series' index (by its dates' frequency, its integer
step, or by position). The recursion that carries the series on is the engine's
(``_quorvel.ar_continuation``)."""

from __future__ import annotations

import datetime as dt
import math
from typing import Any

import numpy as np
import pandas as pd


def as_freq(freq: Any) -> Any:
    """A frequency given by the user (``"D"``, ``"MS"``, a DateOffset, ...) as a DateOffset."""
    if freq is None:
        return None
    from pandas.tseries.frequencies import to_offset

    if not isinstance(freq, (str, pd.offsets.BaseOffset, pd.Timedelta, np.timedelta64,
                             dt.timedelta)):
        raise TypeError(f"freq must be a pandas frequency such as 'D', 'MS' or 'h', or a "
                        f"DateOffset; got {type(freq).__name__}")
    try:
        return to_offset(freq)
    except ValueError as error:
        raise ValueError(f"freq must be a pandas frequency such as 'D', 'MS' or 'h'; {freq!r} is "
                         f"not one ({error})") from None


#: How a caller of :func:`continued` gives the frequency its dates lack (the command line says
#: it its own way).
FREQ_HINT = "pass freq=, e.g. freq='D'"

# A series whose rows were dropped is continued on the grid its stamps lie on; a grid much finer
# than the stamps is no longer the series' frequency (and would cost memory for nothing).
_GRID_PER_STAMP = 100
# Runs of three stamps whose steps differ from those already seen; a few distinct runs hold the
# series' frequency unless the stamps are irregular anyway.
_RUNS_TRIED = 24


def _frequency_of_gapped(index: pd.DatetimeIndex) -> Any:
    """The frequency of a regular series that lost rows: the coarsest frequency of a run of three
    consecutive stamps whose grid from the first stamp holds every stamp; None if there is none.
    """
    if not index.is_monotonic_increasing or not index.is_unique:
        return None
    steps = np.diff(index.asi8)
    seen: set[tuple[int, int]] = set()
    best, best_size = None, None
    for k in range(len(steps) - 1):
        pair = (int(steps[k]), int(steps[k + 1]))
        if pair in seen:
            continue
        seen.add(pair)
        if len(seen) > _RUNS_TRIED:
            break
        freq = pd.DatetimeIndex(index[k:k + 3], freq="infer").freq
        if freq is None:
            continue
        # A cheap bound before building the grid: its steps are at least the run's smaller step.
        size = (index.asi8[-1] - index.asi8[0]) // max(1, min(pair)) + 1
        if size > _GRID_PER_STAMP * len(index) or (best_size is not None and size >= best_size):
            continue
        grid = pd.date_range(index[0], index[-1], freq=freq)
        if len(grid) <= _GRID_PER_STAMP * len(index) and index.isin(grid).all() and (
                best_size is None or len(grid) < best_size):
            best, best_size = freq, len(grid)
    return best


def frequency_of(index: pd.DatetimeIndex) -> Any:
    """The frequency of dates as a DateOffset: the index's own, else inferred from its stamps,
    also after rows were dropped from a regular series; None when they have none."""
    if index.freq is not None:
        return index.freq
    if len(index) < 3:
        return None
    # Asked of the index rather than through pd.infer_freq, whose string return value is
    # deprecated; this gives the offset itself on every supported pandas.
    return pd.DatetimeIndex(index, freq="infer").freq or _frequency_of_gapped(index)


def continued(index: pd.Index, steps: int, freq: Any = None) -> tuple[pd.Index, str | None]:
    """The labels of the `steps` observations that follow `index`, and why they are positions
    when the index cannot be continued (None when it is).

    A PeriodIndex, a DatetimeIndex with a frequency (set, given as `freq`, or inferred, also
    after rows were dropped from a regular series) and an increasing integer index (with the
    greatest common step of its labels) are continued; any other index, and one whose
    continuation its type cannot hold (dates past 2262 in nanoseconds, integers past the 64-bit
    range), is continued by position.
    """
    try:
        return _continued(index, steps, freq)
    except (OverflowError, pd.errors.OutOfBoundsDatetime):
        return (pd.RangeIndex(len(index), len(index) + steps),
                "its continuation lies beyond the dates its type holds")


def _integers(last: int, step: int, steps: int, name: Any) -> pd.Index | None:
    """``last + step``, .., ``last + steps * step`` as int64; None if they do not all fit."""
    limits = np.iinfo(np.int64)
    if not limits.min <= last + step * steps <= limits.max:
        return None
    return pd.Index(last + step * np.arange(1, steps + 1, dtype=np.int64), name=name)


def _continued(index: pd.Index, steps: int, freq: Any) -> tuple[pd.Index, str | None]:
    n = len(index)
    offset = as_freq(freq)
    if offset is not None and not isinstance(index, pd.DatetimeIndex):
        raise ValueError(f"freq applies to a series indexed by dates; this one has a "
                         f"{type(index).__name__}")
    if isinstance(index, pd.PeriodIndex) and n:
        return pd.period_range(index[-1] + 1, periods=steps, freq=index.freq,
                               name=index.name), None
    if isinstance(index, pd.DatetimeIndex) and n:
        if offset is None:
            offset = frequency_of(index)
        if offset is not None:
            # From the stamp after the last one, which an anchored frequency (month starts, ...)
            # given by the user need not share.
            return pd.date_range(index[-1] + offset, periods=steps, freq=offset,
                                 name=index.name), None
        reason = f"its dates have no regular frequency to continue ({FREQ_HINT})"
    elif isinstance(index, pd.RangeIndex) or pd.api.types.is_integer_dtype(index.dtype) and n >= 2:
        if isinstance(index, pd.RangeIndex):
            # From the last label, not the stop: range(0, 179, 3) stops at 179, ends at 177.
            step = index.step
        else:
            # Differences of Python ints: those of the dtype wrap around near its ends.
            steps_seen = np.diff(index.to_numpy(dtype=object))
            if steps_seen[0] != 0 and np.all(steps_seen == steps_seen[0]):
                step = int(steps_seen[0])
            elif np.all(steps_seen > 0):
                # Rows dropped from an evenly spaced series leave steps that are multiples of its
                # own.
                step = math.gcd(*(int(seen) for seen in steps_seen))
            else:
                step = 0
        labels = _integers(int(index[-1]), step, steps, index.name) if step and n else None
        if labels is not None:
            return labels, None
        reason = ("its integer labels are not in increasing order" if not step
                  else "its continuation lies beyond the 64-bit integers")
    elif n and pd.api.types.infer_dtype(index, skipna=True) == "string":
        reason = "its labels are text, not dates (pd.to_datetime parses dates written as text)"
    else:
        reason = f"its labels ({index.dtype}) are neither dates nor integers"
    return pd.RangeIndex(n, n + steps), reason
