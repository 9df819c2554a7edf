"""The robust estimators s, mm and bip_mm, checked against an independent numpy reading of their
objectives, and on contaminated series against the truth."""

import numpy as np
import pytest

import _quorvel
from conftest import arma_series

# --- Reference objectives in numpy ---------------------------------------------------------------

KAPPA_SQUARED = 0.8725**2


def rho_optimal(x):
    x = np.asarray(x, dtype=float)
    a = np.abs(x)
    polynomial = 1.792 - 0.972 * x**2 + 0.432 * x**4 - 0.052 * x**6 + 0.002 * x**8
    return np.where(a <= 2.0, 0.5 * x**2, np.where(a <= 3.0, polynomial, 3.25))


def psi_optimal(x):
    a = abs(x)
    if a <= 2.0:
        return x
    if a <= 3.0:
        return 0.016 * x**7 - 0.312 * x**5 + 1.728 * x**3 - 1.944 * x
    return 0.0


def s_scale(r):
    """M-scale with rho_optimal(x / 0.405) and b = 1.625, by the usual fixed-point iteration."""
    s = np.median(np.abs(r)) / 0.6745
    for _ in range(100):
        s_new = np.sqrt(s * s * np.mean(rho_optimal(r / s / 0.405)) / 1.625)
        if abs(s_new - s) <= 1e-6 * s:
            break
        s = s_new
    return s_new


def classical_residuals(y, phi, theta, mu):
    p, q = len(phi), len(theta)
    e = np.zeros(len(y))
    for t in range(max(p, q), len(y)):
        e[t] = (y[t] - mu) - sum(phi[j - 1] * (y[t - j] - mu) for j in range(1, p + 1)) \
            - sum(theta[j - 1] * e[t - j] for j in range(1, q + 1))
    return e


def bip_residuals(y, phi, theta, mu, sigma):
    p, q = len(phi), len(theta)
    u = np.zeros(len(y))
    for t in range(max(p, q), len(y)):
        bounded = [sigma * psi_optimal(u[t - j] / sigma) for j in range(1, max(p, q) + 1)]
        u[t] = (y[t] - mu) - sum(phi[j - 1] * (y[t - j] - mu) for j in range(1, p + 1)) \
            + sum(phi[j - 1] * (u[t - j] - bounded[j - 1]) for j in range(1, p + 1)) \
            - sum(theta[j - 1] * bounded[j - 1] for j in range(1, q + 1))
    return u


def innovation_scale(series_scale, phi, theta):
    """series_scale / (1 + kappa^2 sum lambda_m^2), lambda the MA(inf) weights of
    (1 - sum theta_j B^j) / (1 - sum phi_j B^j) up to lag 99 - p."""
    p, q = len(phi), len(theta)
    weights = [1.0]
    for m in range(1, 100 - p):
        ar = sum(phi[j - 1] * weights[m - j] for j in range(1, min(p, m) + 1))
        weights.append(ar - (theta[m - 1] if m <= q else 0.0))
    return series_scale / (1.0 + KAPPA_SQUARED * np.sum(np.square(weights[1:])))


def mean_rho(residuals, scale, n, p):
    return np.sum(rho_optimal(residuals / scale)) / (n - p)


def params_of(params):
    return np.asarray(params.phi), np.asarray(params.theta), params.mu


# --- Series ------------------------------------------------------------------------------------


def with_additive_outliers(y, fraction, size=10.0, seed=0):
    """y with round(fraction n) outliers of size +-size at random positions."""
    rng = np.random.default_rng(seed + 7919)
    y = y.copy()
    count = int(round(fraction * y.size))
    where = rng.choice(y.size, size=count, replace=False)
    y[where] += size * rng.choice([-1.0, 1.0], size=count)
    return y


def with_innovation_outliers(y, phi, positions, size=12.0):
    """An AR(1) series y as if the innovations at `positions` had been +-size larger."""
    y = y.copy()
    for k, t0 in enumerate(positions):
        y[t0:] += (size if k % 2 == 0 else -size) * phi ** np.arange(y.size - t0)
    return y


