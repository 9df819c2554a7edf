"""``quorvel.fit``: one call from a series to an :class:`~quorvel.results.ARMAResults`."""

from __future__ import annotations

import warnings
from typing import Any

import _quorvel

import numpy as np

from quorvel._input import (METHODS, Series, as_method, as_order, as_series, as_threshold,
                            in_time_order, sorting_note)
from quorvel._outlier_types import (DEFAULT_OUTLIER_TYPES, DEFAULT_TC_DELTA, Polynomials,
                                    as_outlier_types, as_tc_delta, classify)
from quorvel._warning import QuorvelWarning
from quorvel.results import ARMAResults


def arma_polynomials(fit: Any, threshold: float) -> Polynomials:
    """An ARMA fit as the outlier classification sees it."""
    filtered: dict[str, Any] = _quorvel.filter_residuals(fit.model, fit.params,
                                                         fit.result.method, threshold)
    scales = filtered["scales"]
    with np.errstate(divide="ignore", invalid="ignore"):
        z = np.where(scales > 0, filtered["residuals"] / scales, np.nan)
    z[:int(filtered["start"])] = np.nan
    phi = np.asarray(fit.params.phi, dtype=float)
    return Polynomials(phi, np.asarray(fit.params.theta, dtype=float),
                       float(fit.params.mu) * (1.0 - float(np.sum(phi))), float(filtered["scale"]),
                       z)


def fit_checked(series: Series, p: int, q: int, method: str, threshold: float,
                outlier_types: tuple[str, ...] = (),
                tc_delta: float = DEFAULT_TC_DELTA) -> ARMAResults:
    """:func:`fit` of a series and options already checked, without its warnings (fit_many
    reports on thousands of series in its rows instead)."""
    estimator = METHODS[method]
    first = estimator(_quorvel.arma_model(series.values, p, q))
    events = None
    # A perfect fit (scale 0) has no residual to test an outlier against.
    if outlier_types:
        poly = arma_polynomials(first, threshold)
        if poly.scale > 0 and np.isfinite(poly.scale):
            first, events = classify(
                series.values, first, lambda y: estimator(_quorvel.arma_model(y, p, q)),
                lambda fitted: arma_polynomials(fitted, threshold), outlier_types, tc_delta)
    return ARMAResults(first, series.index, name=series.name, method=method,
                       outlier_threshold=threshold, outlier_events=events)


def fit(y: Any, order: tuple[int, int], method: str = "bip_mm", *,
        outlier_threshold: float = 3.0, outlier_types: Any = DEFAULT_OUTLIER_TYPES,
        tc_delta: float = DEFAULT_TC_DELTA) -> ARMAResults:
    """Fit an ARMA(p, q) model to one series.

    The model is y_t = mu + sum_j phi_j (y_{t-j} - mu) + e_t + sum_j theta_j e_{t-j}.

    Parameters
    ----------
    y : sequence, 1-D numpy array or pandas Series of real numbers
        The series, without missing values (nor masked ones), each at most 1e100 in absolute
        value. A Series' index labels every series-shaped output. A Series whose index holds
        times or numbers is fitted in the order of its index: when the index is not increasing
        (newest first, shuffled rows) the series is sorted by it, with a QuorvelWarning. Text
        labels are taken in the order given.
    order : tuple or list (int, int)
        The AR order p and the MA order q.
    method : str
        The estimator: ``"ols"``, ``"mle"``, ``"ftau"`` (filtered tau), ``"s"``, ``"mm"`` or
        ``"bip_mm"`` (the default, the most resistant to outliers).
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
        observations or fewer) to 3.5 (250 or more), linearly in between.
    tc_delta : float
        The decay rate of a temporary change per step, strictly between 0 and 1.

    Returns
    -------
    ARMAResults

    Raises
    ------
    ValueError
        For missing (masked included), infinite or too large values, a series that is not
        one-dimensional or too short for the order, an index whose labels repeat or that misses
        time stamps, an unknown method or a negative order, an unknown outlier type or a
        tc_delta outside (0, 1).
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
    result = fit_checked(series, *as_order(order, series.values.size), as_method(method),
                         as_threshold(outlier_threshold), as_outlier_types(outlier_types),
                         as_tc_delta(tc_delta))
    for message in result.warnings():
        warnings.warn(message, QuorvelWarning, stacklevel=2)
    return result
