"""quorvel.fit: input checking, every method by name, the index of the input on every output."""

import copy
import json
import pickle
from importlib.metadata import version

import numpy as np
import pandas as pd
import pytest

import _quorvel
import quorvel as qv
from conftest import ESTIMATOR_NAMES, arma_series

METHODS = list(ESTIMATOR_NAMES)


@pytest.fixture(scope="module")
def monthly():
    """An ARMA(1, 1) series on a monthly DatetimeIndex, with one spike."""
    y = arma_series(phi=(0.6,), theta=(0.3,), mu=5.0, n=300, seed=21)
    y[150] += 12.0
    index = pd.date_range("2000-01-01", periods=y.size, freq="MS", name="month")
    return pd.Series(y, index=index, name="sales")


@pytest.fixture(scope="module", params=METHODS)
def fitted(request, monthly):
    return qv.fit(monthly, order=(1, 1), method=request.param)


@pytest.mark.parametrize("y, order, method, error, message", [
    ([1.0, -np.inf] + [0.5] * 50, (1, 0), "mle", ValueError, r"1 infinite value\(s\), at 1\b"),
    (pd.Series([1.0] * 30 + [np.inf] + [2.0] * 30, index=range(100, 161)), (1, 0), "mle",
     ValueError, r"at 130\b"),
    (pd.Series([1, None, None] * 20, dtype="Int64"), (1, 0), "mle", ValueError,
     r"20 observed value\(s\) of 60"),
    (pd.Series([True, False] * 30), (1, 0), "mle", TypeError, r"booleans"),
    (np.ones((40, 2)), (1, 0), "mle", ValueError, r"one-dimensional, got an array of shape"),
    (np.ones((40, 1)), (1, 0), "mle", ValueError, r"ravel"),
    (pd.DataFrame({"a": np.ones(40), "b": np.ones(40)}), (1, 0), "mle", ValueError,
     r"DataFrame with 2 columns"),
    ([], (1, 0), "mle", ValueError, r"empty"),
    (np.arange(5.0), (1, 1), "mle", ValueError, r"too short"),
    (["a", "b", "c"] * 20, (1, 0), "mle", TypeError, r"real numbers"),
    (np.arange(60) * 1j, (1, 0), "mle", TypeError, r"complex"),
    ("12345", (1, 0), "mle", TypeError, r"sequence"),
    (np.arange(60.0), (1, 0), "arima", ValueError, r"unknown method 'arima'.*'bip_mm'"),
    (np.arange(60.0), (1, 0), 3, TypeError, r"method must be a string"),
    (np.arange(60.0), (1,), "mle", ValueError, r"pair \(p, q\) of non-negative integers"),
    (np.arange(60.0), (-1, 0), "mle", ValueError, r"non-negative integers, got \(-1, 0\)"),
    (np.arange(60.0), (1.5, 0), "mle", TypeError, r"non-negative integers"),
    (np.arange(60.0), (True, 0), "mle", TypeError, r"non-negative integers"),
    (np.arange(60.0), 2, "mle", TypeError, r"non-negative integers"),
    (np.arange(60.0), (10**10, 0), "mle", ValueError, r"too short for an ARMA\(10000000000, 0\)"),
])
def test_bad_input_is_rejected_with_what_is_allowed(y, order, method, error, message):
    with pytest.raises(error, match=message):
        qv.fit(y, order=order, method=method)


@pytest.mark.parametrize("threshold, error", [(0.0, ValueError), (-2.0, ValueError),
                                               (np.inf, ValueError), (10**400, ValueError),
                                               ("3", TypeError)])
def test_bad_outlier_threshold_is_rejected(threshold, error):
    with pytest.raises(error, match="outlier_threshold"):
        qv.fit(np.arange(60.0) % 7, order=(1, 0), method="ols", outlier_threshold=threshold)


def test_method_names_are_forgiving_about_case_and_dashes(monthly):
    res = qv.fit(monthly, order=(1, 0), method="BIP-MM")
    assert res.method == "bip_mm"


