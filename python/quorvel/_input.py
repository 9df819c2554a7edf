"""Turning what a user passes to :func:`quorvel.fit` into what the engine takes.

Every check of the user's input lives here, so that each mistake is reported once, in the user's
terms (labels of their index, the names of the methods), before anything reaches the C++ core.
"""

from __future__ import annotations

import datetime
import decimal
import math
import numbers
import warnings
from collections.abc import Mapping, Set
from typing import Any, NamedTuple

import numpy as np
import pandas as pd

import _quorvel

from quorvel._polars import is_polars_series
from quorvel.forecasting import frequency_of

#: The estimators by the names :func:`quorvel.fit` accepts, in the order of increasing robustness
#: (the engine's method registry).
METHODS: dict[str, Any] = {
    row.estimator: getattr(_quorvel, row.estimator)
    for row in _quorvel.method_registry() if row.estimator is not None
}


#: The largest forecast horizon and number of psi-weights accepted: far beyond any use (an ARMA
#: forecast has long settled at the mean by then), and small enough that the work takes a fraction
#: of a second instead of running for minutes or until the machine runs out of memory.
MAX_STEPS = 100_000

#: The largest absolute value of an observation. Every estimator and its diagnostics stay finite
#: for series within it; beyond it the squares of the deviations no longer fit a float.
MAX_ABS_VALUE = 1e100

#: More than this share of missing values gets a QuorvelWarning: the gaps, not the data, start to
#: shape the fit. More than half is refused.
MISSING_WARNING_SHARE = 0.2


class Series(NamedTuple):
    """A validated series: float64 values, the index to label outputs with, and a name."""

    values: np.ndarray
    index: pd.Index
    name: Any


def _describe(obj: Any) -> str:
    return type(obj).__name__


def _object_values(raw: np.ndarray, what: str) -> np.ndarray:
    """An object array of real numbers as floats, its missing values (None, NaN, pd.NA) as NaN.

    Text is never read as a number here: "1.25" in a column is a sign of a file read wrongly,
    and a number parsed silently from it would hide that.
    """
    if pd.api.types.infer_dtype(raw.ravel(), skipna=False) in ("floating", "integer",
                                                               "mixed-integer-float", "empty"):
        try:
            return raw.astype(np.float64)
        except (TypeError, ValueError, OverflowError):
            pass  # the loop below says which value could not be converted, and why
    values = np.empty(raw.shape, dtype=np.float64)
    for i, value in enumerate(raw.ravel()):
        if value is None or value is pd.NA or value is pd.NaT:
            values.flat[i] = np.nan
        elif isinstance(value, (bool, np.bool_)):
            raise TypeError(f"{what} must hold real numbers, got booleans")
        elif isinstance(value, (numbers.Real, decimal.Decimal)):
            try:
                values.flat[i] = float(value)
            except OverflowError:
                # Not shown: the repr of an int of thousands of digits is itself an error.
                raise ValueError(f"{what} holds a number beyond the floats, far beyond the "
                                 f"largest value a fit takes ({MAX_ABS_VALUE:g} in absolute "
                                 "value); rescale the series") from None
        else:
            kind = ("strings" if isinstance(value, (str, bytes)) else
                    "complex numbers" if isinstance(value, numbers.Complex) else
                    f"objects such as {type(value).__name__} {value!r:.40}")
            raise TypeError(f"{what} must hold real numbers only, got {kind} (convert them "
                            "explicitly, e.g. pd.to_numeric, if they are numbers)")
    return values


#: What a dtype holds, for the messages of values that are not real numbers.
_KINDS = {"b": "booleans", "c": "complex numbers", "U": "strings", "S": "bytes",
          "M": "datetimes", "m": "timedeltas", "T": "strings"}


