"""What a fit reports, against the truth of simulated series and against statsmodels."""

import warnings

import numpy as np
import pandas as pd
import pytest
from statsmodels.tsa.arima.model import ARIMA

import _quorvel
import quorvel as qv
from conftest import arma_series
from quorvel._statistics import reweighted_scale
from reference.results_reference import classical_cleaning

OUTLIER_CASES = {
    "AR(1)": ((0.5,), (), (1, 0), 31),
    "MA(1)": ((), (-0.8,), (0, 1), 32),
    "ARMA(1,1)": ((0.7,), (-0.3,), (1, 1), 33),
}


def with_additive_outliers(clean, share, seed):
    """The series with share * n additive outliers of 6 to 10 (innovation) standard deviations."""
    rng = np.random.default_rng(seed)
    positions = np.sort(rng.choice(np.arange(5, clean.size), size=int(share * clean.size),
                                   replace=False))
    y = clean.copy()
    y[positions] += rng.uniform(6.0, 10.0, positions.size) * rng.choice([-1.0, 1.0], positions.size)
    return y, positions


def statsmodels_at(y, res):
    """statsmodels' ARIMA state-space model of y evaluated at quorvel's estimate."""
    p, q = res.order
    model = ARIMA(y, order=(p, 0, q), trend="c")
    return model.filter(np.concatenate(([res.mu], res.phi, res.theta, [res.scale ** 2])))


@pytest.mark.parametrize("case", OUTLIER_CASES)
def test_bip_mm_finds_and_cleans_additive_outliers(case):
    phi, theta, order, seed = OUTLIER_CASES[case]
    clean = arma_series(phi=phi, theta=theta, mu=3.0, n=500, seed=seed)
    y, positions = with_additive_outliers(clean, 0.05, seed + 100)
    # The trusted filter's flags, which the outlier types replace by classified events.
    res = qv.fit(y, order, "bip_mm", outlier_types=())
    flagged = res.is_outlier.to_numpy()
    is_outlier = np.zeros(y.size, dtype=bool)
    is_outlier[positions] = True
    assert flagged[is_outlier].mean() >= 0.9
    assert flagged[~is_outlier].mean() <= 0.01
    found = positions[flagged[positions]]
    assert np.median(np.abs(res.cleaned.to_numpy()[found] - clean[found])) < 1.0


def test_flagging_classical_residuals_of_a_robust_fit_overcounts():
    # What a user would write by hand: the plain classical residuals of a BIP-MM estimate, cut at
    # three robust scales. Every outlier's residual re-enters the next ones through theta.
    clean = arma_series(theta=(-0.8,), n=500, seed=32)
    y, positions = with_additive_outliers(clean, 0.02, 132)
    res = qv.fit(y, (0, 1), "bip_mm")
    plain, _ = classical_cleaning(y, [], res.theta, res.mu, np.inf)
    assert np.sum(np.abs(plain) > 3 * res.scale) > 1.5 * positions.size
    assert res.is_outlier.sum() <= positions.size + 2


@pytest.mark.reference
@pytest.mark.parametrize("phi, theta, order, seed", [((0.7,), (-0.3,), (1, 1), 41),
                                                     ((0.5, -0.3), (), (2, 0), 42),
                                                     ((), (0.6,), (0, 1), 43)])
def test_mle_forecasts_agree_with_statsmodels_at_the_same_parameters(phi, theta, order, seed):
    y = arma_series(phi=phi, theta=theta, mu=10.0, n=500, seed=seed)
    res = qv.fit(y, order, "mle")
    ours = res.forecast(steps=12, alpha=0.05)
    theirs = statsmodels_at(y, res).get_forecast(12)
    interval = theirs.conf_int(alpha=0.05)
    tolerance = 0.01 * res.scale
    np.testing.assert_allclose(ours["mean"], theirs.predicted_mean, rtol=0, atol=tolerance)
    np.testing.assert_allclose(ours["upper"] - ours["lower"], interval[:, 1] - interval[:, 0],
                               rtol=0, atol=tolerance)


def test_a_spike_at_the_end_moves_the_mle_forecast_but_not_bip_mm():
    y = arma_series(phi=(0.7,), theta=(-0.3,), mu=10.0, n=500, seed=44)
    spiked = y.copy()
    spiked[-1] += 10.0
    moved = {}
    for method in ("mle", "bip_mm"):
        # The estimators alone: a classified additive outlier leaves every forecast alone.
        before = qv.fit(y, (1, 1), method, outlier_types=()).forecast(steps=12)["mean"]
        after = qv.fit(spiked, (1, 1), method, outlier_types=()).forecast(steps=12)["mean"]
        moved[method] = np.max(np.abs(after - before))
    assert moved["bip_mm"] < 1.0
    assert moved["mle"] > 1.0


