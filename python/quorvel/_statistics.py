"""The quantities a fit reports beside its estimates: parameter names, root moduli, information
criteria, normal quantiles and the innovation scale of the standard errors, shared by a single fit
and the rows of a panel."""

from __future__ import annotations

import math
from statistics import NormalDist

import numpy as np

import _quorvel

from quorvel._input import as_alpha


def parameter_names(p: int, q: int) -> list[str]:
    """``phi.1`` .. ``phi.p``, ``theta.1`` .. ``theta.q``, ``mu``."""
    return [f"phi.{j}" for j in range(1, p + 1)] + [f"theta.{j}" for j in range(1, q + 1)] + ["mu"]


def smallest_root_modulus(coefficients: np.ndarray, sign: float) -> float:
    """Smallest modulus of the roots of 1 + sign * sum_j c_j z^j (inf without roots), by the
    engine's root check."""
    return float(_quorvel.smallest_root_modulus(coefficients, sign))


#: The information criteria a search may compare its candidates by.
CRITERIA = ("aic", "bic", "aicc")


def information_criterion(deviance: float, k: int, nobs: int, criterion: str) -> float:
    """`deviance` (-2 llf, or a robust counterpart) plus the penalty of `k` parameters and `nobs`
    observations: 2 k for AIC, k log nobs for BIC, 2 k + 2 k (k + 1) / (nobs - k - 1) for AICc
    (NaN when nobs - k - 1 is not positive).

    The one formula for a single fit, the rows of a panel and the criterion of a search, so that
    all of them give the same numbers to the last bit.
    """
    if criterion == "aic":
        return deviance + 2.0 * k
    if criterion == "bic":
        return deviance + k * math.log(nobs)
    if criterion == "aicc":
        if nobs - k - 1 <= 0:
            return math.nan
        return deviance + 2.0 * k + 2.0 * k * (k + 1) / (nobs - k - 1)
    raise ValueError(f"unknown criterion {criterion!r}; choose one of "
                     f"{', '.join(map(repr, CRITERIA))}")


def information_criteria(llf: float, k: int, nobs: int) -> tuple[float, float]:
    """AIC and BIC of a log-likelihood `llf` with `k` parameters and `nobs` observations."""
    deviance = -2.0 * llf
    return (information_criterion(deviance, k, nobs, "aic"),
            information_criterion(deviance, k, nobs, "bic"))


def _normal_quantile(alpha: float) -> float:
    # From the lower tail: 1 - alpha / 2 rounds to 1, whose quantile is infinite, for a tiny alpha.
    return -NormalDist().inv_cdf(as_alpha(alpha) / 2.0)


# E(Z^2 | |Z| <= 3) for a standard normal Z: 1 - 2 * 3 * phi(3) / (2 * Phi(3) - 1).
_TRUNCATED_SECOND_MOMENT = 1.0 - 6.0 * math.exp(-4.5) / math.sqrt(2.0 * math.pi) / math.erf(
    3.0 / math.sqrt(2.0))


def reweighted_scale(z: np.ndarray) -> float:
    """The standard deviation of the innovations, in units of the scale that standardised `z`:
    the root mean square of the residuals within 3 of those units, consistent at the normal.

    The robust filters' own scale is a 50 % breakdown M-scale: safe, but noisy (about 30 %
    efficient) and pushed up by the outliers' residuals it still counts, and the efficiency factor
    of a redescending loss moves by twice as much as the scale it is evaluated at. Once that scale
    has set the outliers apart, the residuals within the bound give an efficient estimate that
    they do not reach. 1 (the scale itself) when no residual is inside or they are all 0.
    """
    inside = z[np.abs(z) <= 3.0]
    if inside.size == 0:
        return 1.0
    ratio = math.sqrt(float(np.mean(inside * inside)) / _TRUNCATED_SECOND_MOMENT)
    return ratio if ratio > 0.0 and math.isfinite(ratio) else 1.0


def unit_exponent(scale: float) -> int:
    """The power of 2, k, that brings `scale` near 1 as 2^-k scale, exactly, when squares of it
    would under- or overflow (its binary exponent beyond 100 either way); 0 otherwise, and for a
    scale that is 0 or not finite, which no power of 2 mends. The engine rescales its likelihood
    by the same rule."""
    if not (scale > 0.0 and math.isfinite(scale)):
        return 0
    exponent = math.frexp(scale)[1]
    return exponent if abs(exponent) > 100 else 0
