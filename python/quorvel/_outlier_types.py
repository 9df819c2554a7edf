"""What kind of outlier: additive (AO), level shift (LS), temporary change (TC), innovational (IO).

After the robust fit, an iterative procedure in the spirit of Chen and Liu (1993) classifies the
unusual points and estimates their effects; it calls fits and never changes one:

1. Candidates come from a screen of the series with the fit's coefficients and robust scale
   (``_quorvel.outlier_screen``): the one-step residuals of a recursion that replaces every
   point beyond 2.5 scales by its prediction, so that each point of a patch of outliers is
   measured from a clean past and none hides the next. (The fit's own trusted filter accepts a
   rejected point when the points after it agree with it, which a patch of same-signed additive
   outliers does, and so reads the patch as one move.) Points beyond the critical value at most
   three steps apart form a cluster; a cluster of at most three is taken for an additive outlier
   at each point, a longer one is the series away from the predicted level and gives a level
   shift at its ends. A classical fit (``"mle"``) is screened by its plain residuals, as in the
   classical procedure. The level shifts already found are taken out of the series first.
2. All effects are estimated jointly by least squares on the plain residuals of the series
   (``_quorvel.outlier_regression``, with the series' level as a nuisance term). A set of events
   is judged by the sum of squares it leaves unexplained, in squared scales, plus a penalty per
   event: the square of the critical value, or 2 for an event at a point the screen flagged.
   Neighbouring events (at most two steps apart) are explained together by whichever of these
   the criterion prefers: as they are; an additive outlier at each; one event of any type at the
   first; additive outliers followed by one event of another type at the last; a temporary
   change spread into additive outliers at its time and the next one or two; a level shift
   moved by one or two steps, or behind an additive outlier at its old time. Three same-signed
   additive outliers are thus compared with one temporary change as a whole, not typed by their
   first point.
3. Then, one move at a time: an event goes when its joint statistic is below the critical value
   (below 3 for an additive outlier at a flagged point, which its flag already showed beyond
   it); otherwise, at every time after the filter's start-up, each type's statistic on what the
   events leave unexplained comes from the fit's pi-weights (the signature of a unit outlier in
   the plain residuals) and its innovation scale (``_quorvel.outlier_statistics``, whose cost
   per time does not grow with the series), and the largest joins if above the critical value,
   its neighbourhood explained again as in 2. Every time is tested, since a level shift's jump
   can be small beside the noise and still show in the many residuals after it. The search
   stops when no move applies. A series of more than 1000 points is searched in windows of 500
   that see 250 points more on either side, each event estimated with its neighbours, so that
   the cost grows in proportion to the length rather than with the number of events times it.
4. The series less every effect but the innovational outliers' (shocks the process went through,
   which it keeps) is fitted again with the same estimator, and the next round starts from that
   fit: the level shifts found stay, the other events are found again from its screen, until a
   round finds the same events (at most :data:`MAX_ROUNDS` rounds). A fit bent by a level shift
   misreads the points near it; the refit of the series less the shift does not. A robust
   fit's scale is kept from round to round unless the level shifts change (see
   :func:`_rounds`).
5. A robust fit of a stationary model may read a level shift as persistence (an AR coefficient
   near one), under which the shift is not significant, so that nothing is found and nothing
   refitted. Unless a level shift was found there, the most marked step in the level of the
   series less the effects found (the largest standardised difference of the means before and
   after a time) is taken out, the series fitted again and the rounds run from that fit with
   the step as a level shift; their outcome replaces the first when their search keeps the
   shift beyond the critical value and it explains the series better by the search's measure
   (a persistent process wanders in level, and a step taken out of it makes the fit less
   persistent, under which the step is significant). Steps smaller than :data:`STEP_FLOOR`
   scales are not tried, nor steps of an integrated model (which differences the level away
   and sees a shift as it is) or of a classical fit (whose pass stays the classical procedure).

The critical value depends on the length n: 3 up to n = 50, then rising by 0.0025 per
observation as in R's tsoutliers, but only up to 3.25 (reached at n = 150) instead of 4. There
are about three tests per point, so a bar that keeps rising keeps the false events per series
constant and lets the share of real outliers found fall as series grow. Held at 3.25, clean
Gaussian series of ARMA and airline models give 0.2 to 0.8 false events per 200 points at n = 150
and at n = 400 (bench/outlier_types.py), within one per 200; a bar of 3.5 from n = 250 on halves
that at n = 400 but finds 10 to 15 points fewer of the outliers of 3.5 innovation standard
deviations, and a bar of 3 doubles it, to about one per 200. A temporary change in an AR(1) of
0.6 stays the hardest to find: its signature in the residuals is nearly one spike, so its
statistic is little more than its size, and it is told from an additive or innovational outlier
only by the few residuals after it. Starting from a robust fit keeps the scale and the
coefficients those of the clean part of the series, so that one outlier does not hide its
neighbours (masking) the way it does when it inflates a classical fit's scale.
"""

