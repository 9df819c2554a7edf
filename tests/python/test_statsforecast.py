"""quorvel's models driven by statsforecast: the same forecasts as forecast_many, in
statsforecast's columns, through forecast, fit/predict and cross_validation."""

import numpy as np
import pandas as pd
import pytest

import quorvel as qv
from quorvel.statsforecast import RobustARIMA, RobustAutoARIMA

statsforecast = pytest.importorskip("statsforecast")
StatsForecast = statsforecast.StatsForecast

# Each series is fitted by quorvel.fit or auto_fit, which warn of estimates near the boundary of a
# few of these series as they would for any; the tests compare the numbers.
pytestmark = pytest.mark.filterwarnings("ignore::quorvel.QuorvelWarning")


@pytest.fixture(scope="module")
def panel():
    """20 monthly series with a season, a wandering level and, in every fourth, an outlier."""
    rng = np.random.default_rng(20)
    frames = []
    for i in range(20):
        t = np.arange(72)
        y = (10 + 3 * np.sin(2 * np.pi * t / 12) + np.cumsum(rng.normal(0, 0.3, t.size))
             + rng.normal(0, 0.5, t.size))
        if i % 4 == 0:
            y[30] += 8
        frames.append(pd.DataFrame({"unique_id": f"s{i:02d}", "y": y,
                                    "ds": pd.date_range("2015-01-01", periods=t.size, freq="MS")}))
    return pd.concat(frames, ignore_index=True)[["unique_id", "ds", "y"]]


# The same model as statsforecast runs it and as forecast_many does.
MODELS = [
    pytest.param(RobustAutoARIMA(season_length=12), dict(order="auto", seasonal_period=12),
                 id="auto"),
    pytest.param(RobustARIMA(order=(1, 1, 1), season_length=12, seasonal_order=(0, 1, 1)),
                 dict(order=(1, 1, 1), seasonal_order=(0, 1, 1, 12),
                      outlier_types=("AO", "LS", "TC")), id="fixed"),
]


def expected(panel, h, options, alpha=0.05):
    return qv.forecast_many(panel, h, alpha=alpha, progress=False, **options)


