"""The model search of :func:`quorvel.auto_fit`: candidate orders fitted with the chosen estimator
on a pool of threads (the engine releases the interpreter lock), a batch of neighbours at a time,
and compared by a penalised criterion that does not reward fitting the outliers."""

from __future__ import annotations

import math
import numbers
import sys
import time
from collections.abc import Callable, Iterable
from concurrent.futures import ThreadPoolExecutor
from typing import Any, NamedTuple

import numpy as np
import pandas as pd

from quorvel._final_fit import final_fit
from quorvel._input import (ModelOrder, Series, _describe, as_method, as_search_period,
                            as_threshold, minimum_length, seasonal_period_of)
from quorvel._robust import tau_scale
from quorvel._statistics import CRITERIA, information_criterion, smallest_root_modulus
from quorvel.differencing import Differencing, aligned, choose_differencing, robustly_cleaned
from quorvel.fit import fit_checked

#: The estimators whose fits are judged by the Gaussian likelihood; the others by a robust scale.
CLASSICAL = ("ols", "mle")

#: The most models a stepwise search fits (R's auto.arima stops at the same count).
MAX_STEPWISE_MODELS = 94

#: An AR or MA root of modulus below this makes a candidate the last choice: its fit sits on the
#: boundary, where the criterion is not to be trusted (the forecasts of a near unit root are).
ROOT_MARGIN = 1.01

SEARCH_COLUMNS = ["order", "seasonal_order", "include_mean", "criterion", "converged",
                  "near_boundary", "fit_seconds", "error"]


def outliers_left_out(x: np.ndarray) -> np.ndarray:
    """`x` with the points a BIP-MM AR(2) fit cleans (its outliers) missing. Missing rather
    than cleaned: a cleaned value is the AR(2) filter's prediction, which every candidate close to
    that AR(2) would fit exactly."""
    cleaned = robustly_cleaned(x)
    return np.where(cleaned != x, np.nan, x)


# Candidates -----------------------------------------------------------------------------------