from __future__ import annotations

from collections.abc import Callable
from dataclasses import dataclass, field, replace
from typing import Any

import numpy as np

import _quorvel

from quorvel._robust import mad_scale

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
    return float(min(3.25, max(3.0, 3.0 + 0.0025 * (n - 50))))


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
    recursion's constant, the innovation scale, the trusted filter's standardised residuals (NaN
    where the filter has none) and whether the estimator is robust."""

    ar: np.ndarray
    ma: np.ndarray
    constant: float
    scale: float
    z: np.ndarray
    robust: bool = True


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

    def effect_variance(self, n: int, steps: int) -> np.ndarray:
        """The variance that the estimated effects carried into `steps` forecasts after `n`
        observations add to them, in the series' units squared: each effect's standard error
        (its size over its joint statistic) along its path. The effects are taken as
        uncorrelated, which holds for events apart from each other."""
        total = np.zeros(steps)
        for j, kind in enumerate(self.types):
            if kind == "IO" or not np.isfinite(self.t_stats[j]) or self.t_stats[j] == 0:
                continue
            se = abs(self.effects[j] / self.t_stats[j])
            path = _quorvel.outlier_effects([self.times[j]], [kind], np.array([se]), self.ar,
                                            self.ma, n + steps, self.delta)[n:]
            total += np.asarray(path) ** 2
        return total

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


#: Moves of the search at most per round: each adds, drops or re-explains events.
MAX_MOVES = 50

#: What an event costs at a time the first screen flagged, in squared scales; elsewhere an
#: event costs the square of the critical value, so that it joins when its statistic exceeds
#: that value. Twice Akaike's price: a temporary change's first steps are flagged too, and at 2
#: two more additive outliers there bought the noise of those steps (a chi-squared with two
#: degrees of freedom beyond 4, one series in seven) and split the change; beyond 8 it is one
#: in fifty.
FLAGGED_PENALTY = 4.0

#: The joint statistic an additive outlier at a flagged point must keep: the flag showed it
#: beyond the critical value from a clean past, beside the other outliers of its patch.
FLAGGED_BAR = 3.0

#: Events at most this many steps apart are explained together.
GROUP_GAP = 2


class _Criterion:
    """The search's measure of a set of events: the sum of squares they leave unexplained over
    the squared scale, plus each event's penalty. Lower is better."""

    def __init__(self, e0: np.ndarray, poly: Polynomials, delta: float, level: bool,
                 flagged: frozenset[int], critical: float) -> None:
        self.e0, self.poly, self.delta, self.level = e0, poly, delta, level
        self.flagged, self.critical = flagged, critical
        self.start = max(poly.ar.size, poly.ma.size)
        self.fitted: dict[tuple[tuple[int, str], ...], dict | None] = {}

    def fit(self, events: list[tuple[int, str]]) -> dict | None:
        """The joint regression of the events (sorted by time), None when they are dependent
        (or none)."""
        if not events:
            return None
        # The search comes back to the same sets: each neighbourhood is explained again after
        # every move near it, and most of its alternatives are the ones it weighed before.
        key = tuple(events)
        if key not in self.fitted:
            fitted = _regressed(self.e0, self.poly, events, self.delta, self.level)
            if _usable(fitted):
                fitted["unexplained"] = self.unexplained(fitted["residuals"])
                self.fitted[key] = fitted
            else:
                self.fitted[key] = None
        return self.fitted[key]

    def unexplained(self, residuals: np.ndarray) -> float:
        # In scales before squaring: the squares of a series near 1e-300 would underflow.
        rest = residuals[self.start:] / self.poly.scale
        return float(rest @ rest)

    def value(self, events: list[tuple[int, str]], fitted: dict | None) -> float:
        rest = self.unexplained(self.e0) if fitted is None else fitted["unexplained"]
        return rest + sum(self.penalty(t) for t, _ in events)

    def penalty(self, time: int) -> float:
        """What an event at `time` costs: :data:`FLAGGED_PENALTY` where the first screen
        flagged the point, the square of the critical value elsewhere."""
        return FLAGGED_PENALTY if time in self.flagged else self.critical**2

    def bar(self, event: tuple[int, str]) -> float:
        """The square of the joint statistic an event must keep: an additive outlier where the
        screen flagged one keeps its flag's lower bar, any other event must be significant."""
        time, kind = event
        return FLAGGED_BAR**2 if kind == "AO" and time in self.flagged else self.critical**2


