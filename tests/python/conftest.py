import numpy as np
import pandas as pd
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


#: Monthly totals of international airline passengers (thousands), January 1949 to December
#: 1960: Box & Jenkins' series G, a trending seasonal series whose season grows with its level.
AIR_PASSENGERS = [
    112, 118, 132, 129, 121, 135, 148, 148, 136, 119, 104, 118,
    115, 126, 141, 135, 125, 149, 170, 170, 158, 133, 114, 140,
    145, 150, 178, 163, 172, 178, 199, 199, 184, 162, 146, 166,
    171, 180, 193, 181, 183, 218, 230, 242, 209, 191, 172, 194,
    196, 196, 236, 235, 229, 243, 264, 272, 237, 211, 180, 201,
    204, 188, 235, 227, 234, 264, 302, 293, 259, 229, 203, 229,
    242, 233, 267, 269, 270, 315, 364, 347, 312, 274, 237, 278,
    284, 277, 317, 313, 318, 374, 413, 405, 355, 306, 271, 306,
    315, 301, 356, 348, 355, 422, 465, 467, 404, 347, 305, 336,
    340, 318, 362, 348, 363, 435, 491, 505, 404, 359, 310, 337,
    360, 342, 406, 396, 420, 472, 548, 559, 463, 407, 362, 405,
    417, 391, 419, 461, 472, 535, 622, 606, 508, 461, 390, 432,
]


@pytest.fixture(scope="session")
def air_passengers():
    """AirPassengers as a pandas Series on the first days of its months."""
    return pd.Series(np.array(AIR_PASSENGERS, dtype=float), name="passengers",
                     index=pd.date_range("1949-01-01", periods=144, freq="MS", name="month"))
