"""How many differences a series needs, by tests that outliers cannot sway.

:func:`ndiffs` counts the first differences and :func:`nsdiffs` the seasonal ones, as
:func:`quorvel.auto_fit` chooses them before its search. The classical tests are decided by a few
outliers: an additive outlier shifts every partial sum of the KPSS statistic after it and makes
the Dickey-Fuller regression see mean reversion, and it moves the variances of the classical
seasonal strength. The versions here bound what one observation can do: a KPSS statistic of the
Huber-psi transformed series, a Dickey-Fuller test of the series cleaned by a robust AR(2) fit,
and a seasonal strength built from running medians and median absolute deviations.
"""

from __future__ import annotations

import math
import numbers
import warnings
from collections.abc import Sequence
from typing import Any, NamedTuple

import numpy as np
import pandas as pd

from quorvel._input import (ModelOrder, Series, _describe, as_period, as_series, in_time_order,
                            sorting_note)
from quorvel._robust import mad_scale
from quorvel._statistics import unit_exponent
from quorvel._warning import QuorvelWarning
from quorvel.fit import fit_checked

#: The tests :func:`ndiffs` counts first differences by: both the robust KPSS and the robust
#: Dickey-Fuller test (the choice of :func:`quorvel.auto_fit`), or either alone.
UNIT_ROOT_TESTS = ("kpss+adf", "kpss", "adf")

#: The tests :func:`nsdiffs` counts seasonal differences by: the robust seasonal strength.
SEASONAL_TESTS = ("seas",)

#: Level of the stationarity test (its 5 % critical value, Kwiatkowski et al. 1992, level case).
KPSS_CRITICAL = 0.463

#: Seasonal strength above which the series is differenced seasonally (the threshold of Wang,
#: Smith & Hyndman's measure, as R's auto.arima uses it).
SEASONAL_STRENGTH_LIMIT = 0.64

#: Huber's constant: the bounded psi of the stationarity test leaves 95 % efficiency at the normal.
HUBER_C = 1.345


def robust_kpss(x: np.ndarray, lags: int | None = None) -> float:
    """A KPSS statistic (level stationarity) of the Huber-psi transformed series.

    The classical statistic sums the deviations from the mean: one additive outlier of 8 standard
    deviations shifts every partial sum after it, and the long-run variance in the denominator
    grows with its square, so a few outliers decide the test. Here each deviation from the median,
    in units of the median absolute deviation, passes through Huber's psi first. An outlier then
    moves the partial sums by at most c scales, while a unit root still makes them drift: the walk
    spends long stretches on one side of its median, where psi is near +-c. The transformed series
    of a stationary one is stationary, so the statistic keeps the null distribution (and the
    critical values) of the classical test; the long-run variance is a Bartlett-weighted sum of the
    transformed series' autocovariances over trunc(3 sqrt(n) / 13) lags (Hobijn et al.).
    """
    x = np.asarray(x, dtype=float)
    n = x.size
    scale = mad_scale(x)
    if scale == 0.0 or not math.isfinite(scale):
        # More than half the values equal: about one level, nothing to difference.
        return 0.0
    u = np.clip((x - np.median(x)) / scale, -HUBER_C, HUBER_C)
    e = u - u.mean()
    partial = np.cumsum(e)
    if lags is None:
        lags = int(3.0 * math.sqrt(n) / 13.0)
    lags = min(lags, n - 1)
    variance = float(e @ e) / n
    for j in range(1, lags + 1):
        variance += 2.0 * (1.0 - j / (lags + 1.0)) * float(e[j:] @ e[:-j]) / n
    if variance <= 0.0:
        return 0.0
    return float(partial @ partial) / (n * n * variance)


def _rolling_median(x: np.ndarray, window: int) -> np.ndarray:
    """Centred running median of an odd window; NaN where the window leaves the series."""
    half = window // 2
    out = np.full(x.size, np.nan)
    if x.size >= window:
        windows = np.lib.stride_tricks.sliding_window_view(x, window)
        out[half:x.size - half] = np.median(windows, axis=1)
    return out


