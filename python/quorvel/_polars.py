"""polars in and out of the panel functions.

A polars frame's columns are read as numpy arrays (no pyarrow, no pandas frame of the whole
panel), go through the same checks and the same fits as a pandas panel's, and the rows come back
as a polars frame with the same columns and values. polars is optional: it is imported only for a
polars input, which means it is installed.
"""

from __future__ import annotations

from typing import Any

import numpy as np
import pandas as pd

#: What a user without polars is told to install.
EXTRA = "pip install quorvel[polars]"


def _is_polars(obj: Any, name: str) -> bool:
    # By the class's module, so that pandas users never import polars.
    kind = type(obj)
    return kind.__name__ == name and kind.__module__.split(".", 1)[0] == "polars"


def is_polars_frame(obj: Any) -> bool:
    """Whether `obj` is a polars DataFrame."""
    return _is_polars(obj, "DataFrame")


def is_polars_series(obj: Any) -> bool:
    """Whether `obj` is a polars Series."""
    return _is_polars(obj, "Series")


def _polars() -> Any:
    try:
        import polars
    except ImportError as error:  # pragma: no cover - a polars object implies polars
        raise ImportError(f"polars frames need polars: {EXTRA}") from error
    return polars


def column_to_pandas(column: Any) -> pd.Series:
    """A polars column as a pandas Series of the same values, missing values as pandas' own;
    dates with a time zone keep it (polars gives numpy their UTC instants)."""
    pl = _polars()
    dtype = column.dtype
    if isinstance(dtype, pl.Datetime) and dtype.time_zone is not None:
        utc = pd.Series(column.dt.convert_time_zone("UTC").dt.replace_time_zone(None).to_numpy()
                        ).dt.tz_localize("UTC")
        return utc.dt.tz_convert(dtype.time_zone)
    return pd.Series(column.to_numpy())


def sorted_codes(ids: Any) -> tuple[np.ndarray, pd.Index] | None:
    """The ids of a polars panel numbered in their sorted order, and the distinct ids in it, as
    pandas.factorize(sort=True) gives them; None for ids polars does not order as pandas does
    (missing ones, NaN, nested values), which pandas numbers instead."""
    pl = _polars()
    dtype = ids.dtype
    if isinstance(dtype, (pl.Categorical, pl.Enum)):
        ids = ids.cast(pl.String)  # by their text, not their category codes
    elif not (dtype == pl.String or dtype.is_integer() or dtype.is_float()):
        return None
    if ids.null_count() or dtype.is_float() and bool(ids.is_nan().any()):
        return None
    uniques = ids.unique().sort()
    # An Enum's codes follow the order of its categories; strings are looked up that way much
    # faster than by a search or a rank, numbers by a search.
    codes = (ids.cast(pl.Enum(uniques)).to_physical() if ids.dtype == pl.String
             else uniques.search_sorted(ids))
    return codes.to_numpy().astype(np.intp, copy=False), pd.Index(uniques.to_numpy())


def _column_to_polars(name: str, column: pd.Series) -> Any:
    pl = _polars()
    dtype = column.dtype
    if isinstance(dtype, pd.DatetimeTZDtype):
        naive = column.dt.tz_convert("UTC").dt.tz_localize(None).to_numpy()
        return pl.Series(name, naive).dt.replace_time_zone("UTC").dt.convert_time_zone(
            str(dtype.tz))
    if isinstance(dtype, np.dtype) and dtype.kind == "f":
        # A missing estimate is null in polars, as pandas' is NaN.
        return pl.Series(name, column.to_numpy(), nan_to_null=True)
    if isinstance(dtype, np.dtype) and dtype.kind in "mM":
        values = column.to_numpy()
        if np.datetime_data(dtype)[0] not in ("ms", "us", "ns"):
            # polars takes no coarser unit (pandas reads polars dates as seconds).
            values = values.astype(f"{dtype.str[:3]}[us]")
        return pl.Series(name, values)
    if isinstance(dtype, np.dtype) and dtype.kind in "biu":
        return pl.Series(name, column.to_numpy())
    values = column.to_numpy(dtype=object, na_value=None).tolist()
    if pd.api.types.is_bool_dtype(dtype):
        return pl.Series(name, values, dtype=pl.Boolean)
    if pd.api.types.is_integer_dtype(dtype):
        return pl.Series(name, values, dtype=pl.Int64)
    if pd.api.types.is_float_dtype(dtype):
        return pl.Series(name, values, dtype=pl.Float64)
    if pd.api.types.is_string_dtype(dtype) and dtype != object:
        return pl.Series(name, values, dtype=pl.String)
    if not values:
        return pl.Series(name, values, dtype=pl.Null)
    try:
        return pl.Series(name, values, strict=True)
    except (TypeError, ValueError, OverflowError, pl.exceptions.PolarsError):
        # Values of no polars type (fitted results): kept as Python objects.
        return pl.Series(name, values, dtype=pl.Object)


def _like(series: Any, dtype: Any) -> Any:
    """`series` cast to the input's `dtype` where that loses nothing (ids as they were given,
    dates as dates), else as it is."""
    pl = _polars()
    if series.dtype == dtype or series.dtype == pl.Null or series.len() == 0:
        return series.cast(dtype)
    if dtype == pl.Date and isinstance(series.dtype, pl.Datetime):
        if series.dt.truncate("1d").eq_missing(series).all():
            return series.cast(pl.Date)
        return series
    if isinstance(dtype, pl.Datetime) and not isinstance(series.dtype, pl.Datetime):
        return series
    try:
        cast = series.cast(dtype, strict=True)
    except (pl.exceptions.PolarsError, TypeError, ValueError):
        return series
    return cast


def to_polars(frame: pd.DataFrame, like: Any) -> Any:
    """The rows of `frame` as a polars DataFrame, its id and time stamp columns of the dtypes
    they have in `like`, the polars frame the user gave."""
    pl = _polars()
    columns = []
    for name in frame.columns:
        column = _column_to_polars(str(name), frame[name])
        if name in like.columns and name in ("unique_id", "ds"):
            column = _like(column, like.schema[name])
        if column.dtype == pl.Null:
            column = column.cast(pl.Float64)
        columns.append(column)
    return pl.DataFrame(columns)
