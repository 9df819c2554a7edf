"""The results of :func:`quorvel.fit`.

An :class:`ARMAResults` holds the engine's fit (``res.fit``, an ``_quorvel.arma_fit``), the index of
the input series and the outlier threshold; everything else is derived from those on first use and
cached. The numbers come from the engine: the trusted filter's residuals, cleaned values and scales
(``_quorvel.filter_residuals``), the information matrix (``_quorvel.information_matrix``), the
efficiency factor of the loss (``_quorvel.efficiency_factor``) and the Gaussian log-likelihood
(``_quorvel.log_likelihood``). This module names, arranges and presents them.
"""

from __future__ import annotations

import datetime as dt
import math
import warnings
from functools import cached_property
from statistics import NormalDist
from typing import Any

import numpy as np
import pandas as pd

import _quorvel
from quorvel import plot as _plot

from quorvel._input import as_alpha, as_steps

#: What the summary calls each method.
METHOD_TITLES = {row.estimator: row.title for row in _quorvel.method_registry()
                 if row.estimator is not None}

#: The estimate a fit reports, by the engine's method tag (BIP-MM returns one of two candidates).
CANDIDATE_TITLES = {row.tag: row.title for row in _quorvel.method_registry()}

FILTER_TITLES = {
    "classical": "classical recursion",
    "bip": "BIP filter",
    "robust": "robust Kalman-type filter",
}


class QuorvelWarning(UserWarning):
    """A fit whose result the user should doubt: not converged, at the boundary, many outliers."""


def parameter_names(p: int, q: int) -> list[str]:
    """``phi.1`` .. ``phi.p``, ``theta.1`` .. ``theta.q``, ``mu``."""
    return [f"phi.{j}" for j in range(1, p + 1)] + [f"theta.{j}" for j in range(1, q + 1)] + ["mu"]


def smallest_root_modulus(coefficients: np.ndarray, sign: float) -> float:
    """Smallest modulus of the roots of 1 + sign * sum_j c_j z^j (inf without roots), by the
    engine's root check."""
    return float(_quorvel.smallest_root_modulus(coefficients, sign))


def as_freq(freq: Any) -> Any:
    """A frequency given by the user (``"D"``, ``"MS"``, a DateOffset, ...) as a DateOffset."""
    if freq is None:
        return None
    from pandas.tseries.frequencies import to_offset

    if not isinstance(freq, (str, pd.offsets.BaseOffset, pd.Timedelta, np.timedelta64,
                             dt.timedelta)):
        raise TypeError(f"freq must be a pandas frequency such as 'D', 'MS' or 'h', or a "
                        f"DateOffset; got {type(freq).__name__}")
    try:
        return to_offset(freq)
    except ValueError as error:
        raise ValueError(f"freq must be a pandas frequency such as 'D', 'MS' or 'h'; {freq!r} is "
                         f"not one ({error})") from None


#: How a caller of :func:`continued` gives the frequency its dates lack (the command line says
#: it its own way).
FREQ_HINT = "pass freq=, e.g. freq='D'"

# A series whose rows were dropped is continued on the grid its stamps lie on; a grid much finer
# than the stamps is no longer the series' frequency (and would cost memory for nothing).
_GRID_PER_STAMP = 100
# Runs of three stamps whose steps differ from those already seen; a few distinct runs hold the
# series' frequency unless the stamps are irregular anyway.
_RUNS_TRIED = 24


def _frequency_of_gapped(index: pd.DatetimeIndex) -> Any:
    """The frequency of a regular series that lost rows: the coarsest frequency of a run of three
    consecutive stamps whose grid from the first stamp holds every stamp; None if there is none.
    """
    if not index.is_monotonic_increasing or not index.is_unique:
        return None
    steps = np.diff(index.asi8)
    seen: set[tuple[int, int]] = set()
    best, best_size = None, None
    for k in range(len(steps) - 1):
        pair = (int(steps[k]), int(steps[k + 1]))
        if pair in seen:
            continue
        seen.add(pair)
        if len(seen) > _RUNS_TRIED:
            break
        freq = pd.DatetimeIndex(index[k:k + 3], freq="infer").freq
        if freq is None:
            continue
        # A cheap bound before building the grid: its steps are at least the run's smaller step.
        size = (index.asi8[-1] - index.asi8[0]) // max(1, min(pair)) + 1
        if size > _GRID_PER_STAMP * len(index) or (best_size is not None and size >= best_size):
            continue
        grid = pd.date_range(index[0], index[-1], freq=freq)
        if len(grid) <= _GRID_PER_STAMP * len(index) and index.isin(grid).all() and (
                best_size is None or len(grid) < best_size):
            best, best_size = freq, len(grid)
    return best


