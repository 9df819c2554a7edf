"""What kind of outlier: additive (AO), level shift (LS), temporary change (TC), innovational (IO).

After the robust fit, an iterative procedure in the spirit of Chen and Liu (1993) classifies the
unusual points and estimates their effects; it calls fits and never changes one:

1. The search starts from the fit's own verdict: each point that the trusted filter of the fit
   flags beyond the critical value (its standardised residual, at the fit's robust scale), in runs
   of at most three, is taken for an outlier, of the first type tested. A patch of outliers therefore does not hide its own
   members, as it does from a search that adds one outlier at a time.
2. All effects are estimated jointly by least squares on the plain residuals of the series
   (``_quorvel.outlier_regression``), and the events change one move at a time: an event takes the
   type that leaves the least unexplained; the event of the smallest joint statistic goes if that
   is below the critical value; at every time after the filter's start-up, each type's statistic
   on what the events leave unexplained comes from the fit's pi-weights (the signature of a unit
   outlier in the plain residuals) and its innovation scale (``_quorvel.outlier_statistics``, whose
   cost per time does not grow with the series), and the largest joins if above the critical
   value. Every time is tested, since a level shift's jump can be small beside the noise and still
   show in the many residuals after it.
3. The search stops when no move applies.
4. The series less every effect but the innovational outliers' (shocks the process went through,
   which it keeps) is fitted again with the same robust estimator, and the next round
   starts from that fit, keeping the events found, until a round finds nothing new (at most
   :data:`MAX_ROUNDS` rounds).

The critical value depends on the length n: 3 up to n = 50, then rising by 0.0025 per
observation as in R's tsoutliers, but only up to 3.5 (reached at n = 250) instead of 4. There are
about three tests per point, so a bar that keeps rising keeps the false events per series
constant and lets the share of real outliers found fall as series grow; held at 3.5, clean
Gaussian series give about the same rate of false events per point at every length, well below
one per 200 points (bench/outlier_types.py), while an additive outlier of 3.5 innovation standard
deviations, whose statistic is about 4 in an AR(1) of 0.6, is still found most of the time. Starting from a robust fit keeps the scale and the coefficients those of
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
    return float(min(3.5, max(3.0, 3.0 + 0.0025 * (n - 50))))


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


#: The level of the whole series, a nuisance of every regression: a level shift at time 0.
_LEVEL = (0, "LS")


def _regressed(e0: np.ndarray, poly: Polynomials, events: list[tuple[int, str]],
               delta: float, level: bool = True) -> dict:
    """The joint regression of the events; with `level`, also of the series' level, so that the
    fit's location (a median, between the levels of a series that shifted) is not mistaken for
    a level shift early in the series. The level is not reported: the refit estimates it."""
    nuisance = [_LEVEL] if level else []
    fitted = _quorvel.outlier_regression(e0, poly.ar, poly.ma,
                                         [t for t, _ in nuisance + events],
                                         [k for _, k in nuisance + events], poly.scale, delta)
    if level:
        fitted = {"effect": fitted["effect"][1:], "t_stat": fitted["t_stat"][1:],
                  "residuals": fitted["residuals"]}
    return fitted


def _usable(fitted: dict) -> bool:
    return bool(np.all(np.isfinite(fitted["effect"])))


def _unexplained(fitted: dict, start: int) -> float:
    rest = fitted["residuals"][start:]
    return float(rest @ rest)


#: Moves of the search at most per round: each adds, drops or retypes one event.
MAX_MOVES = 50


def _search(y: np.ndarray, poly: Polynomials, kept: list[tuple[int, str]], types: tuple[str, ...],
            delta: float, critical: float) -> tuple[list[tuple[int, str]], dict | None]:
    """One round of detection from one fit: the events (those kept from earlier rounds first)
    and their joint regression (None when there are none).

    The search starts from the fit's own verdict: every point its trusted filter flags beyond
    the critical value, in runs of at most three, is taken for an outlier of the first type
    tested (additive, when tested),
    which keeps a patch of outliers from hiding its members. Each of those, in time order, then
    takes the type that leaves the least unexplained beside the others (so that the first flag
    of a level shift becomes the shift and the flags after it lose their significance). Then,
    one move at a time, until none applies: the event of the smallest joint statistic goes when
    that is below the critical value; the (time, type) of the largest statistic on what the events
    leave unexplained joins when that is above it (its type chosen by that statistic).
    """
    e0 = _quorvel.outlier_residuals(y, poly.ar, poly.ma, poly.constant)
    start = max(poly.ar.size, poly.ma.size)
    # The level leaves no trace in the differences of an integrated model: nothing to estimate.
    level = _usable(_quorvel.outlier_regression(e0, poly.ar, poly.ma, [0], ["LS"], poly.scale,
                                                delta)) if e0.size > start else False
    if level:
        e0 = _regressed(e0, poly, [], delta)["residuals"]
    taken = {t for t, _ in kept}
    events = list(kept) + [(t, types[0]) for t in _short_runs(poly.z, critical)
                           if t not in taken]
    fitted = _regressed(e0, poly, events, delta, level) if events else None
    while fitted is not None and not _usable(fitted):
        events.pop()
        fitted = _regressed(e0, poly, events, delta, level) if events else None
    for j in range(len(kept), len(events)):
        if fitted is not None:
            events, fitted = _retyped(e0, poly, events, j, fitted, types, delta, start, level)
    candidates = np.flatnonzero(np.isfinite(poly.z)).tolist()
    for _ in range(MAX_MOVES):
        if fitted is not None:
            weakest = int(np.argmin(np.abs(fitted["t_stat"])))
            if abs(fitted["t_stat"][weakest]) < critical:
                del events[weakest]
                fitted = _regressed(e0, poly, events, delta, level) if events else None
                continue
        taken = {t for t, _ in events}
        free = [t for t in candidates if t not in taken]
        if not free:
            break
        residuals = e0 if fitted is None else fitted["residuals"]
        stats = _quorvel.outlier_statistics(residuals, poly.ar, poly.ma, free, list(types),
                                            poly.scale, delta)
        size = np.abs(stats["t_stat"])
        i, k = np.unravel_index(int(np.argmax(size)), size.shape)
        if not size[i, k] > critical:
            break
        tried = _regressed(e0, poly, events + [(free[i], types[k])], delta, level)
        if not _usable(tried):
            candidates.remove(free[i])
            continue
        events, fitted = events + [(free[i], types[k])], tried
    return events, fitted


#: The longest run of consecutive flags the search starts from as separate outliers.
MAX_RUN = 3


def _short_runs(z: np.ndarray, critical: float) -> list[int]:
    """The times flagged beyond the critical value in runs of at most :data:`MAX_RUN`. A longer
    run is the series away from the fit's level (a shift early in the series puts the fit's
    median at the later level), which the search finds as one event, not as a run of them."""
    with np.errstate(invalid="ignore"):
        flagged = np.abs(np.nan_to_num(z)) > critical
    times: list[int] = []
    edges = np.flatnonzero(np.diff(np.concatenate(([0], flagged.astype(np.int8), [0]))))
    for first, stop in zip(edges[::2].tolist(), edges[1::2].tolist()):
        if stop - first <= MAX_RUN:
            times.extend(range(first, stop))
    return times


def _retyped(e0: np.ndarray, poly: Polynomials, events: list[tuple[int, str]], j: int,
             fitted: dict, types: tuple[str, ...], delta: float, start: int,
             level: bool) -> tuple[list[tuple[int, str]], dict]:
    """The events with event j of the type that leaves the least unexplained (its own unless
    another leaves less by more than rounding)."""
    best, best_fit = events, fitted
    least = _unexplained(fitted, start) * (1.0 - 1e-9)
    time, kind = events[j]
    for other in types:
        if other == kind:
            continue
        trial = events[:j] + [(time, other)] + events[j + 1:]
        tried = _regressed(e0, poly, trial, delta, level)
        if _usable(tried) and _unexplained(tried, start) < least:
            best, best_fit, least = trial, tried, _unexplained(tried, start)
    return best, best_fit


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