def real_values(y: Any, what: str = "y") -> np.ndarray:
    """The values of an array-like as float64, missing values as NaN; TypeError naming `what`
    for anything but real numbers (strings, booleans, datetimes, categories, objects)."""
    if isinstance(y, np.ma.MaskedArray):
        # A masked value is a missing value, never the data underneath.
        mask = np.ma.getmaskarray(y)
        values = real_values(np.ma.getdata(y), what)
        if mask.any():
            values = np.where(mask, np.nan, values)
        return values
    if isinstance(y, (pd.Series, pd.Index)):
        dtype = y.dtype
        if isinstance(dtype, pd.CategoricalDtype):
            raise TypeError(f"{what} must hold real numbers, got categories (convert them "
                            "explicitly, e.g. .astype(float), if they are numbers)")
        if pd.api.types.is_bool_dtype(dtype):
            raise TypeError(f"{what} must hold real numbers, got booleans")
        if pd.api.types.is_string_dtype(dtype) and dtype != object:
            raise TypeError(f"{what} must hold real numbers, got strings (dtype {dtype}; "
                            "convert them explicitly, e.g. pd.to_numeric, if they are numbers)")
        # Nullable integer and float columns hold pd.NA for a missing value, which only a float
        # conversion with an explicit NA value turns into NaN.
        if pd.api.types.is_numeric_dtype(dtype):
            return y.to_numpy(dtype=np.float64, na_value=np.nan)
        raw = y.to_numpy()
    else:
        raw = np.asarray(y)
    if raw.dtype == object:
        return _object_values(raw, what)
    if raw.dtype.kind not in "iuf":
        kind = _KINDS.get(raw.dtype.kind, f"values of dtype {raw.dtype}")
        raise TypeError(f"{what} must hold real numbers, got {kind}")
    return raw


