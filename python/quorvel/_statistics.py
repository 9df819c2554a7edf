"""The quantities a fit reports beside its estimates: parameter names, root moduli, information
criteria and normal quantiles, shared by a single fit and the rows of a panel."""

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


def information_criteria(llf: float, k: int, nobs: int) -> tuple[float, float]:
    """AIC and BIC of a log-likelihood `llf` with `k` parameters and `nobs` observations.

    The one formula for a single fit and for the rows of a panel, so that both give the same
    numbers to the last bit.
    """
    return -2.0 * llf + 2.0 * k, -2.0 * llf + k * math.log(nobs)


def _normal_quantile(alpha: float) -> float:
    # From the lower tail: 1 - alpha / 2 rounds to 1, whose quantile is infinite, for a tiny alpha.
    return -NormalDist().inv_cdf(as_alpha(alpha) / 2.0)