def test_default_method_is_bip_mm_and_the_engine_fit_stays_reachable(monthly):
    # Without outlier types the engine's fit is of the series itself.
    res = qv.fit(monthly.to_numpy(), (1, 1), outlier_types=())
    assert res.method == "bip_mm"
    assert isinstance(res.fit, _quorvel.arma_fit)
    assert res.candidate in ("mm", "bmm")
    assert res.fit.result.method.name == res.candidate
    np.testing.assert_array_equal(res.fit.model.y, monthly.to_numpy())


def test_sequences_arrays_and_series_give_the_same_fit(monthly):
    fits = [qv.fit(y, (1, 1), "mm") for y in (list(monthly), monthly.to_numpy(), monthly)]
    for res in fits[1:]:
        np.testing.assert_array_equal(res.params.to_numpy(), fits[0].params.to_numpy())
    assert isinstance(fits[0].resid.index, pd.RangeIndex)
    assert fits[2].resid.index.equals(monthly.index)


def test_every_method_gives_the_whole_interface(fitted, monthly):
    res = fitted
    names = ["phi.1", "theta.1", "mu"]
    assert list(res.params.index) == names
    assert list(res.bse.index) == names
    assert list(res.conf_int().columns) == ["lower", "upper"]
    assert res.phi.shape == (1,) and res.theta.shape == (1,)
    assert isinstance(res.mu, float) and isinstance(res.scale, float)
    assert res.converged
    assert 0.5 < res.scale < 2.0
    assert np.all(res.bse > 0)
    assert np.all(res.conf_int()["lower"] < res.params)
    # Residuals and predictions add up to the series, on its index.
    for series in (res.resid, res.fittedvalues, res.cleaned, res.is_outlier):
        assert series.index.equals(monthly.index)
    np.testing.assert_allclose(res.resid + res.fittedvalues, monthly, rtol=0, atol=1e-12)
    # Only outliers are cleaned, and the spike is one of them.
    changed = res.cleaned != monthly
    assert not (changed & ~res.is_outlier).any()
    assert res.is_outlier[monthly.index[150]]
    assert pd.Timestamp("2012-07-01") in res.outliers.index
    assert list(res.outliers.columns) == ["observed", "cleaned", "std_resid", "type", "effect",
                                          "t_stat"]
    assert res.outliers.loc[pd.Timestamp("2012-07-01"), "type"] == "AO"
    assert res.outliers.loc[pd.Timestamp("2012-07-01"), "observed"] == monthly.iloc[150]
    assert np.isfinite(res.llf) and res.aic == pytest.approx(-2 * res.llf + 8)
    assert res.bic == pytest.approx(-2 * res.llf + 4 * np.log(300))


def test_forecast_index_continues_the_input(fitted):
    table = fitted.forecast(steps=4, alpha=0.1)
    assert list(table.columns) == ["mean", "lower", "upper"]
    assert list(table.index) == list(pd.date_range("2025-01-01", periods=4, freq="MS"))
    assert np.all(table["lower"] < table["mean"]) and np.all(table["mean"] < table["upper"])
    # Wider intervals at a smaller alpha, growing with the horizon.
    wide = fitted.forecast(steps=4, alpha=0.01)
    assert np.all(wide["upper"] - wide["lower"] > table["upper"] - table["lower"])
    assert np.all(np.diff(table["upper"] - table["lower"]) >= 0)


def _dropped(index, positions):
    """`index` without the labels at `positions`, as after y.dropna() (kept the same length)."""
    return index.delete(positions)


DAYS = pd.date_range("2020-01-01", periods=70, freq="D")
MONTHS = pd.date_range("2001-01-01", periods=70, freq="MS")
# Business days lose the holidays: Easter Monday and Good Friday 2021.
BUSINESS = pd.bdate_range("2021-03-01", periods=62).drop(pd.to_datetime(["2021-04-02",
                                                                        "2021-04-05"]))
IRREGULAR = pd.DatetimeIndex(pd.Timestamp("2020-01-01")
                             + pd.to_timedelta(np.cumsum(np.arange(60) % 7 * 61 + 13), unit="min"))


