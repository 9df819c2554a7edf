"""Estimates a statistician can rely on: free of the data's units, inside the model's region,
robust to single huge values, and no less accurate on clean series than before."""

import re

import numpy as np
import pytest

import _quorvel
from quorvel.__main__ import contaminated_series
from reference.clean_accuracy import ESTIMATORS, REFERENCE_RMSE, measure_rmse
from reference.quality_series import (
    AFFINE_MAPS,
    SPIKES,
    UNITS_SERIES,
    contaminated_arma11,
    near_unit_ma1,
    outside_region,
    spiked_ar1,
)

ROBUST = ("ftau", "s", "mm", "bip_mm")


@pytest.mark.parametrize("name", ESTIMATORS)
@pytest.mark.parametrize("series", UNITS_SERIES)
@pytest.mark.parametrize("a, b", AFFINE_MAPS)
def test_fits_follow_a_change_of_units(name, series, a, b):
    estimator = getattr(_quorvel, name)
    y, p, q = UNITS_SERIES[series]
    model = _quorvel.arma_model(y, p, q)
    base = estimator(model)
    moved = estimator(_quorvel.arma_model(a + b * y, p, q))
    np.testing.assert_allclose(moved.params.phi, base.params.phi, rtol=0, atol=1e-6)
    np.testing.assert_allclose(moved.params.theta, base.params.theta, rtol=0, atol=1e-6)
    assert abs(moved.params.mu - (a + b * base.params.mu)) <= 1e-6 * abs(b) * model.sigma
    # The start is reported in the caller's units too.
    assert abs(moved.initial_params.mu - (a + b * base.initial_params.mu)) <= (
        1e-6 * abs(b) * model.sigma)
    assert moved.result.convergence == base.result.convergence


@pytest.mark.parametrize("name, scale_power", [("s", 1), ("ols", 2), ("mm", 0), ("bip_mm", 0)])
def test_final_costs_are_in_the_callers_units(name, scale_power):
    # Scales (S), sums of squares (OLS) and means of rho at a fixed scale (MM) change with the
    # units as their definitions say; so does the S scale an MM fit started from.
    y, p, q = UNITS_SERIES["ARMA(1, 1), n = 48"]
    estimator = getattr(_quorvel, name)
    base = estimator(_quorvel.arma_model(y, p, q))
    moved = estimator(_quorvel.arma_model(-5.0 + 100.0 * y, p, q))
    assert moved.result.final_cost == pytest.approx(100.0**scale_power * base.result.final_cost,
                                                    rel=1e-6)
    assert moved.initial_result.final_cost == pytest.approx(
        100.0 * base.initial_result.final_cost, rel=1e-6)


@pytest.mark.parametrize("name", ESTIMATORS)
@pytest.mark.parametrize("y, value", [
    (np.full(40, 3.5), "3.5"),
    (np.r_[np.full(21, -2.0), np.arange(19.0)], "-2"),
    (np.array([0.25]), "0.25"),
])
def test_a_series_without_spread_is_rejected(name, y, value):
    model = _quorvel.arma_model(y, 1, 0)
    message = f"the series has no spread: more than half of its values are equal to {value}"
    with pytest.raises(ValueError, match=re.escape(message)):
        getattr(_quorvel, name)(model)


@pytest.mark.parametrize("name", ESTIMATORS)
@pytest.mark.parametrize("sigma", [0.0, -1.0, np.nan, np.inf])
def test_an_assigned_scale_must_be_positive(name, sigma, arma11):
    model = _quorvel.arma_model(arma11, 1, 1)
    model.sigma = sigma
    with pytest.raises(ValueError, match=r"model\.sigma must be a finite number > 0"):
        getattr(_quorvel, name)(model)


def _converged_outside(name, y, p, q):
    fit = getattr(_quorvel, name)(_quorvel.arma_model(y, p, q))
    return fit.result.convergence and outside_region(fit.params)


# Seeds on which, before the solver was kept inside the region, each estimator reported at least
# one converged fit outside it (bench/estimate_quality.py lists them).
CONTAMINATED_SEEDS = (5, 49, 66, 88, 99, 136, 148, 167)
NEAR_UNIT_SEEDS = (10, 16, 34, 55, 83, 106, 129, 164)


@pytest.mark.parametrize("name", ESTIMATORS)
def test_no_converged_fit_outside_the_region(name):
    for seed in CONTAMINATED_SEEDS:
        assert not _converged_outside(name, contaminated_arma11(seed), 1, 1), seed
    for seed in NEAR_UNIT_SEEDS:
        assert not _converged_outside(name, near_unit_ma1(seed), 0, 1), seed


def test_an_over_differenced_series_gives_no_fit_outside_the_region():
    # White noise fitted as MA(1) on a series built to push theta to -1: differencing white noise.
    e = np.random.default_rng(5).standard_normal(301)
    model = _quorvel.arma_model(np.diff(e), 0, 1)
    for name in ESTIMATORS:
        fit = getattr(_quorvel, name)(model)
        assert not (fit.result.convergence and outside_region(fit.params)), name
        assert -1.0 <= fit.params.theta[0] <= 1.0, name


def test_clean_series_are_estimated_as_accurately_as_before():
    measured = measure_rmse()
    for model, row in REFERENCE_RMSE.items():
        for name, reference in row.items():
            assert measured[model][name] <= 1.05 * reference, (model, name)


@pytest.mark.parametrize("name", ROBUST)
@pytest.mark.parametrize("spikes", SPIKES)
def test_huge_values_do_not_break_a_robust_estimator(name, spikes):
    estimator = getattr(_quorvel, name)
    y, clean_mean, sd = spiked_ar1(SPIKES[spikes])
    clean_fit = estimator(_quorvel.arma_model(spiked_ar1(())[0], 1, 0))
    fit = estimator(_quorvel.arma_model(y, 1, 0))
    assert abs(fit.params.phi[0] - 0.6) < 0.1
    assert abs(fit.params.phi[0] - clean_fit.params.phi[0]) < 0.05
    assert abs(fit.params.mu - clean_mean) < 0.5 * sd


@pytest.mark.parametrize("name, robust", [("ols", False), ("mle", False), ("ftau", True),
                                           ("s", True)])
def test_where_the_optimisation_starts(name, robust):
    # The robust estimators start at the median and at the regressions on the clipped series; the
    # classical ones at the mean and the regressions on the series as it is.
    y, _, _ = spiked_ar1(SPIKES["one of 1e6"])
    model = _quorvel.arma_model(y, 1, 0)
    start = getattr(_quorvel, name)(model).initial_params
    if robust:
        assert start.mu == model.mu
        clipped = np.clip(y, model.mu - 3 * model.sigma, model.mu + 3 * model.sigma)
        assert start.phi[0] == pytest.approx(_quorvel.ols(_quorvel.arma_model(clipped, 1, 0))
                                             .initial_params.phi[0], abs=1e-12)
    else:
        assert start.mu == pytest.approx(y.mean())


def test_demo_estimates_are_inside_the_region():
    y, _ = contaminated_series()
    model = _quorvel.arma_model(y, 1, 1)
    for name in ESTIMATORS:
        fit = getattr(_quorvel, name)(model)
        assert not outside_region(fit.params), name
