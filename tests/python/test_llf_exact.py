"""The log-likelihood of every fit is statsmodels' exact Gaussian one."""

import numpy as np
import pytest
from statsmodels.tsa.arima.model import ARIMA

import quorvel as qv
from conftest import arma_series

pytestmark = pytest.mark.reference


@pytest.mark.parametrize("phi, theta, order, mu", [((0.6,), (0.3,), (1, 1), 5.0),
                                                   ((0.5, -0.3), (), (2, 0), -1.0),
                                                   ((), (0.6, 0.2), (0, 2), 0.0)])
def test_llf_is_the_exact_gaussian_log_likelihood_of_statsmodels(phi, theta, order, mu):
    y = arma_series(phi=phi, theta=theta, mu=mu, n=300, seed=47)
    # The likelihood of the series as given; with outlier types it is that of the series less
    # the effects the classification found.
    res = qv.fit(y, order, "mm", outlier_types=())
    p, q = order
    model = ARIMA(y, order=(p, 0, q), trend="c", concentrate_scale=True)
    expected = model.loglike(np.concatenate(([res.mu], res.phi, res.theta)))
    assert res.llf == pytest.approx(expected, rel=1e-6)
