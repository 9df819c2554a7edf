"""quorvel's robust models as sktime forecasters.

``RobustAutoARIMA(sp=12)`` and ``RobustARIMA(order=(1, 1, 1))`` are sktime forecasters: they fit
with :func:`quorvel.auto_fit` and :func:`quorvel.fit`, forecast any horizon (in-sample steps are
the one-step predictions), and give normal prediction intervals, quantiles and variances
(``predict_interval``, ``predict_quantiles``, ``predict_var``), so that sktime's pipelines,
tuning and evaluation run them. Exogenous data are not used yet. Needs sktime:
``pip install quorvel[sktime]``.
"""

from __future__ import annotations

from statistics import NormalDist
from typing import Any

import numpy as np
import pandas as pd

from quorvel._adapter import AutoOrder, FixedOrder, applied_to, normal_sd
from quorvel._outlier_types import DEFAULT_OUTLIER_TYPES, DEFAULT_TC_DELTA
from quorvel.results import ARMAResults

try:
    from sktime.forecasting.base import BaseForecaster
except ImportError as error:
    raise ImportError("quorvel.sktime needs sktime: pip install quorvel[sktime]") from error

__all__ = ["RobustARIMA", "RobustAutoARIMA"]


class _Forecaster(BaseForecaster):
    """What both forecasters share: the model of `_spec` fitted to y, and its normal predictive
    distribution at any step."""

    _tags = {
        "authors": ["quorvel developers"],
        "maintainers": ["quorvel developers"],
        "y_inner_mtype": "pd.Series",
        "X_inner_mtype": "pd.DataFrame",
        "capability:multivariate": False,
        "capability:exogenous": False,
        "capability:missing_values": True,
        "capability:insample": True,
        "capability:update": True,
        "capability:pred_int": True,
        "capability:pred_int:insample": True,
        "requires-fh-in-fit": False,
    }

    #: The fit to the training series.
    model_: ARMAResults

    def _spec(self) -> Any:
        raise NotImplementedError

    def _fit(self, y: pd.Series, X: Any = None, fh: Any = None) -> _Forecaster:
        self.model_ = self._spec().fit(y)
        self._y_name = y.name
        self._history = y
        return self

    def _update(self, y: pd.Series, X: Any = None, update_params: bool = True) -> _Forecaster:
        """Take in the observations of `y`: the model is fitted again to the whole series, or,
        with ``update_params=False``, its estimates are kept and its filter runs on the new
        observations (flagging and cleaning their outliers), so that the forecasts start from the
        new cutoff either way."""
        history = self._history
        history = pd.concat([history[~history.index.isin(y.index)], y], sort=False).sort_index()
        if update_params:
            self.model_ = self._spec().fit(history)
        else:
            self.model_ = applied_to(self.model_, history)
        self._history = history
        return self

    def _normal(self, fh: Any) -> tuple[np.ndarray, np.ndarray]:
        """The means and standard deviations of the predictive distributions at the steps of
        `fh`: ahead, the forecasts; in the training series, the one-step predictions, whose
        standard deviation is the innovation scale."""
        res = self.model_
        steps = np.asarray(fh.to_relative(self.cutoff).to_numpy(), dtype=np.int64)
        means = np.empty(steps.size)
        sds = np.empty(steps.size)
        ahead = steps > 0
        if ahead.any():
            forecast_means, forecast_sds = normal_sd(res, int(steps.max()))
            means[ahead] = forecast_means[steps[ahead] - 1]
            sds[ahead] = forecast_sds[steps[ahead] - 1]
        if not ahead.all():
            # Step 0 is the last observation, step -1 the one before it, ...
            positions = len(res.index) - 1 + steps[~ahead]
            if positions.min() < 0:
                raise ValueError(f"the horizon reaches {-int(steps.min())} steps back from the "
                                 f"cutoff, before the start of the series ({len(res.index)} "
                                 "observations)")
            means[~ahead] = res.fittedvalues.to_numpy(dtype=float)[positions]
            sds[~ahead] = res.scale
        return means, sds

    def _predict(self, fh: Any, X: Any = None) -> pd.Series:
        means, _ = self._normal(fh)
        return pd.Series(means, index=fh.to_absolute_index(self.cutoff), name=self._y_name)

    def _predict_quantiles(self, fh: Any, X: Any, alpha: list[float]) -> pd.DataFrame:
        means, sds = self._normal(fh)
        z = np.array([NormalDist().inv_cdf(a) for a in alpha])
        values = means[:, None] + sds[:, None] * z[None, :]
        return pd.DataFrame(values, index=fh.to_absolute_index(self.cutoff),
                            columns=self._get_columns(method="predict_quantiles", alpha=alpha))

    def _predict_var(self, fh: Any, X: Any = None, cov: bool = False) -> pd.DataFrame:
        if cov:
            raise NotImplementedError("the forecasts' covariances are not computed; only their "
                                      "variances (cov=False)")
        _, sds = self._normal(fh)
        return pd.DataFrame(sds**2, index=fh.to_absolute_index(self.cutoff),
                            columns=self._get_columns(method="predict_var"))


