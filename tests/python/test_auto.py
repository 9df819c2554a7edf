"""quorvel.auto_fit: the differencing tests resist outliers, the robust criterion does not reward
fitting them, and the search reports every candidate, failures included."""

import math
import warnings

import numpy as np
import pandas as pd
import pytest
from statsmodels.tsa.stattools import kpss

import quorvel
from quorvel import _robust, _search, _statistics, differencing
from quorvel._input import seasonal_period_of
from quorvel._warning import QuorvelWarning

from conftest import arma_series


def with_outliers(y, every=20, size=8.0, sign=1.0, start=5):
    """`y` with an additive outlier of `size` standard deviations every `every` points."""
    y = np.array(y, dtype=float)
    y[start::every] += sign * size * np.std(y)
    return y


def with_random_outliers(y, sd, seed, count, low=6.0, high=6.0):
    """`y` with `count` additive outliers of `low` to `high` times `sd` at random times and with
    random signs, drawn from `seed`."""
    rng = np.random.default_rng(seed)
    y = np.array(y, dtype=float)
    at = rng.choice(y.size, count, replace=False)
    sizes = low if low == high else rng.uniform(low, high, count)
    y[at] += sd * sizes * rng.choice([-1.0, 1.0], count)
    return y


def random_walk(n=300, seed=3, steps=1):
    rng = np.random.default_rng(seed)
    y = rng.standard_normal(n)
    for _ in range(steps):
        y = np.cumsum(y)
    return y


def seasonal_series(n=240, period=12, seed=4):
    """A seasonal random walk, (1 - B^12) y = e, plus a fixed monthly pattern."""
    rng = np.random.default_rng(seed)
    y = rng.standard_normal(n)
    for t in range(period, n):
        y[t] += y[t - period]
    return y + 3.0 * np.sin(2 * np.pi * np.arange(n) / period)


def drifting_ma(n=200, seed=3, theta=0.5, drift=0.3):
    """ARIMA(0, 1, 1) with a drift: (1 - B) y = drift + e_t + theta e_{t-1}."""
    e = np.random.default_rng(seed).standard_normal(n + 1)
    return np.cumsum(drift + e[1:] + theta * e[:-1])


def shifted(y, at, size=4.0):
    """`y` with its level moved by `size` standard deviations from `at` on."""
    y = np.array(y, dtype=float)
    y[at:] += size * np.std(y)
    return y


def airline(n=144, seed=1, theta=-0.4, seasonal_theta=-0.6, period=12):
    """(1 - B)(1 - B^12) y = (1 + theta B)(1 + Theta B^12) e, after a burn-in of 100."""
    m = n + 100
    e = np.random.default_rng(seed).standard_normal(m + period + 1)
    w = (e[period + 1:] + theta * e[period:-1] + seasonal_theta * e[1:-period]
         + theta * seasonal_theta * e[:-period - 1])
    y = np.zeros(m)
    for t in range(m):
        y[t] = (w[t] + (y[t - 1] if t >= 1 else 0.0) + (y[t - period] if t >= period else 0.0)
                - (y[t - period - 1] if t > period else 0.0))
    return y[100:]


# Differencing ---------------------------------------------------------------------------------


@pytest.mark.reference
def test_outliers_in_one_half_fool_the_classical_kpss_test_but_not_the_robust_one():
    # Positive outliers in the first half only shift every partial sum after them.
    y = arma_series(phi=(0.5,), n=300, seed=21)
    y[10:150:10] += 8.0 * np.std(y)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        classical = kpss(y, regression="c", nlags=int(3 * math.sqrt(y.size) / 13))[0]
    assert classical > differencing.KPSS_CRITICAL
    assert differencing.robust_kpss(y) < differencing.KPSS_CRITICAL


def test_outliers_make_the_dickey_fuller_test_reject_a_unit_root_unless_cleaned_first():
    y = random_walk(seed=8)
    y[5::10] += 8.0
    assert differencing.adf_statistic(y) < differencing.adf_critical(y.size)
    assert (differencing.adf_statistic(differencing.robustly_cleaned(y))
            > differencing.adf_critical(y.size))


