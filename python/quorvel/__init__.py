"""Robust estimation of ARMA(p, q) and seasonal ARIMA(p, d, q)(P, D, Q)s models.

``quorvel.fit(y, order=(p, q), method="bip_mm")`` (or ``order=(p, d, q)``,
``seasonal_order=(P, D, Q, s)``) fits a model and returns an :class:`ARMAResults` with
standard errors, residuals, outliers, a cleaned series, forecasts and a summary. The compiled
core is the extension module ``_quorvel``; its names are re-exported here.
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
    fit_sarima,
    ftau,
    mle,
    mm,
    ols,
    s,
    sarima_fit,
    sarima_model,
    sarima_params,
    simulate,
)

from quorvel.auto import auto_fit
from quorvel.differencing import ndiffs, nsdiffs
from quorvel.fit import fit
from quorvel.many import fit_many, forecast_many
from quorvel._warning import QuorvelWarning
from quorvel.results import ARIMAResults, ARMAResults

try:
    __version__ = version("quorvel")
except PackageNotFoundError:  # imported from a source tree that was never installed
    __version__ = "0+unknown"

__all__ = [
    "ARIMAResults",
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
    "fit_sarima",
    "forecast_many",
    "ftau",
    "mle",
    "mm",
    "ndiffs",
    "nsdiffs",
    "ols",
    "s",
    "sarima_fit",
    "sarima_model",
    "sarima_params",
    "simulate",
]
