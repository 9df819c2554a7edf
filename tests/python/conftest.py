import numpy as np
import pytest


def arma_series(phi=(), theta=(), mu=0.0, n=300, seed=1, burn_in=200):
    """ARMA(p, q) series with standard normal innovations, from numpy's generator."""
    rng = np.random.default_rng(seed)
    total = n + burn_in
    e = rng.standard_normal(total)
    x = np.full(total, mu)
    for t in range(total):
        value = mu + e[t]
        for j, coefficient in enumerate(phi, start=1):
            if t >= j:
                value += coefficient * (x[t - j] - mu)
        for j, coefficient in enumerate(theta, start=1):
            if t >= j:
                value += coefficient * e[t - j]
        x[t] = value
    return x[burn_in:].copy()


@pytest.fixture
def arma11():
    """A Gaussian ARMA(1, 1) series: phi = 0.6, theta = 0.3, mu = 5."""
    return arma_series(phi=(0.6,), theta=(0.3,), mu=5.0, n=400, seed=11)
