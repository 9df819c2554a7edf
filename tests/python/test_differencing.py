"""quorvel.ndiffs and quorvel.nsdiffs: the differences a series needs, counted by tests that
outliers do not sway, and the same counts as auto_fit's."""

import numpy as np
import pandas as pd
import pytest

import quorvel
from quorvel._warning import QuorvelWarning

from conftest import arma_series


def integrated(times, n=200, seed=3):
    """White noise summed `times` times."""
    y = np.random.default_rng(seed).standard_normal(n)
    for _ in range(times):
        y = np.cumsum(y)
    return y


def seasonal_ar(phi, n=240, period=12, seed=4, burn_in=120):
    """(1 - phi B^period) y = e; phi = 1 is a seasonal random walk."""
    e = np.random.default_rng(seed).standard_normal(n + burn_in)
    for t in range(period, e.size):
        e[t] += phi * e[t - period]
    return e[burn_in:]


def with_outliers(y, at, size):
    """`y` with additive outliers of `size` at the positions `at`."""
    y = np.array(y, dtype=float)
    y[at] += size
    return y


def shifted(n=200, at=120, size=5.0, seed=8):
    """A stationary AR(1) whose level steps up by `size` at `at`."""
    return arma_series(phi=(0.5,), n=n, seed=seed) + np.where(np.arange(n) >= at, size, 0.0)


@pytest.mark.parametrize("y, options, expected", [
    (integrated(0), {}, 0),
    (integrated(1), {}, 1),
    (integrated(2), {}, 2),
    (integrated(2), {"max_d": 1}, 1),
    (integrated(1), {"max_d": 0}, 0),
    (shifted(), {}, 0),
    (integrated(1)[:9], {}, 0),
    # A persistent stationary AR(1) of 0.9 where the tests disagree: KPSS alone rejects
    # stationarity, the Dickey-Fuller test rejects the unit root, and both together do not
    # difference.
    (arma_series(phi=(0.9,), n=150, seed=1), {"test": "kpss"}, 1),
    (arma_series(phi=(0.9,), n=150, seed=1), {"test": "adf"}, 0),
    (arma_series(phi=(0.9,), n=150, seed=1), {"test": "kpss+adf"}, 0),
    # Here KPSS accepts stationarity and the Dickey-Fuller test cannot reject a unit root.
    (arma_series(phi=(0.9,), n=150, seed=8), {"test": "adf"}, 1),
    (arma_series(phi=(0.9,), n=150, seed=8), {"test": "KPSS"}, 0),
    (arma_series(phi=(0.9,), n=150, seed=8), {}, 0),
])
def test_ndiffs(y, options, expected):
    assert quorvel.ndiffs(y, **options) == expected


@pytest.mark.parametrize("y, options, expected", [
    (seasonal_ar(1.0), {}, 1),
    (seasonal_ar(0.3), {}, 0),
    (seasonal_ar(0.0), {}, 0),
    (seasonal_ar(1.0), {"max_D": 0}, 0),
    # Fewer than three full periods.
    (seasonal_ar(1.0)[:35], {}, 0),
    (seasonal_ar(1.0), {"test": "seas"}, 1),
])
def test_nsdiffs(y, options, expected):
    assert quorvel.nsdiffs(y, 12, **options) == expected


def kpss_count(y):
    return quorvel.ndiffs(y, test="kpss")


def seasonal_count(y):
    return quorvel.nsdiffs(y, 12)


AR = arma_series(phi=(0.5,), n=300, seed=21)
SEASONAL_WALK = seasonal_ar(1.0)


@pytest.mark.parametrize("count, y, contaminated, expected", [
    # Positive outliers in the first half shift every partial sum of the classical KPSS
    # statistic after them.
    (kpss_count, AR, with_outliers(AR, np.arange(10, 150, 10), 8.0 * np.std(AR)), 0),
    # A spike in the differences and its mirror image read as mean reversion by a Dickey-Fuller
    # regression of the series not cleaned first.
    (quorvel.ndiffs, integrated(2), with_outliers(integrated(2), [5], 30.0), 2),
    (quorvel.ndiffs, integrated(1), with_outliers(integrated(1), np.arange(5, 200, 20), 10.0), 1),
    # Outliers in the remainder of a classical decomposition inflate its variance.
    (seasonal_count, SEASONAL_WALK,
     with_outliers(SEASONAL_WALK, np.arange(3, 240, 17), 8.0 * np.std(SEASONAL_WALK)), 1),
], ids=["KPSS, AR(1)", "twice integrated", "random walk", "seasonal random walk"])
def test_additive_outliers_do_not_change_the_count(count, y, contaminated, expected):
    assert count(y) == count(contaminated) == expected


