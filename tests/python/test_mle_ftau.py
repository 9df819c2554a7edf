import warnings

import numpy as np
import pytest

from statsmodels import datasets
from statsmodels.tsa.arima.model import ARIMA

import _quorvel
from conftest import arma_series
from reference.criteria import ftau_criterion, mle_criterion

ESTIMATORS = [
    pytest.param(_quorvel.mle, _quorvel.estimation_method.mle, mle_criterion, id="mle"),
    pytest.param(_quorvel.ftau, _quorvel.estimation_method.ftau, ftau_criterion, id="ftau"),
]


def with_outliers(y, fraction, size, seed):
    """y with additive outliers of +-size at a random fraction of the positions."""
    rng = np.random.default_rng(seed)
    positions = rng.choice(y.size, size=int(y.size * fraction), replace=False)
    contaminated = y.copy()
    contaminated[positions] += size * rng.choice([-1.0, 1.0], size=positions.size)
    return contaminated


@pytest.mark.parametrize("estimator, method, criterion", ESTIMATORS)
@pytest.mark.parametrize("phi, theta", [((0.6,), (0.3,)), ((0.5, -0.3), (0.4,)), ((), ())])
def test_final_cost_is_the_criterion_at_the_returned_parameters(estimator, method, criterion,
                                                                phi, theta):
    y = arma_series(phi=phi, theta=theta, mu=3.0, n=300, seed=7)
    model = _quorvel.arma_model(y, len(phi), len(theta))
    fit = estimator(model)
    assert fit.model is model
    assert fit.result.method == method
    assert fit.result.convergence
    assert fit.result.report
    assert fit.initial_result.method == _quorvel.estimation_method.hannan_rissanen
    # The filtered tau estimator starts robustly, at the median.
    start = model.mu if method == _quorvel.estimation_method.ftau else y.mean()
    assert fit.initial_params.mu == pytest.approx(start, rel=1e-12)
    params = fit.params
    assert params.phi.shape == (len(phi),) and params.theta.shape == (len(theta),)
    expected = criterion(y, params.phi, params.theta, params.mu)
    assert fit.result.final_cost == pytest.approx(expected, rel=1e-10)


@pytest.mark.reference
def test_mle_agrees_with_an_exact_likelihood_fit():
    # Both maximise the same exact likelihood; the tolerances are a tenth of the standard errors
    # (about 0.02 for phi and theta and 0.05 for mu at n = 4000) and leave room for statsmodels'
    # own stopping rule.
    y = arma_series(phi=(0.6,), theta=(0.3,), mu=5.0, n=4000, seed=2)
    fit = _quorvel.mle(_quorvel.arma_model(y, 1, 1))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        exact = ARIMA(y, order=(1, 0, 1), trend="c").fit()
    mu, phi, theta = exact.params[:3]
    assert fit.result.convergence
    assert fit.params.phi[0] == pytest.approx(phi, abs=0.002)
    assert fit.params.theta[0] == pytest.approx(theta, abs=0.002)
    assert fit.params.mu == pytest.approx(mu, abs=0.005)


def _classic_series():
    nile = datasets.nile.load_pandas().data["volume"].to_numpy(dtype=float)
    sunspots = datasets.sunspots.load_pandas().data["SUNACTIVITY"].to_numpy(dtype=float)
    long = arma_series(phi=(0.5, -0.3), theta=(0.4, 0.2), mu=2.0, n=20_000, seed=5)
    orders = [(1, 0), (2, 0), (3, 0), (1, 1), (2, 1)]
    cases = [pytest.param(name, order, id=f"{name}-{order}")
             for name in ("nile", "sunspots") for order in orders]
    cases.append(pytest.param("simulated n=20000", (2, 2), id="simulated-20000-(2, 2)"))
    return {"nile": nile, "sunspots": sunspots, "simulated n=20000": long}, cases


SERIES, LIKELIHOOD_CASES = _classic_series()


@pytest.mark.reference
@pytest.mark.parametrize("name, order", LIKELIHOOD_CASES)
def test_mle_reaches_the_exact_likelihood_maximum(name, order):
    y = SERIES[name]
    p, q = order
    fit = _quorvel.mle(_quorvel.arma_model(y, p, q))
    reference_model = ARIMA(y, order=(p, 0, q), trend="c", concentrate_scale=True)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        reference = reference_model.fit()
    # statsmodels orders the parameters mean, AR, MA, with the MA sign of this package.
    ours = reference_model.loglike(np.r_[fit.params.mu, fit.params.phi, fit.params.theta])
    assert fit.result.convergence
    assert ours >= reference.llf - 0.005
    # The reported criterion is minus twice that exact log-likelihood, up to a constant in n.
    n = y.size
    llf = -(fit.result.final_cost + n * (1.0 + np.log(2.0 * np.pi) - np.log(n))) / 2.0
    assert llf == pytest.approx(ours, abs=1e-6 * n)


