"""Hannan-Rissanen two-stage least squares, recomputed with numpy from the definition.

x_t = y_t - ybar. Stage one regresses x_t on x_{t-1}, ..., x_{t-k} (k = 2r + 1) for t = k ... n - 1;
its residuals u_t estimate the innovations. Stage two regresses x_t on x_{t-1}, ..., x_{t-p} and
u_{t-1}, ..., u_{t-q} for t = k + m ... n - 1, m = r + 1. Written with explicit time indices and
np.linalg.lstsq, independently of the library's matrix layout.
"""

import numpy as np


def hannan_rissanen(y, p, q):
    """(phi, theta, mu) of the two-stage estimate."""
    y = np.asarray(y, dtype=float)
    n = y.size
    r = max(p, q)
    k = 2 * r + 1
    m = r + 1
    ybar = y.mean()
    x = y - ybar

    times = np.arange(k, n)
    lags = np.column_stack([x[times - j] for j in range(1, k + 1)])
    coefficients, *_ = np.linalg.lstsq(lags, x[times], rcond=None)
    u = np.full(n, np.nan)  # undefined before t = k; stage two never reaches back that far
    u[times] = x[times] - lags @ coefficients

    if p + q == 0:
        return np.empty(0), np.empty(0), ybar
    times = np.arange(k + m, n)
    regressors = [x[times - j] for j in range(1, p + 1)] + [u[times - j] for j in range(1, q + 1)]
    design = np.column_stack(regressors)
    assert np.all(np.isfinite(design))
    b, *_ = np.linalg.lstsq(design, x[times], rcond=None)
    return b[:p], b[p:], ybar