def ao_ma1():
    return with_additive_outliers(arma_series(theta=(0.5,), mu=1.0, n=300, seed=3), 0.05)


def ao_arma11():
    return with_additive_outliers(arma_series((0.5,), (0.3,), mu=2.0, n=300, seed=4), 0.05)


def io_ar1():
    return with_innovation_outliers(arma_series((0.8,), mu=0.0, n=300, seed=5), 0.8,
                                    positions=(40, 110, 170, 230))


ESTIMATORS = [_quorvel.s, _quorvel.mm, _quorvel.bip_mm]

# --- Objectives at the estimate ------------------------------------------------------------------


@pytest.mark.parametrize("series, p, q", [
    (ao_arma11, 1, 1), (ao_ma1, 0, 1), (io_ar1, 1, 0), (ao_arma11, 2, 1), (ao_ma1, 0, 0)])
def test_s_and_mm_final_costs_are_their_objectives(series, p, q):
    y = series()
    model = _quorvel.arma_model(y, p, q)
    fit_s = _quorvel.s(model)
    phi, theta, mu = params_of(fit_s.params)
    assert fit_s.result.final_cost == pytest.approx(
        s_scale(classical_residuals(y, phi, theta, mu)), rel=1e-9)

    fit_mm = _quorvel.mm(model)
    phi, theta, mu = params_of(fit_mm.params)
    assert fit_mm.result.final_cost == pytest.approx(
        mean_rho(classical_residuals(y, phi, theta, mu), fit_s.result.final_cost, y.size, p),
        rel=1e-9)


@pytest.mark.parametrize("series, p, q", [(ao_arma11, 1, 1), (ao_ma1, 0, 1), (ao_ma1, 1, 2)])
def test_bip_mm_final_cost_and_its_bip_s_start(series, p, q):
    # Additive outliers propagate through the classical MA recursion but not through the BIP
    # filter, so on these series the BIP-MM candidate wins.
    y = series()
    model = _quorvel.arma_model(y, p, q)
    fit = _quorvel.bip_mm(model)
    assert fit.result.method == _quorvel.estimation_method.bmm
    assert fit.initial_result.method == _quorvel.estimation_method.bs

    phi, theta, mu = params_of(fit.initial_params)
    bip_s_scale = fit.initial_result.final_cost
    sigma = innovation_scale(model.sigma, phi, theta)
    assert bip_s_scale == pytest.approx(s_scale(bip_residuals(y, phi, theta, mu, sigma)),
                                        rel=1e-9)

    scale = min(_quorvel.s(model).result.final_cost, bip_s_scale)
    phi, theta, mu = params_of(fit.params)
    assert fit.result.final_cost == pytest.approx(
        mean_rho(bip_residuals(y, phi, theta, mu, scale), scale, y.size, p), rel=1e-9)


def assert_same_params(actual, expected):
    np.testing.assert_array_equal(actual.phi, expected.phi)
    np.testing.assert_array_equal(actual.theta, expected.theta)
    assert actual.mu == expected.mu


def test_mm_starts_from_the_s_fit():
    model = _quorvel.arma_model(ao_arma11(), 1, 1)
    fit_s = _quorvel.s(model)
    fit_mm = _quorvel.mm(model)
    assert fit_s.initial_result.method == _quorvel.estimation_method.hannan_rissanen
    assert fit_mm.result.method == _quorvel.estimation_method.mm
    assert fit_mm.initial_result.method == _quorvel.estimation_method.s
    # One is the scale of the standardised fit times the series' scale, the other the scale
    # recomputed on the series itself: equal up to rounding.
    assert fit_mm.initial_result.final_cost == pytest.approx(fit_s.result.final_cost, rel=1e-14)
    assert fit_mm.initial_result.convergence == fit_s.result.convergence
    assert_same_params(fit_mm.initial_params, fit_s.params)


# --- Which candidate bip_mm returns --------------------------------------------------------------


