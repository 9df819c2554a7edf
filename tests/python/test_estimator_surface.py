"""What every estimator shares: its docstring and signature, the model checks it runs before
solving, the lifetime of the model behind a fit, its argument type and its re-export."""

import gc

import numpy as np
import pytest

import _quorvel
import quorvel
from conftest import arma_series

ESTIMATORS = [
    (_quorvel.ols, "Fit an ARMA(p, q) process using the ordinary least squares (OLS) estimator."),
    (_quorvel.mle, "Fit an ARMA(p, q) process using the maximum likelihood estimator (MLE)."),
    (_quorvel.ftau, "Fit an ARMA(p, q) process using the filtered tau estimator."),
    (_quorvel.s, "Fit an ARMA(p, q) process using the S estimator."),
    (_quorvel.mm, "Fit an ARMA(p, q) process using the MM estimator."),
    (_quorvel.bip_mm, "Fit an ARMA(p, q) process using the BIP-MM estimator."),
]
ESTIMATOR_IDS = [estimator.__name__ for estimator, _ in ESTIMATORS]
each_estimator = pytest.mark.parametrize("estimator", [e for e, _ in ESTIMATORS], ids=ESTIMATOR_IDS)


@pytest.mark.parametrize("estimator, first_line", ESTIMATORS, ids=ESTIMATOR_IDS)
def test_docstring_and_signature(estimator, first_line):
    lines = [line.strip() for line in estimator.__doc__.splitlines() if line.strip()]
    assert lines[0] == f"{estimator.__name__}(model: _quorvel.arma_model) -> _quorvel.arma_fit"
    assert lines[1] == first_line


def model_with(**fields):
    model = _quorvel.arma_model(arma_series((0.5,), (0.3,), n=100, seed=9), 1, 1)
    for name, value in fields.items():
        setattr(model, name, value)
    return model


@each_estimator
@pytest.mark.parametrize("make_model, message", [
    (lambda: _quorvel.arma_model(np.arange(10.0), 2, 2), r"too short for an ARMA\(2, 2\) fit"),
    (lambda: model_with(n=1000), "model.n is 1000.*n must equal the length of y"),
    (lambda: model_with(y=np.zeros(5)), "model.n is 100 but model.y holds 5"),
    (lambda: model_with(p=-1), "non-negative"),
    (lambda: model_with(q=-1, r=1), "non-negative"),
    (lambda: model_with(p=3), "model.r is 1.*r must equal max"),
    (lambda: model_with(r=3), "model.r is 3"),
    (lambda: model_with(y=np.r_[np.zeros(99), np.inf]), r"y\[99\] is inf"),
    (lambda: model_with(y=np.r_[np.zeros(49), np.full(51, np.nan)]),
     r"49 observed value\(s\) of 100"),
    (lambda: model_with(sigma=np.inf), "model.sigma.*finite"),
    (lambda: model_with(sigma=np.nan), "model.sigma.*finite"),
    (lambda: model_with(mu=-np.inf), "model.mu.*finite"),
    (lambda: model_with(mu=np.nan), "model.mu must be finite"),
    # Every (phi, theta) fits a constant series perfectly; there is nothing to estimate.
    (lambda: _quorvel.arma_model(np.full(50, 3.0), 1, 1),
     "no spread: more than half of its values are equal to 3"),
], ids=["too short", "n too large", "y replaced", "negative p", "negative q", "r below max",
        "r above max", "inf in y", "mostly missing", "infinite sigma", "nan sigma", "infinite mu", "nan mu",
        "constant series"])
def test_invalid_models_are_rejected_before_solving(estimator, make_model, message):
    with pytest.raises(ValueError, match=message):
        estimator(make_model())


@each_estimator
def test_a_fit_keeps_its_model_alive(estimator):
    y = arma_series((0.5,), (0.3,), n=150, seed=10)
    fit = estimator(model=_quorvel.arma_model(y, 1, 1))
    gc.collect()
    assert isinstance(fit.model, _quorvel.arma_model)
    np.testing.assert_array_equal(fit.model.y, y)
    params = fit.params
    del fit
    gc.collect()
    assert params.phi.shape == (1,) and params.theta.shape == (1,)


@each_estimator
def test_a_fit_prints_nothing(estimator, capfd):
    estimator(_quorvel.arma_model(arma_series((0.5,), n=100, seed=2), 1, 0))
    estimator(_quorvel.arma_model(arma_series(n=100, seed=4), 0, 1))
    assert capfd.readouterr() == ("", "")


@each_estimator
@pytest.mark.parametrize("argument, type_name", [
    (np.arange(1000.0) + 987654.0, "numpy.ndarray"),
    (None, "NoneType"),
    ([1.0, 2.0], "list"),
])
def test_anything_but_a_model_is_a_type_error(estimator, argument, type_name):
    with pytest.raises(TypeError, match=rf"^model must be an arma_model, got {type_name}$"):
        estimator(argument)


@each_estimator
def test_the_package_reexports_it(estimator):
    assert getattr(quorvel, estimator.__name__) is estimator
    assert estimator.__name__ in quorvel.__all__