@pytest.mark.parametrize("y, most, expected", [
    (random_walk(n=200, seed=4), None, 0),
    (arma_series(phi=(0.5, 0.3), n=300, seed=2), None, 1),
    (arma_series(phi=(0.5, 0.3), n=300, seed=2), 0, 0),
], ids=["random walk", "AR(2)", "no lags allowed"])
def test_dickey_fuller_lags_chosen_by_bic(y, most, expected):
    assert differencing.adf_lags(y, most) == expected


@pytest.mark.parametrize("seed", [10, 12])
def test_a_persistent_ar2_is_not_differenced_where_fixed_lags_would_difference_it(seed):
    # AR(2) of 0.5, 0.3 at n = 150: KPSS rejects, and the Dickey-Fuller test with the fixed
    # trunc((n - 1)^(1/3)) = 5 lags does not reject a unit root; with the lag BIC chooses it does.
    y = arma_series(phi=(0.5, 0.3), n=150, seed=seed)
    assert differencing.robust_kpss(y) > differencing.KPSS_CRITICAL
    assert (differencing.adf_statistic(differencing.robustly_cleaned(y))
            > differencing.adf_critical(y.size))
    assert differencing.choose_differencing(y, max_d=2, max_seasonal_d=1, period=None).d == 0


@pytest.mark.parametrize("y, expected", [
    (arma_series(phi=(0.7,), n=300, seed=5), 0),
    (with_outliers(arma_series(phi=(0.7,), n=300, seed=5)), 0),
    (with_outliers(arma_series(phi=(0.7,), theta=(0.4,), n=150, seed=6), sign=-1.0), 0),
    (random_walk(seed=7), 1),
    (with_outliers(np.diff(random_walk(n=301, seed=7)), every=15) .cumsum(), 1),
    (with_outliers(random_walk(seed=7)), 1),
    (random_walk(seed=9, steps=2), 2),
    (shifted(arma_series(phi=(0.7,), n=300, seed=5), 120), 0),
    (shifted(with_outliers(arma_series(phi=(0.7,), n=150, seed=6)), 100, -4.0), 0),
    (shifted(random_walk(seed=7), 150, 2.0), 1),
], ids=["AR(1)", "AR(1) with outliers", "ARMA(1, 1) with outliers", "random walk",
        "random walk with innovation outliers", "random walk with additive outliers",
        "integrated twice", "AR(1) with a level shift", "AR(1) with outliers and a level shift",
        "random walk with a level shift"])
def test_number_of_differences(y, expected):
    chosen = differencing.choose_differencing(y, max_d=2, max_seasonal_d=1, period=None)
    assert chosen.d == expected
    assert chosen.seasonal_d == 0 and chosen.seasonal_strength is None
    # Shifts are only kept for a series found stationary once they are taken out.
    assert not chosen.shifts or chosen.d == 0


@pytest.mark.parametrize("at", [120, 200])
def test_a_level_shift_is_found_and_taken_out_before_the_tests(at):
    y = shifted(arma_series(phi=(0.7,), n=300, seed=5), at)
    assert differencing.robust_kpss(y) > differencing.KPSS_CRITICAL
    chosen = differencing.choose_differencing(y, max_d=2, max_seasonal_d=1, period=None)
    assert len(chosen.shifts) == 1 and abs(chosen.shifts[0] - at) <= 2


def test_aligned_moves_every_stretch_to_the_last_level():
    steps = np.repeat([1.0, 5.0, -2.0], [20, 30, 25])
    steps[3] = 100.0  # an outlier moves no median
    out = differencing.aligned(steps, [20, 50])
    assert np.allclose(np.delete(out, 3), -2.0)
    assert differencing.aligned(steps, []).tolist() == steps.tolist()


