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
    # The trusted filter's flags; classified, such a shock is an innovational outlier, also kept.
    res = qv.fit(y, order=(1, 0), method=method, outlier_types=())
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