def continued(index: pd.Index, steps: int, freq: Any = None) -> tuple[pd.Index, str | None]:
    """The labels of the `steps` observations that follow `index`, and why they are positions
    when the index cannot be continued (None when it is).

    A PeriodIndex, a DatetimeIndex with a frequency (set, given as `freq`, or inferred, also
    after rows were dropped from a regular series) and an increasing integer index (with the
    greatest common step of its labels) are continued; any other index, and one whose
    continuation its type cannot hold (dates past 2262 in nanoseconds, integers past the 64-bit
    range), is continued by position.
    """
    try:
        return _continued(index, steps, freq)
    except (OverflowError, pd.errors.OutOfBoundsDatetime):
        return (pd.RangeIndex(len(index), len(index) + steps),
                "its continuation lies beyond the dates its type holds")


def _integers(last: int, step: int, steps: int, name: Any) -> pd.Index | None:
    """``last + step``, .., ``last + steps * step`` as int64; None if they do not all fit."""
    limits = np.iinfo(np.int64)
    if not limits.min <= last + step * steps <= limits.max:
        return None
    return pd.Index(last + step * np.arange(1, steps + 1, dtype=np.int64), name=name)


def _continued(index: pd.Index, steps: int, freq: Any) -> tuple[pd.Index, str | None]:
    n = len(index)
    offset = as_freq(freq)
    if offset is not None and not isinstance(index, pd.DatetimeIndex):
        raise ValueError(f"freq applies to a series indexed by dates; this one has a "
                         f"{type(index).__name__}")
    if isinstance(index, pd.PeriodIndex) and n:
        return pd.period_range(index[-1] + 1, periods=steps, freq=index.freq,
                               name=index.name), None
    if isinstance(index, pd.DatetimeIndex) and n:
        if offset is None:
            offset = index.freq
        if offset is None and n >= 3:
            # Asked of the index rather than through pd.infer_freq, whose string return value is
            # deprecated; this gives the offset itself on every supported pandas.
            offset = pd.DatetimeIndex(index, freq="infer").freq or _frequency_of_gapped(index)
        if offset is not None:
            # From the stamp after the last one, which an anchored frequency (month starts, ...)
            # given by the user need not share.
            return pd.date_range(index[-1] + offset, periods=steps, freq=offset,
                                 name=index.name), None
        reason = f"its dates have no regular frequency to continue ({FREQ_HINT})"
    elif isinstance(index, pd.RangeIndex) or pd.api.types.is_integer_dtype(index.dtype) and n >= 2:
        if isinstance(index, pd.RangeIndex):
            # From the last label, not the stop: range(0, 179, 3) stops at 179, ends at 177.
            step = index.step
        else:
            # Differences of Python ints: those of the dtype wrap around near its ends.
            steps_seen = np.diff(index.to_numpy(dtype=object))
            if steps_seen[0] != 0 and np.all(steps_seen == steps_seen[0]):
                step = int(steps_seen[0])
            elif np.all(steps_seen > 0):
                # Rows dropped from an evenly spaced series leave steps that are multiples of its
                # own.
                step = math.gcd(*(int(seen) for seen in steps_seen))
            else:
                step = 0
        labels = _integers(int(index[-1]), step, steps, index.name) if step and n else None
        if labels is not None:
            return labels, None
        reason = ("its integer labels are not in increasing order" if not step
                  else "its continuation lies beyond the 64-bit integers")
    elif n and pd.api.types.infer_dtype(index, skipna=True) == "string":
        reason = "its labels are text, not dates (pd.to_datetime parses dates written as text)"
    else:
        reason = f"its labels ({index.dtype}) are neither dates nor integers"
    return pd.RangeIndex(n, n + steps), reason


def information_criteria(llf: float, k: int, nobs: int) -> tuple[float, float]:
    """AIC and BIC of a log-likelihood `llf` with `k` parameters and `nobs` observations.

    The one formula for a single fit and for the rows of a panel, so that both give the same
    numbers to the last bit.
    """
    return -2.0 * llf + 2.0 * k, -2.0 * llf + k * math.log(nobs)


