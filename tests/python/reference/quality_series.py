"""Series on which the quality of the estimates is judged, shared by the tests and the figures in
``bench/estimate_quality.py``. Every series is fixed by its seed."""

from __future__ import annotations

import numpy as np

import _quorvel

# y -> a + b y: a shift with a shrink, a negative shift with a stretch, and a reflection.
AFFINE_MAPS = ((1000.0, 0.01), (-5.0, 100.0), (0.0, -1.0))


def _arma(phi, theta, mu, n, seed):
    return _quorvel.simulate(phi=np.asarray(phi, dtype=float), theta=np.asarray(theta, dtype=float),
                             mu=mu, n=n, burn_in=200, seed=seed)


# Two short series in different units: ARMA(1, 1) around 50 and an AR(2) in small numbers.
UNITS_SERIES = {
    "ARMA(1, 1), n = 48": (_arma((0.6,), (0.3,), 50.0, 48, 7), 1, 1),
    "AR(2), n = 120": (0.003 * _arma((0.5, -0.3), (), 2.0, 120, 8), 2, 0),
}


def contaminated_arma11(seed: int, n: int = 200) -> np.ndarray:
    """ARMA(1, 1) (phi = 0.7, theta = 0.4) with 10 % additive outliers of 4 to 10 marginal sd."""
    y = _arma((0.7,), (0.4,), 0.0, n, seed)
    sd = np.sqrt((1 + 2 * 0.7 * 0.4 + 0.4**2) / (1 - 0.7**2))
    rng = np.random.default_rng(seed)
    where = rng.choice(n, size=n // 10, replace=False)
    y[where] += rng.choice((-1.0, 1.0), size=where.size) * rng.uniform(4, 10, size=where.size) * sd
    return y


def near_unit_ma1(seed: int, n: int = 200) -> np.ndarray:
    """Clean MA(1) with theta = -0.98, close to the invertibility boundary."""
    return _arma((), (-0.98,), 0.0, n, seed)


def outside_region(params) -> bool:
    """Whether an AR root or an MA root lies on or inside the unit circle."""
    ar = np.concatenate([[1.0], -np.asarray(params.phi)])
    ma = np.concatenate([[1.0], np.asarray(params.theta)])
    # Roots of 1 + c_1 z + ... in increasing powers; np.roots wants decreasing ones.
    return any(np.any(np.abs(np.roots(c[::-1])) <= 1.0) for c in (ar, ma) if c.size > 1
               and np.any(c[1:] != 0))


# AR(1), phi = 0.6, mu = 0, n = 200: one spike of growing size, then three spikes at once. The
# series is one on which every robust estimator is within 0.05 of phi when it is clean (the S
# estimator's own spread at this length is about 0.1), so what the spikes do is what is seen.
SPIKES = {
    "one of 1e3": ((100, 1e3),),
    "one of 1e6": ((100, 1e6),),
    "one of 1e10": ((100, 1e10),),
    "three of 1e6": ((40, 1e6), (100, -1e6), (160, 1e6)),
}


def spiked_ar1(spikes) -> tuple[np.ndarray, float, float]:
    """The AR(1) series with the spikes added; its clean mean and clean standard deviation."""
    clean = _arma((0.6,), (), 0.0, 200, 7)
    y = clean.copy()
    for position, size in spikes:
        y[position] += size
    return y, float(clean.mean()), float(clean.std())
