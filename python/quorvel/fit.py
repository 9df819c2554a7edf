"""``quorvel.fit``: one call from a series to an :class:`~quorvel.results.ARMAResults`."""

from __future__ import annotations

import warnings
from typing import Any

import _quorvel

from quorvel._input import (METHODS, Series, as_method, as_order, as_series, as_threshold,
                            in_time_order, sorting_note)
from quorvel._warning import QuorvelWarning
from quorvel.results import ARMAResults


def fit_checked(series: Series, p: int, q: int, method: str, threshold: float) -> ARMAResults:
    """:func:`fit` of a series and options already checked, without its warnings (fit_many
    reports on thousands of series in its rows instead)."""
    model = _quorvel.arma_model(series.values, p, q)
    return ARMAResults(METHODS[method](model), series.index, name=series.name, method=method,
                       outlier_threshold=threshold)


def fit(y: Any, order: tuple[int, int], method: str = "bip_mm", *,
        outlier_threshold: float = 3.0) -> ARMAResults:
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
        An observation whose standardised filter residual exceeds this is an outlier.

    Returns
    -------
    ARMAResults

    Raises
    ------
    ValueError
        For missing (masked included), infinite or too large values, a series that is not
        one-dimensional or too short for the order, an index whose labels repeat or that misses
        time stamps, an unknown method or a negative order.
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
    result = fit_checked(series, *as_order(order, series.values.size), as_method(method),
                         as_threshold(outlier_threshold))
    for message in result.warnings():
        warnings.warn(message, QuorvelWarning, stacklevel=2)
    return result
