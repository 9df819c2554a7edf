"""The text of a fit's summary: what the methods, estimates and filters are called, and the
78-character table of :meth:`ARMAResults.summary`."""

from __future__ import annotations

from typing import TYPE_CHECKING

import numpy as np
import pandas as pd

import _quorvel

from quorvel.forecasting import frequency_of

if TYPE_CHECKING:
    from quorvel.results import ARMAResults

#: What the summary calls each method.
METHOD_TITLES = {row.estimator: row.title for row in _quorvel.method_registry()
                 if row.estimator is not None}

#: The estimate a fit reports, by the engine's method tag (BIP-MM returns one of two candidates).
CANDIDATE_TITLES = {row.tag: row.title for row in _quorvel.method_registry()}

FILTER_TITLES = {
    "classical": "classical recursion",
    "bip": "BIP filter",
    "robust": "robust Kalman-type filter",
}


WIDTH = 78

#: Outliers the summary lists at most; a long series can have thousands (res.outliers has all).
SUMMARY_OUTLIERS = 10


def _pair(left: tuple[str, str], right: tuple[str, str]) -> str:
    """Two label-value columns of 37 and 39 characters."""
    return f"{left[0]:<18}{left[1]:>19}  {right[0]:<20}{right[1]:>19}"


def _number(x: float, digits: int = 4) -> str:
    return f"{x:.{digits}f}" if np.isfinite(x) else "nan"


def _date_format(index: pd.DatetimeIndex) -> str | None:
    """How the dates of a monthly, quarterly or yearly series are shown: as the period each
    stands for (``1958-09``, ``1958Q3``, ``1958``), not as the moment it starts; dates at
    midnight without the time; None for the full time stamp."""
    offset = frequency_of(index)
    offsets = pd.offsets
    months = (offsets.MonthBegin, offsets.MonthEnd, offsets.BusinessMonthBegin,
              offsets.BusinessMonthEnd)
    quarters = (offsets.QuarterBegin, offsets.BQuarterBegin, offsets.QuarterEnd,
                offsets.BQuarterEnd)
    years = (offsets.YearBegin, offsets.BYearBegin, offsets.YearEnd, offsets.BYearEnd)
    # Calendar quarters and years by their number; those of a fiscal calendar (quarters from
    # February, a year from July) by the month they start or end in.
    starts = isinstance(offset, quarters[:2] + years[:2])
    if isinstance(offset, quarters) and offset.startingMonth % 3 == (1 if starts else 0):
        return "quarter"
    if isinstance(offset, years) and offset.month == (1 if starts else 12):
        return "%Y"
    if isinstance(offset, months + quarters + years):
        return "%Y-%m"
    if (index == index.normalize()).all():
        return "%Y-%m-%d"
    return None


def position_labels(index: pd.Index, positions: np.ndarray) -> list[str]:
    """The labels of the observations at `positions` of `index` as the summary shows them."""
    labels = index[positions]
    if isinstance(index, pd.DatetimeIndex) and len(labels):
        shown = _date_format(index)
        if shown == "quarter":
            return [f"{stamp.year}Q{stamp.quarter}" for stamp in labels]
        if shown is not None:
            return list(labels.strftime(shown))
    return [str(label) for label in labels]