class Candidate(NamedTuple):
    """One model of the search: (p, q, P, Q) and whether it has a mean (or drift)."""

    p: int
    q: int
    P: int
    Q: int
    include_mean: bool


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
            # With the outliers left out (see compared_without_outliers).
            self.differences = Series(np.diff(outliers_left_out(series.values)),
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
                or self.nobs >= minimum_length(c.p, c.q, c.P, c.Q, s))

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
        longest start-up of any candidate (:func:`tau_scale`) about one first-stage scale for
        all candidates: the smallest robust innovation scale of the starting models. For
        Gaussian innovations it is the classical criterion up to a constant. An outlier adds at
        most a fixed amount to tau^2, where it adds its square to the Gaussian variance, so a
        term that chases it buys little. The methods' own M-scales (of breakdown point 1/2) are
        not used: their efficiency is under 30 %, and their noise from one candidate to the next
        swamps the penalty of a term.
        """
        if self.method in CLASSICAL:
            deviance = -2.0 * float(res.llf)
        else:
            if self.scale is None:
                return math.nan
            residuals = np.asarray(res.resid, dtype=float)
            residuals = residuals[np.isfinite(residuals)][self.skip:]
            if residuals.size == 0:
                return math.nan
            tau = tau_scale(residuals, self.scale)
            if not tau > 0.0:
                return math.nan
            squared = tau * tau
            # The square under- or overflows for a series far from scale 1; 2 log tau is the
            # same number, taken that way only there so that every other criterion is unchanged.
            if not (squared >= sys.float_info.min and math.isfinite(squared)):
                deviance = 2.0 * self.nobs * math.log(tau)
            else:
                deviance = self.nobs * math.log(squared)
        # Missing rather than infinite: the table shows no criterion for a fit without one.
        if not math.isfinite(deviance):
            return math.nan
        return information_criterion(deviance, self.parameters(c), self.nobs, self.criterion)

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

    def name(self, c: Candidate) -> str:
        """``ARIMA(p, d, q)``, followed by ``x(P, D, Q, s)`` when seasonal."""
        row = self.rows[c]
        seasonal = row["seasonal_order"]
        return f"ARIMA{row['order']}" + (f"x{seasonal}" if seasonal[3] else "")

    def choose(self, returned: Callable[[Candidate], Any]) -> Any:
        """The first sound fit that `returned` makes of the usable candidates, best first.

        What is returned is not always the fit that was compared (see
        :func:`quorvel._final_fit.final_fit`), and the fit of the series as given can end on
        the boundary where the compared one did not: an ARIMA(3, 1, 3) compared on the
        differences of AirPassengers without its outliers is well inside, while in levels an MA
        root goes to the unit circle, and with it every standard error. Such a candidate's row
        says so (``near_boundary``, ``converged``) and the next is tried; one whose returned fit
        fails gets the error in its row. Only when no usable candidate has a sound fit is the
        best of the doubtful ones returned.
        """
        fits: dict[Candidate, Any] = {}
        for c in sorted((c for c in self.rows if self.rank(c)[0] == 0), key=self.rank):
            try:
                res = returned(c)
            except (ValueError, ArithmeticError) as error:
                self.rows[c]["error"] = str(error)
                continue
            fits[c] = res
            row = self.rows[c]
            row["converged"] = bool(res.converged)
            row["near_boundary"] = _near_boundary(res) or not bool(np.isfinite(res.bse).all())
            if self.rank(c)[0] == 0:
                return res
        best = self.best()
        if best is None:
            errors = [row["error"] for row in self.rows.values() if row["error"] is not None]
            raise ValueError(f"no candidate model could be fitted to the series "
                             f"({len(self.rows)} tried); the first failed because {errors[0]}")
        return fits[best] if best in fits else returned(best)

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


class AutoOptions(NamedTuple):
    """The options of a search, checked once (a panel checks them before its first series)."""

    method: str
    # None: read from each series' time stamps; 1: no seasonal part.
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
    return AutoOptions(as_method(method), as_search_period(seasonal_period),
                       _integers(max_order, 3, "max_order", "(p, d, q)"),
                       _integers(max_seasonal_order, 3, "max_seasonal_order", "(P, D, Q)"),
                       criterion.lower(), bool(stepwise), as_threshold(outlier_threshold))


# The search -----------------------------------------------------------------------------------


def period_of(series: Series, options: AutoOptions) -> int | None:
    """The seasonal period a search of `series` uses: the one given, else the one its time
    stamps say (:func:`quorvel._input.seasonal_period_of`); None for none."""
    if options.period is None:
        return seasonal_period_of(series.index, series.values.size)
    return options.period if options.period >= 2 else None


def search(series: Series, options: AutoOptions, threads: int = 1) -> tuple[Any, pd.DataFrame]:
    """The fit of the chosen model and the table of the search, without warnings; ValueError
    when no candidate could be fitted."""
    max_p, max_d, max_q = options.max_order
    period = period_of(series, options)
    differencing = choose_differencing(series.values, max_d, options.max_seasonal[1], period)
    # Orders are chosen on the series without its level shifts, which every candidate would
    # otherwise spend its terms on.
    compared = (series._replace(values=aligned(series.values, differencing.shifts))
                if differencing.shifts else series)
    without_outliers = compared_without_outliers(options.method, period, differencing, series)
    if without_outliers and differencing.d == 0:
        compared = compared._replace(values=outliers_left_out(compared.values))
    state = _Search(compared, options.method, period, options.max_order,
                    options.max_seasonal, options.criterion, options.threshold, differencing,
                    threads)
    if not any(state.admissible(Candidate(0, 0, 0, 0, mean)) for mean in state.mean_choices()):
        raise ValueError(f"the series is too short for any model: it has {series.values.size} "
                         f"observations, {state.nobs} after differencing "
                         f"(d = {state.d}, D = {state.D}), and a search needs at least 6 "
                         f"(at least {minimum_length(0, 0)} once differenced)")
    if options.stepwise:
        state.stepwise()
    else:
        state.exhaustive()
    if state.best() is None:
        errors = state.frame()["error"].dropna()
        reason = errors.iloc[0] if len(errors) else "no fit gave a finite criterion"
        raise ValueError(f"no candidate model could be fitted to the series ({len(state.rows)} "
                         f"tried); the first failed because {reason}")
    chosen = state.choose(lambda c: final_fit(
        series, state.orders(c), options.method, options.threshold, state.results[c],
        state.name(c), aligned_at_shifts=bool(differencing.shifts),
        outliers_left_out=without_outliers and differencing.d == 0,
        on_differences=state.differences is not None))
    frame = state.frame()
    frame.attrs["differencing"] = differencing._asdict()
    return chosen, frame


def compared_without_outliers(method: str, period: int | None, differencing: Differencing,
                               series: Series) -> bool:
    """Whether a robust search compares its candidates on the series with the outliers of a
    BIP-MM AR(2) fit left out (:func:`outliers_left_out`; on its differences with d = 1): a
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
    return (method not in CLASSICAL and differencing.seasonal_d == 0
            and period is None and differencing.d <= 1
            and bool(np.isfinite(series.values).all()))
