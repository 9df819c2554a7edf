"""What kind of outlier: additive (AO), level shift (LS), temporary change (TC), innovational (IO).

After the robust fit, an iterative procedure in the spirit of Chen and Liu (1993) classifies the
unusual points and estimates their effects; it calls fits and never changes one:

1. Every time after the trusted filter's start-up is a candidate: a level shift's jump can be
   small beside the noise and still show in the many residuals after it.
2. At each candidate, each type's statistic comes from the fit's pi-weights (the signature of a
   unit outlier in the plain residuals) and the innovation scale of the fit's trusted filter, a
   robust scale for the robust methods (``_quorvel.outlier_statistics``, whose cost per time does
   not grow with the series). The largest statistic, if above the critical value, adds its
   (time, type) to the events, whose effects are then re-estimated jointly by least squares on the
   plain residuals of the series (``_quorvel.outlier_regression``); the search goes on with the
   residuals those effects leave, until no statistic exceeds the critical value.
3. Events whose joint statistic falls below the critical value are dropped, the least significant
   first.
4. The series less every effect but the innovational outliers' (shocks the process went through,
   which it keeps) is fitted again with the same robust estimator, and the next round
   starts from that fit, keeping the events found, until a round finds nothing new (at most
   :data:`MAX_ROUNDS` rounds).

The critical value grows with the length n, as in R's tsoutliers: 3 up to n = 50, 4 from n = 450,
linear between; there are about n tests per type, so a longer series needs a higher bar for the
same rate of false events. Starting from a robust fit keeps the scale and the coefficients those of
the clean part of the series, so that one outlier does not hide its neighbours (masking) the way it
does when it inflates a classical fit's scale.
"""

from __future__ import annotations

from collections.abc import Callable
from dataclasses import dataclass, field
from typing import Any

import numpy as np

import _quorvel

#: Every type, in the order a tie between statistics is broken.
OUTLIER_TYPES = ("AO", "LS", "TC", "IO")

#: The types tested by default; an innovational outlier is not a data error, so it is asked for.
DEFAULT_OUTLIER_TYPES = ("AO", "LS", "TC")

#: The decay rate of a temporary change per step, as is usual.
DEFAULT_TC_DELTA = 0.7

#: Rounds of detection and refitting at most.
MAX_ROUNDS = 4


def critical_value(n: int) -> float:
    """The critical value of the outlier statistics for a series of n observations."""
    return float(min(4.0, max(3.0, 3.0 + 0.0025 * (n - 50))))


def as_outlier_types(types: Any) -> tuple[str, ...]:
    """Validate `outlier_types`: a tuple or list of distinct names among 'AO', 'LS', 'TC' and
    'IO' (any case), possibly empty; returned in the canonical order."""
    if isinstance(types, str) or not isinstance(types, (tuple, list)):
        raise TypeError("outlier_types must be a tuple or list of 'AO', 'LS', 'TC' and 'IO' "
                        f"(or () for none), got {type(types).__name__}")
    names = []
    for name in types:
        if not isinstance(name, str):
            raise TypeError(f"outlier_types must hold strings, got {type(name).__name__}")
        upper = name.strip().upper()
        if upper not in OUTLIER_TYPES:
            raise ValueError(f"unknown outlier type {name!r}; the types are 'AO' (additive), "
                             "'LS' (level shift), 'TC' (temporary change) and 'IO' "
                             "(innovational)")
        if upper in names:
            raise ValueError(f"outlier type {upper!r} is given twice")
        names.append(upper)
    return tuple(name for name in OUTLIER_TYPES if name in names)


def as_tc_delta(delta: Any) -> float:
    """Validate the decay rate of a temporary change: a real number strictly between 0 and 1."""
    if isinstance(delta, (bool, np.bool_)) or not isinstance(delta, (int, float, np.number)):
        raise TypeError(f"tc_delta must be a number, got {type(delta).__name__}")
    value = float(delta)
    if not 0.0 < value < 1.0:
        raise ValueError(f"tc_delta must lie strictly between 0 and 1, got {delta!r}")
    return value


@dataclass(frozen=True)
class Polynomials:
    """A fit as the outlier statistics see it: expanded AR (in levels) and MA coefficients, the
    recursion's constant, the robust innovation scale and the trusted filter's standardised
    residuals (NaN where the filter has none)."""

    ar: np.ndarray
    ma: np.ndarray
    constant: float
    scale: float
    z: np.ndarray


