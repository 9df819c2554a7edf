"""Series of tiny and huge values: every estimator fits them as it fits the same series in units.

Squares of values below 1e-154 underflow and those above 1e154 overflow; the model's scale, the
filters and the likelihood are computed so that neither happens anywhere in the documented range,
from about 1e-300 to the largest accepted value, 1e100.
"""

import math
import warnings

import numpy as np
import pytest

import _quorvel
import quorvel as qv
from conftest import arma_series

METHODS = ["ols", "mle", "ftau", "s", "mm", "bip_mm"]
FACTORS = [1e-300, 1e-200, 1e-150, 1e60, 1e98]


@pytest.fixture(scope="module")
def series():
    y = arma_series(phi=(0.6,), theta=(0.3,), mu=1.0, n=200, seed=7)
    y[[50, 120]] += 8.0
    return y


def quiet_fit(y, method):
    with warnings.catch_warnings():
        # The solvers' convergence verdicts at the extremes are not what is compared here.
        warnings.simplefilter("ignore", qv.QuorvelWarning)
        return qv.fit(y, (1, 1), method)


@pytest.fixture(scope="module", params=METHODS)
def method_and_unit_fit(request, series):
    return request.param, quiet_fit(series, request.param)


@pytest.mark.parametrize("factor", FACTORS)
def test_every_estimator_fits_the_smallest_and_largest_series(series, method_and_unit_fit,
                                                             factor):
    method, unit = method_and_unit_fit
    res = quiet_fit(series * factor, method)
    np.testing.assert_allclose(np.r_[res.phi, res.theta], np.r_[unit.phi, unit.theta],
                               rtol=1e-7, atol=1e-9)
    assert res.mu / factor == pytest.approx(unit.mu, rel=1e-7)
    assert res.scale / factor == pytest.approx(unit.scale, rel=1e-9)
    assert res.llf == pytest.approx(unit.llf - res.nobs * math.log(factor), rel=1e-9)
    np.testing.assert_array_equal(res.is_outlier, unit.is_outlier)


@pytest.mark.parametrize("factor", [1e-150, 1e-300])
def test_the_model_scale_of_tiny_values_is_their_scale(series, factor):
    # It used to underflow to 0 below 1e-161: every fit then refused the series.
    model = _quorvel.arma_model(series * factor, 1, 1)
    reference = _quorvel.arma_model(series, 1, 1)
    assert model.sigma / factor == pytest.approx(reference.sigma, rel=1e-14)


def test_the_filtered_tau_scale_is_exact_at_1e_150(series):
    # 1.5 % off before the robust filter ran on a series brought near scale 1.
    unit = quiet_fit(series, "ftau")
    tiny = quiet_fit(series * 1e-150, "ftau")
    assert tiny.scale / 1e-150 == pytest.approx(unit.scale, rel=1e-12)
