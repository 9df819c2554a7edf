"""Differenced and seasonal models: orders, fits judged in levels, forecasts integrated back to
the series' own scale, and the panel and command-line forms of the same options."""

import json
import pickle
import warnings

import numpy as np
import pandas as pd
import pytest
import statsmodels.api as sm
from scipy.signal import lfilter
from statsmodels.tsa.statespace.initialization import Initialization

import quorvel as qv
from quorvel.cli import main

AIRLINE = ((0, 1, 1), (0, 1, 1, 12))
SEASONAL_AR = ((1, 1, 1), (1, 1, 0, 12))


def sarima_series(n, order=AIRLINE[0], seasonal_order=AIRLINE[1], phi=(), theta=(-0.4,),
                  seasonal_phi=(), seasonal_theta=(-0.6,), seed=1, sigma=1.0, level=100.0):
    """A seasonal ARIMA series of n months from its polynomials, indexed by month starts."""
    rng = np.random.default_rng(seed)
    s = seasonal_order[3]

    def expanded(regular, seasonal, sign):
        first = np.r_[1.0, sign * np.asarray(regular, dtype=float)]
        second = np.zeros(s * len(seasonal) + 1)
        second[0] = 1.0
        second[s::s] = sign * np.asarray(seasonal, dtype=float)
        return np.convolve(first, second)

    ar = expanded(phi, seasonal_phi, -1.0)
    for _ in range(order[1]):
        ar = np.convolve(ar, [1.0, -1.0])
    for _ in range(seasonal_order[1]):
        ar = np.convolve(ar, np.r_[1.0, np.zeros(s - 1), -1.0])
    burn = 3 * s
    e = sigma * rng.standard_normal(n + burn)
    pattern = 10.0 * np.sin(2.0 * np.pi * np.arange(n + burn) / s)
    y = level + pattern + lfilter(expanded(theta, seasonal_theta, 1.0), ar, e)
    return pd.Series(y[burn:], index=pd.date_range("2000-01-01", periods=n, freq="MS"),
                     name="sales")


@pytest.fixture(scope="module")
def airline():
    return sarima_series(144, seed=3)


@pytest.fixture(scope="module")
def airline_fits(airline):
    return {method: qv.fit(airline, order=AIRLINE[0], seasonal_order=AIRLINE[1], method=method)
            for method in ("mle", "bip_mm")}


# Bad input -------------------------------------------------------------------------------------

Y = sarima_series(144, seed=2)


@pytest.mark.parametrize("order, seasonal_order, options, error, message", [
    ((0, 1, 1), (0, 1, 1, 1), {}, ValueError, r"seasonal period s must be an integer of at least 2"),
    ((0, 1, 1), (1, 0, 0, 0), {}, ValueError, r"seasonal period"),
    ((0, 1, 1), (0, 1, 1, 60), {}, ValueError, r"too short for an ARIMA\(0, 1, 1\)\(0, 1, 1\)60"),
    ((2, 1, 2), (3, 1, 2, 12), {}, ValueError, r"at least 2 \(p \+ q \+ sP \+ sQ\) \+ 10 = 138"),
    ((0, 1, 1), (0, 0, 0, 10**12), {}, ValueError, r"period s = 1000000000000 is longer than"),
    ((0, -1, 1), None, {}, ValueError, r"-1 is negative"),
    ((0, 1, 1), (0, 1, -1, 12), {}, ValueError, r"seasonal_order .* -1 is negative"),
    ((0, 1.5, 1), None, {}, ValueError, r"1.5 is not an integer"),
    ((0, 1, 1), (0, 1, 1, 12.0), {}, ValueError, r"12.0 is not an integer"),
    ((0, "1", 1), None, {}, TypeError, r"is of type str"),
    ((0, 1, 1, 1), None, {}, ValueError, r"pair \(p, q\) .* or a triple \(p, d, q\)"),
    ((0, 1, 1), (0, 1, 1), {}, ValueError, r"seasonal_order must be \(P, D, Q, s\)"),
    ((0, 1, 1), "0,1,1,12", {}, TypeError, r"tuple or a list"),
    ((0, 1, 1), (0, 1, 1, 12), {"include_mean": True}, ValueError,
     r"include_mean=True needs d \+ D of at most 1, got d = 1, D = 1"),
    ((0, 2, 1), None, {"include_mean": True}, ValueError, r"quadratic trend"),
    ((0, 1, 1), None, {"include_mean": "yes"}, TypeError, r"include_mean must be None, True"),
])
def test_bad_orders_are_refused_with_what_is_allowed(order, seasonal_order, options, error,
                                                     message):
    with pytest.raises(error, match=message):
        qv.fit(Y, order=order, seasonal_order=seasonal_order, method="mle", **options)
    with pytest.raises(error, match=message):
        # The panel refuses what no series could be fitted with, before any fit.
        qv.fit_many({"a": Y}, order=order, seasonal_order=seasonal_order, method="mle",
                    progress=False, **options)


