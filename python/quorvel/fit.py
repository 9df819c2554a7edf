"""``quorvel.fit``: one call from a series to an :class:`~quorvel.results.ARMAResults`."""

from __future__ import annotations

import warnings
from typing import Any

import _quorvel

from quorvel._input import (METHODS, ModelOrder, Series, as_method, as_model_order, as_series,
                            as_threshold, in_time_order, sorting_note)
from quorvel._warning import QuorvelWarning
from quorvel.results import ARMAResults


def fit_checked(series: Series, orders: ModelOrder, method: str,
                threshold: float) -> ARMAResults:
    """:func:`fit` of a series and options already checked, without its warnings (fit_many
    reports on thousands of series in its rows instead)."""
    if orders.is_arma:
        # A stationary model with a mean, however its order was written, is fitted as it always
        # was: the same numbers as order=(p, q).
        fitted = METHODS[method](_quorvel.arma_model(series.values, orders.p, orders.q))
    else:
        model = _quorvel.sarima_model(series.values, (orders.p, orders.d, orders.q),
                                      orders.seasonal_order, orders.include_mean)
        fitted = _quorvel.fit_sarima(model, method)
    return ARMAResults(fitted, series.index, name=series.name, method=method,
                       outlier_threshold=threshold, orders=orders)


def fit(y: Any, order: tuple[int, ...], method: str = "bip_mm", *,
        seasonal_order: tuple[int, int, int, int] | None = None, include_mean: bool | None = None,
        outlier_threshold: float = 3.0) -> ARMAResults:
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

    Parameters
    ----------
    y : sequence, 1-D numpy array or pandas Series of real numbers
        The series, without missing values (nor masked ones), each at most 1e100 in absolute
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
        An observation whose standardised filter residual exceeds this is an outlier.

    Returns
    -------
    ARMAResults

    Raises
    ------
    ValueError
        For missing (masked included), infinite or too large values, a series that is not
        one-dimensional or too short for the order, an index whose labels repeat or that misses
        time stamps, an unknown method or a negative order; for an ARIMA model also a seasonal
        period below 2, orders that are not integers, fewer than 2 (p + q + sP + sQ) + 10
        observations left after differencing, include_mean=True with d + D of 2 or more, and a
        differenced series without spread.
    TypeError
        For a series of values that are not real numbers (strings, even of digits, booleans,
        datetimes, categories, objects), an order that is not a tuple or list of two integers,
        or a method that is not a string.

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
    result = fit_checked(series, orders, as_method(method), as_threshold(outlier_threshold))
    for message in result.warnings():
        warnings.warn(message, QuorvelWarning, stacklevel=2)
    return result