def test_ftau_resists_additive_outliers_while_mle_breaks_down():
    clean = arma_series(phi=(0.6,), mu=2.0, n=1000, seed=4)
    y = with_outliers(clean, fraction=0.1, size=10.0, seed=104)
    model = _quorvel.arma_model(y, 1, 0)
    robust = _quorvel.ftau(model)
    classical = _quorvel.mle(model)
    assert robust.result.convergence and classical.result.convergence
    # At 10 % contamination FTAU keeps a bias of about -0.1 in phi, with a sampling standard
    # deviation of about 0.03 over seeds; MLE collapses to about 0.1.
    assert abs(robust.params.phi[0] - 0.6) < 0.2
    assert abs(robust.params.mu - 2.0) < 0.2
    assert abs(classical.params.phi[0] - 0.6) > 0.4
    # On the clean series both are close to the truth.
    clean_model = _quorvel.arma_model(clean, 1, 0)
    for estimator in (_quorvel.ftau, _quorvel.mle):
        assert abs(estimator(clean_model).params.phi[0] - 0.6) < 0.08


@pytest.mark.parametrize("estimator, method, criterion", ESTIMATORS)
def test_adding_a_constant_moves_only_mu(estimator, method, criterion):
    y = arma_series(phi=(0.6,), theta=(0.3,), mu=0.0, n=500, seed=3)
    base = estimator(_quorvel.arma_model(y, 1, 1)).params
    shifted = estimator(_quorvel.arma_model(y + 1000.0, 1, 1)).params
    assert shifted.phi[0] == pytest.approx(base.phi[0], abs=1e-4)
    assert shifted.theta[0] == pytest.approx(base.theta[0], abs=1e-4)
    assert shifted.mu - 1000.0 == pytest.approx(base.mu, abs=1e-4)


@pytest.mark.parametrize("estimator, method, criterion", ESTIMATORS)
def test_small_scale_series_with_a_negative_criterion(estimator, method, criterion):
    # With a scale of 1e-3 both criteria are negative at the optimum. The fit must still minimise
    # them rather than drive them towards zero.
    y = arma_series(phi=(0.6,), theta=(0.3,), mu=5.0, n=500, seed=5)
    base = estimator(_quorvel.arma_model(y, 1, 1))
    fit = estimator(_quorvel.arma_model(y * 1e-3, 1, 1))
    assert fit.result.convergence
    assert fit.result.final_cost < 0.0
    assert fit.params.phi[0] == pytest.approx(base.params.phi[0], abs=0.02)
    assert fit.params.theta[0] == pytest.approx(base.params.theta[0], abs=0.02)
    # The start-up of both filters is not scale-free, so mu agrees to a fraction of its standard
    # error (about 1.5e-4 at this scale), not exactly.
    assert fit.params.mu == pytest.approx(base.params.mu * 1e-3, abs=7.5e-5)
    # The reported value is a minimum along each coordinate. Not along mu for the MLE: its filter
    # starts from a covariance in the data's units, so its criterion on the small series has its
    # minimum in mu a fraction of a standard error away from the unit-free fit.
    params = fit.params
    steps = [[0.02, 0.0, 0.0], [0.0, 0.02, 0.0]]
    if method == _quorvel.estimation_method.ftau:
        steps.append([0.0, 0.0, 2e-5])
    for step in steps:
        for sign in (-1.0, 1.0):
            moved = np.array([params.phi[0], params.theta[0], params.mu]) + sign * np.array(step)
            value = criterion(y * 1e-3, moved[:1], moved[1:2], moved[2])
            assert value > fit.result.final_cost


def test_ftau_on_a_series_with_zero_robust_scale_is_rejected():
    # More than half of the values equal the median, so the series' robust scale is 0 and the
    # filter would divide by zero.
    y = np.zeros(100)
    y[::3] = np.arange(34) * 0.1
    with pytest.raises(ValueError, match="no spread: more than half of its values are equal to 0"):
        _quorvel.ftau(_quorvel.arma_model(y, 1, 0))


def test_demo_table_compares_mle_and_ftau():
    from quorvel.demo import comparison_table, contaminated_series

    y, _ = contaminated_series()
    table = comparison_table(y)
    names = [line.split()[0] for line in table.splitlines()]
    assert {"OLS", "MLE", "FTAU"} <= set(names[2:])