@pytest.mark.parametrize("series, p, q, expected", [
    (ao_ma1, 0, 1, "bmm"),
    # An innovation outlier disturbs one classical residual, but the BIP filter treats it as an
    # additive outlier and disturbs the next one as well: MM wins.
    (io_ar1, 1, 0, "mm"),
    (lambda: arma_series((0.6,), (0.3,), mu=5.0, n=300, seed=11), 1, 1, None),
])
def test_bip_mm_returns_a_refinement_with_its_own_start(series, p, q, expected):
    model = _quorvel.arma_model(series(), p, q)
    fit = _quorvel.bip_mm(model)
    method = fit.result.method
    assert fit.model is model
    if expected is not None:
        assert method.name == expected
    if method == _quorvel.estimation_method.mm:
        fit_s = _quorvel.s(model)
        assert fit.initial_result.method == _quorvel.estimation_method.s
        assert_same_params(fit.initial_params, fit_s.params)
    else:
        assert method == _quorvel.estimation_method.bmm
        assert fit.initial_result.method == _quorvel.estimation_method.bs


def test_a_tie_returns_the_bip_mm_candidate():
    # Without lags the BIP and classical residuals are both y - mu: the S and BIP-S stages solve
    # the same problem from the same start, and so do the two refinements, so their costs tie.
    model = _quorvel.arma_model(ao_ma1(), 0, 0)
    fit = _quorvel.bip_mm(model)
    fit_mm = _quorvel.mm(model)
    assert fit.result.method == _quorvel.estimation_method.bmm
    assert fit.initial_result.method == _quorvel.estimation_method.bs
    assert fit.result.final_cost == fit_mm.result.final_cost
    assert fit.params.mu == fit_mm.params.mu
    assert fit.initial_params.mu == _quorvel.s(model).params.mu


def test_bip_mm_accepts_ma_orders_of_a_hundred():
    # The innovation scale uses the MA(inf) weights up to lag 99 only; higher MA coefficients are
    # estimated but do not enter it.
    model = _quorvel.arma_model(arma_series(theta=(0.5,), n=402, seed=12), 0, 100)
    fit = _quorvel.bip_mm(model)
    assert fit.result.method in (_quorvel.estimation_method.mm, _quorvel.estimation_method.bmm)
    assert len(fit.params.theta) == 100


# --- Robustness ----------------------------------------------------------------------------------

PHI, THETA, MU, N = 0.5, 0.3, 2.0, 400
# Asymptotic standard deviations of the Gaussian maximum likelihood estimates of ARMA(1, 1):
# var(phi) = (1 - phi^2)(1 + phi theta)^2 / (n (phi + theta)^2), likewise for theta with
# 1 - theta^2, and sd(mean) = (1 + theta) / ((1 - phi) sqrt(n)) for unit innovations.
SD_PHI = np.sqrt((1 - PHI**2) * (1 + PHI * THETA) ** 2 / (N * (PHI + THETA) ** 2))
SD_THETA = np.sqrt((1 - THETA**2) * (1 + PHI * THETA) ** 2 / (N * (PHI + THETA) ** 2))
SD_MU = (1 + THETA) / ((1 - PHI) * np.sqrt(N))


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_bip_mm_holds_where_ols_breaks(seed):
    # 5 % additive outliers of 10 innovation standard deviations. A robust estimate with an
    # efficiency of two thirds has about 1.2 times the sd of the Gaussian MLE, so 5 MLE sd are about
    # 4 of its own. OLS is pulled much further: an error beyond 3 MLE sd in phi or theta has a
    # probability of about 0.3 % on a clean series.
    y = with_additive_outliers(arma_series((PHI,), (THETA,), mu=MU, n=N, seed=seed), 0.05,
                               seed=seed)
    model = _quorvel.arma_model(y, 1, 1)
    robust = _quorvel.bip_mm(model).params
    assert abs(robust.phi[0] - PHI) < 5 * SD_PHI
    assert abs(robust.theta[0] - THETA) < 5 * SD_THETA
    assert abs(robust.mu - MU) < 5 * SD_MU
    ols = _quorvel.ols(model).params
    assert max(abs(ols.phi[0] - PHI) / SD_PHI, abs(ols.theta[0] - THETA) / SD_THETA) > 3
