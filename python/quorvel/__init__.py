"""Robust estimation of ARMA(p, q) models.

The compiled core is the extension module ``_quorvel``; this package re-exports its names so that
``import quorvel`` is all a user needs.
"""

from _quorvel import (
    NegativeSizeError,
    arma_fit,
    arma_model,
    arma_params,
    bip_mm,
    estimation_method,
    estimation_result,
    ftau,
    mle,
    mm,
    ols,
    s,
    simulate,
)

__all__ = [
    "NegativeSizeError",
    "arma_fit",
    "arma_model",
    "arma_params",
    "bip_mm",
    "estimation_method",
    "estimation_result",
    "ftau",
    "mle",
    "mm",
    "ols",
    "s",
    "simulate",
]
