"""Robust estimation of ARMA(p, q) models.

The compiled core is the extension module ``_quorvel``; this package re-exports its names so that
``import quorvel`` is all a user needs.
"""

from _quorvel import (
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

from quorvel.many import fit_many

__all__ = [
    "arma_fit",
    "arma_model",
    "arma_params",
    "bip_mm",
    "estimation_method",
    "estimation_result",
    "fit_many",
    "ftau",
    "mle",
    "mm",
    "ols",
    "s",
    "simulate",
]
