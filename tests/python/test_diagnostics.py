"""The engine functions behind the results object: their errors reach Python as ValueError."""

import numpy as np
import pytest

import _quorvel
from conftest import arma_series

BMM = _quorvel.estimation_method.bmm


@pytest.fixture(scope="module")
def model():
    return _quorvel.arma_model(arma_series(phi=(0.5,), theta=(0.3,), n=120, seed=61), 1, 1)


@pytest.mark.parametrize("call, message", [
    (lambda m: _quorvel.filter_residuals(m, _quorvel.arma_params([0.5], [], 0.0), BMM),
     "1 AR and 0 MA coefficients, but the model has p = 1 and q = 1"),
    (lambda m: _quorvel.filter_residuals(m, _quorvel.arma_params([0.5], [0.3], 0.0), BMM, 0.0),
     "threshold must be a positive"),
    (lambda m: _quorvel.filter_residuals(m, _quorvel.arma_params([np.nan], [0.3], 0.0), BMM),
     "must be finite"),
    (lambda m: _quorvel.log_likelihood(m, _quorvel.arma_params([], [0.3], 0.0)),
     "0 AR and 1 MA coefficients"),
    (lambda m: _quorvel.information_matrix([0.5], [0.3], 1.0, 0), "n >= 1"),
    (lambda m: _quorvel.ma_inf_weights([0.5], [0.3], -1), "count must be a non-negative"),
    (lambda m: _quorvel.ar_continuation([0.5], [], [1.0], -1), "steps must be a non-negative"),
])
def test_engine_errors_are_value_errors(model, call, message):
    with pytest.raises(ValueError, match=message):
        call(model)


def test_filter_residuals_shapes_and_kinds(model):
    params = _quorvel.arma_params([0.5], [0.3], 0.0)
    out = _quorvel.filter_residuals(model, params, BMM)
    assert out["filter"] == "bip"
    assert out["start"] == 1
    for key in ("residuals", "carried", "cleaned", "scales"):
        assert out[key].shape == (120,) and out[key].dtype == np.float64
    assert out["outliers"].dtype == bool
    assert out["scale"] > 0


@pytest.mark.parametrize("coefficients, sign, expected", [
    ([0.5], -1.0, 2.0),            # 1 - 0.5 z
    ([0.5, 0.0], 1.0, 2.0),        # 1 + 0.5 z: trailing zeros dropped
    ([0.0, -0.25], 1.0, 2.0),      # 1 - 0.25 z^2
    ([1.0], -1.0, 1.0),            # a unit root
    ([0.5, -0.2, 0.1], -1.0, None),
    ([], -1.0, np.inf),
    ([0.0, 0.0], 1.0, np.inf),
    ([np.nan], -1.0, np.nan),
])
def test_the_engine_s_root_check_agrees_with_numpy(coefficients, sign, expected):
    """The one root check that convergence, simulate and the results' warnings share."""
    if expected is None:
        polynomial = np.r_[1.0, sign * np.asarray(coefficients)]
        expected = np.min(np.abs(np.roots(polynomial[::-1])))
    got = _quorvel.smallest_root_modulus(np.asarray(coefficients, dtype=float), sign)
    if np.isnan(expected):
        assert np.isnan(got)
    else:
        assert got == pytest.approx(expected, rel=1e-12)


@pytest.mark.reference
@pytest.mark.parametrize("phi, theta", [
    ([], []),
    ([0.5], [0.3]),
    ([0.5, -0.3, 0.2], []),
    ([], [0.4, -0.2, 0.1]),
    ([1.2, -0.5, 0.1, 0.05], [0.3, -0.6]),
])
def test_the_engine_s_ma_inf_weights_agree_with_statsmodels(phi, theta):
    """The one MA(inf) recursion behind the forecasts' intervals, the BIP scale and the
    information matrix."""
    arma2ma = pytest.importorskip("statsmodels.tsa.arima_process").arma2ma
    expected = arma2ma(np.r_[1.0, -np.asarray(phi)], np.r_[1.0, theta], lags=40)
    got = _quorvel.ma_inf_weights(np.asarray(phi, dtype=float), np.asarray(theta, dtype=float), 40)
    assert got.shape == (40,) and got.dtype == np.float64
    np.testing.assert_allclose(got, expected, rtol=1e-12, atol=1e-15)


@pytest.mark.parametrize("count", [2.0, "3", None])
def test_ma_inf_weights_takes_a_whole_number_of_weights(count):
    with pytest.raises(TypeError, match="count must be an integer"):
        _quorvel.ma_inf_weights([0.5], [], count)


@pytest.mark.parametrize("args, message", [
    (([0.5], [], [1.0], 2.0), "steps must be an integer"),
    ((["a"], [], [1.0], 2), "phi"),
    (([0.5], [1j], [1.0], 2), "forcing"),
])
def test_ar_continuation_refuses_what_is_not_its_kind(args, message):
    with pytest.raises(TypeError, match=message):
        _quorvel.ar_continuation(*args)