def assert_same_forecasts(got, want, alias, level=95):
    assert got["unique_id"].tolist() == want["unique_id"].tolist()
    assert (pd.DatetimeIndex(got["ds"]) == pd.DatetimeIndex(want["ds"])).all()
    np.testing.assert_allclose(got[alias], want["mean"], rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(got[f"{alias}-lo-{level}"], want["lower"], rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(got[f"{alias}-hi-{level}"], want["upper"], rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("model, options", MODELS)
def test_forecast_and_fit_predict_equal_forecast_many(panel, model, options):
    want = expected(panel, 12, options)
    sf = StatsForecast(models=[model], freq="MS")
    got = sf.forecast(df=panel, h=12, level=[95])
    assert list(got.columns) == ["unique_id", "ds", model.alias, f"{model.alias}-lo-95",
                                 f"{model.alias}-hi-95"]
    assert_same_forecasts(got, want, model.alias)
    assert_same_forecasts(sf.fit(df=panel).predict(h=12, level=[95]), want, model.alias)


@pytest.mark.parametrize("model, options", MODELS)
def test_cross_validation_equals_forecast_many_at_each_cutoff(panel, model, options):
    sf = StatsForecast(models=[model], freq="MS")
    got = sf.cross_validation(df=panel, h=6, n_windows=2, step_size=6, level=[95])
    cutoffs = sorted(got["cutoff"].unique())
    assert len(cutoffs) == 2
    for cutoff in cutoffs:
        window = got[got["cutoff"] == cutoff].reset_index(drop=True)
        want = expected(panel[panel["ds"] <= cutoff], 6, options)
        assert_same_forecasts(window, want, model.alias)


def test_cross_validation_without_refit_forecasts_with_the_first_fit(panel):
    """refit=False keeps the estimates of the first window and applies them to the later one:
    its forecasts are not those of a model refitted there, but those of the first fit's
    parameters on the longer series."""
    model = RobustARIMA(order=(1, 0, 1), outlier_types=())
    sf = StatsForecast(models=[model], freq="MS")
    got = sf.cross_validation(df=panel, h=6, n_windows=2, step_size=6, refit=False)
    first, last = sorted(got["cutoff"].unique())
    series = panel[panel["unique_id"] == "s01"]
    fitted = model.new().fit(series.loc[series["ds"] <= first, "y"].to_numpy())
    applied = fitted.forward(series.loc[series["ds"] <= last, "y"].to_numpy(), h=6)
    rows = got[(got["unique_id"] == "s01") & (got["cutoff"] == last)]
    np.testing.assert_allclose(rows["RobustARIMA"], applied["mean"], rtol=1e-12)
    refitted = model.new().forecast(series.loc[series["ds"] <= last, "y"].to_numpy(), h=6)
    assert not np.allclose(rows["RobustARIMA"], refitted["mean"])


@pytest.fixture(scope="module")
def series(panel):
    return panel.loc[panel["unique_id"] == "s04", "y"].to_numpy()


def test_forward_on_the_training_series_repeats_predict(series):
    model = RobustARIMA(order=(2, 0, 1), outlier_types=()).fit(series)
    want = model.predict(h=8, level=[90])
    got = model.forward(series, h=8, level=[90])
    assert got.keys() == want.keys()
    for key in want:
        np.testing.assert_allclose(got[key], want[key], rtol=1e-12)


def test_levels_are_named_and_ordered_as_statsforecast_does(series):
    """Bounds by quantile: lower ones from the widest interval, then upper ones; the level as
    given names the key (95 and 95.0 are different columns to statsforecast)."""
    got = RobustARIMA().forecast(series, h=3, level=[95.0, 80], fitted=True)
    assert list(got) == ["mean", "lo-95.0", "lo-80", "hi-80", "hi-95.0", "fitted",
                         "fitted-lo-95.0", "fitted-lo-80", "fitted-hi-80", "fitted-hi-95.0"]
    assert np.all(got["lo-95.0"] < got["lo-80"]) and np.all(got["hi-80"] < got["hi-95.0"])
    assert got["fitted"].shape == series.shape
    res = qv.fit(series, (1, 0, 1))
    np.testing.assert_allclose(got["fitted"], res.fittedvalues)
    np.testing.assert_allclose(got["fitted-hi-80"] - got["fitted"],
                               1.2815515655446004 * res.scale)


def test_new_gives_an_unfitted_model_with_the_same_arguments(series):
    model = RobustAutoARIMA(season_length=4, criterion="aic", alias="robust").fit(series)
    fresh = model.new()
    assert fresh.get_params() == model.get_params() and repr(fresh) == "robust"
    assert not hasattr(fresh, "model_")
    assert model.model_.search is not None


@pytest.mark.parametrize("make, error, match", [
    (lambda: RobustARIMA(seasonal_order=(0, 1, 1)), ValueError, "needs a period.*season_length"),
    (lambda: RobustARIMA(seasonal_order=(0, 1, 1, 12)), ValueError, r"\(P, D, Q\)"),
    (lambda: RobustARIMA(method="huber"), ValueError, "unknown method"),
    (lambda: RobustAutoARIMA(season_length=0), ValueError, "season_length"),
    (lambda: RobustAutoARIMA(criterion="hqic"), ValueError, "unknown criterion"),
    (lambda: RobustAutoARIMA(alias=""), TypeError, "alias"),
])
def test_bad_arguments_fail_when_the_model_is_made(make, error, match):
    with pytest.raises(error, match=match):
        make()


@pytest.mark.parametrize("call, error, match", [
    (lambda m, y: m.predict(h=3), ValueError, "not fitted"),
    (lambda m, y: m.forecast(y, h=3, level=[100]), ValueError, "between 0 and 100"),
    (lambda m, y: m.forecast(y, h=3, level=["95"]), TypeError, "level"),
    (lambda m, y: m.forecast(y, h=0), ValueError, "steps"),
    (lambda m, y: m.forecast(y, h=3, X=np.ones((y.size, 1))), ValueError, "exogenous"),
    (lambda m, y: m.fit(y[:5]), ValueError, "too short"),
])
def test_bad_calls_raise_clear_errors(series, call, error, match):
    with pytest.raises(error, match=match):
        call(RobustARIMA(), series)


def test_a_series_that_cannot_be_fitted_goes_to_the_fallback_model(panel):
    """statsforecast forecasts a series the model refuses by its fallback model."""
    from statsforecast.models import Naive

    flat = pd.DataFrame({"unique_id": "flat", "ds": pd.date_range("2015-01-01", periods=72,
                                                                  freq="MS"), "y": 1.0})
    data = pd.concat([panel[panel["unique_id"] == "s01"], flat], ignore_index=True)
    sf = StatsForecast(models=[RobustARIMA(outlier_types=())], freq="MS", fallback_model=Naive())
    got = sf.forecast(df=data, h=3)
    assert (got.loc[got["unique_id"] == "flat", "RobustARIMA"] == 1.0).all()
