"""``quorvel.fit``: one call from a series to an :class:`~quorvel.results.ARMAResults`."""

from __future__ import annotations

import warnings
from dataclasses import replace
from collections.abc import Callable
from typing import Any

import _quorvel

import numpy as np

from quorvel._input import (METHODS, ModelOrder, Series, as_method, as_model_order, as_series,
                            as_threshold, in_time_order, sorting_note)
from quorvel._outlier_types import (DEFAULT_OUTLIER_TYPES, DEFAULT_TC_DELTA, OutlierEvents,
                                    Polynomials, as_outlier_types, as_tc_delta, classify,
                                    critical_value)
from quorvel._statistics import unit_exponent
from quorvel._warning import QuorvelWarning
from quorvel.results import ARMAResults


def _standardised(filtered: dict[str, Any]) -> np.ndarray:
    """The trusted filter's standardised residuals, NaN where it has none (its start-up, the
    observations no difference predicts)."""
    scales = filtered["scales"]
    with np.errstate(divide="ignore", invalid="ignore"):
        z = np.where(scales > 0, filtered["residuals"] / scales, np.nan)
    z[:int(filtered["start"])] = np.nan
    return np.where(np.isfinite(z), z, np.nan)


#: The estimators that resist outliers, by the names :func:`fit` accepts.
_ROBUST = frozenset(row.estimator for row in _quorvel.method_registry()
                    if row.estimator is not None and row.robust)


def arma_polynomials(fit: Any, threshold: float, robust: bool = True) -> Polynomials:
    """An ARMA fit as the outlier classification sees it."""
    filtered: dict[str, Any] = _quorvel.filter_residuals(fit.model, fit.params,
                                                         fit.result.method, threshold)
    phi = np.asarray(fit.params.phi, dtype=float)
    return Polynomials(phi, np.asarray(fit.params.theta, dtype=float),
                       float(fit.params.mu) * (1.0 - float(np.sum(phi))), float(filtered["scale"]),
                       _standardised(filtered), robust)


def sarima_polynomials(fit: Any, threshold: float, robust: bool = True) -> Polynomials:
    """A seasonal or differenced fit as the outlier classification sees it: the AR polynomial in
    levels (the differences multiplied in), so that an additive outlier is one spike and a level
    shift one step of the series itself, and the filter that runs in levels."""
    ar, ma, integrated = _quorvel.sarima_polynomials(fit.model, fit.params)
    filtered: dict[str, Any] = _quorvel.sarima_filter_residuals(fit, threshold)
    constant = (float(fit.params.mu) * (1.0 - float(np.sum(ar)))
                if fit.model.include_mean else 0.0)
    return Polynomials(np.asarray(integrated, dtype=float), np.asarray(ma, dtype=float),
                       constant, float(filtered["scale"]), _standardised(filtered), robust)


def _start_up_outliers(filtered: dict[str, Any],
                       critical: float) -> dict[int, tuple[float, float]]:
    """The levels before the first residual that a robust filter of a differenced model judged
    by running backwards and rejected beyond the classification's critical value, with their
    cleaned values and standardised backward residuals. No statistic of the classification can
    test them: it predicts forwards."""
    start = int(filtered["start"])
    flagged = np.flatnonzero(np.asarray(filtered["outliers"], dtype=bool)[:start])
    scale = float(filtered["scale"])
    early = {int(t): (float(filtered["cleaned"][t]), float(filtered["residuals"][t]) / scale)
             for t in flagged}
    return {t: value for t, value in early.items() if abs(value[1]) >= critical}


def _with_start_up(events: OutlierEvents, observed: np.ndarray,
                   early: dict[int, tuple[float, float]]) -> OutlierEvents:
    """The classification's events with the start-up outliers added as additive outliers, in
    time order, on the series as given."""
    times = list(events.times) + list(early)
    types = list(events.types) + ["AO"] * len(early)
    effects = np.r_[events.effects, [observed[t] - early[t][0] for t in early]]
    z = np.array([early[t][1] for t in early])
    t_stats = np.r_[events.t_stats, z]
    std_resid = np.r_[events.std_resid, z]
    order = np.argsort(np.asarray(times, dtype=int), kind="stable")
    return replace(events, observed=observed, times=tuple(times[j] for j in order),
                   types=tuple(types[j] for j in order), effects=effects[order],
                   t_stats=t_stats[order], std_resid=std_resid[order])