@pytest.mark.parametrize("method", ["bip_mm", "mle"])
def test_search_on_a_shifted_stationary_series_forecasts_from_the_last_level(method):
    y = shifted(with_outliers(arma_series(phi=(0.6,), n=300, seed=15)), 150, 6.0)
    late = float(np.median(y[150:]))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", QuorvelWarning)
        res = quorvel.auto_fit(y, method=method, n_jobs=1)
    assert res.order[1] == 0 and res.search.attrs["differencing"]["shifts"]
    # The fit is of the series as given, the shift one of its events.
    assert np.array_equal(res.observed, y)
    assert "LS" in res.outlier_events.types
    far = res.forecast(30)["mean"].to_numpy()[-1]
    assert abs(far - late) < abs(far - float(np.median(y[:150])))


def test_the_largest_d_caps_the_differences():
    assert differencing.choose_differencing(random_walk(seed=9, steps=2), 1, 1, None).d == 1


@pytest.mark.parametrize("y, period, expected", [
    (seasonal_series(), 12, 1),
    (with_outliers(seasonal_series(), every=13, size=6.0), 12, 1),
    (arma_series(phi=(0.5,), n=240, seed=12), 12, 0),
    (with_outliers(arma_series(phi=(0.5,), n=240, seed=12), every=12, size=8.0), 12, 0),
], ids=["seasonal", "seasonal with outliers", "not seasonal",
        "outliers at one position of every period"])
def test_seasonal_differencing(y, period, expected):
    chosen = differencing.choose_differencing(y, max_d=2, max_seasonal_d=1, period=period)
    assert chosen.seasonal_d == expected


def test_too_short_a_series_for_a_seasonal_test_is_not_differenced_seasonally():
    chosen = differencing.choose_differencing(seasonal_series(n=30), 2, 1, 12)
    assert chosen.seasonal_d == 0 and chosen.seasonal_strength is None


def test_constant_series_is_stationary():
    assert differencing.robust_kpss(np.ones(50)) == 0.0
    assert differencing.seasonal_strength(np.ones(50), 12) == 0.0


# The criterion --------------------------------------------------------------------------------


def test_tau_scale_estimates_the_standard_deviation_and_bounds_an_outlier():
    e = np.random.default_rng(1).standard_normal(2000) * 2.0
    assert _robust.tau_scale(e, 2.0) == pytest.approx(2.0, rel=0.05)
    spiked = e.copy()
    spiked[::100] = 1e6
    # Twenty points of 1e6 raise it by about what twenty points at the cut-off would.
    assert _robust.tau_scale(spiked, 2.0) < 1.1 * _robust.tau_scale(e, 2.0)


@pytest.mark.parametrize("criterion, expected", [
    ("aic", 10.0 + 2 * 3),
    ("bic", 10.0 + 3 * math.log(50)),
    ("aicc", 10.0 + 2 * 3 + 2 * 3 * 4 / (50 - 3 - 1)),
])
def test_penalties(criterion, expected):
    assert _statistics.information_criterion(10.0, 3, 50, criterion) == pytest.approx(expected)


def test_aicc_without_enough_observations_is_missing():
    assert math.isnan(_statistics.information_criterion(10.0, 4, 5, "aicc"))


def test_classical_criterion_is_the_fits_bic():
    y = arma_series(phi=(0.6,), theta=(0.3,), n=200, seed=13)
    res = quorvel.auto_fit(y, method="mle", max_order=(3, 0, 3))
    assert res.search["criterion"].iloc[0] == pytest.approx(res.bic, rel=1e-12)


# The search -----------------------------------------------------------------------------------


@pytest.mark.parametrize("method", ["bip_mm", "mle"])
def test_a_contaminated_trend_is_differenced_once_and_its_drift_tried_both_ways(method):
    y = with_outliers(drifting_ma(), every=17, size=5.0)
    res = quorvel.auto_fit(y, method=method, max_order=(2, 2, 2))
    search = res.search
    assert res.order == (0, 1, 1) and res.nobs == y.size - 1
    assert all(order[1] == 1 for order in search["order"])
    assert set(search["include_mean"]) == {True, False}
    # The result is the fit of the chosen model, which quorvel.fit repeats exactly: a robust one
    # with its outliers classified (its candidates were compared on the differences).
    chosen = search.iloc[0]
    types = ("AO", "LS", "TC") if method == "bip_mm" else ()
    again = quorvel.fit(y, order=res.order, include_mean=bool(chosen["include_mean"]),
                        method=method, outlier_types=types)
    np.testing.assert_array_equal(res.params, again.params)
    if method == "mle":
        assert chosen["criterion"] == pytest.approx(res.bic, rel=1e-12)