def _groups(events: list[tuple[int, str]]) -> list[list[int]]:
    """Indices of the events (sorted by time) in chains whose neighbours are at most
    :data:`GROUP_GAP` steps apart."""
    groups: list[list[int]] = []
    for j, (time, _) in enumerate(events):
        if groups and time - events[groups[-1][-1]][0] <= GROUP_GAP:
            groups[-1].append(j)
        else:
            groups.append([j])
    return groups


def _best_explanation(crit: _Criterion, events: list[tuple[int, str]], fitted: dict | None,
                      group: list[int], types: tuple[str, ...]
                      ) -> tuple[list[tuple[int, str]], dict | None]:
    """The events with the group (indices of neighbouring events) explained as the criterion
    likes best (see :func:`_resolved`); `events` itself when nothing is strictly better."""
    members = [events[j] for j in group]
    rest = [e for j, e in enumerate(events) if j not in group]
    first = members[0][0]
    options = [[(t, "AO") for t, _ in members]] if "AO" in types else []
    options += [[(first, kind)] for kind in types]
    options += [[m for m in members if m[0] != t] + [(t, "AO"), (t + step, "LS")]
                for t, kind in members if kind == "LS" and "AO" in types
                for step in (1, 2) if t + step < crit.e0.size
                and t + step not in {m[0] for m in members}]
    # A level shift's jump is blurred by the noise: it may move, over a member there.
    options += [[m for m in members if m[0] not in (t, t + step)] + [(t + step, "LS")]
                for t, kind in members if kind == "LS"
                for step in (-2, -1, 1, 2) if 0 < t + step < crit.e0.size]
    taken = {m[0] for m in members}
    options += [[m for m in members if m[0] != t] + [(t + k, "AO") for k in range(size)]
                for t, kind in members if kind in ("TC", "IO") and "AO" in types
                for size in (2, MAX_RUN) if t + size <= crit.e0.size
                and not taken & set(range(t + 1, t + size))]
    if len(members) > 1:
        last = members[-1][0]
        options += [[(t, "AO") for t, _ in members[:-1]] + [(last, kind)]
                    for kind in types if kind != "AO"]
    trials = [sorted(rest + option) for option in options if sorted(option) != members]
    # A temporary change read as a level shift and a shift back a few steps later, beyond the
    # group: one change at the first.
    if "TC" in types:
        span = _decay_span(crit.delta)
        trials += [sorted([e for e in rest if e != (later, "LS")]
                          + [m for m in members if m[0] != t] + [(t, "TC")])
                   for t, kind in members if kind == "LS"
                   for later, other in rest if other == "LS" and t < later <= t + span]
    best, best_fit, least = events, fitted, crit.value(events, fitted)
    for trial in trials:
        tried = crit.fit(trial)
        if tried is None:
            continue
        value = crit.value(trial, tried)
        if value < least:
            best, best_fit, least = trial, tried, value
    return best, best_fit


def _decay_span(delta: float) -> int:
    """The steps a temporary change decaying at `delta` (in (0, 1)) takes to fall to a tenth."""
    return int(np.ceil(np.log(0.1) / np.log(delta)))