@dataclass(frozen=True)
class OutlierEvents:
    """The outliers found and what the procedure was asked.

    ``times`` are positions in the series; ``effects`` the sizes in the series' units;
    ``t_stats`` their joint statistics; ``std_resid`` the standardised residual of the first fit
    at each time; ``observed`` the series as given (the fit underneath is of the series less
    the effects); ``ar`` and ``ma`` the polynomials the effects were estimated with.
    """

    types_tested: tuple[str, ...]
    delta: float
    critical: float
    observed: np.ndarray
    ar: np.ndarray
    ma: np.ndarray
    times: tuple[int, ...] = ()
    types: tuple[str, ...] = ()
    effects: np.ndarray = field(default_factory=lambda: np.zeros(0))
    t_stats: np.ndarray = field(default_factory=lambda: np.zeros(0))
    std_resid: np.ndarray = field(default_factory=lambda: np.zeros(0))
    rounds: int = 0

    def effect(self, length: int) -> np.ndarray:
        """The combined effect of the events removed from the series, over `length` points from
        the first observation (a length beyond the series continues them into the forecasts).

        An innovational outlier is not among them: it is a shock the process itself went
        through, not an error in the data, so the series keeps it and the fit's own dynamics
        carry it on."""
        removed = [j for j, kind in enumerate(self.types) if kind != "IO"]
        if not removed:
            return np.zeros(length)
        return _quorvel.outlier_effects([self.times[j] for j in removed],
                                        [self.types[j] for j in removed], self.effects[removed],
                                        self.ar, self.ma, length, self.delta)


def _regressed(e0: np.ndarray, poly: Polynomials, events: list[tuple[int, str]],
               delta: float) -> dict:
    return _quorvel.outlier_regression(e0, poly.ar, poly.ma, [t for t, _ in events],
                                       [k for _, k in events], poly.scale, delta)


def _search(y: np.ndarray, poly: Polynomials, kept: list[tuple[int, str]], types: tuple[str, ...],
            delta: float, critical: float) -> tuple[list[tuple[int, str]], dict | None]:
    """One round of detection from one fit: the events (those kept from earlier rounds first)
    and their joint regression (None when there are none)."""
    e0 = _quorvel.outlier_residuals(y, poly.ar, poly.ma, poly.constant)
    events = list(kept)
    fitted = _regressed(e0, poly, events, delta) if events else None
    if fitted is not None and not np.all(np.isfinite(fitted["effect"])):
        events, fitted = [], None
    residuals = e0 if fitted is None else fitted["residuals"]
    taken = {t for t, _ in events}
    candidates = [t for t in np.flatnonzero(np.isfinite(poly.z)).tolist() if t not in taken]
    while candidates:
        stats = _quorvel.outlier_statistics(residuals, poly.ar, poly.ma, candidates, list(types),
                                            poly.scale, delta)
        size = np.abs(stats["t_stat"])
        i, k = np.unravel_index(int(np.argmax(size)), size.shape)
        if not size[i, k] > critical:
            break
        trial = events + [(candidates[i], types[k])]
        tried = _regressed(e0, poly, trial, delta)
        del candidates[i]
        if not np.all(np.isfinite(tried["effect"])):
            continue
        events, fitted, residuals = trial, tried, tried["residuals"]
    # Effects that a later neighbour explains better lose their significance jointly.
    while fitted is not None:
        weakest = int(np.argmin(np.abs(fitted["t_stat"])))
        if abs(fitted["t_stat"][weakest]) >= critical:
            break
        del events[weakest]
        fitted = _regressed(e0, poly, events, delta) if events else None
    return events, fitted


def classify(y: np.ndarray, first: Any, refit: Callable[[np.ndarray], Any],
             polynomials: Callable[[Any], Polynomials], types: tuple[str, ...],
             delta: float) -> tuple[Any, OutlierEvents]:
    """Run the procedure from the fit `first` of the series `y`.

    `refit` fits a series of the same length with the same model and estimator; `polynomials`
    describes a fit. Returns the last fit (of `y` less the effects) and the events.
    """
    critical = critical_value(y.size)
    fit, poly = first, polynomials(first)
    z0 = poly.z
    events: list[tuple[int, str]] = []
    result = OutlierEvents(types, delta, critical, y, poly.ar, poly.ma)
    for rounds in range(1, MAX_ROUNDS + 1):
        found, fitted = _search(y, poly, events, types, delta, critical)
        if set(found) == set(events):
            break
        events = found
        if fitted is None:
            result = OutlierEvents(types, delta, critical, y, poly.ar, poly.ma, rounds=rounds)
            fit = first
        else:
            result = OutlierEvents(
                types, delta, critical, y, poly.ar, poly.ma, tuple(t for t, _ in events),
                tuple(k for _, k in events), np.asarray(fitted["effect"], dtype=float),
                np.asarray(fitted["t_stat"], dtype=float),
                np.array([z0[t] for t, _ in events], dtype=float), rounds)
            fit = refit(y - result.effect(y.size))
        poly = polynomials(fit)
    order = np.argsort(np.asarray(result.times, dtype=int), kind="stable")
    if order.size:
        result = OutlierEvents(
            result.types_tested, delta, critical, y, result.ar, result.ma,
            tuple(result.times[j] for j in order), tuple(result.types[j] for j in order),
            result.effects[order], result.t_stats[order], result.std_resid[order],
            result.rounds)
    return fit, result