INTEGRATED_CASES = [((0.5,), (), (1, 1, 0), "phi.1", seed) for seed in (2, 3, 5, 9)] + [
    ((), (0.4,), (0, 1, 1), "theta.1", seed) for seed in (2, 4, 10, 11)]


@pytest.mark.parametrize("phi, theta, order, name, seed", INTEGRATED_CASES)
def test_a_robust_integrated_model_is_chosen_by_its_fit_to_the_differences(phi, theta, order,
                                                                            name, seed):
    # 5 % additive outliers of 6 standard deviations. Robust fits in levels without the outliers
    # classified put an ARIMA(1, 1, 0)'s phi low, and larger orders beat them at times. In the
    # raw differences each outlier is a pair of opposite spikes that pull every candidate
    # towards a negative lag-one correlation, and ARIMA(1, 1, 0) beat the ARIMA(0, 1, 1) of these
    # series; the differences of the series with its outliers left out keep the MA(1) of 0.4.
    w = arma_series(phi=phi, theta=theta, n=400, seed=seed)
    y = with_random_outliers(np.cumsum(w), np.std(w), seed, 20)
    res = quorvel.auto_fit(y, n_jobs=1)
    assert res.order == order
    assert res.params[name] == pytest.approx((phi or theta)[0], abs=0.2)
    assert np.array_equal(res.observed, y) and res.nobs == y.size - 1
    # Every candidate was fitted to the 399 differences; the chosen model to the series as
    # given, as quorvel.fit fits it.
    assert all(candidate[1] == 1 for candidate in res.search["order"])
    again = quorvel.fit(y, order=res.order, include_mean=bool(res.search["include_mean"].iloc[0]),
                        outlier_types=("AO", "LS", "TC"))
    np.testing.assert_array_equal(res.params, again.params)


@pytest.mark.parametrize("seed", [1, 2, 3, 7, 10])
def test_a_contaminated_arma21_is_chosen_by_candidates_compared_without_its_outliers(seed):
    # 5 % additive outliers of 4-8 standard deviations: compared on the series itself, the
    # candidates whose filters happened to cope better with the outliers won (ARMA(3, 1), MA(2),
    # AR(3), ...).
    w = arma_series(phi=(0.8, -0.4), theta=(0.5,), n=500, seed=seed)
    y = with_random_outliers(w, np.std(w), seed, 25, 4.0, 8.0)
    res = quorvel.auto_fit(y, n_jobs=1)
    assert res.order == (2, 0, 1)
    # The result is the fit of the series as given, as quorvel.fit makes it.
    plain = quorvel.fit(y, order=(2, 1), outlier_types=())
    np.testing.assert_array_equal(res.params, plain.params)
    np.testing.assert_array_equal(res.observed, y)


@pytest.mark.parametrize("method", ["bip_mm", "mle"])
def test_a_contaminated_seasonal_series_is_differenced_at_both_lags(method):
    y = with_outliers(airline(), every=23, size=5.0)
    res = quorvel.auto_fit(y, method=method, seasonal_period=12, max_order=(2, 1, 2),
                           max_seasonal_order=(1, 1, 1))
    assert res.order[1] == 1 and res.seasonal_order[1::2] == (1, 12)
    assert res.nobs == y.size - 13
    search = res.search
    assert all(order[1] == 1 for order in search["order"])
    assert all(seasonal[1::2] == (1, 12) for seasonal in search["seasonal_order"])
    # d + D = 2: a constant would be a quadratic trend, never tried.
    assert not search["include_mean"].any()


@pytest.fixture(scope="module")
def contaminated_ar1():
    return with_outliers(arma_series(phi=(0.6,), mu=2.0, n=300, seed=14), every=19, size=6.0)