#: Cycles in the running median that follows each position's seasonal effect: a seasonal random
#: walk's pattern drifts from year to year, and a pattern fixed over the whole series leaves that
#: drift in the remainder, where it looks like noise (the seasonal window of 7 of STL).
SEASONAL_WINDOW = 7


def _edge_median(x: np.ndarray, window: int) -> np.ndarray:
    """Centred running median of an odd window, shrunk to what is left at either end."""
    half = window // 2
    return np.array([np.median(x[max(0, i - half):i + half + 1]) for i in range(x.size)])


def seasonal_strength(x: np.ndarray, period: int) -> float:
    """Strength of the seasonal pattern of `x`, from 0 (none) to 1, resistant to outliers.

    The measure of Wang, Smith & Hyndman, 1 - Var(remainder) / Var(seasonal + remainder), with
    every step made robust: the trend is a running median over one period (a moving average would
    spread an outlier over a whole year of the trend), the seasonal effect of each position a
    running median over 7 cycles of that position in the detrended series, and the variances
    squared median absolute deviations. A classical decomposition hands an outlier to the
    remainder and its square to the variance, which pushes the measure to either side depending
    on where the outlier falls.
    """
    x = np.asarray(x, dtype=float)
    window = period + 1 if period % 2 == 0 else period
    detrended = x - _rolling_median(x, window)
    seasonal = np.full(x.size, np.nan)
    for k in range(period):
        at = np.arange(k, x.size, period)
        at = at[np.isfinite(detrended[at])]
        if at.size:
            seasonal[at] = _edge_median(detrended[at], SEASONAL_WINDOW)
    keep = np.isfinite(detrended)
    total = mad_scale(detrended[keep])
    if total == 0.0:
        return 0.0
    remainder = detrended[keep] - seasonal[keep]
    return float(max(0.0, 1.0 - (mad_scale(remainder) / total) ** 2))


def difference(x: np.ndarray, d: int, period: int = 1, seasonal: int = 0) -> np.ndarray:
    """(1 - B)^d (1 - B^period)^seasonal x."""
    for _ in range(seasonal):
        x = x[period:] - x[:-period]
    return np.diff(x, d) if d else x


def adf_statistic(x: np.ndarray, lags: int | None = None) -> float:
    """The augmented Dickey-Fuller t statistic (with a constant) of `x`: the t ratio of b in
    the least-squares regression of dx_t on 1, x_{t-1} and dx_{t-1} .. dx_{t-lags}; by default
    lags = trunc((n - 1)^(1/3)). NaN when the regression has too few observations."""
    x = np.asarray(x, dtype=float)
    n = x.size
    if lags is None:
        lags = int((n - 1) ** (1.0 / 3.0))
    dx = np.diff(x)
    response = dx[lags:]
    if response.size <= lags + 3:
        return math.nan
    design = np.column_stack([np.ones(response.size), x[lags:-1]]
                             + [dx[lags - j:dx.size - j] for j in range(1, lags + 1)])
    coefficients, _, rank, _ = np.linalg.lstsq(design, response, rcond=None)
    if rank < design.shape[1]:
        return math.nan
    residuals = response - design @ coefficients
    variance = float(residuals @ residuals) / (response.size - design.shape[1])
    se = math.sqrt(variance * float(np.linalg.inv(design.T @ design)[1, 1]))
    return float(coefficients[1] / se) if se > 0.0 else math.nan


