"""The input of a panel: its series in any accepted layout, each with its id and labels, checked
as a whole before any fit."""

from __future__ import annotations

import warnings
from collections.abc import Mapping, Sequence
from typing import Any, NamedTuple

import numpy as np
import pandas as pd

from quorvel._input import ModelOrder, as_model_order, as_stamps, real_values, time_order
from quorvel._polars import column_to_pandas, is_polars_frame, sorted_codes
from quorvel._warning import QuorvelWarning

#: The column names of a long panel, as the forecasting ecosystem spells them.
ID, DS, Y = "unique_id", "ds", "y"


class PanelSeries(NamedTuple):
    """One series of a panel: its id, its values as given and the labels of its observations."""

    uid: Any
    values: Any
    # The time stamps of a long panel's series stay an array until a fit needs their Index: an
    # Index per series would cost more time and memory than many a short series' fit.
    # Shadows tuple.index, the method, which no caller uses on a series.
    index: pd.Index | np.ndarray | None  # type: ignore[assignment]
    # The labels are known to be unique, present and in time order (or text, taken as given).
    in_order: bool = False
    # A Series of a mapping that was sorted by its index here.
    resorted: bool = False


def require_columns(columns: Sequence[Any], needed: Sequence[str] = (ID, DS, Y)) -> None:
    """Raise ValueError naming the columns of a long panel that `columns` lacks or holds more
    than once."""
    missing = [column for column in needed if column not in columns]
    if missing:
        raise ValueError(f"a long panel needs the columns {ID!r}, {DS!r} and {Y!r}; "
                         f"{', '.join(map(repr, missing))} missing (columns: {list(columns)})")
    # Selecting a repeated name gives a frame, whose values no series can hold.
    repeated = [column for column in needed if list(columns).count(column) > 1]
    if repeated:
        raise ValueError(f"a long panel needs one column each of {ID!r}, {DS!r} and {Y!r}; "
                         f"{', '.join(map(repr, repeated))} appear(s) more than once (columns: "
                         f"{list(columns)}); drop or rename the others")


def _rows_in_time_order(codes: np.ndarray, count: int, stamps: np.ndarray) -> np.ndarray:
    """The rows ordered by series, then by time stamp, stably; missing stamps first.

    Two stable counting sorts, by the rank of the stamp and then by the series, take time linear
    in the rows, where a comparison sort of them all takes n log n and, on rows in no order, a
    cache miss per comparison once they outgrow the caches. Stamps that do not rank (objects
    without an order) fall back to that sort.
    """
    try:
        from pandas._libs.algos import groupsort_indexer

        ranks = pd.factorize(stamps, sort=True)[0].astype(np.intp, copy=False)
    except (ImportError, TypeError):
        try:
            return pd.DataFrame({"code": codes, "ds": stamps}).sort_values(
                ["code", "ds"], kind="stable").index.to_numpy()
        except TypeError:
            # Stamps of one kind that still do not compare; pandas' own message names none.
            raise ValueError(f"the time stamps in column {DS!r} cannot be put in order: dates "
                             "with and without a time zone, or values that do not compare"
                             ) from None
    if ranks.size == 0:
        return np.zeros(0, dtype=np.intp)
    by_time = groupsort_indexer(ranks, int(ranks.max()) + 1)[0]
    by_series = groupsort_indexer(codes[by_time].astype(np.intp, copy=False), count)[0]
    return by_time[by_series]


def _long_panel(frame: pd.DataFrame) -> list[PanelSeries]:
    require_columns(frame.columns)
    return _long_columns(frame[ID], frame[DS], real_values(frame[Y], f"column {Y!r}"))


def _polars_panel(frame: Any) -> list[PanelSeries]:
    """A polars long panel: its columns read as numpy arrays, then checked and split exactly as
    a pandas panel's; polars numbers the ids, when it can, without a Python object per row."""
    require_columns(frame.columns)
    values = real_values(frame.get_column(Y).to_numpy(), f"column {Y!r}")
    ids = frame.get_column(ID)
    factorized = sorted_codes(ids)
    return _long_columns(ids if factorized is not None else column_to_pandas(ids),
                         column_to_pandas(frame.get_column(DS)), values, factorized)