def json_number(x: float) -> float | None:
    """A float for JSON: NaN and infinities become None (null)."""
    return float(x) if np.isfinite(x) else None


def json_label(x: Any) -> Any:
    """An index label for JSON: numbers stay numbers, dates become ISO strings, the rest text."""
    if isinstance(x, (np.integer,)):
        return int(x)
    if isinstance(x, (np.floating,)):
        return float(x)
    if hasattr(x, "isoformat"):  # datetime and Timestamp labels
        return x.isoformat()
    return x if isinstance(x, (int, float, str)) else str(x)


def _rebuild(fit: Any, index: pd.Index, name: Any, method: str, threshold: float) -> ARMAResults:
    """Unpickle a result: its caches are recomputed from the fit on first use."""
    return ARMAResults(fit, index, name=name, method=method, outlier_threshold=threshold)


class ARMAResults:
    """A fitted ARMA(p, q) model with its diagnostics.

    Made by :func:`quorvel.fit`. Series-shaped outputs (residuals, fitted values, the cleaned
    series, the outlier mask) carry the index of the input; parameter-shaped outputs are named
    ``phi.1`` .., ``theta.1`` .., ``mu``.

    Residuals, outliers and cleaned values come from the filter the estimator trusts: the BIP filter
    for the BIP candidate of BIP-MM, the robust Kalman-type filter for the filtered tau estimator,
    the classical recursion for OLS, MLE, S and MM (and the MM candidate of BIP-MM). An observation
    is an outlier when its standardised residual exceeds ``outlier_threshold`` in absolute value.
    The robust methods' filters carry its cleaned value forward instead of the observation, so an
    outlier does not spread into the residuals after it nor drive the forecasts; OLS and MLE take
    every observation at face value, as their fit did, and only report the prediction as the
    cleaned value of an outlier.

    Everything derived from the engine's fit is computed on first use and cached, so treat
    ``res.fit`` as read-only.

    Attributes
    ----------
    fit : _quorvel.arma_fit
        The engine's fit underneath.
    method : str
        The estimator's name as :func:`quorvel.fit` takes it.
    outlier_threshold : float
        Standardised residuals beyond this are outliers.
    """

    def __init__(self, fit: Any, index: pd.Index, *, name: Any = None, method: str,
                 outlier_threshold: float = 3.0) -> None:
        self.fit = fit
        self.index = index
        self.name = name
        self.method = method
        self.outlier_threshold = outlier_threshold

    def __reduce__(self) -> tuple:
        return (_rebuild, (self.fit, self.index, self.name, self.method, self.outlier_threshold))

    def __repr__(self) -> str:
        p, q = self.order
        return (f"<ARMAResults ARMA({p}, {q}) by {self.method}: "
                f"phi={np.round(self.phi, 4).tolist()}, theta={np.round(self.theta, 4).tolist()}, "
                f"mu={self.mu:.4g}, scale={self.scale:.4g}, converged={self.converged}, "
                f"{self.n_outliers} outliers>")

    def __str__(self) -> str:
        return self.summary()

    # The fit itself -------------------------------------------------------------------------

    @property
    def model(self) -> Any:
        """The engine's model: the series as fitted and the orders."""
        return self.fit.model

    @property
    def order(self) -> tuple[int, int]:
        """(p, q)."""
        return self.model.p, self.model.q

    @property
    def nobs(self) -> int:
        """Number of observations."""
        return int(self.model.n)

    @property
    def phi(self) -> np.ndarray:
        """AR coefficients phi_1 .. phi_p."""
        return np.array(self.fit.params.phi, dtype=float)

    @property
    def theta(self) -> np.ndarray:
        """MA coefficients theta_1 .. theta_q (MA polynomial 1 + theta_1 B + ...)."""
        return np.array(self.fit.params.theta, dtype=float)

    @property
    def mu(self) -> float:
        """The mean of the process."""
        return float(self.fit.params.mu)

    @property
    def converged(self) -> bool:
        """Whether the solver converged to a finite objective."""
        return bool(self.fit.result.convergence)

    @property
    def candidate(self) -> str:
        """Which estimate was returned: for BIP-MM, ``"bmm"`` (BIP) or ``"mm"`` (classical)."""
        return self.fit.result.method.name

    @property
    def params(self) -> pd.Series:
        """phi, theta and mu, named ``phi.1`` .., ``theta.1`` .., ``mu``."""
        return pd.Series(np.concatenate((self.phi, self.theta, [self.mu])),
                         index=parameter_names(*self.order), name="params")

    # The trusted filter ---------------------------------------------------------------------

    @cached_property
    def _filtered(self) -> dict:
        return _quorvel.filter_residuals(self.model, self.fit.params, self.fit.result.method,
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
        filter) are its start-up and 0.
        """
        return self._series(self._filtered["residuals"], "resid")

    @property
    def fittedvalues(self) -> pd.Series:
        """One-step predictions: the observations minus the residuals."""
        return self._series(self.model.y - self._filtered["residuals"], "fittedvalues")

    @property
    def standardized_resid(self) -> pd.Series:
        """Residuals divided by their scale (the same scale at every point, except for the robust
        Kalman-type filter, whose prediction scale varies)."""
        filtered = self._filtered
        scales = filtered["scales"]
        with np.errstate(divide="ignore", invalid="ignore"):
            z = np.where(scales > 0, filtered["residuals"] / scales, 0.0)
        return self._series(z, "standardized_resid")

    @property
    def n_outliers(self) -> int:
        """Number of observations flagged as outliers (without building the mask as a Series)."""
        return int(np.count_nonzero(self._filtered["outliers"]))

    @property
    def is_outlier(self) -> pd.Series:
        """True where the standardised residual exceeds the outlier threshold."""
        return self._series(np.asarray(self._filtered["outliers"], dtype=bool), "is_outlier")

    @property
    def cleaned(self) -> pd.Series:
        """The series with every outlier replaced by its cleaned value."""
        mask = np.asarray(self._filtered["outliers"], dtype=bool)
        return self._series(np.where(mask, self._filtered["cleaned"], self.model.y),
                            self.name if self.name is not None else "cleaned")

    @property
    def outliers(self) -> pd.DataFrame:
        """One row per outlier, labelled by its index label: observed, cleaned, standardised
        residual."""
        mask = np.asarray(self._filtered["outliers"], dtype=bool)
        return pd.DataFrame({
            "observed": self.model.y[mask],
            "cleaned": self._filtered["cleaned"][mask],
            "std_resid": self.standardized_resid.to_numpy()[mask],
        }, index=self.index[mask])

    # Standard errors ------------------------------------------------------------------------

    @cached_property
    def efficiency(self) -> float:
        """E psi^2 / (E psi')^2 of the estimator's loss over the standardised residuals after the
        start-up (1 for OLS and MLE)."""
        start = int(self._filtered["start"])
        u = self.standardized_resid.to_numpy()[start:]
        return float(_quorvel.efficiency_factor(self.fit.result.method, u))

    @cached_property
    def _cov(self) -> np.ndarray:
        information = _quorvel.information_matrix(self.phi, self.theta, self.scale, self.nobs)
        if not np.all(np.isfinite(information)):
            return np.full(information.shape, np.nan)
        try:
            inverse = np.linalg.inv(information)
        except np.linalg.LinAlgError:
            return np.full(information.shape, np.nan)
        return inverse * self.efficiency

    def cov_params(self) -> pd.DataFrame:
        """Asymptotic covariance matrix of the estimates.

        The inverse of the Fisher information of a Gaussian ARMA process of this length at the
        estimate (the limit as the series grows; it ignores the start-up of the series), times the
        efficiency factor of the estimator's loss for the robust methods. NaN where it does not
        exist (a non-stationary or non-invertible estimate, or AR and MA roots that cancel).
        """
        names = parameter_names(*self.order)
        return pd.DataFrame(self._cov, index=names, columns=names)

    @property
    def bse(self) -> pd.Series:
        """Asymptotic standard errors (see :meth:`cov_params`)."""
        return pd.Series(np.sqrt(np.diag(self._cov)), index=parameter_names(*self.order),
                         name="bse")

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
        """Exact Gaussian log-likelihood at (phi, theta, mu), the innovation variance at its
        maximising value; the same criterion for every method, so fits compare."""
        return float(_quorvel.log_likelihood(self.model, self.fit.params))

    @property
    def df_model(self) -> int:
        """Number of estimated parameters, the innovation variance included: p + q + 2."""
        p, q = self.order
        return p + q + 2

    @property
    def aic(self) -> float:
        """-2 llf + 2 k, k = p + q + 2."""
        return information_criteria(self.llf, self.df_model, self.nobs)[0]

    @property
    def bic(self) -> float:
        """-2 llf + k ln n, k = p + q + 2."""
        return information_criteria(self.llf, self.df_model, self.nobs)[1]

    # Forecasts ------------------------------------------------------------------------------

    def psi_weights(self, steps: int) -> np.ndarray:
        """The first `steps` MA(inf) weights psi_0 = 1, psi_1, .. of theta(B) / phi(B).

        `steps` is an integer from 0 to 100 000.
        """
        steps = as_steps(steps, least=0)
        return _quorvel.ma_inf_weights(self.phi, self.theta, steps)

    def forecast(self, steps: int = 12, alpha: float = 0.05, freq: Any = None) -> pd.DataFrame:
        """Forecasts of the next `steps` observations (1 to 100 000) with (1 - alpha) prediction
        intervals.

        The means follow the ARMA recursion from the values and innovations the trusted filter
        carries: for the robust methods the cleaned series, so that an outlier near the end does
        not drive the forecast; for OLS and MLE the observed series, as they were fitted. The
        intervals follow the psi-weights and the innovation scale: mean +- z sigma sqrt(psi_0^2 + .. + psi_{h-1}^2).
        Parameter uncertainty is not included.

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
            warnings.warn(f"the forecasts are labelled by position from {self.nobs} because the "
                          f"series cannot be continued: {reason}", QuorvelWarning, stacklevel=2)
        return table

    def forecast_table(self, steps: int, alpha: float,
                       freq: Any = None) -> tuple[pd.DataFrame, str | None]:
        """:meth:`forecast` without its warning: the table, and why its labels are positions
        (None when they continue the index)."""
        steps = as_steps(steps)
        z = _normal_quantile(alpha)
        phi, theta, mu = self.phi, self.theta, self.mu
        p, q = phi.size, theta.size
        filtered = self._filtered
        carried = filtered["carried"]
        predictions = self.model.y - filtered["residuals"]
        deviations = (carried[len(carried) - p:] - mu).tolist() if p else []
        innovations = (carried - predictions)[len(carried) - q:].tolist() if q else []
        # The innovations still to come are 0: the MA part only carries those already seen.
        known = [sum(theta[j] * innovations[h - 1 - j] for j in range(h, q)) for h in range(q)]
        means = mu + _recursion(phi.tolist(), known, deviations, steps)
        width = z * self.scale * np.sqrt(np.cumsum(self.psi_weights(steps) ** 2))
        labels, reason = continued(self.index, steps, freq)
        return pd.DataFrame({"mean": means, "lower": means - width, "upper": means + width},
                            index=labels), reason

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
        low, high = float(np.min(self.model.y)), float(np.max(self.model.y))
        if not low <= self.mu <= high:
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
        flagged = float(np.mean(self._filtered["outliers"]))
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
                          "std_resid": json_number(row.std_resid)}
                         for position, row in self.outliers.iterrows()],
            "warnings": self.warnings(),
        }

    def summary(self) -> str:
        """A text table: coefficients with standard errors, z statistics, p-values and 95 %
        intervals; scale, log-likelihood, information criteria, convergence, outliers (the
        largest ten when there are more; :attr:`outliers` lists all) and warnings. The title
        names the series when it has a name."""
        return format_summary(self)