def as_series(y: Any) -> Series:
    """Validate a sequence, 1-D array, pandas or polars Series and return its values and index.

    Raises
    ------
    TypeError
        For values that are not real numbers (strings, even of digits, objects, complex numbers,
        booleans, datetimes, categories).
    ValueError
        For a series that is empty, not one-dimensional, holds infinite values, a value beyond
        :data:`MAX_ABS_VALUE`, or more missing values (NaN, None, pd.NA, masked) than observed
        ones. Missing values themselves are accepted, as NaN.
    """
    if isinstance(y, pd.DataFrame):
        if y.shape[1] != 1:
            raise ValueError(f"y must be one series; got a DataFrame with {y.shape[1]} columns "
                             "(select one, e.g. df['column'])")
        y = y.iloc[:, 0]
    if isinstance(y, pd.Series):
        index, name = y.index, y.name
    elif is_polars_series(y):
        # Its values, nulls as NaN, without pandas in between; polars has no index.
        index, name, y = None, y.name, y.to_numpy()
    else:
        if (isinstance(y, (str, bytes, Mapping, Set))
                or not hasattr(y, "__len__") and not hasattr(y, "__array__")):
            raise TypeError(f"y must be a sequence, a 1-D numpy array or a pandas Series of real "
                            f"numbers, got {_describe(y)}")
        index, name = None, None
    raw = real_values(y)
    if raw.ndim != 1:
        raise ValueError(f"y must be one-dimensional, got an array of shape {raw.shape}"
                         + (" (use y.ravel() for a single column or row)"
                            if raw.ndim == 2 and 1 in raw.shape else ""))
    if raw.size == 0:
        raise ValueError("y is empty; a fit needs observations")
    values = np.ascontiguousarray(raw, dtype=np.float64)
    if index is None:
        index = pd.RangeIndex(values.size)
    bad = np.isinf(values)
    if bad.any():
        positions = np.flatnonzero(bad)
        labels = ", ".join(str(index[i]) for i in positions[:5])
        more = f" and {positions.size - 5} more" if positions.size > 5 else ""
        raise ValueError(f"y holds {positions.size} infinite value(s), at {labels}{more}; only "
                         "finite numbers are data (a missing value is NaN)")
    observed = int(np.count_nonzero(~np.isnan(values)))
    if 2 * observed < values.size:
        raise ValueError(f"y has {observed} observed value(s) of {values.size}: more than half "
                         "is missing, too little to fit (a fit needs at least half observed)")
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

    The order is a tuple or a list: a set or a mapping has no order of its own, so which of its
    numbers would be p is anybody's guess. An order with p + q >= n is rejected here, before it
    reaches the engine: no series that short could be fitted, and an order beyond the engine's
    integer range would only get a type error. A panel's order is checked once without n, then
    against each series.
    """
    message = f"order must be a pair (p, q) of non-negative integers, got {order!r:.60}"
    if not isinstance(order, (tuple, list)):
        raise TypeError(f"{message}: it must be a tuple or a list, not {_describe(order)}")
    if len(order) != 2:
        raise ValueError(message)
    p, q = order
    for value in (p, q):
        if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
            raise TypeError(f"{message}: {value!r:.30} is of type {_describe(value)}")
        if value < 0:
            raise ValueError(message)
    p, q = int(p), int(q)
    if n is not None and p + q >= n:
        raise ValueError(f"the series is too short for an ARMA({p}, {q}) fit: it has {n} "
                         f"observations, and p + q must be well below that")
    return p, q


class ModelOrder(NamedTuple):
    """The orders of a model in factored form, (p, d, q)(P, D, Q)s, as checked by
    :func:`as_model_order`.

    `pair` says the user gave the order as (p, q) without a seasonal part: such a fit reports its
    order as (p, q), as it always has. `include_mean` is resolved (a mean by default only when
    nothing is differenced).
    """

    p: int
    d: int
    q: int
    P: int = 0
    D: int = 0
    Q: int = 0
    s: int = 0
    include_mean: bool = True
    pair: bool = True

    @property
    def order(self) -> tuple[int, int] | tuple[int, int, int]:
        """(p, q) for a model given as a pair, else (p, d, q)."""
        return (self.p, self.q) if self.pair else (self.p, self.d, self.q)

    @property
    def seasonal_order(self) -> tuple[int, int, int, int]:
        """(P, D, Q, s); (0, 0, 0, 0) without a seasonal part."""
        return self.P, self.D, self.Q, self.s

    @property
    def start(self) -> int:
        """Observations lost to differencing, d + s D: they have no residual."""
        return self.d + self.s * self.D

    @property
    def is_arma(self) -> bool:
        """Whether the model is a stationary ARMA(p, q) with a mean, fitted by the ARMA engine
        (bit for bit as a fit with order=(p, q))."""
        return (self.d == self.D == self.P == self.Q == 0) and self.include_mean

    def parameter_names(self) -> list[str]:
        """``phi.1`` .., ``theta.1`` .., ``Phi.1`` .., ``Theta.1`` .., then ``mu`` when fitted."""
        return ([f"phi.{j}" for j in range(1, self.p + 1)]
                + [f"theta.{j}" for j in range(1, self.q + 1)]
                + [f"Phi.{j}" for j in range(1, self.P + 1)]
                + [f"Theta.{j}" for j in range(1, self.Q + 1)]
                + (["mu"] if self.include_mean else []))

    def title(self) -> str:
        """``ARMA(1, 1)``, ``ARIMA(0, 1, 1)`` or ``ARIMA(0, 1, 1)(0, 1, 1)12``."""
        if self.pair:
            return f"ARMA({self.p}, {self.q})"
        title = f"ARIMA({self.p}, {self.d}, {self.q})"
        if self.s:
            title += f"({self.P}, {self.D}, {self.Q}){self.s}"
        return title


def _order_numbers(values: Any, names: str, what: str) -> list[int]:
    """The non-negative integers of an order given as a tuple or list; a non-integer or
    negative number is a ValueError, anything but a number a TypeError."""
    message = f"{what} must be {names} of non-negative integers, got {values!r:.60}"
    numbers_seen = []
    for value in values:
        if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
            raise TypeError(f"{message}: {value!r:.30} is of type {_describe(value)}")
        if not isinstance(value, numbers.Integral):
            raise ValueError(f"{message}: {value!r:.30} is not an integer")
        if value < 0:
            raise ValueError(f"{message}: {value!r:.30} is negative")
        numbers_seen.append(int(value))
    return numbers_seen


#: Points the differenced series must have beyond twice the coefficients: fewer leave the
#: estimators (and the robust scale) next to nothing to go on.
def minimum_length(p: int, q: int, seasonal_p: int = 0, seasonal_q: int = 0,
                   period: int = 0) -> int:
    """The fewest differenced observations a model with these orders is fitted to, by the
    engine's rule: 2 (p + q + s P + s Q) + 10."""
    return int(_quorvel.minimum_length((p, 0, q), (seasonal_p, 0, seasonal_q, period)))


