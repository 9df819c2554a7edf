"""The results of :func:`quorvel.fit`.

An :class:`ARMAResults` holds the engine's fit (``res.fit``, an ``_quorvel.arma_fit``), the index
of the input series and the outlier threshold; everything else is derived from those on first use
and cached, which is why the fit and the threshold cannot be changed through the results
(``res.fit`` hands out a copy). The numbers come from the engine: the trusted filter's residuals,
cleaned values and scales (``_quorvel.filter_residuals``), the information matrix
(``_quorvel.information_matrix``), the efficiency factor of the loss
(``_quorvel.efficiency_factor``) and the Gaussian log-likelihood (``_quorvel.log_likelihood``).
This module names and arranges them; forecasting, the summary text and JSON live in modules of
their own, whose names are importable from here as before.
"""

from __future__ import annotations

import copy
import warnings
from functools import cached_property
from statistics import NormalDist
from typing import Any

import numpy as np
import pandas as pd

import _quorvel
from quorvel import plot as _plot

from quorvel._input import MISSING_WARNING_SHARE, ModelOrder, as_steps
from quorvel._json import json_label, json_number
from quorvel._outlier_types import OutlierEvents
from quorvel._statistics import (_normal_quantile, information_criteria, parameter_names,
                                 reweighted_scale, smallest_root_modulus, unit_exponent)
from quorvel._warning import QuorvelWarning
from quorvel.forecasting import FREQ_HINT, as_freq, continued
from quorvel.summary import (CANDIDATE_TITLES, FILTER_TITLES, METHOD_TITLES, SUMMARY_OUTLIERS,
                             WIDTH, format_summary)

# Importable from here as before the modules were split.
__all__ = [
    "ARIMAResults",
    "ARMAResults",
    "CANDIDATE_TITLES",
    "FILTER_TITLES",
    "FREQ_HINT",
    "METHOD_TITLES",
    "QuorvelWarning",
    "SUMMARY_OUTLIERS",
    "WIDTH",
    "as_freq",
    "continued",
    "format_summary",
    "information_criteria",
    "json_label",
    "json_number",
    "parameter_names",
    "smallest_root_modulus",
]


def _rebuild(fit: Any, index: pd.Index, name: Any, method: str, threshold: float,
             orders: tuple | None = None, events: OutlierEvents | None = None) -> ARMAResults:
    """Unpickle a result: its caches are recomputed from the fit on first use."""
    return ARMAResults(fit, index, name=name, method=method, outlier_threshold=threshold,
                       orders=None if orders is None else ModelOrder(*orders),
                       outlier_events=events)


def _orders_of(fit: Any) -> ModelOrder:
    """The orders of an engine fit made without them being given: an ARMA fit's (p, q), or a
    seasonal fit's full orders."""
    model = fit.model
    if isinstance(fit, _quorvel.arma_fit):
        return ModelOrder(int(model.p), 0, int(model.q))
    p, d, q = model.order
    P, D, Q, s = model.seasonal_order
    return ModelOrder(p, d, q, P, D, Q, s, bool(model.include_mean), pair=False)