def _long_columns(ids: Any, stamps_given: pd.Series, values: np.ndarray,
                  factorized: tuple[np.ndarray, pd.Index] | None = None) -> list[PanelSeries]:
    stamps = as_stamps(stamps_given, ids)
    # Series in the order of their ids (of first appearance if the ids do not sort), each in the
    # order of its time stamps: the rows of a long panel carry their time, their order is none.
    if factorized is not None:
        codes, uniques = factorized
    else:
        try:
            codes, uniques = pd.factorize(ids, sort=True, use_na_sentinel=False)
        except TypeError:
            codes, uniques = pd.factorize(ids, sort=False, use_na_sentinel=False)
    order = _rows_in_time_order(codes, len(uniques), stamps)
    # As a numpy array: a slice of it per series costs far less than one of a pandas array.
    codes, values, stamps = codes[order], values[order], np.asarray(stamps[order])
    starts = np.flatnonzero(np.diff(codes, prepend=-1))
    ends = np.append(starts[1:], codes.size)
    # Whether each series' stamps can be trusted as they are, for the whole frame at once: sorted,
    # a repeated stamp is its own neighbour. The others are fitted the slow way, which says why
    # they cannot be.
    flawed = np.asarray(pd.isna(stamps), dtype=bool)
    flawed[1:] |= (codes[1:] == codes[:-1]) & np.asarray(stamps[1:] == stamps[:-1], dtype=bool)
    in_order = ~np.logical_or.reduceat(flawed, starts) if starts.size else flawed[:0]
    ids = uniques.take(codes[starts])
    return [PanelSeries(uid, values[start:end], stamps[start:end], bool(fine))
            for uid, start, end, fine in zip(ids, starts, ends, in_order)]


def _mapping_panel(data: Mapping) -> list[PanelSeries]:
    panel = []
    for uid, series in data.items():
        if not isinstance(series, pd.Series):
            panel.append(PanelSeries(uid, series, None))
            continue
        try:
            order = time_order(series.index, "the series")
        except ValueError:
            # Fitted the slow way, which says why it cannot be.
            panel.append(PanelSeries(uid, series, series.index))
            continue
        if order is not None:
            series = series.iloc[order]
        panel.append(PanelSeries(uid, series, series.index, True, order is not None))
    return panel


def panel_series(data: Any) -> list[PanelSeries]:
    """The series of a panel in any of the accepted layouts.

    Raises
    ------
    TypeError
        For a layout that is none of those below, or a long panel whose ``y`` is not numeric.
    ValueError
        For a long panel without the columns ``unique_id``, ``ds`` and ``y``.
    """
    if isinstance(data, pd.DataFrame):
        return _long_panel(data)
    if is_polars_frame(data):
        return _polars_panel(data)
    if isinstance(data, Mapping):
        return _mapping_panel(data)
    if isinstance(data, np.ndarray) and data.ndim == 2:
        if data.dtype.kind not in "iufO":
            real_values(data, "data")  # a TypeError saying what it holds instead
        return [PanelSeries(row, data[row], None) for row in range(data.shape[0])]
    shape = f" of shape {data.shape}" if isinstance(data, np.ndarray) else ""
    raise TypeError("data must be a long DataFrame (pandas or polars) with columns 'unique_id', "
                    "'ds' and 'y', a mapping from id to series, or a 2-D array with one series "
                    f"per row; got {type(data).__name__}{shape}")


def warn_resorted(panel: Sequence[PanelSeries]) -> None:
    """One QuorvelWarning for the series of a mapping that are fitted sorted by their index."""
    resorted = [series.uid for series in panel if series.resorted]
    if resorted:
        shown = ", ".join(map(repr, resorted[:5])) + (" ..." if len(resorted) > 5 else "")
        warnings.warn(f"the index of {len(resorted)} of {len(panel)} series is not "
                      f"in increasing order ({shown}); each was fitted in time order, sorted by "
                      "its index (sort them first, e.g. series.sort_index(), to silence this)",
                      QuorvelWarning, stacklevel=3)

def require_fittable_order(panel: Sequence[PanelSeries], orders: ModelOrder) -> None:
    """Raise ValueError for orders beyond every series of the panel, before the rows are given
    p + q coefficient columns on their account (which for a huge order is memory without end)."""
    longest = max((np.size(series.values) for series in panel), default=0)
    if not panel:
        return
    p, q = orders.p, orders.q
    if orders.pair and orders.include_mean:
        if p + q >= longest:
            raise ValueError(f"the orders are too large for every series: p + q must be below "
                             f"the length of the longest series, {longest}, got p = {p}, q = {q}")
        return
    try:
        as_model_order(orders.order, None if orders.pair else orders.seasonal_order,
                       orders.include_mean, longest)
    except ValueError as error:
        raise ValueError(f"the orders are too large for every series: for the longest, {error}"
                         ) from None

