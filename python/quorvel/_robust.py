"""Robust scales shared by the differencing tests, the model search and the outlier screen: the
median absolute deviation, and the bisquare loss with the tau-type scale built on it."""

from __future__ import annotations

import math

import numpy as np

#: Makes the median absolute deviation estimate the standard deviation at the normal
#: distribution: 1 / Phi^-1(3 / 4), to four decimals.
MAD_CONSISTENCY = 1.4826


def mad_scale(x: np.ndarray) -> float:
    """Normal-consistent median absolute deviation of `x` about its median."""
    return float(MAD_CONSISTENCY * np.median(np.abs(x - np.median(x))))


#: The bisquare constant that gives 95 % efficiency at the normal distribution: a smaller one
#: bounds the loss sooner and so resists outliers nearer the bulk, at the price of treating more
#: of a clean normal sample's tails as if they were outliers.
BISQUARE_C = 4.685


def bisquare_rho(u: np.ndarray) -> np.ndarray:
    """The bisquare loss, u^2 / 2 near 0, constant c^2 / 6 beyond c = :data:`BISQUARE_C`."""
    v = np.minimum(np.abs(u) / BISQUARE_C, 1.0)
    return (1.0 - (1.0 - v * v) ** 3) * (BISQUARE_C ** 2 / 6.0)


def _gaussian_mean_rho() -> float:
    # E rho(Z) for a standard normal Z, by the trapezoidal rule on a fine grid: the loss is
    # smooth and constant beyond c, so the error is far below what matters to a criterion.
    z = np.linspace(-BISQUARE_C, BISQUARE_C, 20001)
    density = np.exp(-0.5 * z * z) / math.sqrt(2.0 * math.pi)
    f = bisquare_rho(z) * density
    # Written out: numpy names its trapezoid routine differently before and after 2.0.
    inside = float(np.sum(f[1:] + f[:-1]) * (z[1] - z[0]) / 2.0)
    outside = math.erfc(BISQUARE_C / math.sqrt(2.0))
    return inside + outside * BISQUARE_C ** 2 / 6.0


_MEAN_RHO = _gaussian_mean_rho()


def tau_scale(residuals: np.ndarray, scale: float) -> float:
    """A tau-type scale of `residuals` with a given first-stage `scale`:
    scale * sqrt(mean rho(r / scale) / E rho(Z)), rho the bisquare loss and Z standard normal.

    For Gaussian residuals it estimates their standard deviation with 95 % efficiency; a
    residual beyond 4.685 scales adds a fixed amount, whatever its size.
    """
    u = np.asarray(residuals, dtype=float) / scale
    return float(scale * math.sqrt(float(np.mean(bisquare_rho(u))) / _MEAN_RHO))
