"""``quorvel.auto_fit``: choose the orders of a model for a series, then fit it.

The search sits above the fit: it chooses the differencing first, by tests that outliers cannot
sway, then fits candidate orders with the chosen estimator and compares them by a criterion that
does not reward fitting the outliers. Candidates are fitted on a pool of threads (the engine
releases the interpreter lock), a batch of neighbours at a time.
"""

from __future__ import annotations

import math
import numbers
import time
import warnings
from collections.abc import Callable, Iterable, Sequence
from concurrent.futures import ThreadPoolExecutor
from typing import Any, NamedTuple

import numpy as np
import pandas as pd

from quorvel._input import (MIN_SPARE_POINTS, ModelOrder, Series, _describe, as_method,
                            as_series, as_threshold, in_time_order, sorting_note)
from quorvel._panel import ID, PanelSeries, panel_series, warn_resorted
from quorvel._runner import map_in_chunks, thread_count
from quorvel._statistics import smallest_root_modulus
from quorvel._outlier_types import DEFAULT_OUTLIER_TYPES
from quorvel._warning import QuorvelWarning
from quorvel.fit import fit_checked
from quorvel._table import rows_frame
from quorvel.results import ARMAResults

#: The estimators whose fits are judged by the Gaussian likelihood; the others by a robust scale.
CLASSICAL = ("ols", "mle")

CRITERIA = ("aic", "bic", "aicc")

#: Level of the stationarity test (its 5 % critical value, Kwiatkowski et al. 1992, level case).
KPSS_CRITICAL = 0.463

#: Seasonal strength above which the series is differenced seasonally (the threshold of Wang,
#: Smith & Hyndman's measure, as R's auto.arima uses it).
SEASONAL_STRENGTH_LIMIT = 0.64

#: Huber's constant: the bounded psi of the stationarity test leaves 95 % efficiency at the normal.
HUBER_C = 1.345

#: The most models a stepwise search fits (R's auto.arima stops at the same count).
MAX_STEPWISE_MODELS = 94

#: An AR or MA root of modulus below this makes a candidate the last choice: its fit sits on the
#: boundary, where the criterion is not to be trusted (the forecasts of a near unit root are).
ROOT_MARGIN = 1.01

SEARCH_COLUMNS = ["order", "seasonal_order", "include_mean", "criterion", "converged",
                  "near_boundary", "fit_seconds", "error"]


# Robust statistics ----------------------------------------------------------------------------


def _mad_scale(x: np.ndarray) -> float:
    """Normal-consistent median absolute deviation."""
    return float(1.4826 * np.median(np.abs(x - np.median(x))))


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
    scale = _mad_scale(x)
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
    total = _mad_scale(detrended[keep])
    if total == 0.0:
        return 0.0
    remainder = detrended[keep] - seasonal[keep]
    return float(max(0.0, 1.0 - (_mad_scale(remainder) / total) ** 2))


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


def _cleaned(x: np.ndarray) -> np.ndarray:
    """`x` with the outliers of a BIP-MM AR(2) fit replaced by their cleaned values (`x` itself
    when it cannot be fitted)."""
    try:
        res = fit_checked(Series(x, pd.RangeIndex(x.size), None), ModelOrder(2, 0, 0), "bip_mm",
                          3.0)
    except (ValueError, ArithmeticError):
        return x
    return res.cleaned.to_numpy()


def _outliers_left_out(x: np.ndarray) -> np.ndarray:
    """`x` with the points a BIP-MM AR(2) fit cleans (its outliers) missing. Missing rather
    than cleaned: a cleaned value is the AR(2) filter's prediction, which every candidate close to
    that AR(2) would fit exactly."""
    cleaned = _cleaned(x)
    return np.where(cleaned != x, np.nan, x)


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


class Differencing(NamedTuple):
    """The differencing chosen, and the statistics it was chosen by."""

    d: int
    seasonal_d: int
    kpss: list[float]  # the robust KPSS statistic of the series differenced 0, 1, .. times
    adf: list[float]  # the Dickey-Fuller statistic of the cleaned series, where KPSS rejected
    seasonal_strength: float | None  # None without a seasonal period (or too short a series)
    # The level shifts of a series found stationary once they are taken out (the candidates are
    # then compared on the series aligned at them); empty otherwise.
    shifts: tuple[int, ...] = ()


