"""The seasonal ARIMA engine as the binding exposes it: models, fits, filters in levels."""

import copy
import pickle

import numpy as np
import pytest
from statsmodels.tsa.statespace.sarimax import SARIMAX

import _quorvel as q

AIRLINE = ((0, 1, 1), (0, 1, 1, 12))


def airline_series(n: int, theta: float = -0.4, seasonal_theta: float = -0.6, seed: int = 0) -> np.ndarray:
    """Levels of (1 - B)(1 - B^12) y = (1 + theta B)(1 + Theta B^12) e, unit innovations."""
    rng = np.random.default_rng(seed)
    e = rng.standard_normal(n + 13)
    w = e[13:] + theta * e[12:-1] + seasonal_theta * e[1:-12] + theta * seasonal_theta * e[:-13]
    y = np.zeros(n)
    for t in range(n):
        y[t] = w[t] + (y[t - 1] if t >= 1 else 0.0)
        if t >= 12:
            y[t] += y[t - 12] - (y[t - 13] if t >= 13 else 0.0)
    return 50.0 + y


def params(phi=(), theta=(), seasonal_phi=(), seasonal_theta=(), mu=0.0) -> q.sarima_params:
    return q.sarima_params(np.array(phi, float), np.array(theta, float), np.array(seasonal_phi, float),
                           np.array(seasonal_theta, float), mu)


@pytest.fixture(scope="module")
def airline() -> np.ndarray:
    return airline_series(168)


@pytest.mark.reference
@pytest.mark.parametrize(
    "order, seasonal_order, include_mean, at",
    [
        ((0, 1, 1), (0, 1, 1, 12), None, params(theta=[-0.4], seasonal_theta=[-0.6])),
        ((1, 1, 1), (1, 1, 0, 12), None, params(phi=[0.3], theta=[-0.5], seasonal_phi=[-0.4])),
        ((1, 0, 0), (0, 0, 1, 4), None, params(phi=[0.5], seasonal_theta=[0.3], mu=50.0)),
        ((0, 1, 1), (0, 0, 0, 0), True, params(theta=[-0.3], mu=0.05)),
    ],
)
def test_log_likelihood_is_that_of_the_differenced_series(airline, order, seasonal_order, include_mean, at):
    model = q.sarima_model(airline, order, seasonal_order, include_mean)
    w = model.differenced
    p, _, qq = order
    sp, _, sq, s = seasonal_order
    exog = np.ones(len(w)) if model.include_mean else None
    reference = SARIMAX(w, exog=exog, order=(p, 0, qq), seasonal_order=(sp, 0, sq, s), concentrate_scale=True)
    vector = ([at.mu] if model.include_mean else []) + [*at.phi, *at.theta, *at.seasonal_phi, *at.seasonal_theta]
    assert q.sarima_log_likelihood(model, at) == pytest.approx(reference.loglike(np.array(vector)), abs=1e-8)


@pytest.mark.reference
def test_mle_reaches_the_exact_maximum(airline):
    for order, seasonal_order in [AIRLINE, ((1, 1, 1), (1, 1, 0, 12))]:
        model = q.sarima_model(airline, order, seasonal_order)
        fit = q.fit_sarima(model, "mle")
        reference = SARIMAX(airline, order=order, seasonal_order=seasonal_order, simple_differencing=True).fit(
            disp=False
        )
        assert fit.result.convergence
        assert q.sarima_log_likelihood(model, fit.params) >= reference.llf - 0.01


@pytest.mark.parametrize("method", ["s", "mm", "bip_mm", "ftau"])
def test_an_additive_outlier_is_flagged_once_in_levels_not_at_its_echoes(airline, method):
    y = airline.copy()
    y[100] += 8.0
    fit = q.fit_sarima(q.sarima_model(y, *AIRLINE), method)
    out = q.sarima_filter_residuals(fit)
    assert np.flatnonzero(out["outliers"]).tolist() == [100]
    assert out["cleaned"][100] == pytest.approx(airline[100], abs=3.0)
    assert np.isnan(out["residuals"][:13]).all() and not out["outliers"][:13].any()
    assert abs(fit.params.seasonal_theta[0] + 0.6) < 0.25 and abs(fit.params.theta[0] + 0.4) < 0.25


