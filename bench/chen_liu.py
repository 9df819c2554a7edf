"""The classical procedure of Chen and Liu (1993) as they describe it, for the benchmark of the
outlier classification: what a user of a classical tool gets, against which the robust start is
measured.

From a Gaussian maximum-likelihood fit: the residuals of the series, their scale by the median
absolute deviation (Chen and Liu's robust choice), and at every time each type's statistic; the
largest beyond the critical value joins and its effect is taken out of the residuals, until none
does (the inner loop). Then all effects are estimated jointly and the least significant is
dropped while below the critical value; the series less the effects is fitted again, and the
detection starts over from that fit, until it finds the same events (at most four times). It
uses quorvel's statistics and joint regression (the same pi-weights) and the same critical value
as the robust procedure, so the two differ only in where they start from and in what the robust
procedure adds (the screen that measures each point of a patch from a clean past, and the joint
explanation of neighbouring events).
"""

from __future__ import annotations

from typing import Any, Callable

import numpy as np

import _quorvel
from quorvel._outlier_types import critical_value
from quorvel._robust import mad_scale
from quorvel.fit import arma_polynomials, sarima_polynomials

MAX_OUTER = 4


def _polynomials(res: Any, seasonal: bool):
    describe = sarima_polynomials if seasonal else arma_polynomials
    return describe(res._fit, 3.0, robust=False)


def chen_liu(y: np.ndarray, fit_mle: Callable[[np.ndarray], Any], seasonal: bool,
             types: tuple[str, ...] = ("AO", "LS", "TC"), delta: float = 0.7
             ) -> list[tuple[int, str]]:
    """The events (time, type) the classical procedure finds in `y`; `fit_mle` fits a series of
    the same length with the model by Gaussian maximum likelihood."""
    n = y.size
    critical = critical_value(n)
    found: list[tuple[int, str]] = []
    adjusted = y
    for _ in range(MAX_OUTER):
        poly = _polynomials(fit_mle(adjusted), seasonal)
        e0 = _quorvel.outlier_residuals(y, poly.ar, poly.ma, poly.constant)
        start = max(poly.ar.size, poly.ma.size)
        scale = mad_scale(e0[start:])
        if not scale > 0:
            return found

        def regress(events: list[tuple[int, str]]) -> dict:
            return _quorvel.outlier_regression(e0, poly.ar, poly.ma, [t for t, _ in events],
                                               [k for _, k in events], scale, delta)

        events: list[tuple[int, str]] = []
        residuals = e0
        while True:
            taken = {t for t, _ in events}
            free = [t for t in range(start, n) if t not in taken]
            if not free:
                break
            stats = np.abs(_quorvel.outlier_statistics(residuals, poly.ar, poly.ma, free,
                                                       list(types), scale, delta)["t_stat"])
            stats = np.nan_to_num(stats, nan=0.0)
            i, k = np.unravel_index(int(np.argmax(stats)), stats.shape)
            if not stats[i, k] > critical:
                break
            trial = events + [(free[i], types[k])]
            fitted = regress(trial)
            if not np.all(np.isfinite(fitted["effect"])):
                break
            events, residuals = trial, fitted["residuals"]
        while events:
            fitted = regress(events)
            t_stats = np.nan_to_num(np.abs(fitted["t_stat"]), nan=0.0)
            weakest = int(np.argmin(t_stats))
            if t_stats[weakest] >= critical:
                break
            del events[weakest]
        if sorted(events) == sorted(found):
            break
        found = sorted(events)
        if not found:
            break
        fitted = regress(found)
        adjusted = y - _quorvel.outlier_effects([t for t, _ in found], [k for _, k in found],
                                                np.asarray(fitted["effect"], dtype=float),
                                                poly.ar, poly.ma, n, delta)
    return found
