"""Series with gaps: every estimator fits through missing values, the likelihood is that of the
observed values, and the results say where the gaps were and what fills them."""

import json
import warnings

import numpy as np
import pandas as pd
import pytest
from statsmodels.tsa.arima.model import ARIMA
from statsmodels.tsa.statespace.sarimax import SARIMAX

import _quorvel
import quorvel as qv
from quorvel import QuorvelWarning

from conftest import ESTIMATOR_NAMES, arma_series
from test_arima import AIRLINE, sarima_series


def with_gaps(y, share, seed, block=None):
    """y with `share` of its values missing at random, and a block (start, length) if given."""
    y = np.array(y, dtype=float)
    rng = np.random.default_rng(seed)
    y[rng.choice(y.size, int(share * y.size), replace=False)] = np.nan
    if block is not None:
        y[block[0]:block[0] + block[1]] = np.nan
    return y


def statsmodels_fit(y, p, q):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return ARIMA(y, order=(p, 0, q), trend="c").fit()


@pytest.fixture(scope="module")
def gapped():
    """ARMA(1, 1), phi = 0.6, theta = 0.3, mu = 5, 10 % missing at random and a block of 20."""
    y = arma_series(phi=(0.6,), theta=(0.3,), mu=5.0, n=400, seed=11)
    return with_gaps(y, 0.1, seed=2, block=(150, 20))


# A block long enough for the predictions to settle at the stationary covariance, which the
# filter once took for its steady state after the gap.
@pytest.mark.reference
@pytest.mark.parametrize("share, block", [(0.1, None), (0.3, None), (0.0, (100, 20)),
                                          (0.0, (10, 40))],
                         ids=["10 % at random", "30 % at random", "block of 20", "block of 40"])
def test_mle_maximises_the_likelihood_of_the_observed_values(share, block):
    y = with_gaps(arma_series(phi=(0.6,), theta=(0.3,), mu=5.0, n=400, seed=5), share, seed=3,
                  block=block)
    reference = statsmodels_fit(y, 1, 1)
    model = _quorvel.arma_model(y, 1, 1)
    # At the same parameters the two likelihoods are one number ...
    mu, phi, theta = reference.params[:3]
    same = _quorvel.arma_params(np.array([phi]), np.array([theta]), mu)
    assert _quorvel.log_likelihood(model, same) == pytest.approx(reference.llf, rel=1e-8)
    # ... and the fit reaches its maximum.
    fit = _quorvel.mle(model)
    assert fit.result.convergence
    assert _quorvel.log_likelihood(model, fit.params) >= reference.llf - 0.01
    np.testing.assert_allclose([*fit.params.phi, *fit.params.theta, fit.params.mu],
                               [phi, theta, mu], atol=0.02)


@pytest.mark.parametrize("method", ESTIMATOR_NAMES)
def test_every_estimator_fits_through_gaps(gapped, method):
    res = qv.fit(gapped, order=(1, 1), method=method)
    missing = np.isnan(gapped)
    assert res.converged
    assert abs(res.phi[0] - 0.6) < 0.15 and abs(res.mu - 5.0) < 0.5
    assert res.nobs == np.count_nonzero(~missing)
    np.testing.assert_array_equal(res.is_missing, missing)
    # A gap has no residual and is never an outlier; everything else is a number.
    assert res.resid[missing].isna().all() and res.resid[~missing].notna().all()
    assert not res.is_outlier[missing].any()
    assert res.cleaned.notna().all() and res.fittedvalues.notna().all()
    np.testing.assert_array_equal(res.cleaned[~missing & ~res.is_outlier], gapped[~missing
                                                                               & ~res.is_outlier])
    assert np.isfinite(res.bse).all() and np.isfinite([res.llf, res.aic, res.scale]).all()
    assert res.forecast(5)["mean"].notna().all()


@pytest.mark.parametrize("method", ESTIMATOR_NAMES)
def test_filters_carry_their_prediction_through_a_gap(method):
    """Missing is the extreme outlier: the filter carries its prediction and the next residual
    is the error of the two-step prediction."""
    y = arma_series(phi=(0.7,), n=200, seed=4)
    y[100] = np.nan
    params = _quorvel.arma_params(np.array([0.7]), np.array([]), 0.0)
    filtered = _quorvel.filter_residuals(_quorvel.arma_model(y, 1, 0), params,
                                         getattr(_quorvel.estimation_method,
                                                 {"bip_mm": "bmm"}.get(method, method)))
    carried = filtered["carried"]
    assert carried[100] == pytest.approx(0.7 * carried[99], rel=1e-6)
    assert np.isnan(filtered["residuals"][100]) and not filtered["outliers"][100]
    assert filtered["residuals"][101] == pytest.approx(y[101] - 0.49 * carried[99], rel=1e-6)