def _resolved(crit: _Criterion, events: list[tuple[int, str]], fitted: dict | None,
              types: tuple[str, ...],
              around: int | None = None) -> tuple[list[tuple[int, str]], dict | None]:
    """The events with each group of neighbouring events explained in the way the criterion
    likes best: as they are, an additive outlier at each of their times, one event of any type
    at the group's first time, additive outliers followed by an event of another type at the
    last time, a temporary change or innovational outlier spread into additive outliers at its
    time and the next one or two, a level shift moved by one or two steps (over a member
    there), moved one or two steps later behind an additive outlier at its time, or taken with a
    later level shift, before the change would have decayed to a tenth, as one temporary change
    at its time. The current explanation stays unless another is strictly better. With
    `around`, only the groups near that time (where an event just joined) are explained
    again."""
    # One pass in time order; a group that changed is looked at again before the next, each
    # change lowering the criterion.
    after = -1
    for _ in range(MAX_MOVES):
        groups = [g for g in _groups(events) if events[g[0]][0] > after and (
            around is None or any(abs(events[j][0] - around) <= 2 * GROUP_GAP for j in g))]
        if not groups:
            break
        group = groups[0]
        best, best_fit = _best_explanation(crit, events, fitted, group, types)
        if best is events:
            after = events[group[-1]][0]
        else:
            events, fitted = best, best_fit
    return events, fitted


#: Series longer than this are searched in windows: every move of the search fits the events
#: jointly, and the events of a long series grow in number with it, so one search over the
#: whole series costs a power of its length. A window holds :data:`WINDOW` points and sees
#: :data:`WINDOW_MARGIN` more on either side, far beyond where the signature of an outlier of any
#: usual model has died out (or, for a level shift, settled into a level the window's own level
#: term absorbs).
WINDOW = 500
WINDOW_MARGIN = 250
LONGEST_UNWINDOWED = WINDOW + 2 * WINDOW_MARGIN


def _shifted(events: list[tuple[int, str]], a: int, b: int) -> list[tuple[int, str]]:
    """The events in [a, b), with times relative to a."""
    return [(t - a, k) for t, k in events if a <= t < b]


def _search(y: np.ndarray, poly: Polynomials, kept: list[tuple[int, str]],
            screened: list[tuple[int, str]], types: tuple[str, ...], delta: float,
            critical: float, flagged: frozenset[int]) -> tuple[list[tuple[int, str]], dict | None]:
    """One round of detection from one fit: the events, sorted by time, and their effects and
    joint statistics (None when there are none). The events kept from earlier rounds and those
    the screen suggests (`screened`) are the start. A series longer than
    :data:`LONGEST_UNWINDOWED` is searched window by window, each event estimated with the
    events near it, so that the cost grows with the length only in proportion."""
    e0 = _quorvel.outlier_residuals(y, poly.ar, poly.ma, poly.constant)
    n = e0.size
    if n <= LONGEST_UNWINDOWED:
        return _search_span(e0, poly, kept, screened, types, delta, critical, flagged)
    found: list[tuple[int, str, float, float, int]] = []
    for window, lo in enumerate(range(0, n, WINDOW)):
        hi = min(lo + WINDOW, n)
        a, b = max(0, lo - WINDOW_MARGIN), min(n, hi + WINDOW_MARGIN)
        events, fitted = _search_span(
            e0[a:b], replace(poly, z=poly.z[a:b]), _shifted(kept, a, b),
            _shifted(screened, a, b), types, delta, critical,
            frozenset(t - a for t in flagged if a <= t < b))
        if fitted is None:
            continue
        found += [(t + a, k, float(fitted["effect"][j]), float(fitted["t_stat"][j]), window)
                  for j, (t, k) in enumerate(events) if lo <= t + a < hi]
    # A level shift near a window's edge may be placed a step apart by the windows on either
    # side of it: one event, kept where its statistic is larger.
    merged: list[tuple[int, str, float, float, int]] = []
    for event in sorted(found):
        last = merged[-1] if merged else None
        if (last is not None and last[4] != event[4] and last[1] == event[1]
                and event[0] - last[0] <= GROUP_GAP):
            if abs(event[3]) > abs(last[3]):
                merged[-1] = event
            continue
        merged.append(event)
    if not merged:
        return [], None
    return ([(t, k) for t, k, _, _, _ in merged],
            {"effect": np.array([e[2] for e in merged]),
             "t_stat": np.array([e[3] for e in merged])})