_TINY = float(np.finfo(np.float64).tiny)


def _recursion(phi: list[float], forcing: list[float], past: list[float], steps: int) -> np.ndarray:
    """x_h = forcing_h + phi_1 x_{h-1} + .. + phi_p x_{h-p} for h < steps (forcing 0 past its
    end), from the values `past` before x_0 (0 where there are fewer than p)."""
    p = len(phi)
    x = ([0.0] * p + past)[len(past):] + [0.0] * steps  # x_{-p} .. x_{steps-1}
    reversed_phi = phi[::-1]
    zeros = 0
    for h in range(p, p + steps):
        value = forcing[h - p] if h - p < len(forcing) else 0.0
        value += sum(a * b for a, b in zip(reversed_phi, x[h - p:h]))
        # A stationary recursion decays, and from below the smallest normal float on it is zero
        # for ever (rounding alone could keep subnormals going, each step a hundred times slower).
        if abs(value) < _TINY:
            value = 0.0
        x[h] = value
        zeros = zeros + 1 if value == 0.0 else 0
        if zeros >= max(p, 1) and h - p >= len(forcing):
            break
    return np.array(x[p:])


def _normal_quantile(alpha: float) -> float:
    # From the lower tail: 1 - alpha / 2 rounds to 1, whose quantile is infinite, for a tiny alpha.
    return -NormalDist().inv_cdf(as_alpha(alpha) / 2.0)