@pytest.mark.reference
def test_mle_standard_errors_agree_with_statsmodels_on_a_long_series():
    y = arma_series(phi=(0.6,), theta=(0.3,), mu=2.0, n=4000, seed=45)
    res = qv.fit(y, (1, 1), "mle")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        reference = ARIMA(y, order=(1, 0, 1), trend="c").fit()
    # statsmodels orders const, ar, ma.
    theirs = reference.bse[[1, 2, 0]]
    np.testing.assert_allclose(res.bse.to_numpy(), theirs, rtol=0.05)


@pytest.mark.parametrize("method", ["mle", "bip_mm"])
def test_intervals_cover_the_truth_at_close_to_their_level(method):
    truth = np.array([0.7, -0.3, 1.0])
    covered = np.zeros(3)
    series = 200
    for seed in range(1, series + 1):
        y = arma_series(phi=truth[:1], theta=truth[1:2], mu=truth[2], n=500, seed=seed)
        intervals = qv.fit(y, (1, 1), method).conf_int(alpha=0.05).to_numpy()
        covered += (intervals[:, 0] <= truth) & (truth <= intervals[:, 1])
    assert np.all((0.91 <= covered / series) & (covered / series <= 0.98)), covered / series


def test_robust_standard_errors_are_the_gaussian_ones_times_the_efficiency_factor():
    y = arma_series(phi=(0.7,), theta=(-0.3,), mu=1.0, n=500, seed=46)
    res = qv.fit(y, (1, 1), "mm")
    gaussian = np.linalg.inv(_quorvel.information_matrix(res.phi, res.theta, res.scale, 500))
    cov = res.cov_params().to_numpy()
    np.testing.assert_allclose(cov[:2, :2], gaussian[:2, :2] * res.efficiency, rtol=1e-12)
    # The mean's variance scales with the innovation variance, estimated from the residuals within
    # 3 outlier scales: on clean data within a few percent of the outlier scale's square.
    assert cov[:2, 2] == pytest.approx(0.0, abs=1e-15)
    assert 0.9 < cov[2, 2] / (gaussian[2, 2] * res.efficiency) < 1.1
    # On clean data a robust loss costs a few percent of efficiency, not more; the sample estimate
    # of the factor may fall just below its population value, 1 at most.
    assert 0.95 < res.efficiency < 1.1


@pytest.mark.parametrize("z, expected", [
    (np.random.default_rng(50).standard_normal(20000), 1.0),
    # A tenth of gross outliers leaves it where the rest of the residuals put it.
    (np.concatenate([np.random.default_rng(51).standard_normal(18000), np.full(2000, 9.0)]), 1.0),
    (0.9 * np.random.default_rng(52).standard_normal(20000), 0.9),
    (np.zeros(5), 1.0),
    (np.full(5, 4.0), 1.0),
])
def test_the_reweighted_scale_is_the_innovation_sd_without_the_outliers(z, expected):
    assert reweighted_scale(z) == pytest.approx(expected, rel=0.03)


@pytest.mark.filterwarnings("ignore::quorvel.QuorvelWarning")
def test_outliers_do_not_make_a_robust_fit_look_more_efficient_than_on_clean_data():
    # The outliers' residuals inflated the outlier scale, and the factor of the redescending loss,
    # evaluated in its units, fell below 1; it now rises, as the outliers carry no information.
    y = arma_series(phi=(0.9,), mu=10.0, n=300, seed=53)
    spoiled = y.copy()
    spoiled[np.random.default_rng(54).choice(np.arange(2, 298), 30, replace=False)] += 5.0
    # The estimator's own residuals: classified outliers would leave the series clean.
    clean, contaminated = (qv.fit(v, (1, 0), "bip_mm", outlier_types=()).efficiency
                           for v in (y, spoiled))
    assert 1.0 < clean < contaminated