def as_model_order(order: Any, seasonal_order: Any = None, include_mean: Any = None,
                   n: int | None = None) -> ModelOrder:
    """Validate the orders of a model, (p, q) or (p, d, q) with an optional seasonal part
    (P, D, Q, s), for a series of n observations if given.

    An order given as a pair without a seasonal part is checked as it always was (see
    :func:`as_order`) and keeps its mean. Any other model must leave at least
    2 (p + q + s P + s Q) + 10 differenced observations; the seasonal period is at least 2
    ((0, 0, 0, 0) stands for no seasonal part); a mean in a twice-differenced series is refused,
    since it would be a quadratic trend that extrapolates without bound.
    """
    if include_mean is not None and not isinstance(include_mean, (bool, np.bool_)):
        raise TypeError(f"include_mean must be None, True or False, got {_describe(include_mean)}")
    pair = seasonal_order is None and isinstance(order, (tuple, list)) and len(order) == 2
    if pair:
        p, q = as_order(order, n)
        if include_mean is None or include_mean:
            return ModelOrder(p, 0, q)
    message = (f"order must be a pair (p, q) of non-negative integers, or a triple (p, d, q) "
               f"with d differences, got {order!r:.60}")
    if not isinstance(order, (tuple, list)):
        raise TypeError(f"{message}: it must be a tuple or a list, not {_describe(order)}")
    if len(order) not in (2, 3):
        raise ValueError(message)
    values = _order_numbers(order, "(p, q) or (p, d, q)", "order")
    p, d, q = values if len(values) == 3 else (values[0], 0, values[1])
    P = D = Q = s = 0
    if seasonal_order is not None:
        what = "seasonal_order"
        seasonal = (f"{what} must be (P, D, Q, s) of non-negative integers, "
                    f"got {seasonal_order!r:.60}")
        if not isinstance(seasonal_order, (tuple, list)):
            raise TypeError(f"{seasonal}: it must be a tuple or a list, not "
                            f"{_describe(seasonal_order)}")
        if len(seasonal_order) != 4:
            raise ValueError(seasonal)
        P, D, Q, s = _order_numbers(seasonal_order, "(P, D, Q, s)", what)
        if s < 2 and (P, D, Q, s) != (0, 0, 0, 0):
            raise ValueError(f"the seasonal period s must be an integer of at least 2 (12 for "
                             f"monthly data, 4 for quarterly), got {s}; seasonal_order=None, or "
                             "(0, 0, 0, 0), fits no seasonal part")
    if include_mean is None:
        mean = d + D == 0
    else:
        mean = bool(include_mean)
        if mean and d + D >= 2:
            raise ValueError(f"include_mean=True needs d + D of at most 1, got d = {d}, D = {D}: "
                             "a constant in a twice-differenced series is a quadratic trend; "
                             "leave include_mean at None (no constant) or difference less")
    model = ModelOrder(p, d, q, P, D, Q, s, mean, pair)
    if n is not None:
        if s > n:
            raise ValueError(f"the seasonal period s = {s} is longer than the series ({n} "
                             "observations): no season repeats in it")
        used = n - model.start
        needed = minimum_length(p, q, P, Q, s)
        if used < needed:
            raise ValueError(f"the series is too short for an {model.title()} fit: it has {n} "
                             f"observations, {max(used, 0)} after differencing, and this model "
                             f"needs at least 2 (p + q + sP + sQ) + {minimum_length(0, 0)} = {needed} "
                             "differenced observations")
    return model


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


def as_steps(steps: Any, name: str = "steps", least: int = 1) -> int:
    """Validate a count of steps: an integer from `least` to :data:`MAX_STEPS`."""
    if isinstance(steps, (bool, np.bool_)) or not isinstance(steps, numbers.Integral):
        raise TypeError(f"{name} must be an integer, got {_describe(steps)}")
    count = int(steps)
    if not least <= count <= MAX_STEPS:
        raise ValueError(f"{name} must be an integer from {least} to {MAX_STEPS:_}, got {count}")
    return count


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