@pytest.mark.parametrize("y, order", [
    (np.arange(100.0), (0, 1, 1)),  # a line: its differences are one constant
    (np.tile(np.arange(12.0), 10), (1, 0, 0)),  # with no seasonal difference below
])
def test_a_differenced_series_without_spread_gets_the_no_spread_error(y, order):
    seasonal = None if order[1] else (0, 1, 0, 12)
    with pytest.raises(ValueError, match="spread"):
        qv.fit(y, order=order, seasonal_order=seasonal, method="bip_mm")


# The (p, q) path ---------------------------------------------------------------------------------

@pytest.mark.parametrize("order, seasonal_order", [((1, 0, 1), None), ((1, 1), (0, 0, 0, 0)),
                                                   ((1, 0, 1), (0, 0, 0, 12))])
def test_a_stationary_model_written_as_arima_is_the_arma_fit(arma11, order, seasonal_order):
    pair = qv.fit(arma11, order=(1, 1), method="mm")
    same = qv.fit(arma11, order=order, seasonal_order=seasonal_order, method="mm")
    pd.testing.assert_series_equal(same.params, pair.params, check_exact=True)
    assert pair.order == (1, 1) and same.order == (1, 0, 1)
    assert same.seasonal_order == (seasonal_order or (0, 0, 0, 0))
    assert pickle.loads(pickle.dumps(same)).order == (1, 0, 1)
    assert "ARIMA(1, 0, 1)" in same.summary()
    # Without its mean, the same pair is fitted by the seasonal engine, and still named a pair.
    centred = qv.fit(arma11 - 5.0, order=(1, 1), include_mean=False, method="mm")
    assert centred.order == (1, 1) and centred.params.index.tolist() == ["phi.1", "theta.1"]
    assert centred.params.to_numpy() == pytest.approx(pair.params.to_numpy()[:2], abs=0.05)
    assert pickle.loads(pickle.dumps(centred)).params.index.tolist() == ["phi.1", "theta.1"]


# Names, nobs, criteria -------------------------------------------------------------------------

@pytest.mark.parametrize("order, seasonal_order, include_mean, names", [
    ((0, 1, 1), (0, 1, 1, 12), None, ["theta.1", "Theta.1"]),
    ((1, 1, 1), (1, 1, 0, 12), None, ["phi.1", "theta.1", "Phi.1"]),
    ((1, 0, 0), (1, 1, 1, 12), True, ["phi.1", "Phi.1", "Theta.1", "mu"]),
    ((2, 0, 1), (1, 0, 0, 4), None, ["phi.1", "phi.2", "theta.1", "Phi.1", "mu"]),
    ((1, 1, 1), None, True, ["phi.1", "theta.1", "mu"]),
])
def test_parameters_are_named_by_factor_and_counted_in_the_criteria(order, seasonal_order,
                                                                    include_mean, names):
    res = qv.fit(Y, order=order, seasonal_order=seasonal_order, include_mean=include_mean,
                 method="mle")
    assert res.params.index.tolist() == names
    assert res.bse.index.tolist() == names and np.isfinite(res.bse).all()
    assert (res.seasonal_phi.size, res.seasonal_theta.size) == (
        (seasonal_order or (0, 0, 0, 0))[0], (seasonal_order or (0, 0, 0, 0))[2])
    start = order[1] + (seasonal_order[1] * seasonal_order[3] if seasonal_order else 0)
    assert res.nobs == len(Y) - start
    k = len(names) + 1
    assert res.aic == pytest.approx(-2 * res.llf + 2 * k)
    assert res.bic == pytest.approx(-2 * res.llf + k * np.log(len(Y) - start))
    if "mu" not in names:
        assert res.mu == 0.0


