"""``quorvel.auto_fit``: choose the orders of a model for a series, then fit it.

The search sits above the fit: it chooses the differencing first, by tests that outliers cannot
sway (:mod:`quorvel.differencing`), then fits candidate orders with the chosen estimator and
compares them by a criterion that does not reward fitting the outliers (``quorvel._search``), and
fits the chosen model to the series as given (``quorvel._final_fit``).
"""

from __future__ import annotations

import warnings
from typing import Any

from quorvel._input import as_series, in_time_order, sorting_note
from quorvel._runner import thread_count
from quorvel._search import auto_options, search
from quorvel._warning import QuorvelWarning
from quorvel.results import ARMAResults


def auto_fit(y: Any, method: str = "bip_mm", seasonal_period: int | None = None,
             max_order: tuple[int, int, int] = (5, 2, 5),
             max_seasonal_order: tuple[int, int, int] = (2, 1, 2), criterion: str = "bic",
             stepwise: bool = True, *, outlier_threshold: float = 3.0,
             n_jobs: int = -1) -> ARMAResults:
    """Choose the orders of a model for a series and fit it.

    First the differencing, then the ARMA orders. The seasonal difference D is taken when the
    robust seasonal strength of the series exceeds 0.64; then one more first difference while a
    robust KPSS test rejects stationarity at 5 % and a Dickey-Fuller test of the robustly cleaned
    series (its lags chosen by BIC) does not reject a unit root: the counts of
    :func:`quorvel.nsdiffs` and :func:`quorvel.ndiffs` with their default tests. These resist
    outliers, which is why they are used instead of the classical ones: a few additive outliers
    inflate the classical KPSS statistic's partial sums and long-run variance and the classical
    seasonal strength's variances, and make the Dickey-Fuller regression see mean reversion, and
    so decide the differencing on their own (see
    :func:`quorvel.differencing.choose_differencing`). A level shift looks like a unit root to
    every test: when the series is not found stationary, the outlier classification of a BIP-MM
    AR(2) fit looks for a level shift (one at most), and a series that both tests find stationary
    with them taken out is not differenced. Its candidates are then compared on the series with
    every stretch moved to the level of the last one, and the chosen model is fitted to the
    series as given with the outlier types AO, LS and TC, so that the shifts are events of the
    fit and its forecasts continue the last level.

    Then candidate (p, q)(P, Q) orders are fitted with `method` as ARIMA(p, d, q)(P, D, Q)s models
    and compared by `criterion` on the same differenced series. Without differencing every
    candidate has a mean; with d + D = 1 a drift is tried both ways, as R's auto.arima does; with
    d + D = 2 there is none (it would be a quadratic trend). For ``"ols"`` and ``"mle"`` the
    criterion is the classical AIC, BIC or AICc of the exact Gaussian log-likelihood of the
    differenced series. For the robust methods it is the same formula with -2 llf replaced by
    n log tau^2, n the length of the differenced series and tau a 95 %-efficient bisquare
    tau-type scale of the trusted filter's residuals about one first-stage scale (the smallest
    robust scale of the starting models), over the residuals after the longest start-up any
    candidate may have: an outlier that a Gaussian likelihood would pay for with its square adds
    a bounded amount, so no term is added to chase it. k counts the coefficients, the mean when
    fitted and the scale. A robust method compares the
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
    are fitted at once on `n_jobs` threads. A candidate whose fit did not converge or has an AR
    or MA root (of any factor, the seasonal ones included) within 0.01 of the unit circle is
    chosen only when no other could be fitted. The fit to be returned, which is not always the
    fit compared (see above), is held to the same test and must also have standard errors that
    can be computed (a singular information, as on that boundary, has none): the best candidate
    whose returned fit fails it is passed over for the next. A candidate uses at most a third of
    the differenced series for its longest lag.

    The seasonal period, unless given, is read from the index of a pandas Series: a PeriodIndex,
    or a DatetimeIndex with a frequency (set, or inferred from the dates by pandas, also after
    rows were dropped), gives 12 for months, 4 for quarters, 52 for weeks, 7 for days, 5 for
    business days and 24 for hours, when the series holds at least three full seasons (fewer
    can neither test a seasonal difference nor fit a seasonal term of that lag). Years, other
    frequencies and labels that are not dates give no seasonal part.

    Parameters
    ----------
    y : sequence, 1-D numpy array or pandas Series of real numbers
        As for :func:`quorvel.fit`.
    method : str
        The estimator of every candidate (see :func:`quorvel.fit`).
    seasonal_period : int, optional
        Observations per season (12 for monthly data); 1 for no seasonal part; None (the
        default) reads it from the dates of the index, as above.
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
        ``near_boundary`` (an AR or MA root within 0.01 of the unit circle; for the candidates
        whose fit to return was made, the chosen one and those passed over, of that fit, and
        also standard errors that cannot be computed, as is ``converged``), ``fit_seconds`` and
        ``error`` (why a candidate could not be fitted, else missing). Its ``attrs["differencing"]`` holds the test statistics behind d and D.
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
