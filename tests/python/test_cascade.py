"""What the robust fits flag and clean after a real move, and a mean that no observation is near."""

import numpy as np
import pytest

import quorvel as qv

ROBUST = ["s", "mm", "bip_mm"]


def ar1_with_innovation(phi, n, at, size, seed):
    """A Gaussian AR(1) series around 10 with one innovation of `size` standard deviations."""
    rng = np.random.default_rng(seed)
    e = rng.standard_normal(n + 100)
    e[100 + at] += size
    x = np.zeros(n + 100)
    for t in range(1, n + 100):
        x[t] = phi * x[t - 1] + e[t]
    return 10.0 + x[100:]


@pytest.mark.filterwarnings("ignore::quorvel.QuorvelWarning")
@pytest.mark.parametrize("method", ROBUST)
@pytest.mark.parametrize("phi", [0.9, 0.99])
def test_a_large_innovation_is_flagged_once_and_kept(method, phi):
    y = ar1_with_innovation(phi, 200, at=120, size=10.0, seed=3)
    res = qv.fit(y, order=(1, 0), method=method)
    flagged = np.flatnonzero(res.is_outlier.to_numpy())
    assert 120 in flagged
    # The series moved with the innovation: what follows is not a run of outliers, and the point
    # itself stays in the cleaned series that forecasts start from.
    assert np.sum(flagged > 120) <= 2
    assert res.cleaned.iloc[120] == y[120]


@pytest.mark.filterwarnings("ignore::quorvel.QuorvelWarning")
@pytest.mark.parametrize("method", ROBUST)
def test_an_additive_outlier_is_still_cleaned(method):
    y = ar1_with_innovation(0.9, 200, at=120, size=0.0, seed=3)
    y[120] += 8.0
    res = qv.fit(y, order=(1, 0), method=method)
    assert res.is_outlier.iloc[120]
    assert abs(res.cleaned.iloc[120] - (y[120] - 8.0)) < 3.0
    assert res.is_outlier.iloc[121:].sum() <= 1


@pytest.mark.filterwarnings("ignore:the AR estimate is within")
@pytest.mark.parametrize("method", ROBUST)
def test_a_mean_outside_the_data_is_not_reported_as_converged(method):
    # A clean AR(1) series near the unit root whose level the robust fits place far above it.
    y = qv.simulate(phi=[0.99], mu=10.0, n=200, seed=17)
    with pytest.warns(qv.QuorvelWarning, match="outside the range of the series"):
        res = qv.fit(y, order=(1, 0), method=method)
    assert not res.converged
    assert not y.min() <= res.mu <= y.max()


def ar1_with_innovations(n, sizes, seed):
    """A Gaussian AR(1) series (phi = 0.9) around 10 with innovations of sd units added, by
    position."""
    rng = np.random.default_rng(seed)
    e = rng.standard_normal(n + 100)
    for at, size in sizes.items():
        e[100 + at] += size
    x = np.zeros(n + 100)
    for t in range(1, n + 100):
        x[t] = 0.9 * x[t - 1] + e[t]
    return 10.0 + x[100:]


@pytest.mark.filterwarnings("ignore::quorvel.QuorvelWarning")
@pytest.mark.parametrize("method", ROBUST)
def test_the_last_value_starts_the_forecasts_as_far_as_the_series_record_supports(method):
    # The last value has nothing after it to confirm it. In a series whose earlier 8-sd moves were
    # all real, an 8-sd innovation at the end starts the forecasts (as mle's do, rightly here), and
    # a 50-sd spike there moves them no further; in a series without such moves a spike at the end
    # is cleaned as any other outlier.
    moves = {40: 8.0, 80: -8.0, 120: 8.0, 160: -8.0}

    def one_step(sizes, method=method):
        y = ar1_with_innovations(200, sizes, seed=5)
        return qv.fit(y, order=(1, 0), method=method).forecast(1)["mean"].iloc[0]

    real = {**moves, 199: 8.0}
    assert abs(one_step(real) - one_step(real, "mle")) < 1.0
    # The fit itself moves a little with the spike; the mle forecast moves by 0.9 * 42.
    assert abs(one_step({**moves, 199: 50.0}) - one_step(real)) < 0.1
    spiked = ar1_with_innovations(200, {199: 8.0}, seed=5)
    res = qv.fit(spiked, order=(1, 0), method=method)
    assert res.is_outlier.iloc[-1]
    assert res.cleaned.iloc[-1] == pytest.approx(res.fittedvalues.iloc[-1], abs=1e-9)