@pytest.mark.parametrize("method", ["ols", "mle", "ftau", "s", "mm", "bip_mm"])
def test_every_method_is_equivariant_and_keeps_the_mean_fixed_unless_fitted(airline, method):
    model = q.sarima_model(airline, *AIRLINE)
    moved = q.sarima_model(-20.0 + 3.0 * airline, *AIRLINE)
    fit, fit_moved = q.fit_sarima(model, method), q.fit_sarima(moved, method)
    assert fit.params.mu == 0.0 and fit_moved.params.mu == 0.0
    np.testing.assert_allclose(fit_moved.params.theta, fit.params.theta, atol=1e-4)
    np.testing.assert_allclose(fit_moved.params.seasonal_theta, fit.params.seasonal_theta, atol=1e-4)
    assert -1.0 < fit.params.seasonal_theta[0] < 0.0


def test_a_drift_moves_with_the_units():
    rng = np.random.default_rng(3)
    e = rng.standard_normal(201)
    trend = 10.0 + np.cumsum(0.8 + e[1:] - 0.3 * e[:-1])
    fits = [q.fit_sarima(q.sarima_model(a + b * trend, (0, 1, 1), (0, 0, 0, 0), True), "bip_mm") for a, b in
            [(0.0, 1.0), (7.0, -2.0)]]
    assert fits[0].params.mu == pytest.approx(0.8, abs=0.15)
    assert fits[1].params.mu == pytest.approx(-2.0 * fits[0].params.mu, rel=1e-4)


def test_polynomials_expand_the_factors_and_integrate(airline):
    model = q.sarima_model(airline, (1, 1, 1), (1, 1, 1, 4))
    ar, ma, integrated = q.sarima_polynomials(
        model, params(phi=[0.5], theta=[0.2], seasonal_phi=[-0.3], seasonal_theta=[0.4])
    )

    def product(*factors):
        out = np.array([1.0])
        for f in factors:
            out = np.convolve(out, f)
        return out

    np.testing.assert_allclose(ar, -product([1, -0.5], [1, 0, 0, 0, 0.3])[1:])
    np.testing.assert_allclose(ma, product([1, 0.2], [1, 0, 0, 0, 0.4])[1:])
    np.testing.assert_allclose(integrated, -product([1, -0.5], [1, 0, 0, 0, 0.3], [1, -1], [1, 0, 0, 0, -1])[1:])


def test_information_of_the_airline_factors_is_that_of_two_ma1_terms(airline):
    model = q.sarima_model(airline, *AIRLINE)
    info = q.sarima_information_matrix(model, params(theta=[-0.4], seasonal_theta=[-0.6]), 1.0)
    n = len(model.differenced)
    covariance = np.linalg.inv(info)
    # The factors act on lags that barely overlap: each is close to an MA(1)'s (1 - theta^2) / n.
    assert covariance[0, 0] == pytest.approx((1 - 0.4**2) / n, rel=0.05)
    assert covariance[1, 1] == pytest.approx((1 - 0.6**2) / n, rel=0.05)


@pytest.mark.parametrize(
    "order, seasonal_order, include_mean, message",
    [
        ((0, 1, 1), (0, 1, 1, 1), None, "period"),
        ((0, 1, 1), (0, 1, 1, 0), None, "period"),
        ((-1, 1, 1), (0, 0, 0, 0), None, "non-negative"),
        ((0, 1, 1), (0, -1, 1, 12), None, "non-negative"),
        ((0, 1, 1), (0, 1, 1, 12), True, "include_mean"),
        ((0, 2, 1), (0, 0, 0, 0), True, "include_mean"),
        ((3, 1, 3), (1, 1, 1, 12), None, "too short"),
    ],
)
def test_bad_orders_are_value_errors(airline, order, seasonal_order, include_mean, message):
    with pytest.raises(ValueError, match=message):
        q.sarima_model(airline[:60], order, seasonal_order, include_mean)