@pytest.mark.parametrize("stepwise", [True, False], ids=["stepwise", "full"])
def test_search_picks_the_order_of_a_contaminated_series(contaminated_ar1, stepwise):
    res = quorvel.auto_fit(contaminated_ar1, max_order=(3, 0, 3), stepwise=stepwise)
    assert res.order == (1, 0, 0)
    # An ordinary result: the fit of that order, to the last bit.
    plain = quorvel.fit(contaminated_ar1, order=(1, 0), outlier_types=())
    np.testing.assert_array_equal(res.params, plain.params)
    assert res.scale == plain.scale


def test_classical_search_chases_the_outliers_the_robust_one_ignores():
    # 10 % outliers of 4 standard deviations in an AR(2) with complex roots.
    y = arma_series(phi=(4 / 3, -5 / 6), n=300, seed=3)
    y = with_random_outliers(y, np.std(y), 3, 30, 4.0, 4.0)
    assert quorvel.auto_fit(y, method="bip_mm", max_order=(3, 0, 3)).order == (2, 0, 0)
    assert quorvel.auto_fit(y, method="mle", max_order=(3, 0, 3)).order == (2, 0, 2)


def test_search_table(contaminated_ar1):
    res = quorvel.auto_fit(contaminated_ar1, max_order=(2, 0, 2), stepwise=False)
    search = res.search
    assert list(search.columns) == _search.SEARCH_COLUMNS
    assert len(search) == 9 and search["order"].is_unique
    assert search["order"].iloc[0] == res.order
    usable = search[search["converged"] & ~search["near_boundary"] & search["error"].isna()]
    assert usable["criterion"].is_monotonic_increasing
    assert (search["fit_seconds"] >= 0).all()
    assert search.attrs["differencing"]["d"] == 0


def test_stepwise_tries_fewer_models_than_the_full_search(contaminated_ar1):
    stepwise = quorvel.auto_fit(contaminated_ar1, max_order=(5, 0, 5))
    assert len(stepwise.search) < 36
    full = quorvel.auto_fit(contaminated_ar1, max_order=(5, 0, 5), stepwise=False)
    assert len(full.search) == 36


def test_threads_do_not_change_the_search(contaminated_ar1):
    one = quorvel.auto_fit(contaminated_ar1, max_order=(3, 0, 3), n_jobs=1).search
    two = quorvel.auto_fit(contaminated_ar1, max_order=(3, 0, 3), n_jobs=2).search
    pd.testing.assert_frame_equal(one.drop(columns="fit_seconds"),
                                  two.drop(columns="fit_seconds"))


def test_a_failing_candidate_is_a_row(contaminated_ar1, monkeypatch):
    fit_checked = _search.fit_checked

    def refuse_ma(series, orders, method, threshold):
        if orders.q > 0:
            raise ValueError("no MA today")
        return fit_checked(series, orders, method, threshold)

    monkeypatch.setattr(_search, "fit_checked", refuse_ma)
    res = quorvel.auto_fit(contaminated_ar1, max_order=(2, 0, 2), stepwise=False)
    failed = res.search[res.search["error"].notna()]
    assert len(failed) == 6 and (failed["error"] == "no MA today").all()
    assert res.search["error"].iloc[0] is None and res.order[2] == 0


def test_every_candidate_failing_is_an_error_naming_why(contaminated_ar1, monkeypatch):
    def refuse(*args):
        raise ValueError("the engine said no")

    monkeypatch.setattr(_search, "fit_checked", refuse)
    with pytest.raises(ValueError, match="no candidate model.*the engine said no"):
        quorvel.auto_fit(contaminated_ar1, max_order=(1, 0, 1))


def test_a_candidate_whose_returned_fit_fails_is_passed_over(contaminated_ar1, monkeypatch):
    final_fit, refused = _search.final_fit, []

    def refuse_the_first(series, orders, *args, **kwargs):
        if not refused:
            refused.append(orders.title())
            raise ValueError("not in levels")
        return final_fit(series, orders, *args, **kwargs)

    monkeypatch.setattr(_search, "final_fit", refuse_the_first)
    res = quorvel.auto_fit(contaminated_ar1, max_order=(2, 0, 2))
    failed = res.search[res.search["error"].notna()]
    assert failed["error"].tolist() == ["not in levels"] and res.model_name != refused[0]
    assert res.search["error"].iloc[0] is None


