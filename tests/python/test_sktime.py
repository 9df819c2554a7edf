"""quorvel's models as sktime forecasters: sktime's own checks of the interface, and the numbers
of the fit underneath in sktime's shapes."""

import numpy as np
import pandas as pd
import pytest

import quorvel as qv

pytest.importorskip("sktime")

from sktime.forecasting.base import ForecastingHorizon  # noqa: E402
from sktime.utils.estimator_checks import check_estimator  # noqa: E402

from quorvel.sktime import RobustARIMA, RobustAutoARIMA  # noqa: E402

# Warnings of single fits (estimates near a boundary on sktime's short random series) are part of
# what the forecasters do; sktime's checks judge the interface.
pytestmark = pytest.mark.filterwarnings("ignore::quorvel.QuorvelWarning")


# sktime's own calls of what pandas 3 deprecates, and its notice that distribution objects need
# skpro (the normal predictive distributions are tested through quantiles and variances below).
@pytest.mark.filterwarnings("ignore::DeprecationWarning:sktime")
@pytest.mark.filterwarnings("ignore:Forecasters' predict_proba requires skpro:UserWarning")
@pytest.mark.parametrize("forecaster, excluded", [
    (RobustARIMA, None),
    # A straight line (range(25)) has differences without spread, which a robust fit refuses (its
    # scale would be 0); the search differences such a series and so finds no model for it.
    (RobustAutoARIMA, ["test_update_with_exogenous_variables"]),
])
def test_passes_sktimes_checks(forecaster, excluded):
    results = check_estimator(forecaster, raise_exceptions=False, verbose=False,
                              tests_to_exclude=excluded)
    failed = {name: str(outcome)[:300] for name, outcome in results.items()
              if outcome != "PASSED"}
    assert not failed
    assert len(results) > 100


@pytest.fixture(scope="module")
def monthly():
    rng = np.random.default_rng(7)
    t = np.arange(96)
    y = 20 + 4 * np.sin(2 * np.pi * t / 12) + np.cumsum(rng.normal(0, 0.4, t.size))
    y[50] += 10
    return pd.Series(y, index=pd.period_range("2010-01", periods=t.size, freq="M"), name="sales")


def test_forecasts_and_intervals_are_those_of_the_fit(monthly):
    forecaster = RobustARIMA(order=(1, 1, 1), seasonal_order=(0, 1, 1), sp=12).fit(monthly)
    res = qv.fit(monthly, (1, 1, 1), seasonal_order=(0, 1, 1, 12))
    want = res.forecast(6, alpha=0.1)
    fh = [1, 3, 6]
    pred = forecaster.predict(fh=fh)
    assert pred.name == "sales"
    assert list(pred.index) == list(want.index[[0, 2, 5]])
    np.testing.assert_allclose(pred, want["mean"].iloc[[0, 2, 5]], rtol=1e-12)
    intervals = forecaster.predict_interval(fh=fh, coverage=0.9)
    np.testing.assert_allclose(intervals[("sales", 0.9, "lower")], want["lower"].iloc[[0, 2, 5]],
                               rtol=1e-12)
    np.testing.assert_allclose(intervals[("sales", 0.9, "upper")], want["upper"].iloc[[0, 2, 5]],
                               rtol=1e-12)
    quantiles = forecaster.predict_quantiles(fh=fh, alpha=[0.05, 0.5, 0.95])
    np.testing.assert_allclose(quantiles[("sales", 0.5)], pred, rtol=1e-12)
    np.testing.assert_allclose(quantiles[("sales", 0.05)], intervals[("sales", 0.9, "lower")],
                               rtol=1e-12)
    half_width = (want["upper"] - want["mean"]).iloc[[0, 2, 5]].to_numpy()
    np.testing.assert_allclose(forecaster.predict_var(fh=fh)["sales"],
                               (half_width / 1.6448536269514722) ** 2, rtol=1e-12)


def test_in_sample_steps_are_the_one_step_predictions(monthly):
    forecaster = RobustARIMA(order=(2, 0, 0)).fit(monthly)
    fh = ForecastingHorizon([-2, -1, 0, 1], is_relative=True)
    pred = forecaster.predict(fh=fh)
    fitted = forecaster.model_.fittedvalues
    np.testing.assert_allclose(pred.iloc[:3], fitted.iloc[-3:], rtol=1e-12)
    np.testing.assert_allclose(pred.iloc[3], forecaster.model_.forecast(1)["mean"].iloc[0])
    assert list(pred.index[:3]) == list(monthly.index[-3:])
    width = forecaster.predict_interval(fh=fh, coverage=0.95)
    np.testing.assert_allclose((width[("sales", 0.95, "upper")] - pred).iloc[:3],
                               1.959963984540054 * forecaster.model_.scale, rtol=1e-9)


def test_the_search_chooses_the_model_as_auto_fit_does(monthly):
    forecaster = RobustAutoARIMA(sp=12).fit(monthly)
    res = qv.auto_fit(monthly, seasonal_period=12)
    assert forecaster.model_.model_name == res.model_name
    np.testing.assert_allclose(forecaster.predict(fh=range(1, 13)), res.forecast(12)["mean"],
                               rtol=1e-12)


@pytest.mark.parametrize("update_params", [True, False])
def test_update_forecasts_from_the_new_cutoff(monthly, update_params):
    """New observations refit the model, or keep its estimates and run its filter on them; either
    way the forecasts continue the whole series."""
    forecaster = RobustARIMA(order=(1, 0, 1), outlier_types=()).fit(monthly.iloc[:80])
    before = forecaster.model_.params
    forecaster.update(monthly.iloc[80:], update_params=update_params)
    whole = qv.fit(monthly, (1, 0, 1), outlier_types=())
    if update_params:
        np.testing.assert_allclose(forecaster.model_.params, whole.params, rtol=1e-12)
    else:
        np.testing.assert_allclose(forecaster.model_.params, before, rtol=0)
        assert not np.allclose(forecaster.model_.params, whole.params)
    pred = forecaster.predict(fh=[1, 2])
    assert list(pred.index) == list(whole.forecast(2).index)
    np.testing.assert_allclose(pred, forecaster.model_.forecast(2)["mean"], rtol=1e-12)
    assert forecaster.model_.nobs == monthly.size


@pytest.mark.parametrize("make, error, match", [
    (lambda: RobustARIMA(seasonal_order=(1, 0, 0)), ValueError, "needs a period.*sp"),
    (lambda: RobustARIMA(order=(1, -1, 0)), ValueError, "negative"),
    (lambda: RobustAutoARIMA(sp=1.5), TypeError, "sp"),
    (lambda: RobustAutoARIMA(n_jobs=0), ValueError, "n_jobs"),
])
def test_bad_arguments_fail_when_the_forecaster_is_made(make, error, match):
    with pytest.raises(error, match=match):
        make()


@pytest.mark.parametrize("call, error, match", [
    (lambda f: f.predict_var(fh=[1, 2], cov=True), NotImplementedError, "cov=False"),
    (lambda f: f.predict(fh=[-96, 1]), ValueError, "before the start of the series"),
])
def test_what_the_forecasters_cannot_give(monthly, call, error, match):
    forecaster = RobustARIMA(order=(1, 0, 0)).fit(monthly)
    with pytest.raises(error, match=match):
        call(forecaster)