def _search_span(e0: np.ndarray, poly: Polynomials, kept: list[tuple[int, str]],
                 screened: list[tuple[int, str]], types: tuple[str, ...], delta: float,
                 critical: float, flagged: frozenset[int]
                 ) -> tuple[list[tuple[int, str]], dict | None]:
    """The search of :func:`_search` over the plain residuals `e0` of a span of the series
    (times relative to its start)."""
    start = max(poly.ar.size, poly.ma.size)
    # The level leaves no trace in the differences of an integrated model: nothing to estimate.
    level = _usable(_quorvel.outlier_regression(e0, poly.ar, poly.ma, [0], ["LS"], poly.scale,
                                                delta)) if e0.size > start else False
    if level:
        e0 = _regressed(e0, poly, [], delta)["residuals"]
    crit = _Criterion(e0, poly, delta, level, flagged, critical)
    events = sorted(kept)
    fitted = crit.fit(events)
    # Shifts found with other coefficients may leave the same trace under these.
    while events and fitted is None:
        events.pop()
        fitted = crit.fit(events)
    taken = {t for t, _ in events}
    fresh = [e for e in screened if e[0] not in taken]
    together = crit.fit(sorted(events + fresh)) if fresh else None
    if together is not None:
        events, fitted = sorted(events + fresh), together
    else:
        # Some are dependent (two shifts one step apart at the end): one at a time.
        for event in fresh:
            trial = sorted(events + [event])
            tried = crit.fit(trial)
            if tried is not None:
                events, fitted = trial, tried
    events, fitted = _resolved(crit, events, fitted, types)
    candidates = np.flatnonzero(np.isfinite(poly.z)).tolist()
    for _ in range(MAX_MOVES):
        if fitted is not None:
            worth = np.nan_to_num(fitted["t_stat"] ** 2 - [crit.bar(e) for e in events],
                                  nan=-np.inf)
            weakest = int(np.argmin(worth))
            if worth[weakest] < 0.0:
                del events[weakest]
                fitted = crit.fit(events)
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
        trial = sorted(events + [(free[i], types[k])])
        tried = crit.fit(trial)
        if tried is None:
            candidates.remove(free[i])
            continue
        events, fitted = _resolved(crit, trial, tried, types, free[i])
    return events, fitted


#: The most flagged points a cluster may have for the search to start from them as separate
#: outliers.
MAX_RUN = 3

#: Flagged points at most this many steps apart form one cluster.
CLUSTER_GAP = 3


def _flagged(z: np.ndarray, critical: float, types: tuple[str, ...],
             joining: float | None = None, integrated: bool = False) -> list[tuple[int, str]]:
    """The events the screen's standardised residuals `z` suggest. Points beyond `joining`
    (the critical value by default) at most :data:`CLUSTER_GAP` steps apart form a cluster, and
    its points beyond the critical value are flagged. A cluster of at most :data:`MAX_RUN`
    flagged points gives an outlier of the first type tested at each; a larger one is the series
    away from the level the fit predicts, after a shift late in the series or before one early
    in it (which puts the fit's median at the later level), and gives a level shift at the first
    flagged point and after the last, where they lie inside the series. (Behind a shift of an MA
    model the screen rejects every other point: the residual it keeps after a rejection drives
    the next one beyond the bound.)

    A robust screen joins at its own bound: behind a level shift of a seasonal model it rejects
    every point, but the predictions it carries on follow the old level's season, and some of
    them fall between its bound and the critical value. Joined at the critical value, the run
    broke into dozens of clusters of a few points, each taken for additive outliers (61 events
    for one shift of an airline series, which the search then spent its moves on and lost the
    shift).

    An `integrated` model has no level to be away from: its screen finds the track again a few
    points after a shift (see :func:`_quorvel.outlier_screen`), and the end of the run is not a
    second shift. A long cluster gives a level shift at its first flagged point only."""
    joining = critical if joining is None else joining
    with np.errstate(invalid="ignore"):
        size = np.abs(np.nan_to_num(z))
        times = np.flatnonzero(size > min(joining, critical)).tolist()
    observed = np.flatnonzero(np.isfinite(z))
    if observed.size == 0:
        return []
    clusters: list[list[int]] = []
    for t in times:
        if clusters and t - clusters[-1][-1] <= CLUSTER_GAP:
            clusters[-1].append(t)
        else:
            clusters.append([t])
    events: list[tuple[int, str]] = []
    for cluster in clusters:
        flagged = [t for t in cluster if size[t] > critical]
        if not flagged:
            continue
        if len(flagged) <= MAX_RUN:
            events.extend((t, types[0]) for t in flagged)
        elif "LS" in types:
            ends = (flagged[0],) if integrated else (flagged[0], flagged[-1] + 1)
            events.extend((t, "LS") for t in ends if observed[0] < t < z.size)
    return events