def adf_lags(x: np.ndarray, most: int | None = None) -> int:
    """The lags of the Dickey-Fuller regression, 0 .. most (trunc((n - 1)^(1/3)) by default), that
    minimise BIC over the observations all of them can use."""
    x = np.asarray(x, dtype=float)
    if most is None:
        most = int((x.size - 1) ** (1.0 / 3.0))
    dx = np.diff(x)
    response = dx[most:]
    if response.size <= 2 * most + 3:
        return most
    best, best_bic = most, math.inf
    for lags in range(most + 1):
        design = np.column_stack([np.ones(response.size), x[most:-1]]
                                 + [dx[most - j:dx.size - j] for j in range(1, lags + 1)])
        coefficients, _, rank, _ = np.linalg.lstsq(design, response, rcond=None)
        if rank < design.shape[1]:
            continue
        rss = float(np.sum((response - design @ coefficients) ** 2))
        if rss <= 0.0:
            continue
        bic = response.size * math.log(rss / response.size) + design.shape[1] * math.log(
            response.size)
        if bic < best_bic:
            best, best_bic = lags, bic
    return best


def adf_critical(n: int) -> float:
    """MacKinnon's 5 % critical value of the Dickey-Fuller t test with a constant."""
    return -2.8621 - 2.738 / n - 8.36 / (n * n)


def robustly_cleaned(x: np.ndarray) -> np.ndarray:
    """`x` with the outliers of a BIP-MM AR(2) fit replaced by their cleaned values (`x` itself
    when it cannot be fitted)."""
    try:
        res = fit_checked(Series(x, pd.RangeIndex(x.size), None), ModelOrder(2, 0, 0), "bip_mm",
                          3.0)
    except (ValueError, ArithmeticError):
        return x
    return res.cleaned.to_numpy()


#: The fewest observations between two level shifts (or a shift and an end of the series) for a
#: shift to be taken out before the tests: the level of a shorter stretch is mostly noise.
MIN_SEGMENT = 10

#: The most level shifts taken out before the tests. Several steps of the level are how a random
#: walk with outliers often looks to the classification, and aligned at two of them it passed
#: both tests in a few cases in ten (n = 500); a walk is to be differenced, not flattened.
MAX_SHIFTS = 1


def level_shifts(x: np.ndarray) -> list[int]:
    """The times of the level shifts that the outlier classification of a BIP-MM AR(2) fit finds
    in `x` (none when it cannot be fitted, has gaps, or finds more than :data:`MAX_SHIFTS`), each
    leaving at least :data:`MIN_SEGMENT` observations on either side."""
    if x.size < 4 * MIN_SEGMENT or not np.isfinite(x).all():
        return []
    # A series that moves in steps only, more than half of its differences equal: the
    # classification would chase a shift at every step, at length, to find more than it keeps.
    _, counts = np.unique(np.diff(x), return_counts=True)
    if 2 * counts.max() > x.size - 1:
        return []
    try:
        res = fit_checked(Series(x, pd.RangeIndex(x.size), None), ModelOrder(2, 0, 0), "bip_mm",
                          3.0, ("AO", "LS", "TC"))
    except (ValueError, ArithmeticError):
        return []
    events = res.outlier_events
    if events is None:
        return []
    times = sorted(t for t, kind in zip(events.times, events.types) if kind == "LS")
    if len(times) > MAX_SHIFTS:
        return []
    kept: list[int] = []
    for t in times:
        if t - (kept[-1] if kept else 0) >= MIN_SEGMENT and x.size - t >= MIN_SEGMENT:
            kept.append(t)
    return kept


def aligned(x: np.ndarray, shifts: Sequence[int]) -> np.ndarray:
    """`x` with the stretch before each shift moved to the level of the last stretch, the levels
    the medians of the stretches.

    The medians, not the classification's effects: those come from a fit to the series with the
    shift still in it, whose AR coefficients the shift pushes up, and miss the size of the step by
    a standard deviation or more at times, which leaves a step the tests see. The median of a
    stretch of tens of observations is off by a fraction of one, whatever its outliers. The last
    level is kept because that is where the forecasts start from."""
    bounds = [0, *shifts, x.size]
    last = float(np.median(x[bounds[-2]:]))
    out = x.astype(float, copy=True)
    for start, stop in zip(bounds[:-2], bounds[1:-1]):
        out[start:stop] += last - float(np.median(x[start:stop]))
    return out