def choose_differencing(x: np.ndarray, max_d: int, max_seasonal_d: int,
                        period: int | None) -> Differencing:
    """The seasonal differencing D by the robust seasonal strength, then d on the seasonally
    differenced series: one more difference while the robust KPSS test rejects stationarity at
    5 % and the Dickey-Fuller test of the robustly cleaned series does not reject a unit root.

    KPSS alone differences a persistent stationary series (an AR(1) of 0.7, an ARMA(1, 1)) in a
    fifth to a third of the cases at n = 150; a Dickey-Fuller test rejects a unit root for most
    of those, and only for about one random walk in twenty, so asking both keeps the power and
    cuts the false differences. The Dickey-Fuller regression is run on the series cleaned by a
    BIP-MM AR(2) fit: an additive outlier makes a spike in the differences and its mirror image,
    which the regression reads as mean reversion, i.e. as evidence against a unit root. After a
    seasonal difference the regression has 2 s + 1 lags, otherwise those BIC chooses up to
    trunc((n - 1)^(1/3)).

    Before the first difference of a series not differenced seasonally, the level shifts the
    outlier classification finds (:func:`level_shifts`) are taken out (:func:`aligned`): if both
    tests then find the series stationary, it is not differenced and the shifts are returned.

    A series needs three full periods for its seasonal strength and ten observations for a test;
    below that, it is not differenced further.
    """
    strength = None
    seasonal_d = 0
    if period is not None and max_seasonal_d > 0 and x.size >= 3 * period:
        strength = seasonal_strength(x, period)
        if strength > SEASONAL_STRENGTH_LIMIT:
            seasonal_d = 1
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
        kpss.append(robust_kpss(w))
        if kpss[-1] <= KPSS_CRITICAL:
            break
        if d == 0 and not seasonal_d:
            # A shift of the level makes every test see a unit root. Without the shifts the
            # series must pass both tests, not either: a random walk cut at the steps the
            # classification took for shifts and aligned there passes one of them at times.
            shifts = level_shifts(w)
            if shifts and stationary(aligned(w, shifts), lags):
                break
            shifts = []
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
    cleaned = _cleaned(x)
    return adf_statistic(cleaned, adf_lags(cleaned) if lags is None else lags)



# Candidates -----------------------------------------------------------------------------------


class Candidate(NamedTuple):
    """One model of the search: (p, q, P, Q) and whether it has a mean (or drift)."""

    p: int
    q: int
    P: int
    Q: int
    include_mean: bool


#: The bisquare constant of the tau-type scale of the robust criterion (95 % efficiency at the
#: normal distribution).
BISQUARE_C = 4.685


def _bisquare_rho(u: np.ndarray) -> np.ndarray:
    """The bisquare loss, u^2 / 2 near 0, constant c^2 / 6 beyond c."""
    v = np.minimum(np.abs(u) / BISQUARE_C, 1.0)
    return (1.0 - (1.0 - v * v) ** 3) * (BISQUARE_C ** 2 / 6.0)


def _gaussian_mean_rho() -> float:
    # E rho(Z) for a standard normal Z, by the trapezoidal rule on a fine grid: the loss is
    # smooth and constant beyond c, so the error is far below what matters to a criterion.
    z = np.linspace(-BISQUARE_C, BISQUARE_C, 20001)
    density = np.exp(-0.5 * z * z) / math.sqrt(2.0 * math.pi)
    f = _bisquare_rho(z) * density
    # Written out: numpy names its trapezoid routine differently before and after 2.0.
    inside = float(np.sum(f[1:] + f[:-1]) * (z[1] - z[0]) / 2.0)
    outside = math.erfc(BISQUARE_C / math.sqrt(2.0))
    return inside + outside * BISQUARE_C ** 2 / 6.0


_MEAN_RHO = _gaussian_mean_rho()


def tau_scale(residuals: np.ndarray, scale: float) -> float:
    """A tau-type scale of `residuals` with a given first-stage `scale`:
    scale * sqrt(mean rho(r / scale) / E rho(Z)), rho the bisquare loss and Z standard normal.

    For Gaussian residuals it estimates their standard deviation with 95 % efficiency; a
    residual beyond 4.685 scales adds a fixed amount, whatever its size.
    """
    u = np.asarray(residuals, dtype=float) / scale
    return float(scale * math.sqrt(float(np.mean(_bisquare_rho(u))) / _MEAN_RHO))