#: The screen replaces a point by its prediction beyond this many scales: below the critical
#: value, so that the first point of a patch need not stand out alone for the next ones to be
#: measured from a clean past.
SCREEN_BOUND = 2.5


def _screened(y: np.ndarray, poly: Polynomials, critical: float) -> np.ndarray:
    """Standardised residuals to draw candidates from, NaN where the fit's filter has none: for
    a robust fit those of :func:`_quorvel.outlier_screen`, which rejects beyond
    :data:`SCREEN_BOUND`, so that each of several neighbouring outliers is measured from a clean past; for a
    classical fit its own (plain) residuals, as in the classical procedure."""
    if not poly.robust:
        return poly.z
    u = _quorvel.outlier_screen(y, poly.ar, poly.ma, poly.constant, poly.scale, SCREEN_BOUND)
    return np.where(np.isfinite(poly.z), u / poly.scale, np.nan)


def classify(y: np.ndarray, first: Any, refit: Callable[[np.ndarray], Any],
             polynomials: Callable[[Any], Polynomials], types: tuple[str, ...],
             delta: float) -> tuple[Any, OutlierEvents]:
    """Run the procedure from the fit `first` of the series `y`.

    `refit` fits a series of the same length with the same model and estimator; `polynomials`
    describes a fit. Returns the last fit (of `y` less the effects) and the events.
    """
    critical = critical_value(y.size)
    poly = polynomials(first)
    z0 = poly.z
    empty = OutlierEvents(types, delta, critical, y, poly.ar, poly.ma)
    done = _rounds(y, first, poly, empty, [], refit, polynomials, z0)
    assert done is not None
    fit, result = done
    if "LS" in types:
        fit, result = _second_start(y, fit, result, refit, polynomials, z0)
    order = np.argsort(np.asarray(result.times, dtype=int), kind="stable")
    if order.size:
        result = OutlierEvents(
            result.types_tested, delta, critical, y, result.ar, result.ma,
            tuple(result.times[j] for j in order), tuple(result.types[j] for j in order),
            result.effects[order], result.t_stats[order], result.std_resid[order],
            result.rounds)
    return fit, result


def _rounds(y: np.ndarray, fit: Any, poly: Polynomials, result: OutlierEvents,
            seeded: list[tuple[int, str]], refit: Callable[[np.ndarray], Any],
            polynomials: Callable[[Any], Polynomials], z0: np.ndarray,
            required: int | None = None) -> tuple[Any, OutlierEvents] | None:
    """Rounds of detection and refitting from the fit `fit` (described by `poly`) of `y` less
    the level shifts of `result`, which the first round keeps as candidates with the level shifts
    of `seeded`. With `required`, None unless the first round keeps a level shift within
    :data:`GROUP_GAP` steps of that time and the series less its effects can be fitted."""
    types, delta, critical = result.types_tested, result.delta, result.critical
    started = fit
    events: list[tuple[int, str]] = []
    scaled_for: list[tuple[int, str]] = []
    for rounds in range(1, MAX_ROUNDS + 1):
        # Each fit screens afresh, the later ones with coefficients that the outliers found no
        # longer bend; the level shifts found are taken out first, or every point after one
        # would be flagged again.
        shifts = [j for j, kind in enumerate(result.types) if kind == "LS"]
        level = _quorvel.outlier_effects([result.times[j] for j in shifts], ["LS"] * len(shifts),
                                         result.effects[shifts], poly.ar, poly.ma, y.size, delta)
        screened = _flagged(_screened(y - level, poly, critical), critical, types,
                            SCREEN_BOUND if poly.robust else None, _integrated(poly))
        flagged = frozenset(t for t, _ in screened)
        # The level shifts found stay; the rest is found again from the screen, which a fit
        # bent by a level shift may have misread.
        kept = [e for e in (events if rounds > 1 else seeded) if e[1] == "LS"]
        found, fitted = _search(y, poly, kept, screened, types, delta, critical, flagged)
        if required is not None and rounds == 1 and not _shift_near(found, required):
            return None
        if set(found) == set(events):
            break
        if fitted is None:
            result = OutlierEvents(types, delta, critical, y, poly.ar, poly.ma, rounds=rounds)
            fit = started
        else:
            outcome = OutlierEvents(
                types, delta, critical, y, poly.ar, poly.ma, tuple(t for t, _ in found),
                tuple(k for _, k in found), np.asarray(fitted["effect"], dtype=float),
                np.asarray(fitted["t_stat"], dtype=float),
                np.array([z0[t] for t, _ in found], dtype=float), rounds)
            refitted_fit = _refitted(refit, y - outcome.effect(y.size))
            if refitted_fit is None:
                if required is not None and rounds == 1:
                    return None
                break
            fit, result = refitted_fit, outcome
        events = found
        refitted = polynomials(fit)
        # A robust scale resists additive outliers and temporary changes: the refit's scale,
        # smaller once they are taken out, only says how much the refit moved, and taking it
        # lets every round find more in a clean series. A level shift moves every later
        # residual, which no robust scale resists: a new set of shifts calls for the refit's.
        level_shifts = sorted(e for e in events if e[1] == "LS")
        if refitted.robust and level_shifts == scaled_for:
            refitted = replace(refitted, scale=poly.scale)
        scaled_for = level_shifts
        poly = refitted
    return fit, result