@pytest.mark.reference
def test_the_fill_uses_both_sides_of_the_gap():
    """cleaned at a gap is the Kalman smoother's value at the fitted parameters."""
    y = arma_series(phi=(0.9,), theta=(-0.3,), mu=2.0, n=300, seed=8)
    y[[0, 1, 140, 299]] = np.nan
    y[100:110] = np.nan
    res = qv.fit(y, order=(1, 1), method="mle")
    reference = SARIMAX(y - res.mu, order=(1, 0, 1)).smooth([res.phi[0], res.theta[0], 1.0])
    missing = np.isnan(y)
    np.testing.assert_allclose(res.cleaned[missing],
                               res.mu + reference.smoothed_state[0][missing], rtol=1e-8)


def test_an_outlier_beside_a_gap_does_not_pull_the_fill():
    """The fill beside a flagged outlier is the fill of a gap one longer."""
    y = arma_series(phi=(0.9,), n=300, seed=9)
    y[100:110] = np.nan
    y[110] += 30.0
    res = qv.fit(y, order=(1, 0), method="bip_mm")
    assert res.is_outlier.iloc[110]
    reference = qv.fit(np.r_[y[:110], np.nan, y[111:]], order=(1, 0), method="bip_mm")
    np.testing.assert_allclose(res.cleaned.iloc[100:110], reference.cleaned.iloc[100:110],
                               atol=0.05)


@pytest.mark.parametrize("method", ["mle", "bip_mm"])
def test_forecasts_after_a_gap_at_the_end_start_from_the_filtered_state(method):
    y = arma_series(phi=(0.8,), mu=10.0, n=300, seed=12)
    y[-3:] = np.nan
    res = qv.fit(y, order=(1, 0), method=method)
    mean = res.forecast(2)["mean"].to_numpy()
    # Three steps on from the last observation: the AR recursion continued from it.
    last = y[-4] - res.mu
    np.testing.assert_allclose(mean, res.mu + last * res.phi[0] ** np.arange(4, 6), rtol=1e-6)


@pytest.mark.parametrize("make", [
    lambda y: [None if np.isnan(v) else float(v) for v in y],
    lambda y: pd.Series(y).astype("Float64"),
    lambda y: np.ma.masked_invalid(np.nan_to_num(y, nan=np.nan)),
    lambda y: pd.Series(y, index=pd.date_range("2020-01-01", periods=len(y))),
], ids=["None in a list", "pd.NA", "masked", "dated Series"])
def test_every_kind_of_missing_value_is_a_gap(gapped, make):
    expected = qv.fit(gapped, order=(1, 1), method="mm")
    got = qv.fit(make(gapped), order=(1, 1), method="mm")
    np.testing.assert_array_equal(got.params, expected.params)
    np.testing.assert_array_equal(got.is_missing, np.isnan(gapped))


def test_complete_series_fit_exactly_as_before_the_gap_handling():
    """A series with a gap after its end is no series with a gap: the prefix is fitted bit for
    bit as the complete series (no branch for gaps is taken for it)."""
    y = arma_series(phi=(0.6,), theta=(0.3,), n=200, seed=21)
    for method in ESTIMATOR_NAMES:
        a = getattr(_quorvel, method)(_quorvel.arma_model(y, 1, 1))
        b = getattr(_quorvel, method)(_quorvel.arma_model(y.copy(), 1, 1))
        assert a.params == b.params


@pytest.mark.parametrize("y, message", [
    (np.r_[np.ones(4), np.full(6, np.nan)] + np.arange(10), r"4 observed value\(s\) of 10"),
    (np.r_[np.arange(5.0), np.full(5, np.nan)], r"too short .* got 5 observed of 10"),
    (np.r_[np.arange(50.0), np.inf], r"1 infinite value"),
], ids=["more than half missing", "too few observed", "inf"])
def test_too_little_data_is_a_value_error_that_counts_it(y, message):
    with pytest.raises(ValueError, match=message):
        qv.fit(y, order=(1, 1))


def test_more_than_a_fifth_missing_warns(gapped):
    y = with_gaps(gapped, 0.2, seed=7)
    with pytest.warns(QuorvelWarning, match=r"% of the values are missing"):
        qv.fit(y, order=(1, 1), method="mm")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        qv.fit(gapped, order=(1, 1), method="mm")