def test_too_short_a_series_is_an_error():
    with pytest.raises(ValueError, match="too short for any model"):
        quorvel.auto_fit([1.0, 2.0])


@pytest.mark.filterwarnings("ignore:.*flagged as outliers")
def test_short_series_limit_the_orders_tried():
    y = arma_series(phi=(0.5,), n=15, seed=15)
    res = quorvel.auto_fit(y, max_order=(5, 0, 5), stepwise=False)
    assert max(p + q for p, _, q in res.search["order"]) <= 5


def test_a_series_sorted_by_its_index_warns():
    y = pd.Series(arma_series(phi=(0.5,), n=100, seed=16), index=np.arange(100)[::-1])
    with pytest.warns(QuorvelWarning, match="not in increasing order"):
        quorvel.auto_fit(y, max_order=(1, 0, 1))


@pytest.mark.parametrize("options, error, words", [
    ({"criterion": "hqic"}, ValueError, "unknown criterion"),
    ({"criterion": 1}, TypeError, "criterion must be a string"),
    ({"max_order": (5, 2)}, ValueError, "max_order must be a tuple of 3"),
    ({"max_order": (5, -1, 5)}, ValueError, "non-negative"),
    ({"max_order": (5, 2.0, 5)}, TypeError, "float"),
    ({"max_order": 5}, TypeError, "tuple or a list"),
    ({"max_seasonal_order": (1, 1, 1, 12)}, ValueError, "max_seasonal_order"),
    ({"seasonal_period": 0}, ValueError, "positive integer"),
    ({"seasonal_period": "12"}, TypeError, r"seasonal_period must be None \(read from the"),
    ({"stepwise": "yes"}, TypeError, "stepwise must be True or False"),
    ({"method": "lasso"}, ValueError, "unknown method"),
    ({"n_jobs": 0}, ValueError, "n_jobs"),
])
def test_bad_options(options, error, words):
    with pytest.raises(error, match=words):
        quorvel.auto_fit(np.arange(50.0), **options)


# The season from the dates --------------------------------------------------------------------


def dates(start, periods, freq):
    return pd.date_range(start, periods=periods, freq=freq)


@pytest.mark.parametrize("index, period", [
    (dates("2000-01-01", 36, pd.offsets.MonthBegin()), 12),
    (dates("2000-01-31", 36, pd.offsets.MonthEnd()), 12),
    (pd.period_range("2000-01", periods=36, freq="M"), 12),
    (dates("2000-01-01", 35, pd.offsets.MonthBegin()), None),
    (pd.DatetimeIndex(dates("2000-01-01", 36, pd.offsets.MonthBegin()).to_numpy()), 12),
    (dates("2000-01-01", 40, pd.offsets.MonthBegin()).delete([5, 17]), 12),
    (dates("2000-01-01", 12, pd.offsets.QuarterBegin(startingMonth=1)), 4),
    (pd.period_range("2000Q1", periods=12, freq="Q"), 4),
    (dates("2000-01-01", 12, pd.offsets.MonthBegin(3)), 4),
    (dates("2000-01-02", 156, pd.offsets.Week(weekday=6)), 52),
    (dates("2000-01-02", 155, pd.offsets.Week(weekday=6)), None),
    (dates("2000-01-01", 21, pd.offsets.Day()), 7),
    (dates("2000-01-03", 15, pd.offsets.BusinessDay()), 5),
    (dates("2000-01-01", 72, pd.offsets.Hour()), 24),
    (dates("2000-01-01", 36, pd.offsets.Hour(2)), 12),
    (dates("2000-01-01", 30, pd.offsets.YearBegin()), None),
    (pd.period_range("2000", periods=30, freq="Y"), None),
    (dates("2000-01-01", 300, pd.offsets.Minute()), None),
    (dates("2000-01-01", 40, pd.offsets.MonthBegin(5)), None),
    (pd.DatetimeIndex(["2000-01-01", "2000-01-05", "2000-02-11", "2000-02-12", "2000-04-30"]),
     None),
    (pd.Index(np.arange(1950, 2000)), None),
    (pd.RangeIndex(100), None),
], ids=["month starts", "month ends", "monthly periods", "under three years", "inferred",
        "rows dropped", "quarters", "quarterly periods", "three months", "weeks",
        "under three years of weeks", "days", "business days", "hours", "two hours", "years",
        "yearly periods", "minutes", "five months", "irregular", "years as numbers",
        "positions"])