class RobustAutoARIMA(_Forecaster):
    """quorvel's robust automatic ARIMA model (:func:`quorvel.auto_fit`) as an sktime forecaster.

    Parameters
    ----------
    sp : int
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
        Threads fitting candidates at once: a positive count, or -1 for every core.

    Attributes
    ----------
    model_ : ARMAResults
        The fit of the chosen model, with its ``search`` table.

    Examples
    --------
    >>> from sktime.datasets import load_airline
    >>> from quorvel.sktime import RobustAutoARIMA
    >>> y = load_airline()
    >>> forecaster = RobustAutoARIMA(sp=12).fit(y)
    >>> y_pred = forecaster.predict(fh=[1, 2, 3])
    >>> intervals = forecaster.predict_interval(fh=[1, 2, 3], coverage=0.9)
    """

    def __init__(self, sp: int = 1, method: str = "bip_mm",
                 max_order: tuple[int, int, int] = (5, 2, 5),
                 max_seasonal_order: tuple[int, int, int] = (2, 1, 2), criterion: str = "bic",
                 stepwise: bool = True, outlier_threshold: float = 3.0, n_jobs: int = 1) -> None:
        self.sp, self.method = sp, method
        self.max_order, self.max_seasonal_order = max_order, max_seasonal_order
        self.criterion, self.stepwise = criterion, stepwise
        self.outlier_threshold, self.n_jobs = outlier_threshold, n_jobs
        super().__init__()
        self._spec()  # the options' errors now, not at the first fit

    def _spec(self) -> AutoOrder:
        return AutoOrder.checked(self.method, self.sp, "sp", self.max_order,
                                 self.max_seasonal_order, self.criterion, self.stepwise,
                                 self.outlier_threshold, self.n_jobs)

    @classmethod
    def get_test_params(cls, parameter_set: str = "default") -> list[dict[str, Any]]:
        """Small searches, quick enough for sktime's checks of the interface."""
        return [{"max_order": (1, 1, 1)},
                {"sp": 4, "method": "mm", "max_order": (1, 0, 1),
                 "max_seasonal_order": (1, 0, 0), "criterion": "aic"}]


class RobustARIMA(_Forecaster):
    """A robust ARIMA(p, d, q)(P, D, Q) model of given orders (:func:`quorvel.fit`) as an sktime
    forecaster.

    Parameters
    ----------
    order : (int, int, int)
        (p, d, q); a pair (p, q) is the ARMA(p, q) with a mean.
    seasonal_order : (int, int, int)
        (P, D, Q), with the period `sp`.
    sp : int
        Observations per season; 1 for none.
    method : str
        ``"bip_mm"`` (the default), ``"mm"``, ``"s"``, ``"ftau"``, ``"mle"`` or ``"ols"``.
    include_mean : bool, optional
        Whether to fit a mean (a drift when d + D = 1): by default when nothing is differenced.
    outlier_threshold, outlier_types, tc_delta
        As for :func:`quorvel.fit`.

    Attributes
    ----------
    model_ : ARMAResults
        The fit to the training series.

    Examples
    --------
    >>> import numpy as np
    >>> from sktime.datasets import load_airline
    >>> from quorvel.sktime import RobustARIMA
    >>> y = np.log(load_airline())
    >>> forecaster = RobustARIMA(order=(0, 1, 1), seasonal_order=(0, 1, 1), sp=12).fit(y)
    >>> quantiles = forecaster.predict_quantiles(fh=range(1, 13), alpha=[0.1, 0.5, 0.9])
    """

    def __init__(self, order: tuple[int, ...] = (1, 0, 1),
                 seasonal_order: tuple[int, int, int] = (0, 0, 0), sp: int = 1,
                 method: str = "bip_mm", include_mean: bool | None = None,
                 outlier_threshold: float = 3.0, outlier_types: Any = DEFAULT_OUTLIER_TYPES,
                 tc_delta: float = DEFAULT_TC_DELTA) -> None:
        self.order, self.seasonal_order, self.sp = order, seasonal_order, sp
        self.method, self.include_mean = method, include_mean
        self.outlier_threshold, self.outlier_types, self.tc_delta = (outlier_threshold,
                                                                     outlier_types, tc_delta)
        super().__init__()
        self._spec()  # the options' errors now, not at the first fit

    def _spec(self) -> FixedOrder:
        return FixedOrder.checked(self.order, self.seasonal_order, self.sp, "sp", self.method,
                                  self.include_mean, self.outlier_threshold, self.outlier_types,
                                  self.tc_delta)

    @classmethod
    def get_test_params(cls, parameter_set: str = "default") -> list[dict[str, Any]]:
        """A plain and a seasonal model for sktime's checks of the interface."""
        return [{"order": (1, 0, 0), "outlier_types": ()},
                {"order": (0, 0, 0), "seasonal_order": (1, 0, 0), "sp": 2, "method": "mm"}]