# Exactness against statsmodels -----------------------------------------------------------------

def statsmodels_params(res):
    return np.r_[res.phi, res.theta, res.seasonal_phi, res.seasonal_theta]


@pytest.mark.reference
@pytest.mark.parametrize("orders, coefficients", [
    (AIRLINE, {}),
    (SEASONAL_AR, {"phi": (0.5,), "theta": (-0.3,), "seasonal_phi": (-0.4,),
                   "seasonal_theta": ()}),
])
def test_llf_and_forecasts_agree_with_statsmodels_at_the_same_parameters(orders, coefficients):
    # A long series: statsmodels' exact filter forgets its start within it, so the innovations
    # its forecasts start from are those of the recursion.
    y = sarima_series(720, *orders, **coefficients, seed=5)
    res = qv.fit(y, order=orders[0], seasonal_order=orders[1], method="mle", outlier_types=())
    params = statsmodels_params(res)
    differenced = sm.tsa.SARIMAX(y, order=orders[0], seasonal_order=orders[1],
                                 simple_differencing=True, concentrate_scale=True)
    assert res.llf == pytest.approx(differenced.loglike(params), abs=1e-6)
    levels = sm.tsa.SARIMAX(y, order=orders[0], seasonal_order=orders[1])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # statsmodels' notes on its own frequency handling
        predicted = levels.filter(np.r_[params, res.scale ** 2]).get_forecast(36)
    table = res.forecast(36, alpha=0.1)
    bounds = predicted.conf_int(alpha=0.1).to_numpy()
    tolerance = 1e-6 * res.scale
    np.testing.assert_allclose(table["mean"], predicted.predicted_mean, rtol=0, atol=tolerance)
    np.testing.assert_allclose(table["lower"], bounds[:, 0], rtol=0, atol=tolerance)
    np.testing.assert_allclose(table["upper"], bounds[:, 1], rtol=0, atol=tolerance)
    assert table.index.equals(pd.date_range(y.index[-1], periods=37, freq="MS")[1:])