WIDTH = 78

#: Outliers the summary lists at most; a long series can have thousands (res.outliers has all).
SUMMARY_OUTLIERS = 10


def _pair(left: tuple[str, str], right: tuple[str, str]) -> str:
    """Two label-value columns of 37 and 39 characters."""
    return f"{left[0]:<18}{left[1]:>19}  {right[0]:<20}{right[1]:>19}"


def _number(x: float, digits: int = 4) -> str:
    return f"{x:.{digits}f}" if np.isfinite(x) else "nan"


def format_summary(res: ARMAResults) -> str:
    """The text of :meth:`ARMAResults.summary`, 78 characters wide."""
    p, q = res.order
    flagged = res.outliers
    share = 100.0 * len(flagged) / res.nobs
    title = f"{METHOD_TITLES[res.method]} fit of an ARMA({p}, {q}) model"
    if res.name is not None:
        title += f" to {res.name}"
    lines = [title.center(WIDTH).rstrip(), "=" * WIDTH]
    estimate = CANDIDATE_TITLES.get(res.candidate, res.candidate)
    rows = [
        (("Method:", res.method), ("Observations:", str(res.nobs))),
        (("Estimate:", estimate), ("Log-likelihood:", _number(res.llf, 3))),
        (("Converged:", "yes" if res.converged else "no"), ("AIC:", _number(res.aic, 3))),
        (("Scale:", _number(res.scale)), ("BIC:", _number(res.bic, 3))),
        (("Filter:", res.filter),
         (f"Outliers (|z|>{res.outlier_threshold:g}):", f"{len(flagged)} ({share:.1f} %)")),
    ]
    lines += [_pair(left, right) for left, right in rows]
    lines.append("=" * WIDTH)
    header = (f"{'':<10}{'coef':>11}{'std err':>11}{'z':>9}{'P>|z|':>9}"
              f"{'[0.025':>14}{'0.975]':>14}")
    lines += [header, "-" * WIDTH]
    intervals = res.conf_int(0.05)
    for name in res.params.index:
        lines.append(f"{name:<10}{_number(res.params[name]):>11}{_number(res.bse[name]):>11}"
                     f"{_number(res.zvalues[name], 3):>9}{_number(res.pvalues[name], 3):>9}"
                     f"{_number(intervals.loc[name, 'lower']):>14}"
                     f"{_number(intervals.loc[name, 'upper']):>14}")
    lines.append("=" * WIDTH)
    if len(flagged):
        shown = flagged
        if len(flagged) > SUMMARY_OUTLIERS:
            largest = np.argsort(-np.abs(flagged["std_resid"].to_numpy()), kind="stable")
            shown = flagged.iloc[largest[:SUMMARY_OUTLIERS]]
            lines.append(f"Outliers: the {SUMMARY_OUTLIERS} largest |std resid| of {len(flagged)} "
                         "(all of them in res.outliers)")
        else:
            lines.append("Outliers:")
        lines.append(f"{'position':>20}{'observed':>14}{'cleaned':>14}{'std resid':>12}")
        for position, row in shown.iterrows():
            lines.append(f"{str(position):>20}{_number(row.observed):>14}"
                         f"{_number(row.cleaned):>14}{_number(row.std_resid, 2):>12}")
        lines.append("=" * WIDTH)
    lines.append("Standard errors are asymptotic: the inverse Gaussian information of the ARMA")
    lines.append("process" + (" times the efficiency factor of the loss"
                              f" ({res.efficiency:.4f})" if res.method not in ("ols", "mle")
                              else "") + ".")
    for i, message in enumerate(res.warnings(), 1):
        lines.append(f"Warning [{i}]: {message}")
    return "\n".join(lines)