def as_period(period: Any, name: str = "seasonal_period") -> int | None:
    """Validate a seasonal period: None or 1 for none, else an integer of at least 2."""
    if period is None:
        return None
    if isinstance(period, (bool, np.bool_)) or not isinstance(period, numbers.Integral):
        raise TypeError(f"{name} must be None or an integer, got {_describe(period)}")
    if period < 1:
        raise ValueError(f"{name} must be None or a positive integer (1: no season), "
                         f"got {period}")
    return None if period == 1 else int(period)


def as_search_period(period: Any, name: str = "seasonal_period") -> int | None:
    """Validate the seasonal period of a search: None to read it from the series' time stamps
    (:func:`seasonal_period_of`), 1 for no seasonal part, else an integer of at least 2."""
    if period is None:
        return None
    if isinstance(period, (bool, np.bool_)) or not isinstance(period, numbers.Integral):
        raise TypeError(f"{name} must be None (read from the dates) or an integer (1: no "
                        f"season), got {_describe(period)}")
    if period < 1:
        raise ValueError(f"{name} must be None (read from the dates) or a positive integer "
                         f"(1: no season), got {period}")
    return int(period)


#: Observations per season of the calendar frequencies with a season of their own, in cycles of
#: the next longer unit: months and quarters in a year, weeks in a year, days in a week (business
#: days in a working week), hours in a day. A year has no longer cycle; minutes and seconds have
#: several (an hour, a day), of which none is the obvious one.
_CYCLES: tuple[tuple[tuple[Any, ...], int], ...] = (
    ((pd.offsets.MonthBegin, pd.offsets.MonthEnd, pd.offsets.BusinessMonthBegin,
      pd.offsets.BusinessMonthEnd), 12),
    ((pd.offsets.QuarterBegin, pd.offsets.QuarterEnd, pd.offsets.BQuarterBegin,
      pd.offsets.BQuarterEnd), 4),
    ((pd.offsets.Week,), 52),
    ((pd.offsets.Day,), 7),
    ((pd.offsets.BusinessDay,), 5),
    ((pd.offsets.Hour,), 24),
)

#: Full seasons a series needs before its dates give it a period. With fewer, the seasonal
#: difference cannot be tested (its seasonal strength compares three seasons) and no seasonal
#: term fits (a candidate's longest lag is at most a third of the series), so a period would
#: change nothing but cost the search its comparison without the outliers.
MIN_SEASONS = 3


def seasonal_period_of(index: pd.Index, n: int | None = None) -> int | None:
    """The seasonal period that the time stamps of a series say, or None.

    A PeriodIndex, or a DatetimeIndex with a frequency (its own, else inferred from the stamps,
    also after rows were dropped from a regular series), gives 12 for months, 4 for quarters,
    52 for weeks, 7 for days, 5 for business days and 24 for hours (a multiple such as 3 months
    or 2 hours divides it: 4, 12), when the series holds at least :data:`MIN_SEASONS` full
    seasons of its `n` observations (the length of `index` by default). Years, any other
    frequency, and labels that are not dates give None.
    """
    offset: Any
    if isinstance(index, pd.PeriodIndex):
        offset = index.freq
    elif isinstance(index, pd.DatetimeIndex):
        offset = frequency_of(index)
    else:
        return None
    if offset is None:
        return None
    length = len(index) if n is None else n
    for kinds, cycle in _CYCLES:
        if isinstance(offset, kinds):
            step = abs(int(offset.n))
            if step == 0 or cycle % step or cycle // step < 2:
                return None
            period = cycle // step
            return period if length >= MIN_SEASONS * period else None
    return None


def _stamp_kind(value: Any) -> str:
    if isinstance(value, (numbers.Number, np.number)) and not isinstance(value, (bool, np.bool_)):
        return "numbers"
    if isinstance(value, (datetime.date, np.datetime64)):
        return "dates"
    if isinstance(value, (str, bytes)):
        return "strings"
    return type(value).__name__