def near_unit(x: np.ndarray) -> np.ndarray:
    """`x` scaled by the power of 2 that brings its largest magnitude near 1, exactly, when the
    squares of its values would under- or overflow (below about 1e-154 or above 1e154); `x` itself
    otherwise. Every statistic here is free of the series' units, but not of their squares."""
    observed = np.abs(x[np.isfinite(x)])
    exponent = unit_exponent(float(observed.max())) if observed.size else 0
    return np.ldexp(x, -exponent) if exponent else x


class Differencing(NamedTuple):
    """The differencing chosen, and the statistics it was chosen by."""

    d: int
    seasonal_d: int
    kpss: list[float]  # the robust KPSS statistic of the series differenced 0, 1, .. times
    # The Dickey-Fuller statistic of the cleaned series, at each step it was asked (with both
    # tests, where KPSS rejected).
    adf: list[float]
    seasonal_strength: float | None  # None without a seasonal period (or too short a series)
    # The level shifts of a series found stationary once they are taken out (the candidates are
    # then compared on the series aligned at them); empty otherwise.
    shifts: tuple[int, ...] = ()


def seasonal_differences(x: np.ndarray, period: int | None,
                         max_seasonal_d: int) -> tuple[int, float | None]:
    """The seasonal differences D of `x`, 1 when its robust seasonal strength exceeds
    :data:`SEASONAL_STRENGTH_LIMIT`, and that strength: (0, None) without a period, with
    `max_seasonal_d` 0, or with fewer than three full periods.

    One seasonal difference at most: the strength measures the pattern of the series in levels,
    and its limit says nothing about a pattern left in a series differenced seasonally already.
    """
    if period is None or max_seasonal_d <= 0 or x.size < 3 * period:
        return 0, None
    strength = seasonal_strength(x, period)
    return int(strength > SEASONAL_STRENGTH_LIMIT), strength


def choose_differencing(x: np.ndarray, max_d: int, max_seasonal_d: int, period: int | None,
                        test: str = "kpss+adf") -> Differencing:
    """The seasonal differencing D by the robust seasonal strength
    (:func:`seasonal_differences`), then d on the seasonally differenced series: one more
    difference while the robust KPSS test rejects stationarity at 5 % and the Dickey-Fuller test
    of the robustly cleaned series does not reject a unit root (`test` ``"kpss+adf"``), or while
    the one test given as ``"kpss"`` or ``"adf"`` says so.

    KPSS alone differences a persistent stationary series (an AR(1) of 0.7, an ARMA(1, 1)) in a
    fifth to a third of the cases at n = 150; a Dickey-Fuller test rejects a unit root for most
    of those, and only for about one random walk in twenty, so asking both keeps the power and
    cuts the false differences. The Dickey-Fuller regression is run on the series cleaned by a
    BIP-MM AR(2) fit: an additive outlier makes a spike in the differences and its mirror image,
    which the regression reads as mean reversion, i.e. as evidence against a unit root. After a
    seasonal difference the regression has 2 s + 1 lags, otherwise those BIC chooses up to
    trunc((n - 1)^(1/3)).

    With both tests, before the first difference of a series not differenced seasonally, the
    level shifts the outlier classification finds (:func:`level_shifts`) are taken out
    (:func:`aligned`): if both tests then find the series stationary, it is not differenced and
    the shifts are returned.

    A series needs three full periods for its seasonal strength and ten observations for a test;
    below that, it is not differenced further.
    """
    x = near_unit(x)
    seasonal_d, strength = seasonal_differences(x, period, max_seasonal_d)
    w = difference(x, 0, period or 1, seasonal_d)
    # A seasonal difference leaves a seasonal MA factor near the unit circle behind, which a
    # regression on a few lags reads as mean reversion: it rejects the unit root of a trend that
    # the seasonal difference did not remove. Two periods of lags absorb it.
    lags = 2 * period + 1 if seasonal_d and period is not None else None
    kpss: list[float] = []
    adf: list[float] = []
    d = 0
    shifts: list[int] = []
    while w.size >= 10 and d < max_d:
        if test != "adf":
            kpss.append(robust_kpss(w))
            if kpss[-1] <= KPSS_CRITICAL:
                break
        if test == "kpss+adf" and d == 0 and not seasonal_d:
            # A shift of the level makes every test see a unit root. Without the shifts the
            # series must pass both tests, not either: a random walk cut at the steps the
            # classification took for shifts and aligned there passes one of them at times.
            # For the same reason a single test is not asked of the aligned series.
            shifts = level_shifts(w)
            if shifts and stationary(aligned(w, shifts), lags):
                break
            shifts = []
        if test != "kpss":
            adf.append(unit_root_statistic(w, lags))
            if adf[-1] < adf_critical(w.size):
                break
        d += 1
        w = np.diff(w)
    return Differencing(d, seasonal_d, kpss, adf, strength, tuple(shifts))