def test_the_seasonal_period_of_an_index(index, period):
    assert seasonal_period_of(index) == period


def test_the_season_of_a_dated_monthly_series_is_read_from_its_dates(air_passengers):
    res = quorvel.auto_fit(air_passengers)
    P, D, Q, s = res.seasonal_order
    assert s == 12 and P + D + Q > 0 and np.isfinite(res.bse).all()
    assert {seasonal[3] for seasonal in res.search["seasonal_order"]} == {12}
    given = quorvel.auto_fit(air_passengers, seasonal_period=12)
    pd.testing.assert_series_equal(given.params, res.params)
    # The same values without dates have no season to read.
    assert quorvel.auto_fit(air_passengers.to_numpy()).seasonal_order[3] == 0


def test_a_candidate_whose_returned_fit_ends_on_the_boundary_is_passed_over(air_passengers):
    # Without its season, the criterion prefers ARIMA(3, 1, 3) with drift, compared by its fit
    # to the differences without the outliers; fitted in levels, as returned, an MA root of it
    # goes to the unit circle and every standard error with it.
    res = quorvel.auto_fit(air_passengers, seasonal_period=1)
    assert res.seasonal_order[3] == 0 and np.isfinite(res.bse).all()
    for coefficients, sign in ((res.phi, -1.0), (res.theta, 1.0)):
        assert _statistics.smallest_root_modulus(coefficients, sign) >= _search.ROOT_MARGIN
    table = res.search
    rejected = table[(table["order"] == (3, 1, 3)) & table["include_mean"]].iloc[0]
    assert rejected["near_boundary"] and rejected["criterion"] < table["criterion"].iloc[0]
    with pytest.warns(QuorvelWarning, match="MA estimate is within 0.01 of the boundary"):
        on_boundary = quorvel.fit(air_passengers, order=(3, 1, 3), include_mean=True)
    assert np.isnan(on_boundary.bse).all()


def test_panels_read_the_season_of_each_series(air_passengers):
    panel = {"dated": air_passengers, "numbered": air_passengers.to_numpy()}
    rows = quorvel.fit_many(panel, order="auto", progress=False)
    assert [seasonal[3] for seasonal in rows["seasonal_order"]] == [12, 0]
    # Columns for the seasonal coefficients whatever the series: a cluster's partitions must
    # agree on them before any series is seen.
    assert {"Phi.1", "Theta.1"} <= set(rows.columns)
    dated = pd.DataFrame({"unique_id": "dated", "ds": air_passengers.index,
                          "y": air_passengers.to_numpy()})
    forecasts = quorvel.forecast_many(dated, 12, order="auto", progress=False)
    np.testing.assert_array_equal(forecasts["mean"],
                                  quorvel.auto_fit(air_passengers).forecast(12)["mean"])
    without = quorvel.fit_many(panel, order="auto", seasonal_period=1, progress=False)
    assert [seasonal[3] for seasonal in without["seasonal_order"]] == [0, 0]
    assert "Phi.1" not in without.columns


# Panels ---------------------------------------------------------------------------------------


@pytest.fixture(scope="module")
def panel():
    return {"ar": arma_series(phi=(0.6,), n=150, seed=17),
            "ma": with_outliers(arma_series(theta=(0.7,), n=150, seed=18), every=25),
            "short": np.array([1.0, 2.0])}