def test_bad_arguments(airline):
    with pytest.raises(ValueError, match="no spread"):
        q.sarima_model(np.arange(50.0), (0, 1, 1))
    with pytest.raises(TypeError, match="order"):
        q.sarima_model(airline, "0,1,1")  # type: ignore[arg-type]
    with pytest.raises(ValueError, match="order"):
        q.sarima_model(airline, (0, 1))
    with pytest.raises(TypeError, match="order"):
        q.sarima_model(airline, (0, 1.5, 1))
    model = q.sarima_model(airline, *AIRLINE)
    with pytest.raises(ValueError, match="method"):
        q.fit_sarima(model, "bmm")
    with pytest.raises(ValueError, match="seasonal MA"):
        q.sarima_log_likelihood(model, params(theta=[-0.4]))


def test_model_params_and_fit_travel_by_value(airline):
    model = q.sarima_model(airline, (1, 1, 0), (0, 1, 1, 12))
    assert (model.order, model.seasonal_order, model.include_mean, model.start) == ((1, 1, 0), (0, 1, 1, 12), False, 13)
    assert model.n == 168 and len(model.differenced) == 155
    fit = q.fit_sarima(model, "mm")
    for value in (model, fit.params, fit):
        assert pickle.loads(pickle.dumps(value)) == value
        assert copy.deepcopy(value) == value
    assert "sarima_model" in repr(model) and "seasonal_theta" in repr(fit.params)
    assert fit.initial_result is not None and fit.initial_result.method == q.estimation_method.s


@pytest.mark.parametrize(
    "cls, state, error",
    [
        (q.sarima_params, ("phi", [], [], [], 0.0), TypeError),
        (q.sarima_params, ([], [], [], 0.0), ValueError),
        (q.sarima_model, (np.ones(40), (0, 1, 1), (0, 0, 0, 0), "yes"), TypeError),
        (q.sarima_fit, (None, None, None, None, None), TypeError),
    ],
)
def test_a_bad_pickled_state_is_refused(cls, state, error):
    with pytest.raises(error, match="state of a pickled"):
        cls.__new__(cls).__setstate__(state)


ESTIMATORS = [row.estimator for row in q.method_registry() if row.estimator is not None]


@pytest.mark.parametrize("method", ESTIMATORS)
@pytest.mark.parametrize("gaps", [False, True])
def test_an_arma_model_and_its_stationary_arima_form_are_one_fit(method, gaps):
    """ARMA(1, 1) and ARIMA(1, 0, 1) with a mean are the same model: every estimator gives the same
    numbers for both, with gaps too."""
    rng = np.random.default_rng(11)
    e = rng.standard_normal(301)
    y = np.empty(300)
    previous = 0.0
    for t in range(300):
        previous = 0.6 * previous + e[t + 1] + 0.3 * e[t]
        y[t] = 4.0 + previous
    y[[40, 90]] += [8.0, -7.0]
    if gaps:
        y[[10, 11, 150]] = np.nan
    arma = getattr(q, method)(q.arma_model(y, 1, 1))
    arima = q.fit_sarima(q.sarima_model(y, (1, 0, 1), (0, 0, 0, 0), True), method)
    assert arima.params.phi.tolist() == arma.params.phi.tolist()
    assert arima.params.theta.tolist() == arma.params.theta.tolist()
    assert arima.params.mu == arma.params.mu
    assert arima.result.final_cost == arma.result.final_cost
    assert arima.result.method == arma.result.method
    assert arima.result.convergence == arma.result.convergence