def _integrated(poly: Polynomials) -> bool:
    """Whether the fit's AR polynomial in levels has a unit root (its coefficients sum to one):
    a differenced model, which has no level of its own. The same test as the screen's in
    :func:`_quorvel.outlier_screen`, so that the two never disagree on a model."""
    return abs(1.0 - float(np.sum(poly.ar))) < 1e-8


def _refitted(refit: Callable[[np.ndarray], Any], x: np.ndarray) -> Any:
    """The fit of `x`, None when it cannot be fitted: taking the effects out can leave more than
    half of the values equal (a series that is a step and a few noisy points), which no robust
    scale measures. The procedure then keeps what it had."""
    try:
        return refit(x)
    except ValueError:
        return None


def _shift_near(events: Any, time: int) -> bool:
    """Whether the events (pairs of time and type) hold a level shift within
    :data:`GROUP_GAP` steps of `time`."""
    return any(kind == "LS" and abs(t - time) <= GROUP_GAP for t, kind in events)


#: A step is looked for this many points at least from either end: nearer, a few points cannot
#: tell it from an additive outlier or a temporary change, which the screen finds anyway.
STEP_MARGIN = 10


#: The smallest step, in innovation scales, worth a second start, which costs a fit and a
#: search. The most marked step of a clean series is seldom as large (in about one series in
#: fifteen of an AR(1) of 0.6 at n = 150, one in six of an ARMA(1, 1) of 0.6 and 0.3, fewer
#: as series grow); a smaller shift bends the first fit less, and a larger floor misses shifts
#: of 3.5 scales whose steps the noise makes look smaller.
STEP_FLOOR = 2.0


#: How much better, by the search's measure, the outcome of the second start must explain the
#: series: the time of its step, which the scan chose, is one more parameter than the first
#: start has, priced as in Akaike's criterion. A persistent process (an AR(1) of 0.9) otherwise
#: trades its persistence for a step in one series in eight, by a hair.
SECOND_START_MARGIN = 2.0


def _step(x: np.ndarray) -> tuple[int, float] | None:
    """The time and size of the most marked step in the level of `x`: where the means before
    and after differ most in units of their standard error, on `x` clipped at three robust
    scales from its median so that an outlier left in it cannot make a step of its own. The
    size is the difference of the medians after and before. None for a series too short or
    constant."""
    n = x.size
    if n < 2 * STEP_MARGIN + 1:
        return None
    centre = float(np.median(x))
    spread = mad_scale(x)
    if not spread > 0.0:
        return None
    clipped = np.clip(x, centre - 3.0 * spread, centre + 3.0 * spread)
    sums = np.cumsum(clipped)
    before = np.arange(STEP_MARGIN, n - STEP_MARGIN + 1)
    after = n - before
    contrast = ((sums[-1] - sums[before - 1]) / after - sums[before - 1] / before) * np.sqrt(
        before * after / n)
    time = int(before[np.argmax(np.abs(contrast))])
    return time, float(np.median(x[time:]) - np.median(x[:time]))