def exact_statsmodels_forecast(y, orders, params, scale, steps, alpha):
    """statsmodels' forecasts at the given parameters, as R's arima makes them: the means of the
    differenced model (simple differencing) summed back to levels, and the means and intervals
    of the model in levels with an exactly diffuse start for its differencing states, which
    conditions on the first d + s D observations just as differencing does."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # statsmodels' notes on its own frequency handling
        differenced = sm.tsa.SARIMAX(y, order=orders[0], seasonal_order=orders[1],
                                     simple_differencing=True)
        w_means = differenced.filter(np.r_[params, scale ** 2]).get_forecast(steps).predicted_mean
        levels = sm.tsa.SARIMAX(y, order=orders[0], seasonal_order=orders[1])
        start = Initialization(levels.k_states)
        start.set((0, levels._k_states_diff), "diffuse")
        start.set((levels._k_states_diff, levels.k_states), "stationary")
        levels.ssm.initialization = start
        predicted = levels.filter(np.r_[params, scale ** 2]).get_forecast(steps)
    d, s, seasonal_d = orders[0][1], orders[1][3], orders[1][1]
    delta = np.array([1.0])
    for _ in range(d):
        delta = np.convolve(delta, [1.0, -1.0])
    for _ in range(seasonal_d):
        delta = np.convolve(delta, np.r_[1.0, np.zeros(s - 1), -1.0])
    summed = list(np.asarray(y, dtype=float))
    for value in np.asarray(w_means):
        summed.append(value - float(np.dot(delta[1:], summed[::-1][:delta.size - 1])))
    return np.array(summed[len(y):]), predicted.predicted_mean.to_numpy(), \
        predicted.conf_int(alpha=alpha).to_numpy()


@pytest.mark.reference
@pytest.mark.parametrize("method", ["mle", "ols"])
@pytest.mark.parametrize("orders, coefficients, seed", [
    # 144 months with a seasonal MA factor near -1: the state at the end of the series is far
    # from known, and a recursion started from zero innovations misses by a sizeable part of
    # a scale.
    (AIRLINE, {"theta": (-0.4,), "seasonal_theta": (-0.9,)}, 15),
    (SEASONAL_AR, {"phi": (0.5,), "theta": (-0.3,), "seasonal_phi": (-0.4,),
                   "seasonal_theta": ()}, 6),
])
def test_forecasts_of_a_short_series_are_the_exact_ones(method, orders, coefficients, seed):
    y = sarima_series(144, *orders, **coefficients, seed=seed)
    res = qv.fit(y, order=orders[0], seasonal_order=orders[1], method=method)
    steps, alpha = 36, 0.1
    summed, means, bounds = exact_statsmodels_forecast(y, orders, statsmodels_params(res),
                                                       res.scale, steps, alpha)
    table = res.forecast(steps, alpha=alpha)
    tolerance = 1e-6 * res.scale
    np.testing.assert_allclose(table["mean"], summed, rtol=0, atol=tolerance)
    np.testing.assert_allclose(table["mean"], means, rtol=0, atol=tolerance)
    np.testing.assert_allclose(table["lower"], bounds[:, 0], rtol=0, atol=tolerance)
    np.testing.assert_allclose(table["upper"], bounds[:, 1], rtol=0, atol=tolerance)


@pytest.mark.reference
@pytest.mark.parametrize("orders", [AIRLINE, SEASONAL_AR])
def test_mle_reaches_the_exact_maximum_of_statsmodels(orders):
    y = sarima_series(144, *orders, seed=9)
    res = qv.fit(y, order=orders[0], seasonal_order=orders[1], method="mle")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # its optimiser's convergence notes
        reference = sm.tsa.SARIMAX(y, order=orders[0], seasonal_order=orders[1],
                                   simple_differencing=True).fit(disp=False)
    assert res.llf >= reference.llf - 0.01


@pytest.mark.parametrize("include_mean", [False, True])
def test_a_random_walk_is_forecast_flat_or_along_its_drift(include_mean):
    rng = np.random.default_rng(4)
    y = 50.0 + np.cumsum(0.3 + rng.standard_normal(200))
    res = qv.fit(y, order=(0, 1, 0), include_mean=include_mean, method="mle")
    table = res.forecast(10)
    h = np.arange(1, 11)
    drift = res.mu if include_mean else 0.0
    if include_mean:
        assert res.mu == pytest.approx(np.mean(np.diff(y)), abs=0.05)
    np.testing.assert_allclose(table["mean"], y[-1] + drift * h, rtol=0, atol=1e-9)
    np.testing.assert_allclose(table["upper"] - table["mean"],
                               1.959963984540054 * res.scale * np.sqrt(h), rtol=1e-9)
    assert table.index.tolist() == list(range(200, 210))


# An outlier in levels ------------------------------------------------------------------------

AO = 100


@pytest.mark.parametrize("method", ["bip_mm", "mm", "s", "ftau"])
def test_an_additive_outlier_is_flagged_once_and_cleaned_in_the_series(airline, method):
    spoiled = airline.copy()
    spoiled.iloc[AO] += 6.0
    res = qv.fit(spoiled, order=AIRLINE[0], seasonal_order=AIRLINE[1], method=method,
                 outlier_types=())
    flagged = res.is_outlier
    assert flagged.index.equals(spoiled.index)
    # Not at its echoes in the differences (the next month, the same month a year later).
    assert flagged.iloc[AO] and not flagged.iloc[AO + 1] and not flagged.iloc[AO + 12]
    assert flagged.sum() <= 2
    assert res.outliers.index[0] == spoiled.index[AO] or spoiled.index[AO] in res.outliers.index
    assert abs(res.cleaned.iloc[AO] - airline.iloc[AO]) < 2.5
    unflagged = ~flagged.to_numpy()
    np.testing.assert_array_equal(res.cleaned.to_numpy()[unflagged], spoiled.to_numpy()[unflagged])
    # The months no difference predicts have no residual, and are never flagged.
    for values in (res.resid, res.fittedvalues, res.standardized_resid):
        assert values.iloc[:13].isna().all() and values.iloc[13:].notna().all()
    assert not flagged.iloc[:13].any()


@pytest.mark.parametrize("method", ["bip_mm", "mm", "s", "ftau"])
@pytest.mark.parametrize("at", [0, 3, 11, 12])
def test_an_outlier_before_the_first_difference_is_judged_by_the_later_months(airline, method,
                                                                              at):
    # No difference predicts the first 13 months. Taken as they are, a wrong one made every
    # later month at its seasonal lag look wrong instead.
    spoiled = airline.copy()
    spoiled.iloc[at] += 6.0
    res = qv.fit(spoiled, order=AIRLINE[0], seasonal_order=AIRLINE[1], method=method,
                 outlier_types=())
    assert np.flatnonzero(res.is_outlier.to_numpy()).tolist() == [at]
    assert abs(res.cleaned.iloc[at] - airline.iloc[at]) < 2.0
    assert res.resid.iloc[at] > 4.0 and res.outliers.index.tolist() == [spoiled.index[at]]
    # The other months of the first season still have no residual.
    assert res.resid.iloc[:13].drop(spoiled.index[at]).isna().all()


@pytest.mark.parametrize("at", [3, 11])
def test_outlier_types_count_an_outlier_before_the_first_difference_once(airline, at):
    spoiled = airline.copy()
    spoiled.iloc[at] -= 6.0
    res = qv.fit(spoiled, order=AIRLINE[0], seasonal_order=AIRLINE[1], method="bip_mm")
    events = res.outliers
    assert spoiled.index[at] in events.index and spoiled.index[at + 12] not in events.index
    assert events.loc[spoiled.index[at], "type"] == "AO"
    assert events.loc[spoiled.index[at], "effect"] == pytest.approx(-6.0, abs=1.5)
    assert abs(res.cleaned.iloc[at] - airline.iloc[at]) < 1.5
    assert len(events) <= 2


@pytest.mark.parametrize("seed", [1, 3, 11, 14])
def test_a_contaminated_airline_fit_stays_near_the_clean_fit(seed):
    clean = sarima_series(144, seed=seed)
    spoiled = clean.copy()
    rng = np.random.default_rng(seed + 100)
    # About 10 % of the months, one of them in the first season.
    at = np.r_[rng.integers(0, 12), rng.choice(np.arange(13, 144), size=13, replace=False)]
    spoiled.iloc[at] += 5.0 * rng.choice([-1.0, 1.0], size=at.size)
    fits = [qv.fit(y, order=AIRLINE[0], seasonal_order=AIRLINE[1], method="bip_mm",
                   outlier_types=()) for y in (clean, spoiled)]
    np.testing.assert_allclose(fits[1].params.to_numpy(), fits[0].params.to_numpy(), atol=0.12)
    flagged = fits[1].is_outlier.to_numpy()
    assert flagged[at[0]] and not flagged[at[0] + 12]
    assert flagged[at].mean() >= 0.9 and flagged.sum() - flagged[at].sum() <= 1


def test_mm_of_contaminated_airline_series_stays_near_its_clean_fits():
    # Its refinement on the raw levels sees each outlier in four differences and explains them
    # by MA factors near -1; typically off by about 0.3.
    moved = []
    for seed in range(1, 9):
        clean = sarima_series(144, seed=seed)
        spoiled = clean.copy()
        rng = np.random.default_rng(seed + 100)
        at = np.r_[rng.integers(0, 12), rng.choice(np.arange(13, 144), size=13, replace=False)]
        spoiled.iloc[at] += 5.0 * rng.choice([-1.0, 1.0], size=at.size)
        fits = [qv.fit(y, order=AIRLINE[0], seasonal_order=AIRLINE[1], method="mm",
                       outlier_types=()) for y in (clean, spoiled)]
        moved.append(np.max(np.abs(fits[1].params.to_numpy() - fits[0].params.to_numpy())))
    assert np.median(moved) < 0.2


@pytest.mark.parametrize("outliers, candidate", [(14, "bmm"), (3, "mm"), (0, "mm")])
def test_bip_mm_returns_the_bip_candidate_only_where_outliers_are_many(outliers, candidate):
    # The classical candidate fits the levels with the outright rejections replaced. Judged by
    # its cost on that cleaned series it wins nearly every comparison at 10 % of outliers, where
    # the ones the rejections miss pull it off; with a few isolated ones (all replaced) or none
    # it is the efficient one and should win.
    chosen = []
    for seed in range(1, 21):
        y = sarima_series(144, seed=seed)
        rng = np.random.default_rng(seed + 100)
        at = rng.choice(np.arange(13, 144), size=outliers, replace=False)
        y.iloc[at] += 5.0 * rng.choice([-1.0, 1.0], size=at.size)
        chosen.append(qv.fit(y, order=AIRLINE[0], seasonal_order=AIRLINE[1], method="bip_mm",
                             outlier_types=()).candidate)
    assert chosen.count(candidate) >= 15


def test_seasonal_peaks_of_a_clean_series_are_not_outliers(airline_fits):
    assert airline_fits["bip_mm"].n_outliers <= 1
    assert airline_fits["mle"].n_outliers <= 1


# Round trips -----------------------------------------------------------------------------------

def test_pickle_json_and_summary_of_a_seasonal_fit(airline_fits):
    res = airline_fits["bip_mm"]
    again = pickle.loads(pickle.dumps(res))
    pd.testing.assert_series_equal(again.params, res.params)
    pd.testing.assert_frame_equal(again.forecast(24), res.forecast(24))
    assert (again.order, again.seasonal_order) == ((0, 1, 1), (0, 1, 1, 12))
    view = json.loads(json.dumps(res.to_dict(), allow_nan=False))
    assert view["order"] == [0, 1, 1] and view["seasonal_order"] == [0, 1, 1, 12]
    assert set(view["params"]) == {"theta.1", "Theta.1"} and view["nobs"] == 131
    text = res.summary()
    assert "fit of an ARIMA(0, 1, 1)(0, 1, 1)12 model to sales" in text
    assert "Theta.1" in text and "Differenced obs:" in text
    assert max(map(len, text.splitlines())) <= 78
    assert "ARIMA(0, 1, 1)(0, 1, 1)12" in repr(res) and "Theta=" in repr(res)
    assert "mu=" not in repr(res)  # no constant was fitted


def test_intervals_of_a_differenced_model_widen_without_bound(airline_fits):
    table = airline_fits["mle"].forecast(240)
    width = (table["upper"] - table["lower"]).to_numpy()
    assert np.all(np.diff(width) > 0) and width[-1] > 5 * width[11]


def test_pictures_name_the_seasonal_model(airline_fits):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    res = airline_fits["bip_mm"]
    try:
        assert res.plot().axes[0].get_title() == "ARIMA(0, 1, 1)(0, 1, 1)12 fit by bip_mm"
        figure = res.plot_forecast(24)
        assert figure.axes[0].get_title().startswith("24-step forecast of the ARIMA(0, 1, 1)")
    finally:
        plt.close("all")


# Panels and the command line -------------------------------------------------------------------

def test_fit_many_and_forecast_many_give_the_single_fits(airline):
    panel = {"a": airline, "b": sarima_series(150, seed=8), "short": airline.iloc[:30]}
    options = {"order": AIRLINE[0], "seasonal_order": AIRLINE[1], "method": "bip_mm",
               "outlier_types": ()}
    rows = qv.fit_many(panel, n_jobs=2, progress=False, **options)
    assert rows.columns.tolist()[3:5] == ["theta.1", "Theta.1"] and "mu" not in rows
    assert rows["nobs"].tolist()[:2] == [131, 137]
    assert "too short" in rows.loc[2, "error"]
    for k, uid in enumerate(["a", "b"]):
        res = qv.fit(panel[uid], **options)
        assert rows.loc[k, ["theta.1", "Theta.1", "scale", "llf", "aic"]].tolist() == [
            *res.params, res.scale, res.llf, res.aic]
    with pytest.warns(qv.QuorvelWarning, match="1 of 3 series could not be fitted"):
        forecasts = qv.forecast_many(panel, steps=6, n_jobs=2, progress=False, **options)
    expected = qv.fit(panel["b"], **options).forecast(6)
    np.testing.assert_array_equal(forecasts[forecasts["unique_id"] == "b"]["mean"],
                                  expected["mean"])


@pytest.mark.dask
def test_dask_fits_seasonal_models_as_fit_many():
    dd = pytest.importorskip("dask.dataframe")
    frame = pd.concat([pd.DataFrame({"unique_id": uid, "ds": np.arange(144), "y": y.to_numpy()})
                       for uid, y in (("a", sarima_series(144, seed=1)),
                                      ("b", sarima_series(144, seed=6)))])
    options = {"order": AIRLINE[0], "seasonal_order": AIRLINE[1], "method": "mle"}
    import quorvel.dask

    rows = quorvel.dask.fit_many(dd.from_pandas(frame, npartitions=2), **options).compute(
        scheduler="synchronous").sort_values("unique_id").reset_index(drop=True)
    pd.testing.assert_frame_equal(rows, qv.fit_many(frame, progress=False, **options))


@pytest.mark.parametrize("order_words", [["--order", "0,1,1"], ["--order", "0", "1", "1"]])
def test_the_command_line_fits_a_seasonal_model(airline, tmp_path, capsys, order_words):
    data = tmp_path / "sales.csv"
    airline.rename_axis("month").to_csv(data)
    report = tmp_path / "fit.json"
    status = main(["fit", str(data), *order_words, "--seasonal-order", "0,1,1,12", "--method",
                   "mle", "--forecast", "12", "--json", str(report)])
    out, _ = capsys.readouterr()
    assert status == 0 and "ARIMA(0, 1, 1)(0, 1, 1)12" in out
    view = json.loads(report.read_text())
    assert view["seasonal_order"] == [0, 1, 1, 12] and len(view["forecast"]["steps"]) == 12
    assert view["forecast"]["steps"][0]["position"].startswith("2012-01-01")


def test_the_command_line_refuses_a_bad_seasonal_order(airline, tmp_path, capsys):
    data = tmp_path / "sales.csv"
    airline.rename_axis("month").to_csv(data)
    assert main(["fit", str(data), "--order", "0,1,1", "--seasonal", "0,1,1"]) == 2
    assert "four non-negative integers" in capsys.readouterr().err
    assert main(["fit", str(data), "--order", "0,1,1", "--seasonal", "0,1,1,1"]) == 2
    assert "seasonal period" in capsys.readouterr().err