class ARMAResults:
    """A fitted ARMA(p, q) or ARIMA(p, d, q)(P, D, Q)s model with its diagnostics.

    Made by :func:`quorvel.fit`. Series-shaped outputs (residuals, fitted values, the cleaned
    series, the outlier mask) carry the index of the input; parameter-shaped outputs are named
    ``phi.1`` .., ``theta.1`` .., ``Phi.1`` .., ``Theta.1`` .., ``mu`` (the seasonal ones for a
    seasonal model, ``mu`` whenever a mean or constant is fitted).

    A differenced model is judged in levels: its filters run on the model of the series itself
    (the AR polynomial multiplied by the differences), so that an observation they reject is
    replaced by its cleaned value in every difference that uses it. An additive outlier is thus
    flagged once, at its own time, and cleaned in the series; the points after it that share a
    difference with it (the next one, and the one a season later) are predicted from the cleaned
    value and are not flagged as its echoes. The first d + s D observations have no residual (NaN):
    no difference predicts them. The robust methods judge them by the same filter run backwards
    in time (the reversed series has the same model): one it rejects is flagged, has that
    backward residual, and its backcast is its cleaned value, which every later difference uses.

    Residuals, outliers and cleaned values come from the filter the estimator trusts: the BIP filter
    for the BIP candidate of BIP-MM, the robust Kalman-type filter for the filtered tau estimator,
    the classical recursion for OLS, MLE, S and MM (and the MM candidate of BIP-MM). An observation
    is an outlier when its standardised residual exceeds ``outlier_threshold`` in absolute value.
    The robust methods' filters carry its cleaned value forward instead of the observation, so an
    outlier does not spread into the residuals after it nor drive the forecasts; OLS and MLE take
    every observation at face value, as their fit did, and only report the prediction as the
    cleaned value of an outlier.

    With outlier types (``quorvel.fit(..., outlier_types=("AO", "LS", "TC"))``, the default), the
    outliers are instead the events that the classification found (``outlier_events``): each is
    one time with a type, an effect and a statistic; the fit underneath (``fit``, ``model``,
    the estimates, residuals and scale) is that of the series less every effect, and
    ``cleaned`` is that series. Forecasts carry the effects on. No statistic tests the first
    observations of a differenced model, which no difference predicts: one that the robust filter
    running backwards rejects is an additive outlier whose statistic and standardised residual
    are its backward one.

    Everything derived from the engine's fit is computed on first use and cached; ``fit``,
    ``model`` and ``outlier_threshold`` are read-only (``fit`` and ``model`` return copies), so
    those caches cannot go stale.

    Attributes
    ----------
    fit : _quorvel.arma_fit or _quorvel.sarima_fit
        The engine's fit underneath (a sarima_fit for a differenced or seasonal model, or a
        stationary one without a mean).
    method : str
        The estimator's name as :func:`quorvel.fit` takes it.
    outlier_threshold : float
        Standardised residuals beyond this are outliers.
    """

    #: The models :func:`quorvel.auto_fit` tried, best first; None for a fit of a given order.
    search: pd.DataFrame | None = None

    def __init__(self, fit: Any, index: pd.Index, *, name: Any = None, method: str,
                 outlier_threshold: float = 3.0, orders: ModelOrder | None = None,
                 outlier_events: OutlierEvents | None = None) -> None:
        self._fit = fit
        self.index = index
        self.name = name
        self.method = method
        self._outlier_threshold = outlier_threshold
        self._orders = _orders_of(fit) if orders is None else orders
        self._sarima = not isinstance(fit, _quorvel.arma_fit)
        self._events = outlier_events

    def __reduce__(self) -> tuple:
        orders = None if self._orders == _orders_of(self._fit) else tuple(self._orders)
        return (_rebuild, (self._fit, self.index, self.name, self.method, self.outlier_threshold,
                           orders, self._events))

    def __repr__(self) -> str:
        seasonal = (f"Phi={np.round(self.seasonal_phi, 4).tolist()}, "
                    f"Theta={np.round(self.seasonal_theta, 4).tolist()}, " if self._orders.s
                    else "")
        # A model without a constant shows none: mu=0 would read as a mean estimated at zero.
        mean = f"mu={self.mu:.4g}, " if self._orders.include_mean else ""
        return (f"<ARMAResults {self.model_name} by {self.method}: "
                f"phi={np.round(self.phi, 4).tolist()}, theta={np.round(self.theta, 4).tolist()}, "
                f"{seasonal}{mean}scale={self.scale:.4g}, converged={self.converged}, "
                f"{self.n_outliers} outliers>")

    def __str__(self) -> str:
        return self.summary()

    # The fit itself -------------------------------------------------------------------------

    # The caches below are derived from the fit and the threshold, so neither can be changed
    # through the results: the fit and its model are handed out as copies.

    @property
    def fit(self) -> Any:
        """A copy of the engine's fit (an ``_quorvel.arma_fit`` or ``sarima_fit``). To look at
        another estimate, build a new :class:`ARMAResults` from an altered copy."""
        return copy.deepcopy(self._fit)

    @property
    def outlier_threshold(self) -> float:
        """Standardised residuals beyond this are outliers."""
        return self._outlier_threshold

    @property
    def model(self) -> Any:
        """A copy of the engine's model: the series as fitted and the orders (with outlier types,
        the series less the outliers' effects)."""
        return copy.deepcopy(self._fit.model)

    @property
    def outlier_events(self) -> OutlierEvents | None:
        """The classified outliers and the options they were found with; None for a fit made
        with ``outlier_types=()``."""
        return self._events

    @property
    def observed(self) -> np.ndarray:
        """The series as given (a copy)."""
        return np.array(self._observed, dtype=float)

    @property
    def _observed(self) -> np.ndarray:
        return self._events.observed if self._events is not None else self._fit.model.y

    @property
    def order(self) -> tuple[int, int] | tuple[int, int, int]:
        """The order as it was given: (p, q) for a fit with ``order=(p, q)`` and no seasonal
        part, (p, d, q) for every other fit."""
        return self._orders.order

    @property
    def seasonal_order(self) -> tuple[int, int, int, int]:
        """(P, D, Q, s); (0, 0, 0, 0) for a model without a seasonal part."""
        return self._orders.seasonal_order

    @property
    def model_name(self) -> str:
        """``ARMA(p, q)``, or ``ARIMA(p, d, q)`` followed by ``(P, D, Q)s`` when seasonal."""
        return self._orders.title()

    @property
    def is_missing(self) -> pd.Series:
        """True where the series has no value (NaN, None, pd.NA, a masked or empty cell)."""
        return self._series(np.isnan(self._fit.model.y), "is_missing")

    @property
    def nobs(self) -> int:
        """Number of observations the likelihood counts: the observed values of the differenced
        series, n - d - s D of them when nothing is missing (all observed n of an ARMA model)."""
        if self._sarima:
            # A difference that uses a missing value is missing too.
            return int(np.count_nonzero(~np.isnan(self._fit.model.differenced)))
        return int(np.count_nonzero(~np.isnan(self._fit.model.y)))

    @property
    def seasonal_phi(self) -> np.ndarray:
        """Seasonal AR coefficients Phi_1 .. Phi_P (of the factor 1 - Phi_1 B^s - ...)."""
        if not self._sarima:
            return np.zeros(0)
        return np.array(self._fit.params.seasonal_phi, dtype=float)

    @property
    def seasonal_theta(self) -> np.ndarray:
        """Seasonal MA coefficients Theta_1 .. Theta_Q (of the factor 1 + Theta_1 B^s + ...)."""
        if not self._sarima:
            return np.zeros(0)
        return np.array(self._fit.params.seasonal_theta, dtype=float)

    @property
    def phi(self) -> np.ndarray:
        """AR coefficients phi_1 .. phi_p."""
        return np.array(self._fit.params.phi, dtype=float)

    @property
    def theta(self) -> np.ndarray:
        """MA coefficients theta_1 .. theta_q (MA polynomial 1 + theta_1 B + ...)."""
        return np.array(self._fit.params.theta, dtype=float)

    @property
    def mu(self) -> float:
        """The mean of the process; of a differenced model, the mean of the differenced series
        (the drift per step when d + D = 1), 0 when not fitted."""
        return float(self._fit.params.mu)

    @property
    def converged(self) -> bool:
        """Whether the solver converged to a finite objective."""
        return bool(self._fit.result.convergence)

    @property
    def candidate(self) -> str:
        """Which estimate was returned: for BIP-MM, ``"bmm"`` (BIP) or ``"mm"`` (classical)."""
        return self._fit.result.method.name

    @property
    def params(self) -> pd.Series:
        """phi, theta, the seasonal Phi and Theta, and mu when fitted, named ``phi.1`` ..,
        ``theta.1`` .., ``Phi.1`` .., ``Theta.1`` .., ``mu``."""
        mean = [self.mu] if self._orders.include_mean else []
        return pd.Series(np.concatenate((self.phi, self.theta, self.seasonal_phi,
                                         self.seasonal_theta, mean)),
                         index=self._names, name="params")

    @property
    def _names(self) -> list[str]:
        if self._sarima:
            return self._orders.parameter_names()
        return parameter_names(int(self._fit.model.p), int(self._fit.model.q))

    # The trusted filter ---------------------------------------------------------------------

    @cached_property
    def _filtered(self) -> dict:
        if self._sarima:
            return _quorvel.sarima_filter_residuals(self._fit, self.outlier_threshold)
        return _quorvel.filter_residuals(self._fit.model, self._fit.params, self._fit.result.method,
                                         self.outlier_threshold)

    def _series(self, values: np.ndarray, name: str) -> pd.Series:
        return pd.Series(values, index=self.index, name=name)

    @property
    def filter(self) -> str:
        """The trusted filter: ``"classical"``, ``"bip"`` or ``"robust"``."""
        return self._filtered["filter"]

    @property
    def scale(self) -> float:
        """The innovation scale.

        For the robust methods a Gaussian-consistent bisquare M-scale (b = 0.5) of the trusted
        filter's residuals after its start-up, at which the filter itself is run (for the robust
        Kalman-type filter, the M-scale of its prediction errors). For OLS and MLE the root mean
        square of the classical residuals after the start-up, the conditional maximum-likelihood
        innovation standard deviation.
        """
        return float(self._filtered["scale"])

    @property
    def resid(self) -> pd.Series:
        """One-step prediction errors of the trusted filter.

        The first max(p, q) residuals of the recursions (the first one of the robust Kalman-type
        filter) are its start-up and 0. For a differenced model the errors are those of the
        series itself, and the first d + s D, which no difference predicts, are NaN, except where
        a robust method's backward filter rejects one of them: that one has its backward
        residual. A missing value has no residual: NaN.
        """
        return self._series(self._filtered["residuals"], "resid")

    def _predictions(self) -> np.ndarray:
        # At a gap the filter carried its prediction, which is what it predicted there.
        filtered = self._filtered
        y = self._observed
        return np.where(np.isnan(y), filtered["carried"], y - filtered["residuals"])

    @property
    def fittedvalues(self) -> pd.Series:
        """One-step predictions: the observations minus the residuals, and the filter's
        prediction at a missing value."""
        return self._series(self._predictions(), "fittedvalues")

    @property
    def standardized_resid(self) -> pd.Series:
        """Residuals divided by their scale (the same scale at every point, except for the robust
        Kalman-type filter, whose prediction scale varies)."""
        filtered = self._filtered
        scales = filtered["scales"]
        with np.errstate(divide="ignore", invalid="ignore"):
            z = np.where(scales > 0, filtered["residuals"] / scales, 0.0)
        z[:self._orders.start] = np.nan
        return self._series(z, "standardized_resid")

    @property
    def n_outliers(self) -> int:
        """Number of observations flagged as outliers (without building the mask as a Series);
        with outlier types, the number of events."""
        if self._events is not None:
            return len(self._events.times)
        return int(np.count_nonzero(self._filtered["outliers"]))

    @property
    def is_outlier(self) -> pd.Series:
        """True where the standardised residual exceeds the outlier threshold; with outlier types,
        at the time of each event (a level shift is one event, not a run of flags)."""
        if self._events is not None:
            mask = np.zeros(int(self._fit.model.n), dtype=bool)
            mask[list(self._events.times)] = True
            return self._series(mask, "is_outlier")
        return self._series(np.asarray(self._filtered["outliers"], dtype=bool), "is_outlier")

    @property
    def cleaned(self) -> pd.Series:
        """The series with every outlier replaced by its cleaned value, and every missing value
        filled by the fitted model from the observations on both sides of its gap (the smoothed
        value, computed from the cleaned series so that an outlier beside a gap does not pull it).
        With outlier types, the series less every effect (a level shift's whole step, a temporary
        change's decay, an additive outlier's spike), but with the innovational outliers, which
        are no data errors.
        """
        name = self.name if self.name is not None else "cleaned"
        y = self._fit.model.y
        gaps = np.isnan(y)
        if self._events is not None:
            return self._series(np.where(gaps, self._filtered["cleaned"], y), name)
        mask = np.asarray(self._filtered["outliers"], dtype=bool) | gaps
        return self._series(np.where(mask, self._filtered["cleaned"], y), name)

    @property
    def outliers(self) -> pd.DataFrame:
        """One row per outlier, labelled by its index label: observed, cleaned, standardised
        residual, and ``kept``: whether the fit kept the observation (its cleaned value is the
        observed one) because the observations after it confirm it, as they do after a large
        innovation or a sudden move. With outlier types, one row per event, in time order,
        instead with its ``type`` (``"AO"``, ``"LS"``, ``"TC"`` or ``"IO"``), ``effect`` (its size
        in the series' units: the spike, the step, the temporary change's first and largest
        deviation, the innovation) and ``t_stat`` (its joint test statistic); ``std_resid`` is the
        standardised residual of the first robust fit there."""
        events = self._events
        if events is not None:
            at = np.asarray(events.times, dtype=int)
            return pd.DataFrame({
                "observed": self._observed[at],
                "cleaned": self._fit.model.y[at],
                "std_resid": events.std_resid,
                "type": pd.Series(events.types, dtype=object).to_numpy(),
                "effect": events.effects,
                "t_stat": events.t_stats,
            }, index=self.index[at])
        mask = np.asarray(self._filtered["outliers"], dtype=bool)
        observed, cleaned = self._fit.model.y[mask], self._filtered["cleaned"][mask]
        return pd.DataFrame({
            "observed": observed,
            "cleaned": cleaned,
            "std_resid": self.standardized_resid.to_numpy()[mask],
            "kept": observed == cleaned,
        }, index=self.index[mask])

    def outlier_counts(self) -> dict[str, int]:
        """The number of events of each type tested (empty without outlier types)."""
        if self._events is None:
            return {}
        return {kind: self._events.types.count(kind) for kind in self._events.types_tested}

    # Standard errors ------------------------------------------------------------------------

    @cached_property
    def _innovation_ratio(self) -> float:
        """The innovation standard deviation the standard errors use, relative to `scale`: 1 for
        OLS and MLE, whose scale is the residuals' root mean square; for the robust methods the
        reweighted scale of the standardised residuals after the start-up."""
        if not _quorvel.method_registry()[int(self._fit.result.method)].robust:
            return 1.0
        return reweighted_scale(self._observed_standardized_resid())

    def _observed_standardized_resid(self) -> np.ndarray:
        """The standardised residuals after the start-up, without the missing values'."""
        start = max(int(self._filtered["start"]), self._orders.start)
        u = self.standardized_resid.to_numpy()[start:]
        return u[~np.isnan(u)]

    @cached_property
    def efficiency(self) -> float:
        """E psi^2 / (E psi')^2 of the estimator's loss over the residuals after the start-up in
        units of the innovation standard deviation (1 for OLS and MLE).

        For the robust methods that deviation is the root mean square of the residuals within 3
        scales of the fit's outlier scale, consistent at the normal: an efficient estimate that the
        outliers do not inflate, as they would inflate the outlier scale itself (and with it
        understate the factor of a redescending loss). Missing values have no residual.
        """
        u = self._observed_standardized_resid() / self._innovation_ratio
        return float(_quorvel.efficiency_factor(self._fit.result.method, u))

    @cached_property
    def _cov_in_units(self) -> tuple[np.ndarray, np.ndarray]:
        """The covariance of the estimates of the series scaled by a power of 2, 2^-k, and the
        factors 2^k that take each estimate's standard error back to the series' units.

        The information of the mean (and of a regressor's coefficient) is 1 / scale^2, which
        overflows for a series whose scale is below about 1e-154, and the mean's variance, scale^2,
        underflows: far from scale 1 they are computed on the scaled series, exactly, where neither
        does. The ARMA coefficients have no units.
        """
        scale = self.scale * self._innovation_ratio
        exponent = unit_exponent(scale)
        scale = float(np.ldexp(scale, -exponent))
        if self._sarima:
            information = np.asarray(_quorvel.sarima_information_matrix(
                self._fit.model, self._fit.params, scale))
            unitless = self._orders.p + self._orders.q + self._orders.P + self._orders.Q
        else:
            information = _quorvel.information_matrix(self.phi, self.theta, scale, self.nobs)
            unitless = int(self._fit.model.p) + int(self._fit.model.q)
        factors = np.ones(information.shape[0])
        factors[unitless:] = np.ldexp(1.0, exponent)
        if not np.all(np.isfinite(information)):
            return np.full(information.shape, np.nan), factors
        try:
            inverse = np.linalg.inv(information)
        except np.linalg.LinAlgError:
            return np.full(information.shape, np.nan), factors
        return inverse * self.efficiency, factors

    @cached_property
    def _cov(self) -> np.ndarray:
        cov, factors = self._cov_in_units
        return cov * np.outer(factors, factors)

    def cov_params(self) -> pd.DataFrame:
        """Asymptotic covariance matrix of the estimates.

        The inverse of the Fisher information of a Gaussian ARMA process of this length at the
        estimate (the limit as the series grows; it ignores the start-up of the series), times the
        efficiency factor of the estimator's loss for the robust methods, both at the innovation
        standard deviation of :attr:`efficiency`. NaN where it does not
        exist (a non-stationary or non-invertible estimate, or AR and MA roots that cancel). The
        mean's entries are in the series' units squared, and underflow to 0 for a series whose
        scale is below about 1e-154; :attr:`bse` is computed without squaring them.
        """
        names = self._names
        return pd.DataFrame(self._cov, index=names, columns=names)

    @property
    def bse(self) -> pd.Series:
        """Asymptotic standard errors (see :meth:`cov_params`)."""
        cov, factors = self._cov_in_units
        return pd.Series(np.sqrt(np.diag(cov)) * factors, index=self._names, name="bse")

    @property
    def zvalues(self) -> pd.Series:
        """Estimates divided by their standard errors."""
        return (self.params / self.bse).rename("z")

    @property
    def pvalues(self) -> pd.Series:
        """Two-sided p-values of the z statistics under the asymptotic normal distribution."""
        z = self.zvalues.to_numpy()
        return pd.Series([2.0 * (1.0 - NormalDist().cdf(abs(v))) if np.isfinite(v) else np.nan
                          for v in z], index=self.zvalues.index, name="pvalues")

    def conf_int(self, alpha: float = 0.05) -> pd.DataFrame:
        """Asymptotic (1 - alpha) confidence intervals: columns ``lower`` and ``upper``."""
        z = _normal_quantile(alpha)
        return pd.DataFrame({"lower": self.params - z * self.bse,
                             "upper": self.params + z * self.bse})

    # Likelihood -----------------------------------------------------------------------------

    @cached_property
    def llf(self) -> float:
        """Exact Gaussian log-likelihood at the estimates, the innovation variance at its
        maximising value; the same criterion for every method, so fits compare. For a differenced
        model, that of the differenced series (:attr:`nobs` observations), as R's ``arima``
        reports it: models with the same differencing compare. With outlier types it is that of
        the series fitted, the series less the effects found, so it compares with fits that found
        the same events."""
        if self._sarima:
            return float(_quorvel.sarima_log_likelihood(self._fit.model, self._fit.params))
        return float(_quorvel.log_likelihood(self._fit.model, self._fit.params))

    @property
    def df_model(self) -> int:
        """Number of estimated parameters, the innovation variance included: p + q + 2 for an
        ARMA model, p + q + P + Q + 1 (+ 1 with mu) for the others."""
        return len(self._names) + 1

    @property
    def aic(self) -> float:
        """-2 llf + 2 k, k = :attr:`df_model`."""
        return information_criteria(self.llf, self.df_model, self.nobs)[0]

    @property
    def bic(self) -> float:
        """-2 llf + k ln nobs, k = :attr:`df_model`."""
        return information_criteria(self.llf, self.df_model, self.nobs)[1]

    # Forecasts ------------------------------------------------------------------------------

    def psi_weights(self, steps: int) -> np.ndarray:
        """The first `steps` MA(inf) weights psi_0 = 1, psi_1, .. of theta(B) / phi(B); for a
        seasonal or differenced model those of the model of the series itself, the expanded MA
        polynomial over the AR one multiplied by the differences (weights that do not die out
        when d + D > 0).

        `steps` is an integer from 0 to 100 000.
        """
        steps = as_steps(steps, least=0)
        if self._sarima:
            _, ma, integrated = self._polynomials
            return _quorvel.ma_inf_weights(integrated, ma, steps)
        return _quorvel.ma_inf_weights(self.phi, self.theta, steps)

    @cached_property
    def _polynomials(self) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
        """The expanded stationary AR and MA coefficients, and the AR coefficients in levels."""
        ar, ma, integrated = _quorvel.sarima_polynomials(self._fit.model, self._fit.params)
        return (np.asarray(ar, dtype=float), np.asarray(ma, dtype=float),
                np.asarray(integrated, dtype=float))

    def forecast(self, steps: int = 12, alpha: float = 0.05, freq: Any = None) -> pd.DataFrame:
        """Forecasts of the next `steps` observations (1 to 100 000) with (1 - alpha) prediction
        intervals.

        The means follow the ARMA recursion from the values and innovations the trusted filter
        carries: for the robust methods the cleaned series, so that an outlier near the end does
        not drive the forecast (the last value, which nothing follows to confirm, keeps as much
        of its residual as the real moves the series has shown support, and no more); for OLS
        and MLE the observed series, as they were fitted. The
        intervals follow the psi-weights and the innovation scale: mean +- z sigma sqrt(psi_0^2 + .. + psi_{h-1}^2).
        Parameter uncertainty is not included. A seasonal or differenced model is forecast in
        levels; its intervals widen without bound when it is differenced. The robust methods use
        the recursion of the cleaned series itself (the AR polynomial times the differences, plus
        the constant when mu is fitted). OLS and MLE give the exact forecasts: a Kalman filter on
        the differenced series, started from its stationary distribution, gives the state at the
        end of the series and its uncertainty, and the forecasts of the differences are summed
        back to levels, as statsmodels' SARIMAX with simple differencing and R's arima do. On a
        short series with a seasonal MA factor near -1 that differs markedly from the recursion
        with zero innovations before the start, in the means and in the intervals. With outlier
        types the forecast runs on the series less the outliers' effects and the effects are
        added back on: a level shift stays in the level, a temporary change keeps decaying, an
        additive outlier does not enter. The intervals then also hold the uncertainty of the
        effects carried on (each effect's standard error, from its joint statistic, along its
        path): a level shift found near the end is known only roughly, and its estimate moves
        every forecast.

        `freq` (``"D"``, ``"MS"``, a DateOffset, ...) gives the frequency of a series indexed by
        dates; without it the frequency is the index's own, or inferred from its stamps, also
        when rows were dropped from a regular series.

        Returns
        -------
        pandas.DataFrame
            Columns ``mean``, ``lower`` and ``upper``; the index continues the input's index, or
            counts positions on from the series' length when it cannot be continued (a PeriodIndex,
            dates with a frequency and increasing integers can), with a QuorvelWarning saying why.
        """
        table, reason = self.forecast_table(steps, alpha, freq)
        if reason is not None:
            warnings.warn(f"the forecasts are labelled by position from {len(self.index)} because the "
                          f"series cannot be continued: {reason}", QuorvelWarning, stacklevel=2)
        return table

    def forecast_table(self, steps: int, alpha: float,
                       freq: Any = None) -> tuple[pd.DataFrame, str | None]:
        """:meth:`forecast` without its warning: the table, and why its labels are positions
        (None when they continue the index)."""
        steps = as_steps(steps)
        z = _normal_quantile(alpha)
        if self._sarima:
            means, deviations = self._levels_forecast(steps)
            width = z * self.scale * deviations
        else:
            means = self._arma_forecast(steps)
            width = z * self.scale * np.sqrt(np.cumsum(self.psi_weights(steps) ** 2))
        if self._events is not None and self._events.times:
            n = int(self._fit.model.n)
            means = means + self._events.effect(n + steps)[n:]
            width = np.sqrt(width**2 + z**2 * self._events.effect_variance(n, steps))
        labels, reason = continued(self.index, steps, freq)
        return pd.DataFrame({"mean": means, "lower": means - width, "upper": means + width},
                            index=labels), reason

    def _arma_forecast(self, steps: int) -> np.ndarray:
        """The forecast means of an ARMA model, from the values and innovations the trusted filter
        carries."""
        phi, theta, mu = self.phi, self.theta, self.mu
        p, q = phi.size, theta.size
        filtered = self._filtered
        carried = filtered["carried"]
        # The filter ran on the series the model was fitted to (with outlier types, the series
        # less the effects), so its innovations are measured there, not on the observations.
        fitted = self._fit.model.y
        predictions = np.where(np.isnan(fitted), carried, fitted - filtered["residuals"])
        deviations = (carried[len(carried) - p:] - mu).tolist() if p else []
        innovations = (carried - predictions)[len(carried) - q:].tolist() if q else []
        # The innovations still to come are 0: the MA part only carries those already seen.
        known = [sum(theta[j] * innovations[h - 1 - j] for j in range(h, q)) for h in range(q)]
        return mu + np.asarray(_quorvel.ar_continuation(phi, np.asarray(known, dtype=float),
                                                        np.asarray(deviations, dtype=float),
                                                        steps), dtype=float)

    def _levels_forecast(self, steps: int) -> tuple[np.ndarray, np.ndarray]:
        """The forecast means of a seasonal or differenced model and the standard deviations of
        their errors in units of the innovation scale.

        OLS and MLE take the whole series at face value, so their forecasts are the exact ones:
        the Kalman filter on the differenced series gives its state at the end and that state's
        uncertainty, which on a short series with a seasonal MA factor near -1 is far from 0
        and moves both the means and the intervals. The robust methods forecast from the series
        their filter cleaned, by the recursion of the series in levels, y_t = c + sum_j a_j
        y_{t-j} + e_t + sum_j theta_j e_{t-j}, with a the AR coefficients times the differences
        and c = mu (1 - sum of the stationary AR coefficients), and psi-weight intervals."""
        if self.method in ("ols", "mle"):
            try:
                means, deviations = _quorvel.sarima_forecast(self._fit.model, self._fit.params,
                                                             steps)
                return np.asarray(means, dtype=float), np.asarray(deviations, dtype=float)
            except ValueError:
                # An expanded AR part on the edge of the stationary region has no stationary
                # start for the filter: the conditional recursion below still forecasts.
                pass
        deviations = np.sqrt(np.cumsum(self.psi_weights(steps) ** 2))
        ar, ma, integrated = self._polynomials
        filtered = self._filtered
        carried = np.asarray(filtered["carried"], dtype=float)
        innovations = carried - (self._fit.model.y - filtered["residuals"])
        # The observations no difference predicts have no innovation; the length checks keep them
        # out of reach of the MA terms, and 0 is their expectation anyway.
        innovations = np.nan_to_num(innovations[innovations.size - ma.size:], nan=0.0)
        constant = self.mu * (1.0 - float(np.sum(ar))) if self._orders.include_mean else 0.0
        forcing = np.full(steps, constant)
        # The innovations still to come are 0: the MA part only carries those already seen.
        for h in range(min(ma.size, steps)):
            forcing[h] += float(np.dot(ma[h:], innovations[::-1][:ma.size - h]))
        past = carried[carried.size - integrated.size:] if integrated.size else carried[:0]
        means = np.asarray(_quorvel.ar_continuation(integrated, forcing, past, steps), dtype=float)
        return means, deviations

    # Presentation ---------------------------------------------------------------------------

    def plot(self, ax: Any = None) -> Any:
        """Draw the series, the fitted values, the outliers and their cleaned values.

        Needs matplotlib (``pip install quorvel[plot]``). Draws on `ax` if given, else on a new
        figure; returns the matplotlib Figure.
        """
        return _plot.plot_fit(self, ax=ax)

    def plot_forecast(self, steps: int = 12, alpha: float = 0.05, ax: Any = None,
                      history: int | None = None, freq: Any = None) -> Any:
        """Draw the end of the series and the `steps`-step forecast with its (1 - alpha) band.

        Needs matplotlib (``pip install quorvel[plot]``). Draws on `ax` if given, else on a new
        figure; `history` observations precede the forecast (default 3 * steps, at least 30);
        `freq` as for :meth:`forecast`. Returns the matplotlib Figure.
        """
        return _plot.plot_forecast(self, steps, alpha=alpha, ax=ax, history=history, freq=freq)

    def warnings(self) -> list[str]:
        """What the user should doubt about this fit (also issued as QuorvelWarning by fit)."""
        messages = []
        low, high = float(np.nanmin(self._fit.model.y)), float(np.nanmax(self._fit.model.y))
        if self._orders.start or not self._orders.include_mean:
            # The mean of a differenced series (a drift) is not a level of the series.
            if not self.converged:
                messages.append(f"the {METHOD_TITLES[self.method]} solver did not converge; the "
                                "estimate may not be a minimum")
        elif not low <= self.mu <= high:
            messages.append(f"the estimated mean {self.mu:.6g} lies outside the range of the "
                            f"series ({low:.6g} to {high:.6g}), so the fit is not reported as "
                            "converged: the series may have a unit root, and a differenced model "
                            "may suit it better")
        elif not self.converged:
            messages.append(f"the {METHOD_TITLES[self.method]} solver did not converge; the "
                            "estimate may not be a minimum")
        if smallest_root_modulus(self.phi, -1.0) < 1.01:
            messages.append("the AR estimate is within 0.01 of the boundary of the stationary "
                            "region (an AR root of modulus below 1.01)")
        if smallest_root_modulus(self.theta, 1.0) < 1.01:
            messages.append("the MA estimate is within 0.01 of the boundary of the invertible "
                            "region (an MA root of modulus below 1.01)")
        if smallest_root_modulus(self.seasonal_phi, -1.0) < 1.01:
            messages.append("the seasonal AR estimate is within 0.01 of the boundary of the "
                            "stationary region (a root of modulus below 1.01 in B^s)")
        if smallest_root_modulus(self.seasonal_theta, 1.0) < 1.01:
            messages.append("the seasonal MA estimate is within 0.01 of the boundary of the "
                            "invertible region (a root of modulus below 1.01 in B^s): the "
                            "seasonal pattern may be deterministic")
        missing = float(np.mean(self.is_missing.to_numpy()))
        if missing > MISSING_WARNING_SHARE:
            messages.append(f"{100 * missing:.1f} % of the values are missing; the gaps shape the "
                            "fit as much as the data there")
        flagged = float(np.mean(self._filtered["outliers"][self._orders.start:]))
        if flagged > 0.2:
            messages.append(f"{100 * flagged:.1f} % of the observations are flagged as outliers; "
                            "the model may not suit the series")
        return messages

    def to_dict(self) -> dict:
        """A JSON-serialisable view: the estimates, their uncertainty, fit statistics, the outliers
        and the warnings."""
        intervals = self.conf_int()
        return {
            "method": self.method,
            "candidate": self.candidate,
            "order": list(self.order),
            **({} if self._orders.pair else {"seasonal_order": list(self.seasonal_order),
                                              "include_mean": self._orders.include_mean}),
            "nobs": self.nobs,
            "converged": self.converged,
            "filter": self.filter,
            "params": {k: json_number(v) for k, v in self.params.items()},
            "bse": {k: json_number(v) for k, v in self.bse.items()},
            "conf_int": {k: [json_number(intervals.loc[k, "lower"]),
                             json_number(intervals.loc[k, "upper"])] for k in intervals.index},
            "scale": json_number(self.scale),
            "llf": json_number(self.llf),
            "aic": json_number(self.aic),
            "bic": json_number(self.bic),
            "outlier_threshold": self.outlier_threshold,
            "outliers": [{"position": json_label(position), "observed": json_number(row.observed),
                          "cleaned": json_number(row.cleaned),
                          "std_resid": json_number(row.std_resid),
                          **({"type": row.type, "effect": json_number(row.effect),
                              "t_stat": json_number(row.t_stat)}
                             if self._events is not None else {"kept": bool(row.kept)})}
                         for position, row in self.outliers.iterrows()],
            "warnings": self.warnings(),
        }

    def summary(self) -> str:
        """A text table: coefficients with standard errors, z statistics, p-values and 95 %
        intervals; scale, log-likelihood, information criteria, convergence, outliers (the
        largest ten when there are more; :attr:`outliers` lists all) and warnings. The title
        names the series when it has a name."""
        return format_summary(self)


#: The same class by the name of the wider model it fits.
ARIMAResults = ARMAResults
