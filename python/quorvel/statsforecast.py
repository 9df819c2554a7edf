"""quorvel's robust models with the model interface of statsforecast.

``StatsForecast(models=[RobustAutoARIMA(season_length=12)], freq="MS")`` runs quorvel's robust
automatic model in ``forecast``, ``fit``/``predict`` and ``cross_validation``, beside
statsforecast's own models; so do the libraries that drive such models (its Spark, Dask and Ray
backends, and the others that wrap this interface). Intervals come as statsforecast names them:
``level=[95]`` gives the columns ``RobustAutoARIMA-lo-95`` and ``RobustAutoARIMA-hi-95``.

Each series is fitted by :func:`quorvel.auto_fit` or :func:`quorvel.fit` on its own, with their
warnings. A series that cannot be fitted raises ValueError, which statsforecast hands to its
``fallback_model`` when one is given. This module itself needs nothing from statsforecast
(install it with the extra: ``pip install quorvel[statsforecast]``).
"""

from __future__ import annotations

from typing import Any

import numpy as np

from quorvel._adapter import (AutoOrder, FixedOrder, applied_to, as_level, fitted_arrays,
                              forecast_arrays, no_regressors)
from quorvel._outlier_types import DEFAULT_OUTLIER_TYPES, DEFAULT_TC_DELTA
from quorvel.results import ARMAResults

__all__ = ["RobustARIMA", "RobustAutoARIMA"]


class _Model:
    """The methods statsforecast calls; a subclass says which model is fitted (`_spec`)."""

    #: Exogenous regressors are not taken yet, so statsforecast passes none.
    uses_exog = False
    alias: str
    _spec: Any
    _names: tuple[str, ...]
    #: The fit of :meth:`fit`, whose forecasts :meth:`predict` gives.
    model_: ARMAResults

    def _set_alias(self, alias: Any) -> None:
        if not isinstance(alias, str) or not alias:
            raise TypeError(f"alias must be a non-empty string, the name of the model's columns; "
                            f"got {alias!r:.40}")
        self.alias = alias

    def __repr__(self) -> str:
        # statsforecast names the columns of a model by its repr.
        return self.alias

    def get_params(self) -> dict[str, Any]:
        """The arguments the model was made with."""
        return {name: getattr(self, name) for name in self._names}

    def new(self) -> Any:
        """A model with the same arguments, not fitted (statsforecast fits one per series)."""
        return type(self)(**self.get_params())

    def _fitted(self) -> ARMAResults:
        try:
            return self.model_
        except AttributeError:
            raise ValueError(f"{self.alias} is not fitted: call fit(y) first") from None

    def fit(self, y: np.ndarray, X: Any = None) -> Any:
        """Fit the model to the series `y`; `X` (exogenous regressors) must be None."""
        no_regressors(X)
        self.model_ = self._spec.fit(y)
        return self

    def predict(self, h: int, X: Any = None, level: Any = None) -> dict[str, np.ndarray]:
        """The next `h` forecasts of the fitted series: ``mean``, and with `level` (coverages in
        percent) the interval bounds ``lo-<level>`` and ``hi-<level>``."""
        no_regressors(X)
        return forecast_arrays(self._fitted(), h, as_level(level))

    def predict_in_sample(self, level: Any = None) -> dict[str, np.ndarray]:
        """The one-step predictions of the fitted series, ``fitted``, and with `level` the bounds
        ``fitted-lo-<level>`` and ``fitted-hi-<level>`` (the prediction plus or minus z times the
        innovation scale)."""
        return fitted_arrays(self._fitted(), as_level(level))

    def _forecasts(self, res: ARMAResults, h: int, level: Any,
                   fitted: bool) -> dict[str, np.ndarray]:
        levels = as_level(level)
        out = forecast_arrays(res, h, levels)
        if fitted:
            out.update(fitted_arrays(res, levels))
        return out

    def forecast(self, y: np.ndarray, h: int, X: Any = None, X_future: Any = None,
                 level: Any = None, fitted: bool = False) -> dict[str, np.ndarray]:
        """Fit `y` and forecast `h` steps, without keeping the fit: :meth:`predict`'s arrays, and
        with ``fitted=True`` those of :meth:`predict_in_sample` too."""
        no_regressors(X)
        no_regressors(X_future)
        return self._forecasts(self._spec.fit(y), h, level, fitted)

    def forward(self, y: np.ndarray, h: int, X: Any = None, X_future: Any = None,
                level: Any = None, fitted: bool = False) -> dict[str, np.ndarray]:
        """Forecast another series `y` with the fitted model, its estimates unchanged (as
        ``cross_validation(refit=False)`` does): the model's filter runs on `y`, flagging and
        cleaning its outliers, and the forecasts continue from there. Outlier types are not
        classified again. The arrays are those of :meth:`forecast`."""
        no_regressors(X)
        no_regressors(X_future)
        return self._forecasts(applied_to(self._fitted(), y), h, level, fitted)