def format_summary(res: ARMAResults) -> str:
    """The text of :meth:`ARMAResults.summary`, 78 characters wide."""
    flagged = res.outliers
    share = 100.0 * len(flagged) / len(res.index)
    title = f"{METHOD_TITLES[res.method]} fit of an {res.model_name} model"
    if res.name is not None:
        title += f" to {res.name}"
    lines = [title.center(WIDTH).rstrip(), "=" * WIDTH]
    estimate = CANDIDATE_TITLES.get(res.candidate, res.candidate)
    events = res.outlier_events
    counted = (f"Outliers (|z|>{res.outlier_threshold:g}):" if events is None
               else f"Outliers (|t|>{events.critical:.3g}):")
    rows = [
        (("Method:", res.method), ("Observations:", str(len(res.index)))),
        (("Estimate:", estimate), ("Log-likelihood:", _number(res.llf, 3))),
        (("Converged:", "yes" if res.converged else "no"), ("AIC:", _number(res.aic, 3))),
        (("Scale:", _number(res.scale)), ("BIC:", _number(res.bic, 3))),
        (("Filter:", res.filter),
         (counted, f"{len(flagged)} ({share:.1f} %)")),
    ]
    if len(res.order) == 3:
        p, d, q = res.order
        P, D, Q, s = res.seasonal_order
        differenced = f"d={d}" + (f", D={D} (s={s})" if s else "")
        mean = ("none" if "mu" not in res.params.index else
                "mean" if d + D == 0 else "drift" if d + D == 1 else "constant")
        rows.insert(1, (("Differencing:", differenced), ("Differenced obs:", str(res.nobs))))
        rows.insert(2, (("Constant:", mean), ("Seasonal period:", str(s) if s else "none")))
    lines += [_pair(left, right) for left, right in rows]
    lines.append("=" * WIDTH)
    header = (f"{'':<10}{'coef':>11}{'std err':>11}{'z':>9}{'P>|z|':>9}"
              f"{'[0.025':>14}{'0.975]':>14}")
    lines += [header, "-" * WIDTH]
    intervals = res.conf_int(0.05)
    for name in res.params.index:
        lines.append(f"{name:<10}{_number(res.params[name]):>11}{_number(res.bse[name]):>11}"
                     f"{_number(res.zvalues[name], 3):>9}{_number(res.pvalues[name], 3):>9}"
                     f"{_number(intervals.loc[name, 'lower']):>14}"
                     f"{_number(intervals.loc[name, 'upper']):>14}")
    lines.append("=" * WIDTH)
    if len(flagged):
        # The rows of res.outliers are the flagged positions (the events' times) in time order.
        listed = np.arange(len(flagged))
        ranked = "std_resid" if events is None else "t_stat"
        if len(flagged) > SUMMARY_OUTLIERS:
            largest = np.argsort(-np.abs(flagged[ranked].to_numpy()), kind="stable")
            listed = largest[:SUMMARY_OUTLIERS]
            lines.append(f"Outliers: the {SUMMARY_OUTLIERS} largest "
                         f"|{ranked.replace('_', ' ')}| of {len(flagged)} "
                         "(all of them in res.outliers)")
        else:
            lines.append("Outliers:")
        shown = flagged.iloc[listed]
        labels = position_labels(res.index, np.flatnonzero(res.is_outlier.to_numpy())[listed])
        if events is None:
            lines.append(f"{'position':>20}{'observed':>14}{'cleaned':>14}{'std resid':>12}")
            for label, row in zip(labels, shown.itertuples()):
                cleaned = "kept" if row.kept else _number(row.cleaned)
                lines.append(f"{label:>20}{_number(row.observed):>14}"
                             f"{cleaned:>14}{_number(row.std_resid, 2):>12}")
            if shown["kept"].any():
                lines.append("kept: flagged, but the observations after it confirm it (as after "
                             "a large")
                lines.append("innovation or a sudden move), so the fit keeps its value.")
        else:
            lines.append(f"{'position':>20}{'type':>6}{'observed':>14}{'cleaned':>14}"
                         f"{'effect':>12}{'t stat':>10}")
            for label, row in zip(labels, shown.itertuples()):
                lines.append(f"{label:>20}{row.type:>6}{_number(row.observed):>14}"
                             f"{_number(row.cleaned):>14}{_number(row.effect):>12}"
                             f"{_number(row.t_stat, 2):>10}")
        lines.append("=" * WIDTH)
    lines.append("Standard errors are asymptotic: the inverse Gaussian information of the ARMA")
    if len(res.order) == 3:
        robust = res.method not in ("ols", "mle")
        lines.append("process of the differenced series" + ("," if robust else "."))
        if robust:
            lines.append(f"times the efficiency factor of the loss ({res.efficiency:.4f}).")
    else:
        lines.append("process" + (" times the efficiency factor of the loss"
                                  f" ({res.efficiency:.4f})" if res.method not in ("ols", "mle")
                                  else "") + ".")
    for i, message in enumerate(res.warnings(), 1):
        lines.append(f"Warning [{i}]: {message}")
    return "\n".join(lines)