def test_inputs_are_taken_as_auto_fit_takes_them():
    y = integrated(1)
    assert quorvel.ndiffs(y.tolist()) == quorvel.ndiffs(pd.Series(y)) == quorvel.ndiffs(y) == 1
    backwards = pd.Series(y[::-1], index=np.arange(y.size)[::-1])
    with pytest.warns(QuorvelWarning, match="not in increasing order"):
        assert quorvel.ndiffs(backwards) == 1
    with pytest.warns(QuorvelWarning, match="not in increasing order"):
        assert quorvel.nsdiffs(backwards, 12) == quorvel.nsdiffs(y, 12)


@pytest.mark.parametrize("call, error, words", [
    (lambda: quorvel.ndiffs(integrated(1), test="pp"), ValueError,
     "unknown test 'pp'; choose one of 'kpss\\+adf', 'kpss', 'adf'"),
    (lambda: quorvel.ndiffs(integrated(1), test=None), TypeError, "test must be a string"),
    (lambda: quorvel.ndiffs(integrated(1), max_d=-1), ValueError,
     "max_d must be a non-negative integer, got -1"),
    (lambda: quorvel.ndiffs(integrated(1), max_d=1.0), TypeError, "max_d must be"),
    (lambda: quorvel.ndiffs(integrated(1), max_d=True), TypeError, "max_d must be"),
    (lambda: quorvel.ndiffs(integrated(1), seasonal_period=0), ValueError, "positive integer"),
    (lambda: quorvel.ndiffs("1 2 3"), TypeError, "y must be"),
    (lambda: quorvel.ndiffs([]), ValueError, "empty"),
    (lambda: quorvel.nsdiffs(seasonal_ar(1.0), 1), ValueError,
     "period must be an integer of at least 2, got 1"),
    (lambda: quorvel.nsdiffs(seasonal_ar(1.0), 12.0), TypeError, "period must be an integer"),
    (lambda: quorvel.nsdiffs(seasonal_ar(1.0), 12, max_D=2), ValueError,
     "max_D must be an integer from 0 to 1, got 2"),
    (lambda: quorvel.nsdiffs(seasonal_ar(1.0), 12, test="ocsb"), ValueError,
     "unknown test 'ocsb'; choose one of 'seas'"),
])
def test_bad_arguments(call, error, words):
    with pytest.raises(error, match=words):
        call()


def airline_like(n=144, seed=6):
    """A trending seasonal series: a random walk plus a seasonal random walk."""
    return integrated(1, n, seed) + 3.0 * seasonal_ar(1.0, n, seed=seed + 1)


@pytest.mark.parametrize("y, period", [
    (with_outliers(integrated(1), np.arange(5, 200, 20), 10.0), None),
    (integrated(0), None),
    (with_outliers(integrated(2), [5], 30.0), None),
    (shifted(), None),
    (np.where(np.arange(200) == 60, np.nan, integrated(1)), None),
    # Series whose first differences are counted differently with and without the seasonal
    # difference before them (1 and 0, 0 and 1).
    (with_outliers(airline_like(seed=4), [30, 80], 10.0), 12),
    (airline_like(seed=10), 12),
    (seasonal_ar(0.3, n=144), 12),
])
def test_auto_fit_chooses_the_default_counts(y, period):
    res = quorvel.auto_fit(y, seasonal_period=period, max_order=(1, 2, 1),
                           max_seasonal_order=(1, 1, 1))
    chosen = res.search.attrs["differencing"]
    assert chosen["d"] == quorvel.ndiffs(y, seasonal_period=period)
    assert chosen["seasonal_d"] == (0 if period is None else quorvel.nsdiffs(y, period))