def test_fit_many_chooses_per_series(panel):
    rows = quorvel.fit_many(panel, order="auto", progress=False, keep="results")
    assert list(rows.columns[:5]) == ["unique_id", "n", "order", "seasonal_order", "method"]
    assert [c for c in rows.columns if c.startswith("phi.")] == [f"phi.{j}" for j in range(1, 6)]
    for k, uid in enumerate(["ar", "ma"]):
        res = quorvel.auto_fit(panel[uid])
        assert rows["order"][k] == res.search["order"].iloc[0]
        assert rows["mu"][k] == res.mu and rows["error"][k] is None
        assert rows["results"][k].search is not None
    assert "too short" in rows["error"][2] and rows["order"][2] is None


def test_fit_many_rows_of_seasonal_searches():
    y = with_outliers(airline(), every=23, size=5.0)
    rows = quorvel.fit_many({"air": y, "short": np.arange(5.0)}, order="auto",
                            seasonal_period=12, progress=False, keep="results")
    seasonal = [c for c in rows.columns if c[:4] in ("Phi.", "Thet")]
    assert seasonal == ["Phi.1", "Phi.2", "Theta.1", "Theta.2"]
    res = rows["results"][0]
    for name in rows.columns[rows.columns.get_loc("phi.1"):rows.columns.get_loc("mu")]:
        expected = res.params.get(name, math.nan)
        assert rows[name][0] == expected or (math.isnan(expected) and math.isnan(rows[name][0]))
    # No constant in a twice-differenced model: missing, not a mean of 0.
    assert math.isnan(rows["mu"][0])
    assert rows["nobs"][0] == y.size - 13 and rows["seasonal_order"][0] == res.seasonal_order
    assert "too short" in rows["error"][1]


def test_forecast_many_forecasts_the_chosen_models(panel):
    with pytest.warns(QuorvelWarning, match="1 of 3 series could not be fitted"):
        frame = quorvel.forecast_many(panel, 4, order="auto", progress=False)
    for uid in ("ar", "ma"):
        expected = quorvel.auto_fit(panel[uid]).forecast(4)
        np.testing.assert_array_equal(frame.loc[frame["unique_id"] == uid, "mean"],
                                      expected["mean"])


@pytest.mark.parametrize("call", [quorvel.fit_many, quorvel.forecast_many])
@pytest.mark.parametrize("options, words", [
    ({"order": "automatic"}, "or 'auto'"),
    ({"order": (1, 1), "seasonal_period": 12}, "seasonal_period is used by the search"),
    ({"order": "auto", "seasonal_order": (0, 1, 1, 12)}, "give it the period as seasonal_period"),
    ({"order": "auto", "include_mean": False}, "neither seasonal_order nor include_mean"),
])
def test_panel_options(call, panel, options, words):
    with pytest.raises(ValueError, match=words):
        call(panel, progress=False, **options)


def test_command_line_search(tmp_path, capsys):
    from quorvel import cli

    path = tmp_path / "y.txt"
    np.savetxt(path, with_outliers(arma_series(phi=(0.6,), n=200, seed=19), every=30))
    assert cli.main(["fit", str(path), "--order", "auto", "--forecast", "2"]) == 0
    out = capsys.readouterr().out
    assert out.startswith("Model chosen by the search: ARIMA(1, 0, 0), among ")
    assert "Forecast (95 % intervals)" in out
    assert cli.main(["fit", str(path), "--order", "1,0", "--seasonal-period", "12"]) == 2
    assert "--seasonal-period is used by the search" in capsys.readouterr().err
    assert cli.main(["fit", str(path), "--order", "auto", "--seasonal-period", "0"]) == 2
    assert "positive integer" in capsys.readouterr().err
    assert cli.main(["fit", str(path), "--order", "auto", "--seasonal-order", "0,1,1,12"]) == 2
    assert "instead of --seasonal-order" in capsys.readouterr().err
    # Without --order the search is the default: the options of a given model need one.
    assert cli.main(["fit", str(path), "--outlier-types", "none", "--include-mean"]) == 2
    assert ("--include-mean, --outlier-types describe(s) a model given by --order"
            in capsys.readouterr().err)
