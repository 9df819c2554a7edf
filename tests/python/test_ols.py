"""OLS through the Python module: fit contents, summary text and the length checks."""

import numpy as np
import pytest

import _quorvel
from _quorvel import arma_model, estimation_method

from conftest import arma_series


def classical_residuals(y, phi, theta, mu):
    """Independent recomputation of the conditional residuals (zero start-up)."""
    p, q = len(phi), len(theta)
    r = max(p, q)
    e = np.zeros(len(y))
    for t in range(r, len(y)):
        e[t] = (y[t] - mu) - sum(phi[j] * (y[t - 1 - j] - mu) for j in range(p)) \
            - sum(theta[j] * e[t - 1 - j] for j in range(q))
    return e


def row(label, values):
    return f"{label:<8}" + "".join(f"{v:8.4f} " for v in values)


def summary(fit):
    """The expected summary text, built with Python's own formatting."""
    lines = ["ARMA estimation summary", ""]
    if fit.initial_params is not None:
        start = fit.initial_params
        lines += ["Initial values", "", row("phi", start.phi), row("theta", start.theta),
                  f"{'mu':<8}{start.mu:8.4f}", ""]
    result = fit.result
    lines += [f"{'estimation method':<20}{'OLS':<18} ",
              f"{'convergence':<20}{'TRUE' if result.convergence else 'FALSE':<18} ",
              f"{'final cost':<20}{result.final_cost:<18.4f}", "",
              "Estimated parameters", "", row("phi", fit.params.phi),
              row("theta", fit.params.theta), f"{'mu':<8}{fit.params.mu:8.4f}"]
    return "\n".join(lines) + "\n"


@pytest.mark.parametrize("p, q", [(2, 1), (0, 0), (1, 0), (0, 2)])
def test_fit_matches_its_definition(p, q):
    y = arma_series(phi=(0.5, -0.3), theta=(0.4,), mu=3.0, n=300, seed=5)
    model = arma_model(y, p, q)
    fit = _quorvel.ols(model)
    assert fit.model is model
    assert fit.result.method == estimation_method.ols
    assert fit.result.convergence
    assert "Termination:" in fit.result.report
    assert fit.params.phi.shape == (p,) and fit.params.theta.shape == (q,)
    e = classical_residuals(y, fit.params.phi, fit.params.theta, fit.params.mu)
    assert fit.result.final_cost == pytest.approx(np.sum(e**2), rel=1e-12)

    start = fit.initial_result
    assert (start.method, start.convergence, start.final_cost, start.report) == (
        estimation_method.hannan_rissanen, True, 0.0, "")
    assert fit.initial_params.mu == pytest.approx(np.mean(y), rel=1e-14)


def test_summary_text_layout():
    y = arma_series(phi=(0.5, -0.3), theta=(0.4,), mu=3.0, n=300, seed=5)
    fit = _quorvel.ols(arma_model(y, 2, 1))
    text = repr(fit)
    assert text == summary(fit)
    assert [len(line) for line in text.splitlines()] == [
        23, 0, 14, 0, 26, 17, 16, 0, 39, 39, 38, 0, 20, 0, 26, 17, 16]

    white = _quorvel.ols(arma_model(y, 0, 0))
    assert repr(white) == summary(white)
    assert "\nphi     \ntheta   \n" in repr(white)


def test_white_noise_estimates_the_mean():
    y = arma_series(mu=-2.0, n=200, seed=3)
    fit = _quorvel.ols(arma_model(y, 0, 0))
    assert fit.params.mu == pytest.approx(np.mean(y), abs=1e-8)


def test_a_single_spike_moves_ols():
    y = arma_series(phi=(0.6,), n=200, seed=8)
    clean = _quorvel.ols(arma_model(y, 1, 0)).params.phi[0]
    y[100] += 60.0
    spiked = _quorvel.ols(arma_model(y, 1, 0)).params.phi[0]
    assert abs(spiked - clean) > 0.1


# (0, 0) needs 2 observations, and 1 is rejected first for having no spread.
@pytest.mark.parametrize("p, q, minimum", [(1, 0, 6), (1, 1, 7), (2, 1, 11)])
def test_too_short_series_are_rejected(p, q, minimum):
    y = arma_series(n=minimum, seed=1)
    _quorvel.ols(arma_model(y, p, q))
    with pytest.raises(ValueError, match=rf"ARMA\({p}, {q}\).*at least {minimum} observations"):
        _quorvel.ols(arma_model(y[:-1], p, q))


def test_orders_near_the_integer_limit_are_rejected_as_too_short():
    with pytest.raises(ValueError, match="too short"):
        _quorvel.ols(arma_model(np.arange(10.0), 2**30, 2**30 - 2))