class RobustAutoARIMA(_Model):
    """quorvel's robust automatic ARIMA model (:func:`quorvel.auto_fit`) for statsforecast.

    Parameters
    ----------
    season_length : int
        Observations per season (12 for monthly data); 1 for no seasonal part.
    method : str
        The estimator of every candidate: ``"bip_mm"`` (the default), ``"mm"``, ``"s"``,
        ``"ftau"``, ``"mle"`` or ``"ols"``.
    max_order, max_seasonal_order : (int, int, int)
        The largest (p, d, q) and (P, D, Q) tried.
    criterion : {"bic", "aic", "aicc"}
    stepwise : bool
        The stepwise search, or every combination within the maxima.
    outlier_threshold : float
        As for :func:`quorvel.fit`.
    n_jobs : int
        Threads fitting the candidates of one series at once (statsforecast's own ``n_jobs``
        runs series in parallel processes).
    alias : str
        The name of the model's columns.

    Attributes
    ----------
    model_ : ARMAResults
        The fit of :meth:`fit`, with its ``search`` table.
    """

    _names = ("season_length", "method", "max_order", "max_seasonal_order", "criterion",
              "stepwise", "outlier_threshold", "n_jobs", "alias")

    def __init__(self, season_length: int = 1, method: str = "bip_mm",
                 max_order: tuple[int, int, int] = (5, 2, 5),
                 max_seasonal_order: tuple[int, int, int] = (2, 1, 2), criterion: str = "bic",
                 stepwise: bool = True, outlier_threshold: float = 3.0, n_jobs: int = 1,
                 alias: str = "RobustAutoARIMA") -> None:
        self._spec = AutoOrder.checked(method, season_length, "season_length", max_order,
                                       max_seasonal_order, criterion, stepwise,
                                       outlier_threshold, n_jobs)
        self.season_length, self.method = season_length, method
        self.max_order, self.max_seasonal_order = max_order, max_seasonal_order
        self.criterion, self.stepwise = criterion, stepwise
        self.outlier_threshold, self.n_jobs = outlier_threshold, n_jobs
        self._set_alias(alias)


class RobustARIMA(_Model):
    """A robust ARIMA(p, d, q)(P, D, Q) model of given orders (:func:`quorvel.fit`) for
    statsforecast.

    Parameters
    ----------
    order : (int, int, int)
        (p, d, q); a pair (p, q) is the ARMA(p, q) with a mean.
    season_length : int
        Observations per season, the period of `seasonal_order`; 1 for none.
    seasonal_order : (int, int, int)
        (P, D, Q), with the period `season_length`.
    method : str
        ``"bip_mm"`` (the default), ``"mm"``, ``"s"``, ``"ftau"``, ``"mle"`` or ``"ols"``.
    include_mean : bool, optional
        Whether to fit a mean (a drift when d + D = 1): by default when nothing is differenced.
    outlier_threshold, outlier_types, tc_delta
        As for :func:`quorvel.fit`: by default additive outliers, level shifts and temporary
        changes are classified, and the forecasts carry their effects on.
    alias : str
        The name of the model's columns.

    Attributes
    ----------
    model_ : ARMAResults
        The fit of :meth:`fit`.
    """

    _names = ("order", "season_length", "seasonal_order", "method", "include_mean",
              "outlier_threshold", "outlier_types", "tc_delta", "alias")

    def __init__(self, order: tuple[int, ...] = (1, 0, 1), season_length: int = 1,
                 seasonal_order: tuple[int, int, int] = (0, 0, 0), method: str = "bip_mm",
                 include_mean: bool | None = None, outlier_threshold: float = 3.0,
                 outlier_types: Any = DEFAULT_OUTLIER_TYPES, tc_delta: float = DEFAULT_TC_DELTA,
                 alias: str = "RobustARIMA") -> None:
        self._spec = FixedOrder.checked(order, seasonal_order, season_length, "season_length",
                                        method, include_mean, outlier_threshold, outlier_types,
                                        tc_delta)
        self.order, self.season_length, self.seasonal_order = order, season_length, seasonal_order
        self.method, self.include_mean = method, include_mean
        self.outlier_threshold, self.outlier_types, self.tc_delta = (outlier_threshold,
                                                                     outlier_types, tc_delta)
        self._set_alias(alias)