def _second_start(y: np.ndarray, fit: Any, result: OutlierEvents,
                  refit: Callable[[np.ndarray], Any],
                  polynomials: Callable[[Any], Polynomials], z0: np.ndarray
                  ) -> tuple[Any, OutlierEvents]:
    """The outcome of the rounds from a fit of the series less its most marked step, in place of
    `fit` and `result` (the outcome from the first fit) when it keeps a level shift there.

    A robust fit of a stationary model reads a level shift as persistence: its AR coefficient
    grows towards one, and under that fit the shift leaves a spike and a small constant in the
    residuals, neither significant, so nothing is found and nothing refitted. Fitted on the
    series without the step, the coefficients are those of the process, under which the shift
    stands out. An integrated model differences the level away and sees a shift as it is, so it
    is left to the first start; so is a step where a level shift was already found. A classical
    fit keeps the classical procedure, whose outcome it is there to show.
    """
    poly = first = polynomials(fit)
    if not poly.robust or _integrated(poly):
        return fit, result
    found = _step(y - result.effect(y.size))
    if (found is None or abs(found[1]) < STEP_FLOOR * poly.scale
            or _shift_near(zip(result.times, result.types), found[0])):
        return fit, result
    time, size = found
    shifts = [j for j, kind in enumerate(result.types) if kind == "LS"]

    def with_step(at: int) -> OutlierEvents:
        return replace(result, times=tuple(result.times[j] for j in shifts) + (at,),
                       types=("LS",) * (len(shifts) + 1),
                       effects=np.r_[result.effects[shifts], size],
                       t_stats=np.r_[result.t_stats[shifts], np.nan],
                       std_resid=np.r_[result.std_resid[shifts], z0[at]])

    second = _refitted(refit, y - with_step(time).effect(y.size))
    if second is None:
        return fit, result
    poly = polynomials(second)
    # The difference of the means places a step only roughly in a persistent series; the level
    # shift's own statistic under the new fit places it where the search would look for it.
    e0 = _quorvel.outlier_residuals(y, poly.ar, poly.ma, poly.constant)
    level = _quorvel.outlier_regression(e0, poly.ar, poly.ma, [0], ["LS"], poly.scale,
                                        result.delta)
    if not _usable(level):
        return fit, result
    near = [t for t in range(time - STEP_MARGIN, time + STEP_MARGIN + 1)
            if STEP_MARGIN <= t <= y.size - STEP_MARGIN]
    stats = np.abs(_quorvel.outlier_statistics(level["residuals"], poly.ar, poly.ma, near, ["LS"],
                                               poly.scale, result.delta)["t_stat"][:, 0])
    if np.isfinite(stats).any():
        time = near[int(np.nanargmax(stats))]
    if _shift_near(zip(result.times, result.types), time):
        return fit, result
    start = with_step(time)
    seeded = sorted(zip(start.times, start.types))
    # A shift that the search would drop at once is not worth its rounds.
    joint = _regressed(e0, poly, seeded, result.delta)
    if _usable(joint) and not abs(joint["t_stat"][seeded.index((time, "LS"))]) > result.critical:
        return fit, result
    done = _rounds(y, second, poly, start, seeded, refit, polynomials, z0, time)
    if done is None or not _shift_near(zip(done[1].times, done[1].types), time):
        return fit, result
    # A persistent process wanders in level, and a fit without its most marked step is less
    # persistent, under which the step is significant: the shift must also explain the series
    # better than the persistence it replaces, by the search's own measure on one scale.
    if _measure(y, done[1], polynomials(done[0]), first.scale) + SECOND_START_MARGIN >= _measure(
            y, result, first, first.scale):
        return fit, result
    return done


def _measure(y: np.ndarray, events: OutlierEvents, poly: Polynomials, scale: float) -> float:
    """What the search minimises, for the outcome of a start: the sum of the squared plain
    residuals of the series less the events' effects under the fit `poly`, in units of `scale`,
    plus the square of the critical value per event."""
    e = _quorvel.outlier_residuals(y - events.effect(y.size), poly.ar, poly.ma, poly.constant)
    rest = e[max(poly.ar.size, poly.ma.size):] / scale
    return float(rest @ rest) + events.critical**2 * len(events.times)
