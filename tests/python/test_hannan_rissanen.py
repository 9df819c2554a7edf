"""The Hannan-Rissanen start that every optimising fit records, against the numpy recomputation.

The regressions are solved exactly, so the start must agree to rounding: a lag shifted by one, a
stage-two window starting one row early or late, or the median in place of the mean would not.
"""

import numpy as np
import pytest

import _quorvel
from conftest import arma_series
from reference.hannan_rissanen import hannan_rissanen


@pytest.mark.parametrize("p, q", [(1, 0), (0, 1), (1, 1), (2, 1), (1, 2), (3, 2), (0, 3)])
def test_start_matches_the_two_regressions(p, q):
    y = arma_series(phi=(0.5, -0.2), theta=(0.4,), mu=2.0, n=300, seed=17)
    y[[40, 41, 200]] += [8.0, -6.0, 12.0]  # outliers make the lags distinguishable
    start = _quorvel.ols(_quorvel.arma_model(y, p, q)).initial_params
    phi, theta, mu = hannan_rissanen(y, p, q)
    np.testing.assert_allclose(start.phi, phi, rtol=1e-9, atol=1e-12)
    np.testing.assert_allclose(start.theta, theta, rtol=1e-9, atol=1e-12)
    assert start.mu == pytest.approx(mu, rel=1e-15)


@pytest.mark.parametrize("p, q, minimum", [(1, 1, 7), (2, 1, 11)])
def test_start_on_the_shortest_series(p, q, minimum):
    # At the minimum length the second regression is square. (Where the long autoregression is
    # square too, as for a pure MA model, its residuals are rounding noise and neither
    # computation means anything.)
    y = arma_series(phi=(0.5,), theta=(0.3,), n=minimum, seed=4)
    start = _quorvel.ols(_quorvel.arma_model(y, p, q)).initial_params
    phi, theta, _ = hannan_rissanen(y, p, q)
    np.testing.assert_allclose(np.r_[start.phi, start.theta], np.r_[phi, theta], rtol=1e-7,
                               atol=1e-9)