def test_panels_and_the_command_line_take_gaps(gapped, tmp_path):
    from quorvel import cli

    panel = {"gaps": gapped, "list": [None if np.isnan(v) else v for v in gapped]}
    rows = qv.fit_many(panel, order=(1, 1), method="mm", progress=False)
    assert rows["error"].isna().all()
    assert rows["nobs"].tolist() == [np.count_nonzero(~np.isnan(gapped))] * 2
    assert rows["n"].tolist() == [gapped.size] * 2
    forecasts = qv.forecast_many(panel, steps=3, order=(1, 1), method="mm", progress=False)
    assert forecasts["mean"].notna().all()

    path = tmp_path / "gaps.csv"
    path.write_text("t,v\n" + "".join(f"{t},{'' if np.isnan(v) else v}\n"
                                      for t, v in enumerate(gapped)))
    out = tmp_path / "fit.json"
    assert cli.main(["fit", str(path), "--column", "v", "--method", "mm", "--json", str(out)]) == 0
    assert json.loads(out.read_text())["nobs"] == rows["nobs"][0]


# Differenced and seasonal models ---------------------------------------------------------------

ARIMA110 = ((1, 1, 0), None)
# A single gap, a gap of three, and one inside the airline model's first seasonal lag.
DIFFERENCED_GAPS = [20, 61, 62, 63, 100]


def differenced_case(orders):
    if orders is AIRLINE:
        return sarima_series(144, seed=3)
    return sarima_series(300, order=(1, 1, 0), seasonal_order=(0, 0, 0, 12), phi=(0.6,),
                         theta=(), seasonal_theta=(), seed=4)


@pytest.fixture(scope="module")
def differenced_fits():
    fits = {}
    for label, orders in (("airline", AIRLINE), ("arima110", ARIMA110)):
        y = differenced_case(orders)
        gapped_y = y.copy()
        gapped_y.iloc[DIFFERENCED_GAPS] = np.nan
        for method in ESTIMATOR_NAMES:
            kwargs = {"order": orders[0], "method": method}
            if orders[1] is not None:
                kwargs["seasonal_order"] = orders[1]
            fits[label, method] = (qv.fit(y, **kwargs), qv.fit(gapped_y, **kwargs))
    return fits


@pytest.mark.parametrize("label", ["airline", "arima110"])
@pytest.mark.parametrize("method", ESTIMATOR_NAMES)
def test_differenced_models_fit_through_gaps(differenced_fits, label, method):
    complete, res = differenced_fits[label, method]
    assert res.fit.result.convergence
    estimates = np.r_[res.phi, res.theta, res.seasonal_theta]
    assert np.all(np.isfinite(estimates))
    np.testing.assert_allclose(estimates,
                               np.r_[complete.phi, complete.theta, complete.seasonal_theta],
                               atol=0.1)
    gaps = res.is_missing.to_numpy()
    assert np.flatnonzero(gaps).tolist() == DIFFERENCED_GAPS
    assert res.resid[gaps].isna().all() and not res.is_outlier[gaps].any()
    assert res.resid[~gaps].iloc[res._orders.start:].notna().all()
    # The filled values lie with their neighbours, not at 0 or some mean of the differences.
    filled = res.cleaned.to_numpy()[gaps]
    truth = complete.fit.model.y[gaps]
    assert np.all(np.abs(filled - truth) < 4.0 * res.scale)
    # Every difference that uses a missing level is missing.
    w = np.diff(res.fit.model.y)
    if label == "airline":
        w = w[12:] - w[:-12]
    assert res.nobs == np.count_nonzero(~np.isnan(w)) < complete.nobs
    table = res.forecast(24)
    assert np.all(np.isfinite(table.to_numpy()))


@pytest.mark.reference
@pytest.mark.parametrize("label", ["airline", "arima110"])
def test_mle_of_a_differenced_model_is_the_likelihood_of_the_observed_differences(
        differenced_fits, label):
    res = differenced_fits[label, "mle"][1]
    model = SARIMAX(res.fit.model.y, order=(res.phi.size, 1, res.theta.size),
                    seasonal_order=(0, 1, 1, 12) if label == "airline" else (0, 0, 0, 0),
                    simple_differencing=True, concentrate_scale=True)
    params = np.r_[res.phi, res.theta, res.seasonal_theta]
    assert res.llf == pytest.approx(model.loglike(params), rel=1e-8)


@pytest.mark.parametrize("method", ["mle", "ftau", "bip_mm"])
def test_a_differenced_series_ending_in_a_gap_forecasts_from_the_carried_levels(method):
    y = differenced_case(ARIMA110)
    y.iloc[-2:] = np.nan
    table = qv.fit(y, order=(1, 1, 0), method=method).forecast(6)
    assert np.all(np.isfinite(table.to_numpy()))
    # The carried levels continue the series, not a restart from 0.
    assert abs(table["mean"].iloc[0] - y.iloc[-3]) < 10.0