def stationary(x: np.ndarray, lags: int | None) -> bool:
    """Both tests agree that `x` is stationary: the robust KPSS test accepts it and the
    Dickey-Fuller test of the cleaned series rejects a unit root."""
    return (robust_kpss(x) <= KPSS_CRITICAL
            and unit_root_statistic(x, lags) < adf_critical(x.size))


def unit_root_statistic(x: np.ndarray, lags: int | None) -> float:
    """The Dickey-Fuller statistic of `x` cleaned by a BIP-MM AR(2) fit, with `lags` or, by
    default, the lags BIC chooses (:func:`adf_lags`): the fixed trunc((n - 1)^(1/3)) spends five
    lags on an AR(2) at n = 150, and the test loses the power to tell a persistent stationary
    series from a random walk (half of those series were differenced)."""
    cleaned = robustly_cleaned(x)
    return adf_statistic(cleaned, adf_lags(cleaned) if lags is None else lags)




# The counts -----------------------------------------------------------------------------------


def _as_test(test: Any, allowed: tuple[str, ...]) -> str:
    names = ", ".join(map(repr, allowed))
    if not isinstance(test, str):
        raise TypeError(f"test must be a string, one of {names}; got {_describe(test)}")
    name = test.strip().lower()
    if name not in allowed:
        raise ValueError(f"unknown test {test!r}; choose one of {names}")
    return name


def _as_count(value: Any, name: str, least: int = 0, most: int | None = None) -> int:
    if most is not None:
        allowed = f"an integer from {least} to {most}"
    else:
        allowed = "a non-negative integer" if least == 0 else f"an integer of at least {least}"
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be {allowed}, got {_describe(value)}")
    count = int(value)
    if count < least or most is not None and count > most:
        raise ValueError(f"{name} must be {allowed}, got {count}")
    return count


def _values(y: Any) -> np.ndarray:
    """The values of `y` in time order, as :func:`quorvel.auto_fit` takes them."""
    series, resorted = in_time_order(as_series(y))
    if resorted:
        warnings.warn(sorting_note(), QuorvelWarning, stacklevel=3)
    return series.values


