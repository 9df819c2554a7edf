"""Robust estimation of ARMA(p, q) models.

``quorvel.fit(y, order=(p, q), method="bip_mm")`` fits a model and returns an
:class:`ARMAResults` with standard errors, residuals, outliers, a cleaned series, forecasts and a
summary. The compiled core is the extension module ``_quorvel``; its names are re-exported here.
"""

from importlib.metadata import PackageNotFoundError, version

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

from quorvel.auto import auto_fit
from quorvel.fit import fit
from quorvel.many import fit_many, forecast_many
from quorvel._warning import QuorvelWarning
from quorvel.results import ARMAResults

try:
    __version__ = version("quorvel")
except PackageNotFoundError:  # imported from a source tree that was never installed
    __version__ = "0+unknown"

__all__ = [
    "ARMAResults",
    "QuorvelWarning",
    "__version__",
    "NegativeSizeError",
    "arma_fit",
    "arma_model",
    "arma_params",
    "auto_fit",
    "bip_mm",
    "estimation_method",
    "estimation_result",
    "fit",
    "fit_many",
    "forecast_many",
    "ftau",
    "mle",
    "mm",
    "ols",
    "s",
    "simulate",
]