def fit_checked(series: Series, orders: ModelOrder, method: str, threshold: float,
                outlier_types: tuple[str, ...] = (),
                tc_delta: float = DEFAULT_TC_DELTA) -> ARMAResults:
    """:func:`fit` of a series and options already checked, without its warnings (fit_many
    reports on thousands of series in its rows instead)."""
    estimate: Callable[[np.ndarray], Any]
    describe: Callable[[Any], Polynomials]
    if orders.is_arma:
        # A stationary model with a mean, however its order was written, is fitted as it always
        # was: the same numbers as order=(p, q).
        def estimate(y: np.ndarray) -> Any:
            return METHODS[method](_quorvel.arma_model(y, orders.p, orders.q))

        def describe(fitted: Any) -> Polynomials:
            return arma_polynomials(fitted, threshold, method in _ROBUST)
    else:
        def estimate(y: np.ndarray) -> Any:
            model = _quorvel.sarima_model(y, (orders.p, orders.d, orders.q),
                                          orders.seasonal_order, orders.include_mean)
            return _quorvel.fit_sarima(model, method)

        def describe(fitted: Any) -> Polynomials:
            return sarima_polynomials(fitted, threshold, method in _ROBUST)
    first = estimate(series.values)
    events = None
    # A perfect fit (scale 0) has no residual to test an outlier against. The statistics and the
    # joint regression need every value: a series with gaps keeps the filter's flags.
    if outlier_types and not np.isnan(series.values).any():
        # The statistics of the classification square the series' values: far from scale 1 it
        # runs on the series scaled by a power of 2, exactly, and its events and last fit are
        # taken back to the series' units.
        exponent = unit_exponent(float(np.abs(series.values).max()))
        y = np.ldexp(series.values, -exponent) if exponent else series.values
        fitted = estimate(y) if exponent else first
        poly = describe(fitted)
        if poly.scale > 0 and np.isfinite(poly.scale):
            early = ({} if orders.is_arma
                     else _start_up_outliers(_quorvel.sarima_filter_residuals(fitted, threshold),
                                             critical_value(y.size)))
            observed = y
            if early:
                # The rest is classified on the series with those cleaned, and fitted from there.
                y = y.copy()
                y[list(early)] = [cleaned for cleaned, _ in early.values()]
                fitted = estimate(y)
            fitted, events = classify(y, fitted, estimate, describe, outlier_types, tc_delta)
            if early:
                events = _with_start_up(events, observed, early)
            if not exponent:
                first = fitted
            elif events.times:
                events = replace(events, observed=series.values,
                                 effects=np.ldexp(events.effects, exponent))
                first = estimate(np.ldexp(np.asarray(fitted.model.y), exponent))
            else:
                events = replace(events, observed=series.values)
    return ARMAResults(first, series.index, name=series.name, method=method,
                       outlier_threshold=threshold, orders=orders, outlier_events=events)


