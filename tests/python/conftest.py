import numpy as np
import pytest

import _quorvel

#: The module's estimators by name, from the engine's method registry.
ESTIMATOR_NAMES = tuple(row.estimator for row in _quorvel.method_registry()
                        if row.estimator is not None)


def arma_series(phi=(), theta=(), mu=0.0, n=300, seed=1, burn_in=200):
    """ARMA(p, q) series with standard normal innovations from `simulate`, fixed by its seed."""
    if seed == 0:
        raise ValueError("seed 0 would draw from the clock; test series need a fixed seed")
    return _quorvel.simulate(phi=np.asarray(phi, dtype=float), theta=np.asarray(theta, dtype=float),
                             mu=mu, n=n, burn_in=burn_in, seed=seed)


@pytest.fixture
def arma11():
    """A Gaussian ARMA(1, 1) series: phi = 0.6, theta = 0.3, mu = 5."""
    return arma_series(phi=(0.6,), theta=(0.3,), mu=5.0, n=400, seed=11)