@pytest.mark.parametrize("y, order, method, kwargs, message", [
    # A random walk of 2000 steps: the AR estimate lies within about 1/n of the unit root.
    (np.cumsum(arma_series(n=2000, seed=48)), (1, 0), "mle", {}, "stationary"),
    (arma_series(n=300, seed=49), (1, 0), "ols", {"outlier_threshold": 0.5}, "flagged"),
])
def test_doubtful_fits_warn(y, order, method, kwargs, message):
    with pytest.warns(qv.QuorvelWarning, match=message):
        res = qv.fit(y, order, method, **kwargs)
    assert any(message in text for text in res.warnings())


def test_a_fit_that_did_not_converge_says_so():
    res = qv.fit(arma_series(phi=(0.5,), n=300, seed=52), (1, 0), "mm")
    assert res.warnings() == []
    res = altered(res, lambda fit: setattr(fit.result, "convergence", False))
    assert not res.converged
    assert "did not converge" in res.warnings()[0]
    assert "Converged:                         no" in res.summary()
    assert "Warning [1]: the MM solver did not converge" in res.summary()


def test_invertibility_boundary_is_checked_on_the_ma_polynomial():
    # theta = -0.995 is inside the invertible region, but within 0.01 of its boundary.
    res = qv.fit(arma_series(phi=(0.5,), n=300, seed=53), (1, 1), "mm")
    assert not any("invertible" in text for text in res.warnings())
    near = altered(res, lambda fit: setattr(fit.params, "theta", np.array([-0.995])))
    assert any("invertible" in text for text in near.warnings())
    near = altered(res, lambda fit: setattr(fit.params, "theta", np.array([0.995])))
    assert any("invertible" in text for text in near.warnings())


def altered(res, change):
    """New results from a copy of `res`'s fit after `change`: the way to look at another estimate,
    since the fit cannot be changed through the results."""
    fit = res.fit
    change(fit)
    return qv.ARMAResults(fit, res.index, name=res.name, method=res.method,
                          outlier_threshold=res.outlier_threshold)


class TestCachesCannotGoStale:
    """Everything derived from the fit is cached, so nothing may change the fit underneath."""

    @pytest.fixture
    def res(self):
        y = arma_series(phi=(0.6,), n=200, seed=54)
        y[[50, 120]] += 8.0
        res = qv.fit(y, (1, 0), "mm")
        res.summary()  # fills every cache
        return res

    @pytest.mark.parametrize("change", [
        lambda res: setattr(res.fit.params, "mu", 99.0),
        lambda res: setattr(res.fit.params, "phi", np.array([-0.9])),
        lambda res: setattr(res.fit.result, "convergence", False),
        lambda res: setattr(res.fit.model, "p", 2),
        lambda res: setattr(res.model, "q", 1),
    ], ids=["fit.params.mu", "fit.params.phi", "fit.result", "fit.model", "model"])
    def test_changing_what_the_results_hand_out_changes_nothing(self, res, change):
        before = (res.params.copy(), res.resid.copy(), res.summary(), res.to_dict())
        change(res)
        assert res.order == (1, 0) and res.converged
        pd.testing.assert_series_equal(res.params, before[0])
        pd.testing.assert_series_equal(res.resid, before[1])
        assert res.summary() == before[2]
        assert res.to_dict() == before[3]

    @pytest.mark.parametrize("name, value", [("fit", None), ("model", None),
                                             ("outlier_threshold", 2.0)])
    def test_what_the_caches_derive_from_cannot_be_rebound(self, res, name, value):
        with pytest.raises(AttributeError):
            setattr(res, name, value)
        assert res.outlier_threshold == 3.0

    def test_an_altered_copy_gives_results_of_its_own(self, res):
        other = altered(res, lambda fit: setattr(fit.params, "phi", np.array([0.1])))
        assert other.phi.tolist() == [0.1] and res.phi.tolist() != [0.1]
        assert not np.array_equal(other.resid, res.resid)


def test_clean_fits_do_not_warn():
    y = arma_series(phi=(0.5,), theta=(0.2,), n=300, seed=50)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        res = qv.fit(y, (1, 1))
    assert res.warnings() == []
    assert "Warning" not in res.summary()


def test_outlier_threshold_sets_what_is_flagged():
    y = pd.Series(arma_series(phi=(0.5,), n=400, seed=51))
    strict = qv.fit(y, (1, 0), "mm", outlier_threshold=2.0, outlier_types=())
    lenient = qv.fit(y, (1, 0), "mm", outlier_threshold=4.0, outlier_types=())
    assert lenient.is_outlier.sum() <= strict.is_outlier.sum()
    z = strict.standardized_resid
    np.testing.assert_array_equal(strict.is_outlier, np.abs(z) > 2.0)