@pytest.mark.parametrize("index, expected", [
    (pd.RangeIndex(10, 130, 2), [130, 132, 134]),
    (pd.RangeIndex(0, 179, 3), [180, 183, 186]),
    (pd.Index(np.arange(1900, 1960)), [1960, 1961, 1962]),
    (pd.period_range("2001Q1", periods=60, freq="Q"), list(pd.period_range("2016Q1", periods=3,
                                                                          freq="Q"))),
    (pd.DatetimeIndex(DAYS[:60].to_numpy()), list(pd.date_range("2020-03-01", periods=3))),
    # Rows dropped from a regular series: the grid the stamps lie on.
    (_dropped(DAYS, [1, 20, 21, 22, 40, 50, 51, 52, 53, 68]),
     list(pd.date_range("2020-03-11", periods=3))),
    (_dropped(MONTHS, [3, 4, 30, 31, 40, 41, 42, 43, 44, 60]),
     list(pd.date_range("2006-11-01", periods=3, freq="MS"))),
    (BUSINESS, list(pd.bdate_range("2021-05-26", periods=3))),
    (pd.Index(np.delete(np.arange(1900, 1970), [5, 6, 7, 30, 31, 40, 41, 42, 50, 60])),
     [1970, 1971, 1972]),
    (pd.Index(np.delete(np.arange(0, 700, 10), [5, 6, 7, 30, 31, 40, 41, 42, 50, 60])),
     [700, 710, 720]),
], ids=["range", "range stopping past its last label", "years", "quarters", "days",
        "days dropped",
        "months dropped", "business days", "years dropped", "tens dropped"])
def test_forecast_index_continues_the_input_index(index, expected):
    y = pd.Series(arma_series(phi=(0.5,), n=60, seed=8), index=index)
    table = qv.fit(y, (1, 0), "ols").forecast(steps=3)
    assert list(table.index) == expected


@pytest.mark.parametrize("index, why", [
    (pd.Index([f"x{i}" for i in range(60)]), "labels are text, not dates"),
    (pd.Index(np.linspace(0.0, 1.0, 60)), r"labels \(float64\) are neither dates nor integers"),
    (IRREGULAR, "no regular frequency .*freq="),
], ids=["text", "floats", "irregular dates"])
def test_forecast_counts_positions_and_says_why_when_the_index_cannot_continue(index, why):
    y = pd.Series(arma_series(phi=(0.5,), n=60, seed=8), index=index)
    res = qv.fit(y, (1, 0), "ols")
    with pytest.warns(qv.QuorvelWarning, match="labelled by position from 60 .*" + why):
        table = res.forecast(steps=3)
    assert list(table.index) == [60, 61, 62]


def test_a_given_frequency_continues_dates_that_have_none():
    y = pd.Series(arma_series(phi=(0.5,), n=60, seed=8), index=IRREGULAR)
    res = qv.fit(y, (1, 0), "ols")
    table = res.forecast(steps=3, freq="h")
    assert list(table.index) == list(pd.date_range(IRREGULAR[-1], periods=4, freq="h")[1:])
    # An anchored frequency starts at the next anchor after the last stamp.
    assert table.index.equals(res.forecast(steps=3, freq=pd.offsets.Hour()).index)
    assert res.forecast(steps=1, freq="MS").index[0] == (IRREGULAR[-1] + pd.offsets.MonthBegin())
    # y.dropna() of a monthly series keeps the frequency it can infer; freq= agrees with it.
    monthly = pd.Series(arma_series(phi=(0.5,), n=70, seed=8), index=MONTHS)
    monthly.iloc[[5, 6, 40]] = np.nan
    res = qv.fit(monthly.dropna(), (1, 0), "ols")
    assert res.forecast(3).index.equals(res.forecast(3, freq="MS").index)
    assert res.forecast(3).index[0] == pd.Timestamp("2006-11-01")