def _two_kinds(values: np.ndarray) -> str:
    """'numbers (2001) and dates (Timestamp(...))': the first value of each of two kinds."""
    examples: dict[str, Any] = {}
    for value in values:
        examples.setdefault(_stamp_kind(value), value)
        if len(examples) == 2:
            break
    return " and ".join(f"{kind} ({value!r:.40})" for kind, value in examples.items())


def as_stamps(stamps: pd.Series, ids: Any) -> Any:
    """The time stamps of a long panel, as values that sort in time order.

    Datetimes, periods, timedeltas and numbers are taken as they are; strings are parsed as
    dates by pandas (the format of the first one for all), since sorted as text "10/1/2020" would
    come before "9/1/2020". `ids` name the series in the messages.

    Raises
    ------
    TypeError
        For booleans or stamps of more than one kind (numbers and strings, say).
    ValueError
        For a missing stamp, or a string that is not a date in the format of the others.
    """
    def series_at(position: int) -> str:
        # A pandas or a polars column of ids.
        return f"series {(ids.iloc if isinstance(ids, pd.Series) else ids)[position]!r}"

    dtype = stamps.dtype
    if isinstance(dtype, pd.CategoricalDtype):
        stamps = stamps.astype(object)
        dtype = stamps.dtype
    if pd.api.types.is_bool_dtype(dtype):
        raise TypeError(f"column 'ds' must hold time stamps (datetimes, periods or numbers), "
                        "got booleans")
    missing = stamps.isna().to_numpy()
    if missing.any():
        at = int(np.argmax(missing))
        raise ValueError(f"column 'ds' has {int(missing.sum())} missing time stamp(s), the first "
                         f"in row {stamps.index[at]!r} of {series_at(at)}; every observation needs "
                         "its time")
    if dtype != object and not pd.api.types.is_string_dtype(dtype):
        if pd.api.types.is_numeric_dtype(dtype) or pd.api.types.is_datetime64_any_dtype(dtype) \
                or pd.api.types.is_timedelta64_dtype(dtype) or isinstance(dtype, pd.PeriodDtype):
            return stamps.array
        raise TypeError(f"column 'ds' must hold time stamps (datetimes, periods or numbers), "
                        f"got dtype {dtype}")
    raw = stamps.to_numpy(dtype=object)
    kind = pd.api.types.infer_dtype(raw, skipna=False)
    if kind in ("integer", "floating", "mixed-integer-float", "decimal"):
        return pd.to_numeric(stamps).array
    if kind in ("datetime64", "datetime", "date"):
        try:
            return pd.to_datetime(stamps).array
        except (ValueError, TypeError):
            raise ValueError("the time stamps in column 'ds' cannot be put in order: dates with "
                             "and without a time zone, or in several zones") from None
    if kind in ("period", "timedelta", "timedelta64", "empty"):
        return pd.array(raw) if kind != "empty" else stamps.array
    if kind != "string":
        raise TypeError(f"column 'ds' mixes {_two_kinds(raw)}; the time stamps of a panel must be "
                        "all dates or all numbers (or all strings, parsed as dates): which comes "
                        "first in time is not defined between kinds")
    with warnings.catch_warnings():
        # pandas warns when it cannot infer one format and parses element by element; that is
        # still a parse, reported below if it fails.
        warnings.simplefilter("ignore")
        try:
            return pd.to_datetime(pd.Series(raw, index=stamps.index)).array
        except (ValueError, TypeError, OverflowError) as error:
            reason = str(error)
            failed = pd.to_datetime(pd.Series(raw), errors="coerce").isna().to_numpy()
    if failed.any():
        at = int(np.argmax(failed))
        raise ValueError(f"column 'ds' holds {raw[at]!r:.40} in {series_at(at)}, which pandas "
                         f"cannot parse as a date in the format of the first one, {raw[0]!r:.40}; "
                         "pass datetimes (pd.to_datetime with a format) or numbers") from None
    raise ValueError(f"column 'ds' cannot be read as dates: {reason}".splitlines()[0]) from None