def penalised(fit_term: float, criterion: str, nobs: int, k: int) -> float:
    """`fit_term` (-2 llf, or its robust counterpart) plus the penalty of AIC (2 k), BIC
    (k log n) or AICc (2 k + 2 k (k + 1) / (n - k - 1))."""
    if not math.isfinite(fit_term):
        return math.nan
    if criterion == "aic":
        return fit_term + 2.0 * k
    if criterion == "bic":
        return fit_term + k * math.log(nobs)
    if nobs - k - 1 <= 0:
        return math.nan
    return fit_term + 2.0 * k + 2.0 * k * (k + 1) / (nobs - k - 1)


class _Search:
    """The state of one search: the series, its differencing, the options and the fits so far."""

    def __init__(self, series: Series, method: str, period: int | None, max_order: tuple[int, ...],
                 max_seasonal: tuple[int, ...], criterion: str, threshold: float,
                 differencing: Differencing, threads: int) -> None:
        self.series = series
        self.method = method
        self.period = period
        self.criterion = criterion
        self.threshold = threshold
        self.d = differencing.d
        self.D = differencing.seasonal_d
        self.nobs = series.values.size - self.d - (period or 0) * self.D
        self.max_p, self.max_q = max_order[0], max_order[2]
        seasonal = period is not None
        self.max_P = max_seasonal[0] if seasonal else 0
        self.max_Q = max_seasonal[2] if seasonal else 0
        self.threads = threads
        # Every candidate is judged on the same residuals: those after the longest start-up any
        # candidate may have. A fit conditional on its first p + sP values returns zeros there,
        # which would make a scale over its own residuals favour the longer lags.
        s = period or 0
        self.skip = min(max(self.max_p + s * self.max_P, self.max_q + s * self.max_Q),
                        self.nobs // 3)
        self.rows: dict[Candidate, dict[str, Any]] = {}
        self.results: dict[Candidate, Any] = {}
        # A robust ARIMA(p, 1, q) is compared by its ARMA(p, q) fit to the differences (with the
        # drift as their mean). The robust filter of a model in levels lets an additive outlier
        # through to the residuals after it, and the fits lean on that: an ARIMA(1, 1, 0) of 0.5
        # with 5 % outliers gets 0.2 in levels and 0.5 from the differences, where the outlier
        # is a pair of opposite spikes that the ARMA filter cleans. The chosen model is then
        # fitted in levels, as asked.
        self.differences: Series | None = None
        if (method not in CLASSICAL and self.d == 1 and self.D == 0 and period is None
                and np.isfinite(series.values).all()):
            # With the outliers left out (see _compared_without_outliers).
            self.differences = Series(np.diff(_outliers_left_out(series.values)),
                                      series.index[1:], series.name)
        # The first-stage scale of the robust criterion, set by the first batch (the starts).
        self.scale: float | None = None

    # Which models may be tried

    def mean_choices(self) -> tuple[bool, ...]:
        """A mean without differencing; a drift may or may not be there after one difference;
        none after two (a quadratic trend is rarely what the data mean)."""
        total = self.d + self.D
        if total == 0:
            return (True,)
        if total == 1:
            return (True, False)
        return (False,)

    def admissible(self, c: Candidate) -> bool:
        if not (0 <= c.p <= self.max_p and 0 <= c.q <= self.max_q and 0 <= c.P <= self.max_P
                and 0 <= c.Q <= self.max_Q) or c.include_mean not in self.mean_choices():
            return False
        s = self.period or 0
        # A third of the observations at most for the longest lag, so that every candidate keeps
        # enough residuals after its start-up to judge it by.
        span = max(c.p + s * c.P, c.q + s * c.Q)
        if span > self.nobs // 3 or self.parameters(c) >= self.nobs // 2:
            return False
        # The size quorvel.fit asks of an integrated or seasonal model, so that what the search
        # chooses can be fitted again by hand.
        return (self.orders(c).is_arma
                or self.nobs >= 2 * (c.p + c.q + s * (c.P + c.Q)) + MIN_SPARE_POINTS)

    def parameters(self, c: Candidate) -> int:
        """Estimated parameters: the coefficients, the mean if fitted, the innovation scale."""
        return c.p + c.q + c.P + c.Q + int(c.include_mean) + 1

    # Fitting

    def fit_one(self, c: Candidate) -> tuple[dict[str, Any], Any]:
        orders = self.orders(c)
        row: dict[str, Any] = {
            "order": (c.p, self.d, c.q), "seasonal_order": orders.seasonal_order,
            "include_mean": c.include_mean, "criterion": math.nan, "converged": False,
            "near_boundary": False, "fit_seconds": math.nan, "error": None}
        started = time.perf_counter()
        try:
            if self.differences is not None:
                res = fit_checked(self.differences,
                                  ModelOrder(c.p, 0, c.q, include_mean=c.include_mean, pair=False),
                                  self.method, self.threshold)
            else:
                res = fit_checked(self.series, orders, self.method, self.threshold)
            row["fit_seconds"] = time.perf_counter() - started
            row["converged"] = bool(res.converged)
            row["near_boundary"] = bool(_near_boundary(res))
        except (ValueError, TypeError, ArithmeticError) as error:
            row["fit_seconds"] = time.perf_counter() - started
            row["error"] = str(error)
            return row, None
        return row, res

    def orders(self, c: Candidate) -> ModelOrder:
        """The model of a candidate. A stationary one with a mean is the ARMA fit of
        quorvel.fit(y, (p, q)), to the last bit."""
        s = self.period or 0
        return ModelOrder(c.p, self.d, c.q, c.P, self.D if s else 0, c.Q, s, c.include_mean,
                          pair=False)

    def fit_all(self, candidates: Iterable[Candidate]) -> None:
        """Fit the candidates not tried yet, several at once."""
        todo = [c for c in dict.fromkeys(candidates) if c not in self.rows and self.admissible(c)]
        if not todo:
            return
        if self.threads == 1 or len(todo) == 1:
            done = [self.fit_one(c) for c in todo]
        else:
            with ThreadPoolExecutor(max_workers=min(self.threads, len(todo)),
                                    thread_name_prefix="quorvel-auto") as pool:
                done = list(pool.map(self.fit_one, todo))
        if self.scale is None and self.method not in CLASSICAL:
            scales = [float(res.scale) for _, res in done if res is not None]
            scales = [scale for scale in scales if math.isfinite(scale) and scale > 0.0]
            self.scale = min(scales) if scales else None
        for c, (row, res) in zip(todo, done):
            self.rows[c] = row
            if res is not None:
                self.results[c] = res
                row["criterion"] = self.criterion_of(c, res)

    def criterion_of(self, c: Candidate, res: Any) -> float:
        """The criterion of a candidate with its fit on the differenced series.

        For OLS and MLE, -2 llf plus the penalty. For the robust methods n log tau^2 plus the
        same penalty, where tau is a tau-type scale of the trusted filter's residuals after the
        longest start-up of any candidate (:func:`tau_scale`) about one first-stage scale for all candidates: the smallest
        robust innovation scale of the starting models. For Gaussian innovations it is the
        classical criterion up to a constant. An outlier adds at most a fixed amount to tau^2,
        where it adds its square to the Gaussian variance, so a term that chases it buys little.
        The methods' own M-scales (of breakdown point 1/2) are not used: their efficiency is under
        30 %, and their noise from one candidate to the next swamps the penalty of a term.
        """
        k = self.parameters(c)
        if self.method in CLASSICAL:
            return penalised(-2.0 * float(res.llf), self.criterion, self.nobs, k)
        if self.scale is None:
            return math.nan
        residuals = np.asarray(res.resid, dtype=float)
        residuals = residuals[np.isfinite(residuals)][self.skip:]
        if residuals.size == 0:
            return math.nan
        tau = tau_scale(residuals, self.scale)
        if not tau > 0.0:
            return math.nan
        return penalised(self.nobs * math.log(tau * tau), self.criterion, self.nobs, k)

    def rank(self, c: Candidate) -> tuple[int, float]:
        """Sort key, smallest best: usable fits by their criterion, then the doubtful ones (not
        converged, or with a root on the boundary), then the failures."""
        row = self.rows[c]
        value = row["criterion"]
        if row["error"] is not None or not math.isfinite(value):
            return 2, math.inf
        return (0 if row["converged"] and not row["near_boundary"] else 1), value

    def best(self) -> Candidate | None:
        fitted = [c for c in self.rows if self.rank(c)[0] < 2]
        return min(fitted, key=self.rank) if fitted else None

    # The two searches

    def starts(self) -> list[Candidate]:
        """The four starting models of the stepwise search, each order cut to its maximum."""
        mean = self.mean_choices()[0]
        return [Candidate(min(p, self.max_p), min(q, self.max_q), min(P, self.max_P),
                          min(Q, self.max_Q), mean)
                for p, q, P, Q in [(2, 2, 1, 1), (0, 0, 0, 0), (1, 0, 1, 0), (0, 1, 0, 1)]]

    def stepwise(self) -> None:
        """Hyndman & Khandakar's search: four starting models, then from the best so far every
        model one step away (one order up or down, p and q or P and Q together, the mean in or
        out), until none of them improves on it. The neighbours of a step are fitted together on
        the pool, which is why all of them are tried rather than the first better one taken."""
        self.fit_all(self.starts())
        current = self.best()
        while current is not None and len(self.rows) < MAX_STEPWISE_MODELS:
            room = MAX_STEPWISE_MODELS - len(self.rows)
            fresh = [c for c in dict.fromkeys(_neighbours(current, self.mean_choices()))
                     if c not in self.rows and self.admissible(c)]
            if not fresh:
                break
            self.fit_all(fresh[:room])
            better = self.best()
            if better is None or self.rank(better) >= self.rank(current):
                break
            current = better

    def exhaustive(self) -> None:
        self.fit_all(self.starts())
        self.fit_all(Candidate(p, q, P, Q, mean)
                     for p in range(self.max_p + 1) for q in range(self.max_q + 1)
                     for P in range(self.max_P + 1) for Q in range(self.max_Q + 1)
                     for mean in self.mean_choices())

    def frame(self) -> pd.DataFrame:
        order = sorted(self.rows, key=lambda c: (self.rank(c), self.parameters(c)))
        rows = [self.rows[c] for c in order]
        frame = pd.DataFrame(rows, columns=SEARCH_COLUMNS)
        # Built as objects, or pandas would infer its string dtype and turn None into NaN.
        for name in ("order", "seasonal_order", "error"):
            frame[name] = pd.Series([row[name] for row in rows], dtype=object)
        return frame


def _near_boundary(res: Any) -> bool:
    """Whether an AR or MA factor of the fit has a root within the margin of the unit circle."""
    factors = [(res.phi, -1.0), (res.theta, 1.0)]
    for name, sign in (("seasonal_phi", -1.0), ("seasonal_theta", 1.0)):
        if hasattr(res, name):
            factors.append((getattr(res, name), sign))
    return any(np.size(coefficients) and smallest_root_modulus(np.asarray(coefficients, float),
                                                               sign) < ROOT_MARGIN
               for coefficients, sign in factors)


def _neighbours(c: Candidate, means: tuple[bool, ...]) -> list[Candidate]:
    steps = []
    for dp, dq, dP, dQ in [(1, 0, 0, 0), (-1, 0, 0, 0), (0, 1, 0, 0), (0, -1, 0, 0),
                           (1, 1, 0, 0), (-1, -1, 0, 0), (0, 0, 1, 0), (0, 0, -1, 0),
                           (0, 0, 0, 1), (0, 0, 0, -1), (0, 0, 1, 1), (0, 0, -1, -1)]:
        steps.append(Candidate(c.p + dp, c.q + dq, c.P + dP, c.Q + dQ, c.include_mean))
    steps += [c._replace(include_mean=mean) for mean in means if mean != c.include_mean]
    return steps


# Options --------------------------------------------------------------------------------------


def _integers(value: Any, size: int, name: str, what: str) -> tuple[int, ...]:
    message = f"{name} must be a tuple of {size} non-negative integers {what}, got {value!r:.60}"
    if not isinstance(value, (tuple, list)):
        raise TypeError(f"{message}: it must be a tuple or a list, not {_describe(value)}")
    if len(value) != size:
        raise ValueError(message)
    for item in value:
        if isinstance(item, (bool, np.bool_)) or not isinstance(item, numbers.Integral):
            raise TypeError(f"{message}: {item!r:.30} is of type {_describe(item)}")
        if item < 0:
            raise ValueError(message)
    return tuple(int(item) for item in value)


def as_period(period: Any) -> int | None:
    """A seasonal period: None or 1 for none, else an integer of at least 2."""
    if period is None:
        return None
    if isinstance(period, (bool, np.bool_)) or not isinstance(period, numbers.Integral):
        raise TypeError(f"seasonal_period must be None or an integer, got {_describe(period)}")
    if period < 1:
        raise ValueError(f"seasonal_period must be None or a positive integer (1: no season), "
                         f"got {period}")
    return None if period == 1 else int(period)


class AutoOptions(NamedTuple):
    """The options of a search, checked once (a panel checks them before its first series)."""

    method: str
    period: int | None
    max_order: tuple[int, ...]
    max_seasonal: tuple[int, ...]
    criterion: str
    stepwise: bool
    threshold: float


def auto_options(method: Any = "bip_mm", seasonal_period: Any = None,
                 max_order: Any = (5, 2, 5), max_seasonal_order: Any = (2, 1, 2),
                 criterion: Any = "bic", stepwise: Any = True,
                 outlier_threshold: Any = 3.0) -> AutoOptions:
    if not isinstance(criterion, str):
        raise TypeError(f"criterion must be a string, one of {', '.join(map(repr, CRITERIA))}; "
                        f"got {_describe(criterion)}")
    if criterion.lower() not in CRITERIA:
        raise ValueError(f"unknown criterion {criterion!r}; choose one of "
                         f"{', '.join(map(repr, CRITERIA))}")
    if not isinstance(stepwise, (bool, np.bool_)):
        raise TypeError(f"stepwise must be True or False, got {_describe(stepwise)}")
    return AutoOptions(as_method(method), as_period(seasonal_period),
                       _integers(max_order, 3, "max_order", "(p, d, q)"),
                       _integers(max_seasonal_order, 3, "max_seasonal_order", "(P, D, Q)"),
                       criterion.lower(), bool(stepwise), as_threshold(outlier_threshold))


# The search -----------------------------------------------------------------------------------


def search(series: Series, options: AutoOptions, threads: int = 1) -> tuple[Any, pd.DataFrame]:
    """The fit of the chosen model and the table of the search, without warnings; ValueError
    when no candidate could be fitted."""
    max_p, max_d, max_q = options.max_order
    differencing = choose_differencing(series.values, max_d, options.max_seasonal[1],
                                       options.period)
    # Orders are chosen on the series without its level shifts, which every candidate would
    # otherwise spend its terms on.
    compared = (series._replace(values=aligned(series.values, differencing.shifts))
                if differencing.shifts else series)
    without_outliers = _compared_without_outliers(options, differencing, series)
    if without_outliers and differencing.d == 0:
        compared = compared._replace(values=_outliers_left_out(compared.values))
    state = _Search(compared, options.method, options.period, options.max_order,
                    options.max_seasonal, options.criterion, options.threshold, differencing,
                    threads)
    if not any(state.admissible(Candidate(0, 0, 0, 0, mean)) for mean in state.mean_choices()):
        raise ValueError(f"the series is too short for any model: it has {series.values.size} "
                         f"observations, {state.nobs} after differencing "
                         f"(d = {state.d}, D = {state.D}), and a search needs at least 6 "
                         f"(at least {MIN_SPARE_POINTS} once differenced)")
    if options.stepwise:
        state.stepwise()
    else:
        state.exhaustive()
    frame = state.frame()
    frame.attrs["differencing"] = differencing._asdict()
    best = state.best()
    if best is None:
        errors = frame["error"].dropna()
        reason = errors.iloc[0] if len(errors) else "no fit gave a finite criterion"
        raise ValueError(f"no candidate model could be fitted to the series ({len(frame)} tried); "
                         f"the first failed because {reason}")
    if differencing.shifts:
        # The fit of the series as given, its shifts found again as events of the chosen model:
        # its forecasts carry the last level on.
        try:
            return fit_checked(series, state.orders(best), options.method, options.threshold,
                               DEFAULT_OUTLIER_TYPES), frame
        except (ValueError, ArithmeticError):
            pass
    if without_outliers and differencing.d == 0 and not differencing.shifts:
        # The chosen model's fit of the series as given, which quorvel.fit repeats.
        try:
            return fit_checked(series, state.orders(best), options.method,
                               options.threshold), frame
        except (ValueError, ArithmeticError) as error:
            raise ValueError(f"the chosen model {best_name(frame)} could not be fitted to the "
                             f"series as given: {error}") from error
    if state.differences is not None:
        # In levels with the outliers classified and taken out before the final fit: without
        # them the robust fit in levels has the bias the comparison on the differences avoided.
        try:
            return fit_checked(series, state.orders(best), options.method, options.threshold,
                               DEFAULT_OUTLIER_TYPES), frame
        except (ValueError, ArithmeticError) as error:
            raise ValueError(f"the chosen model {best_name(frame)} could not be fitted to the "
                             f"series in levels: {error}") from error
    return state.results[best], frame


def _compared_without_outliers(options: AutoOptions, differencing: Differencing,
                               series: Series) -> bool:
    """Whether a robust search compares its candidates on the series with the outliers of a
    BIP-MM AR(2) fit left out (:func:`_outliers_left_out`; on its differences with d = 1): a
    complete series without a seasonal part.

    A robust fit of the contaminated series resists its outliers, but not as well in every
    candidate: the filter of one model cleans an outlier that spills into the residuals of the
    next, and the criterion then measures how each candidate copes with the outliers rather than
    how well it describes the series. An ARMA(2, 1) with 5 % outliers of 4-8 standard deviations
    was recognised in 20 % of the series at n = 150 and 55 % at n = 500 when compared on the
    series itself, 50 % and 90 % without its outliers. In the differences an additive outlier is
    a pair of opposite spikes that pull every candidate towards a negative correlation at lag
    one: an ARIMA(0, 1, 1) was told from an ARIMA(1, 1, 0) in 38 % of the series at n = 500, 87 %
    once they are left out. A clean series loses a point or two to the gaps, and its choices stay
    the same. The chosen model is fitted to the series as given."""
    return (options.method not in CLASSICAL and differencing.seasonal_d == 0
            and options.period is None and differencing.d <= 1
            and bool(np.isfinite(series.values).all()))


def best_name(frame: pd.DataFrame) -> str:
    order, seasonal = frame["order"].iloc[0], frame["seasonal_order"].iloc[0]
    return f"ARIMA{order}" + (f"x{seasonal}" if seasonal[3] else "")


def auto_fit(y: Any, method: str = "bip_mm", seasonal_period: int | None = None,
             max_order: tuple[int, int, int] = (5, 2, 5),
             max_seasonal_order: tuple[int, int, int] = (2, 1, 2), criterion: str = "bic",
             stepwise: bool = True, *, outlier_threshold: float = 3.0,
             n_jobs: int = -1) -> ARMAResults:
    """Choose the orders of a model for a series and fit it.

    First the differencing, then the ARMA orders. The seasonal difference D is taken when the
    robust seasonal strength of the series exceeds 0.64; then one more first difference while a
    robust KPSS test rejects stationarity at 5 % and a Dickey-Fuller test of the robustly cleaned
    series (its lags chosen by BIC) does not reject a unit root. These resist outliers, which is why they are used instead
    of the classical ones: a few additive outliers inflate the classical KPSS statistic's partial
    sums and long-run variance and the classical seasonal strength's variances, and make the
    Dickey-Fuller regression see mean reversion, and so decide the differencing on their own (see
    :func:`choose_differencing`). A level shift looks like a unit root to every test: when the
    series is not found stationary, the outlier classification of a BIP-MM AR(2) fit looks for
    a level shift (one at most), and a series that both tests find stationary with them taken out
    is not differenced. Its candidates are then compared on the series with every stretch moved
    to the level of the last one, and the chosen model is fitted to the series as given with the
    outlier types AO, LS and TC, so that the shifts are events of the fit and its forecasts
    continue the last level.

    Then candidate (p, q)(P, Q) orders are fitted with `method` as ARIMA(p, d, q)(P, D, Q)s models
    and compared by `criterion` on the same differenced series. Without differencing every
    candidate has a mean; with d + D = 1 a drift is tried both ways, as R's auto.arima does; with
    d + D = 2 there is none (it would be a quadratic trend). For ``"ols"`` and ``"mle"`` the
    criterion is the classical AIC, BIC or AICc of the exact Gaussian log-likelihood of the
    differenced series. For the robust methods it is the same formula with -2 llf replaced by
    n log tau^2, n the length of the differenced series and tau a 95 %-efficient bisquare
    tau-type scale of the trusted filter's residuals about one first-stage scale (the smallest
    robust scale of the starting models), over the residuals after the longest start-up any
    candidate may have (see :meth:`_Search.criterion_of`): an outlier that a Gaussian likelihood
    would pay for with its square adds a bounded amount, so no term is added to chase it. k
    counts the coefficients, the mean when fitted and the scale. A robust method compares the
    candidates of a complete series without a seasonal part on the series with the outliers of a
    BIP-MM AR(2) fit left out (missing), so that no candidate wins by coping better with them, and
    fits the chosen model to the series as given; its ARIMA(p, 1, q) candidates are compared by
    their ARMA(p, q) fits to the differences of that series (the drift their mean): the robust
    filter in levels lets an additive outlier spill into the residuals after it, which biases
    those fits.

    The stepwise search (Hyndman & Khandakar) starts from (2, 2)(1, 1), (0, 0)(0, 0),
    (1, 0)(1, 0) and (0, 1)(0, 1) and moves to the best model one step away (an order up or down,
    p and q or P and Q together, the mean in or out) until none improves, at most 94 fits; with
    ``stepwise=False`` every combination within the maxima is fitted. The candidates of a step
    are fitted at once on `n_jobs` threads. Fits that did not converge or whose AR or MA roots lie
    within 0.01 of the unit circle are chosen only when nothing else could be fitted. A candidate
    uses at most a third of the differenced series for its longest lag.

    Parameters
    ----------
    y : sequence, 1-D numpy array or pandas Series of real numbers
        As for :func:`quorvel.fit`.
    method : str
        The estimator of every candidate (see :func:`quorvel.fit`).
    seasonal_period : int, optional
        Observations per season (12 for monthly data); None or 1 for no seasonal part.
    max_order : (int, int, int)
        The largest p, d and q tried.
    max_seasonal_order : (int, int, int)
        The largest P, D and Q tried (only with a seasonal period).
    criterion : {"bic", "aic", "aicc"}
    stepwise : bool
        The stepwise search (True) or every combination (False).
    outlier_threshold : float
        As for :func:`quorvel.fit`.
    n_jobs : int
        Threads fitting candidates at once: a positive count, or -1 (every core), -2 (all but
        one), ...

    Returns
    -------
    ARMAResults
        The fit of the chosen model, as :func:`quorvel.fit` returns it with
        ``outlier_types=()`` (the flags of its trusted filter; outlier types are not classified
        during a search) -- or with ``outlier_types=("AO", "LS", "TC")`` when level shifts kept
        the series from being differenced, and for a robust method's ARIMA(p, 1, q) without a
        seasonal part -- with an attribute
        ``search``: a DataFrame with one row per model tried, best first: ``order`` (p, d, q),
        ``seasonal_order`` (P, D, Q, s), ``include_mean``, ``criterion``, ``converged``,
        ``near_boundary``, ``fit_seconds`` and ``error`` (why a candidate could not be fitted,
        else missing). Its ``attrs["differencing"]`` holds the test statistics behind d and D.
        (``search`` is not pickled with the results.)

    Raises
    ------
    ValueError
        For the reasons of :func:`quorvel.fit`, bad options, a series too short for any
        candidate, or when every candidate failed (naming why the first one did).
    TypeError
        For values or options of the wrong type.

    Warns
    -----
    QuorvelWarning
        As :func:`quorvel.fit` does, for the chosen model.
    """
    options = auto_options(method, seasonal_period, max_order, max_seasonal_order, criterion,
                           stepwise, outlier_threshold)
    threads = thread_count(n_jobs)
    series, resorted = in_time_order(as_series(y))
    if resorted:
        warnings.warn(sorting_note(), QuorvelWarning, stacklevel=2)
    result, frame = search(series, options, threads)
    result.search = frame
    for message in result.warnings():
        warnings.warn(message, QuorvelWarning, stacklevel=2)
    return result


# Panels ---------------------------------------------------------------------------------------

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
                "method": res.candidate, "mu": math.nan, "scale": res.scale, "llf": res.llf,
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
    differenced observations."""
    seasonal = options.period is not None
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