def fit(y: Any, order: tuple[int, ...], method: str = "bip_mm", *,
        seasonal_order: tuple[int, int, int, int] | None = None, include_mean: bool | None = None,
        outlier_threshold: float = 3.0, outlier_types: Any = DEFAULT_OUTLIER_TYPES,
        tc_delta: float = DEFAULT_TC_DELTA) -> ARMAResults:
    """Fit an ARMA(p, q) or a seasonal ARIMA(p, d, q)(P, D, Q)s model to one series.

    The ARMA model is y_t = mu + sum_j phi_j (y_{t-j} - mu) + e_t + sum_j theta_j e_{t-j}. The
    ARIMA model is phi(B) Phi(B^s) (1 - B)^d (1 - B^s)^D (y_t - m_t) = theta(B) Theta(B^s) e_t,
    phi(B) = 1 - phi_1 B - .., Phi(B^s) = 1 - Phi_1 B^s - .., theta(B) = 1 + theta_1 B + ..,
    Theta(B^s) = 1 + Theta_1 B^s + ..; m_t is the mean mu when nothing is differenced, and
    otherwise absent unless ``include_mean=True``, which fits a constant mu in the differenced
    series (a drift of mu per step when d + D = 1), as R's ``arima`` does. Each factor is kept
    stationary (or invertible) on its own.

    The robust methods judge and clean the series itself, not its differences: an additive
    outlier, which differencing would spread over (d + 1)(D + 1) differences, is flagged once and
    replaced by its cleaned value in every difference that uses it.

    Missing values (NaN) are gaps. For a differenced or seasonal model the filters in levels
    carry a missing value as their prediction; ``"mle"`` fits the differences, where one that uses
    a missing value is missing and skipped (d + 1 of them are lost around a gap when d = 1), and
    ``cleaned`` fills a gap with the one-sided prediction.

    Parameters
    ----------
    y : sequence, 1-D numpy array, pandas or polars Series of real numbers
        The series, NaN (or a masked value) for a missing one, each at most 1e100 in absolute
        value. A Series' index labels every series-shaped output. A Series whose index holds
        times or numbers is fitted in the order of its index: when the index is not increasing
        (newest first, shuffled rows) the series is sorted by it, with a QuorvelWarning. Text
        labels are taken in the order given.
    order : tuple or list (int, int) or (int, int, int)
        The AR order p and the MA order q, or (p, d, q) with the number of differences d.
        A fit with order=(p, q) and no seasonal part reports its order as (p, q); every other
        fit as (p, d, q).
    method : str
        The estimator: ``"ols"``, ``"mle"``, ``"ftau"`` (filtered tau), ``"s"``, ``"mm"`` or
        ``"bip_mm"`` (the default, the most resistant to outliers).
    seasonal_order : tuple or list (int, int, int, int), optional
        (P, D, Q, s): the seasonal AR and MA orders, the seasonal differences and the period s
        (at least 2; 12 for monthly data). None (the default) or (0, 0, 0, 0): no seasonal part.
    include_mean : bool, optional
        Whether to fit mu: by default when d + D = 0 only. True is allowed up to d + D = 1.
    outlier_threshold : float
        An observation whose standardised filter residual exceeds this is an outlier (with
        ``outlier_types=()``; with outlier types, the events found are the outliers).
    outlier_types : tuple or list of str
        Which kinds of outlier to detect and classify after the fit: ``"AO"`` (additive, a
        wrong value), ``"LS"`` (level shift), ``"TC"`` (temporary change, decaying by
        `tc_delta` per step) and ``"IO"`` (innovational, a shock the model's dynamics carry).
        The default ``("AO", "LS", "TC")``; ``()`` only flags the points whose filter residual
        exceeds `outlier_threshold`. Each event's effect is estimated, the series less the
        effects is fitted again with the same estimator, and the forecasts carry the effects
        on. A time is an event when its statistic exceeds a critical value rising from 3 (50
        observations or fewer) to 3.25 (150 or more), linearly in between. A series with missing
        values is not classified yet: its outliers are the flagged points, as with ``()``.
    tc_delta : float
        The decay rate of a temporary change per step, strictly between 0 and 1.

    Returns
    -------
    ARMAResults

    Raises
    ------
    ValueError
        For infinite or too large values, fewer than half of the values observed, a series that
        is not one-dimensional or too short for the order, an index whose labels repeat or that
        misses time stamps, an unknown method or a negative order, an unknown outlier type or a
        tc_delta outside (0, 1); for an ARIMA model also a seasonal period below 2, orders that
        are not integers, fewer than 2 (p + q + sP + sQ) + 10
        observations left after differencing, include_mean=True with d + D of 2 or more, and a
        differenced series without spread.
    TypeError
        For a series of values that are not real numbers (strings, even of digits, booleans,
        datetimes, categories, objects), an order that is not a tuple or list of two integers,
        or a method that is not a string, or outlier types that are not a tuple or list of
        strings.

    Warns
    -----
    QuorvelWarning
        When the series had to be sorted by its index, the solver did not converge, an estimate
        lies within 0.01 of the boundary of the stationary or invertible region, or more than 20 %
        of the points are flagged as outliers.
    """
    series, resorted = in_time_order(as_series(y))
    if resorted:
        warnings.warn(sorting_note(), QuorvelWarning, stacklevel=2)
    orders = as_model_order(order, seasonal_order, include_mean, series.values.size)
    result = fit_checked(series, orders, as_method(method), as_threshold(outlier_threshold),
                         as_outlier_types(outlier_types), as_tc_delta(tc_delta))
    for message in result.warnings():
        warnings.warn(message, QuorvelWarning, stacklevel=2)
    return result