@pytest.mark.parametrize("freq, index, error, message", [
    ("fortnightly", IRREGULAR, ValueError, "freq must be a pandas frequency"),
    (7, IRREGULAR, TypeError, "freq must be a pandas frequency .* got int"),
    ("D", pd.RangeIndex(60), ValueError, "freq applies to a series indexed by dates"),
])
def test_forecast_rejects_a_bad_frequency(freq, index, error, message):
    y = pd.Series(arma_series(phi=(0.5,), n=60, seed=8), index=index)
    with pytest.raises(error, match=message):
        qv.fit(y, (1, 0), "ols").forecast(steps=3, freq=freq)


@pytest.mark.parametrize("steps, alpha, error", [(0, 0.05, ValueError), (2.0, 0.05, TypeError),
                                                 (3, 0.0, ValueError), (3, 1.5, ValueError),
                                                 (3, 10**400, ValueError), (3, 1e-301, ValueError),
                                                 (3, 5e-324, ValueError)])
def test_forecast_rejects_bad_arguments(fitted, steps, alpha, error):
    with pytest.raises(error):
        fitted.forecast(steps=steps, alpha=alpha)


@pytest.mark.parametrize("alpha", [0.0, 1e-301, -0.1, 1.0])
def test_conf_int_says_which_alpha_is_allowed(fitted, alpha):
    with pytest.raises(ValueError,
                       match=r"alpha must lie between 0 and 1: at least 1e-300, below 1"):
        fitted.conf_int(alpha=alpha)


def test_tiny_alphas_give_the_normal_tail_quantiles(fitted):
    # 1 - alpha / 2 is 1 in floating point below alpha = 1.1e-16: the quantiles come from the
    # lower tail (the values are scipy.stats.norm.isf(alpha / 2)).
    for alpha, z in [(1e-17, 8.5739441), (1e-100, 21.3059401), (1e-300, 37.0657879)]:
        table = fitted.forecast(steps=2, alpha=alpha)
        width = (table["upper"] - table["mean"]).to_numpy()
        assert width[0] == pytest.approx(z * fitted.scale, rel=1e-7)
        intervals = fitted.conf_int(alpha=alpha)
        assert (intervals["upper"] - fitted.params).to_numpy() == pytest.approx(
            z * fitted.bse.to_numpy(), rel=1e-7, nan_ok=True)


def test_summary_and_dict_views(fitted):
    text = fitted.summary()
    assert str(fitted) == text
    for name in ("phi.1", "theta.1", "mu", "Log-likelihood", "Scale", "Outliers"):
        assert name in text
    view = json.loads(json.dumps(fitted.to_dict()))
    assert view["method"] == fitted.method
    assert view["params"]["phi.1"] == pytest.approx(fitted.phi[0])
    assert any(row["position"] == "2012-07-01T00:00:00" for row in view["outliers"])
    assert "ARMA(1, 1)" in repr(fitted) and f"mu={fitted.mu:.4g}," in repr(fitted)


def test_version_comes_from_the_package_metadata():
    assert qv.__version__ == version("quorvel")


def test_package_exports_the_fit_interface():
    assert issubclass(qv.QuorvelWarning, UserWarning)
    assert isinstance(qv.fit(np.arange(60.0) % 7, (1, 0), "ols"), qv.ARMAResults)


@pytest.mark.parametrize("duplicate", [lambda res: pickle.loads(pickle.dumps(res)),
                                       lambda res: pickle.loads(pickle.dumps(res, protocol=0)),
                                       copy.copy, copy.deepcopy],
                         ids=["pickle", "pickle-protocol-0", "copy", "deepcopy"])
def test_results_survive_pickling_and_copying(fitted, monthly, duplicate):
    fitted.summary()  # the caches are filled, and must not be what carries the copy
    restored = duplicate(fitted)
    assert restored.fit == fitted.fit
    assert restored.method == fitted.method
    assert restored.outlier_threshold == fitted.outlier_threshold
    assert restored.resid.index.equals(monthly.index)
    pd.testing.assert_series_equal(restored.resid, fitted.resid)
    pd.testing.assert_frame_equal(restored.forecast(3), fitted.forecast(3))
    assert restored.summary() == fitted.summary()