def ndiffs(y: Any, *, test: str = "kpss+adf", max_d: int = 2,
           seasonal_period: int | None = None) -> int:
    """The number of first differences that make a series stationary, by tests that resist
    outliers.

    One more difference is taken while the test says the series (differenced so far) is not
    stationary, up to `max_d`:

    - ``"kpss+adf"`` (the default, the choice of :func:`quorvel.auto_fit`): the robust KPSS test
      rejects stationarity at 5 % and the Dickey-Fuller test of the robustly cleaned series does
      not reject a unit root at 5 %. Asking both keeps the power of KPSS against a random walk
      and spares the persistent stationary series it would difference. A level shift looks like
      a unit root to both tests: before the first difference, the outlier classification of a
      BIP-MM AR(2) fit looks for one, and a series that both tests find stationary with it taken
      out is not differenced.
    - ``"kpss"``: the KPSS statistic of the Huber-psi transformed series alone rejects
      stationarity at 5 %.
    - ``"adf"``: the augmented Dickey-Fuller test (with a constant, its lags chosen by BIC) of the
      series cleaned by a BIP-MM AR(2) fit alone does not reject a unit root at 5 %.

    A single test does not look for level shifts: a random walk aligned at the steps the
    classification takes for shifts passes one of the tests at times.

    Parameters
    ----------
    y : sequence, 1-D numpy array or pandas Series of real numbers
        As for :func:`quorvel.fit`.
    test : {"kpss+adf", "kpss", "adf"}
        The test or tests deciding each difference.
    max_d : int
        The most first differences counted.
    seasonal_period : int, optional
        Observations per season (12 for monthly data); None or 1 for none. With a period, the
        first differences are counted on the series after the seasonal difference
        :func:`nsdiffs` chooses, as :func:`quorvel.auto_fit` counts them; the Dickey-Fuller
        regression of a seasonally differenced series then has 2 s + 1 lags.

    Returns
    -------
    int
        The number of first differences, from 0 to `max_d`. A series of fewer than ten
        observations (once differenced) is not differenced further.

    Raises
    ------
    ValueError
        For a series :func:`quorvel.fit` refuses (empty, infinite values, mostly missing), an
        unknown test, a negative `max_d` or a seasonal period below 1.
    TypeError
        For values or options of the wrong type.

    Warns
    -----
    QuorvelWarning
        When the index of a pandas Series is not in increasing order (the series is tested
        sorted by it).

    See Also
    --------
    nsdiffs : the number of seasonal differences.
    quorvel.auto_fit : chooses the differencing this way, then the orders.
    """
    name = _as_test(test, UNIT_ROOT_TESTS)
    most = _as_count(max_d, "max_d")
    period = as_period(seasonal_period)
    x = _values(y)
    return choose_differencing(x, most, 1, period, name).d


def nsdiffs(y: Any, period: int, *, test: str = "seas", max_D: int = 1) -> int:
    """The number of seasonal differences a series needs, by a seasonal strength that resists
    outliers.

    With ``test="seas"`` (the only test, and the choice of :func:`quorvel.auto_fit`), the series
    is differenced seasonally when its seasonal strength exceeds 0.64. The strength is the
    measure of Wang, Smith & Hyndman, 1 - Var(remainder) / Var(seasonal + remainder), with every
    step made robust: the trend is a running median over one period, the seasonal effect of each
    position a running median over 7 cycles of that position in the detrended series, and the
    variances squared median absolute deviations, so that an outlier does not push the measure
    either way.

    Parameters
    ----------
    y : sequence, 1-D numpy array or pandas Series of real numbers
        As for :func:`quorvel.fit`.
    period : int
        Observations per season (12 for monthly data), at least 2.
    test : {"seas"}
        The test deciding the seasonal difference.
    max_D : int
        The most seasonal differences counted: 0 or 1. The strength measures the seasonal pattern
        of a series in levels; its limit means nothing for a series differenced seasonally
        already.

    Returns
    -------
    int
        0 or 1. A series of fewer than three full periods is not differenced.

    Raises
    ------
    ValueError
        For a series :func:`quorvel.fit` refuses (empty, infinite values, mostly missing), an
        unknown test, a period below 2 or a `max_D` other than 0 or 1.
    TypeError
        For values or options of the wrong type.

    Warns
    -----
    QuorvelWarning
        When the index of a pandas Series is not in increasing order (the series is tested
        sorted by it).

    See Also
    --------
    ndiffs : the number of first differences, after the seasonal ones with its
        ``seasonal_period``.
    """
    _as_test(test, SEASONAL_TESTS)
    most = _as_count(max_D, "max_D", 0, 1)
    # A period of 1 is no season, which has no seasonal difference to count.
    season = _as_count(period, "period", 2)
    x = _values(y)
    return seasonal_differences(x, season, most)[0]
