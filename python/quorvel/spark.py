"""fit_many and forecast_many on a Spark DataFrame, for panels that live on a Spark cluster.

Needs the optional extra ``spark`` (``pip install 'quorvel[spark]'``: pyspark and pyarrow), a Java
runtime for Spark, and quorvel installed in the Python that the executors run.

How the work splits: every row is given a bucket, a hash of its series id modulo ``buckets``, so
all the rows of a series land in the same bucket and a bucket holds many series. Spark groups the
rows by bucket (one shuffle) and hands each bucket to one call of :func:`quorvel.fit_many` (or
:func:`quorvel.forecast_many`) on one thread, inside the executor's Python worker. That call fits
its series through the engine's panel path, as on one machine, so the rows are the same; Spark
runs as many buckets at once as it has task slots, and no thread pool of ours competes with them.
"""

from __future__ import annotations

import warnings
from collections.abc import Callable
from typing import Any

import numpy as np
import pandas as pd

try:
    from pyspark.sql import Column, DataFrame
    from pyspark.sql import functions as F
    from pyspark.sql import types as T
except ImportError as error:
    raise ImportError("quorvel.spark needs pyspark and pyarrow, the optional extra 'spark': "
                      "pip install 'quorvel[spark]'") from error

from quorvel import many
from quorvel._input import as_model_order
from quorvel.results import QuorvelWarning

__all__ = ["fit_many", "forecast_many"]

# Options of the local functions that Spark decides here: each bucket runs on one thread of the
# task that holds it, executors have no terminal for a progress bar, and an ARMAResults object
# has no Spark column type.
_SPARK_DECIDES = {
    "n_jobs": "each bucket is fitted on one thread; Spark's task slots are the parallelism",
    "progress": "the Spark UI shows the progress of the tasks",
    "keep": "a Spark column cannot hold ARMAResults objects; fit one series with quorvel.fit",
}

_BUCKET = "__quorvel_bucket"
# Buckets when neither the caller nor the session says how many.
_DEFAULT_BUCKETS = 200


def _reject_spark_options(options: dict[str, Any], function: str) -> None:
    for name, reason in _SPARK_DECIDES.items():
        if name in options:
            raise TypeError(f"{name!r} is not an option of quorvel.spark.{function}: {reason}")


def _quoted(name: str) -> Column:
    # Backticks keep a column name with a dot from being read as a field of a struct.
    return F.col("`" + name.replace("`", "``") + "`")


def _field(sdf: DataFrame, name: str) -> T.StructField:
    return next(field for field in sdf.schema.fields if field.name == name)


def _check_frame(sdf: Any, id_col: str, time_col: str, value_col: str,
                 function: str) -> tuple[T.DataType, T.DataType]:
    """The types of the id and time columns, after checking everything that the schema shows."""
    if not isinstance(sdf, DataFrame):
        raise TypeError(f"sdf must be a Spark DataFrame, got {type(sdf).__name__} (use "
                        f"quorvel.{function} for pandas data)")
    names = {"id_col": id_col, "time_col": time_col, "value_col": value_col}
    for argument, name in names.items():
        if not isinstance(name, str):
            raise TypeError(f"{argument} must be a column name (str), got {type(name).__name__}")
    if len(set(names.values())) < 3:
        raise ValueError(f"id_col, time_col and value_col must name three different columns, got "
                         f"{id_col!r}, {time_col!r} and {value_col!r}")
    missing = [name for name in names.values() if name not in sdf.columns]
    if missing:
        raise ValueError(f"a long panel needs the columns {id_col!r}, {time_col!r} and "
                         f"{value_col!r}; {', '.join(map(repr, missing))} missing "
                         f"(columns: {sdf.columns})")
    repeated = [name for name in names.values() if sdf.columns.count(name) > 1]
    if repeated:
        raise ValueError(f"the columns {', '.join(map(repr, repeated))} appear more than once in "
                         f"the frame, which is ambiguous; drop or rename the others (columns: "
                         f"{sdf.columns})")
    id_type = _field(sdf, id_col).dataType
    if not isinstance(id_type, (T.StringType, T.IntegralType)):
        raise TypeError(f"column {id_col!r} must hold strings or integers to identify the series, "
                        f"got {id_type.simpleString()} (cast it, or concatenate the key columns)")
    time_type = _field(sdf, time_col).dataType
    if not isinstance(time_type, T.AtomicType) or isinstance(time_type, T.BinaryType):
        raise TypeError(f"column {time_col!r} must hold time stamps, numbers or text that sort the "
                        f"observations, got {time_type.simpleString()}")
    value_type = _field(sdf, value_col).dataType
    if not isinstance(value_type, T.NumericType):
        raise TypeError(f"column {value_col!r} must hold real numbers, got "
                        f"{value_type.simpleString()}")
    return id_type, time_type


def _bucket_count(sdf: DataFrame, buckets: Any) -> int:
    if buckets is None:
        # One bucket per shuffle partition: each task then fits one bucket.
        setting = sdf.sparkSession.conf.get("spark.sql.shuffle.partitions")
        return int(setting) if setting and setting.isdigit() else _DEFAULT_BUCKETS
    if isinstance(buckets, (bool, np.bool_)) or not isinstance(buckets, (int, np.integer)):
        raise TypeError(f"buckets must be an integer, got {type(buckets).__name__}")
    if buckets < 1:
        raise ValueError(f"buckets must be a positive number of groups of series, got {buckets}")
    return int(buckets)


def _bucketed(sdf: DataFrame, id_col: str, time_col: str, value_col: str, buckets: int,
              time: Column) -> DataFrame:
    """The panel in the local functions' column names, each row with its bucket."""
    return sdf.select(
        _quoted(id_col).alias(many.ID), time.alias(many.DS),
        # The local functions read the values as float64 whatever their type; nulls are NaN.
        _quoted(value_col).cast("double").alias(many.Y),
        F.pmod(F.xxhash64(_quoted(id_col)), F.lit(buckets)).alias(_BUCKET))


def _empty_panel() -> pd.DataFrame:
    return pd.DataFrame({many.ID: pd.Series([], dtype=object),
                         many.DS: pd.Series([], dtype=np.int64),
                         many.Y: pd.Series([], dtype=np.float64)})


# One column per coefficient: the schema is fixed on the driver, before any series is seen, so
# the lengths of the series cannot bound the order there as they do for fit_many.
_MAX_COEFFICIENTS = 10_000


def _require_bounded_order(order: Any, options: dict[str, Any]) -> None:
    if isinstance(order, (tuple, list)):
        orders = as_model_order(order, options.get("seasonal_order"),
                                options.get("include_mean"))
        p, q, P, Q = orders.p, orders.q, orders.P, orders.Q
        if p + q + P + Q > _MAX_COEFFICIENTS:
            raise ValueError(f"p + q + P + Q must be at most {_MAX_COEFFICIENTS:_} on Spark, "
                             "where each coefficient is a column of the schema; got "
                             f"p = {p}, q = {q}, P = {P}, Q = {Q}")


def _bucket_rows(part: pd.DataFrame, rows_of: Callable[[pd.DataFrame], pd.DataFrame],
                 failed: Callable[[Any, int, str], pd.DataFrame | None] = lambda *_: None
                 ) -> pd.DataFrame:
    """`rows_of` the bucket `part`, or, where that raises, of each of its series on its own, with
    the rows `failed` makes of its id, length and the message (if any) for a series that raises.

    The local functions refuse a whole panel for the data of one series (a missing time stamp,
    text that is not a date); a bucket is only part of the panel, its rows are seen only inside
    the job, and an exception there would end the job for every series. So each series that
    cannot be read gets the rows of one that cannot be fitted, and the others their own.
    """
    try:
        return rows_of(part)
    except (ValueError, TypeError):
        pass
    frames: list[pd.DataFrame | None] = []
    for uid, series in part.groupby(many.ID, sort=False, dropna=False):
        try:
            frames.append(rows_of(series))
        except (ValueError, TypeError) as error:
            frames.append(failed(uid, len(series), str(error)))
    found = [frame for frame in frames if frame is not None]
    # Without rows of any series, those of no series, in the columns of the others.
    return pd.concat(found, ignore_index=True) if found else rows_of(part.iloc[:0])


def _error_row(empty: pd.DataFrame, uid: Any, size: int, message: str) -> pd.DataFrame:
    """The row of a series that could not be fitted, in the columns and dtypes of `empty`: its id,
    its number of rows and why; every estimate missing."""
    row = empty.reindex([0])
    for name, column in row.items():
        if column.dtype == object:
            row[name] = pd.Series([None], dtype=object)
    row[many.ID] = pd.Series([uid], dtype=object)
    row["n"] = np.array([size], dtype=np.int64)
    row["error"] = pd.Series([message], dtype=object)
    return row


# The columns of the rows of order="auto" that hold the chosen orders, as tuples of integers.
_ORDER_COLUMNS = ("order", "seasonal_order")


def _spark_type(name: str, dtype: Any) -> T.DataType:
    if name in _ORDER_COLUMNS:
        return T.ArrayType(T.LongType())
    if pd.api.types.is_bool_dtype(dtype):
        return T.BooleanType()
    if pd.api.types.is_integer_dtype(dtype):
        return T.LongType()
    if pd.api.types.is_float_dtype(dtype):
        return T.DoubleType()
    if pd.api.types.is_object_dtype(dtype) or pd.api.types.is_string_dtype(dtype):
        return T.StringType()
    raise TypeError(f"column {name!r} of the rows has dtype {dtype}, which has no Spark type here")


def fit_many(sdf: Any, order: Any = (1, 1), method: Any = "bip_mm", *, id_col: str = many.ID,
             time_col: str = many.DS, value_col: str = many.Y, buckets: int | None = None,
             **options: Any) -> Any:
    """Fit an ARMA model to every series of a long Spark DataFrame.

    Parameters
    ----------
    sdf : pyspark.sql.DataFrame
        One row per observation: the series id in `id_col` (strings or integers), the time stamp
        in `time_col` (each series is sorted by it) and the value in `value_col` (any numeric
        type; nulls count as missing values). Other columns are ignored.
    order, method
        As for :func:`quorvel.fit_many`, passed on unchanged.
    id_col, time_col, value_col : str
        The columns that :func:`quorvel.fit_many` calls ``unique_id``, ``ds`` and ``y``.
    buckets : int, optional
        Groups that the series are hashed into; each is fitted in one call on one thread. By
        default ``spark.sql.shuffle.partitions`` (200 unless set). A bucket is held in an
        executor's memory at once: raise it for very large panels.
    **options
        Any other option of :func:`quorvel.fit_many` (``outlier_threshold``, ``chunksize``, ...),
        passed on unchanged; not ``n_jobs``, ``progress`` or ``keep``, which Spark decides.

    Returns
    -------
    pyspark.sql.DataFrame
        The rows of :func:`quorvel.fit_many`, one per series, in no particular order, with its
        columns in its order; the schema: `id_col` (the type of that column), ``n`` long,
        ``method`` string, ``phi.1`` .. ``phi.p`` and ``theta.1`` .. ``theta.q`` double, ``mu``,
        ``scale``, ``llf``, ``aic`` and ``bic`` double, ``nobs`` long, ``converged`` boolean,
        ``n_outliers`` long (with ``outlier_types``, ``n_AO``, ``n_LS``, ... long after it),
        ``error`` string: a float column of those rows is double, an integer
        one long, a boolean one boolean and a text one string; with ``order="auto"``, the chosen
        ``order`` and ``seasonal_order`` are arrays of longs. Missing values are nulls. Names
        with a dot need backticks in Spark: ```F.col("`phi.1`")```.

    Raises
    ------
    TypeError, ValueError
        Before any Spark job runs, for what the schema and the arguments show: a frame, column
        (missing, repeated, of a type that does not fit), order, method or option that is not
        valid; p + q + P + Q is at most 10 000 here, since the schema has a column for each
        coefficient. The rows themselves are seen only inside the job, where nothing in them
        raises: a series that cannot be fitted gets a row holding the error, also where fit_many
        would refuse the whole panel on its account (a null or NaN time stamp, text that is not a
        date, an order too large for every series), so that one bad series never ends the job
        of the others.
    """
    _reject_spark_options(options, "fit_many")
    id_type, _ = _check_frame(sdf, id_col, time_col, value_col, "fit_many")
    _require_bounded_order(order, options)
    # The local function checks every option and makes the columns of its rows, which fix the
    # schema, from an empty panel on the driver.
    empty = many.fit_many(_empty_panel(), order, method, n_jobs=1, progress=False, **options)
    if id_col in empty.columns and id_col != many.ID:
        raise ValueError(f"id_col {id_col!r} is also the name of a column of the rows; rename it")
    count = _bucket_count(sdf, buckets)
    schema = T.StructType([
        T.StructField(id_col if name == many.ID else name,
                      id_type if name == many.ID else _spark_type(name, dtype))
        for name, dtype in empty.dtypes.items()])

    def fit_bucket(frame: pd.DataFrame) -> pd.DataFrame:
        rows = _bucket_rows(frame.drop(columns=_BUCKET),
                            lambda part: many.fit_part(part, order, method, **options),
                            lambda uid, size, why: _error_row(empty, uid, size, why))
        return rows.rename(columns={many.ID: id_col})

    panel = _bucketed(sdf, id_col, time_col, value_col, count, _quoted(time_col))
    return panel.groupBy(_BUCKET).applyInPandas(fit_bucket, schema)


def _forecast_time_type(time_type: T.DataType) -> T.DataType:
    """The type of the forecasts' time stamps for time stamps of `time_type`.

    Integers and date-times are continued; the labels of any other time stamps are positions
    (0 for a series' first observation), as for :func:`quorvel.forecast_many`.
    """
    if isinstance(time_type, T.IntegralType):
        return T.LongType()
    if isinstance(time_type, T.DateType):
        return T.TimestampType()
    if isinstance(time_type, (T.TimestampType, T.TimestampNTZType)):
        return time_type
    return T.LongType()


def forecast_many(sdf: Any, steps: Any = 12, order: Any = (1, 1), method: Any = "bip_mm", *,
                  alpha: Any = 0.05, id_col: str = many.ID, time_col: str = many.DS,
                  value_col: str = many.Y, buckets: int | None = None, **options: Any) -> Any:
    """Fit every series of a long Spark DataFrame and forecast each.

    Parameters
    ----------
    sdf, id_col, time_col, value_col, buckets
        As for :func:`fit_many`. Dates in `time_col` are read as time stamps at midnight.
    steps, order, method, alpha
        As for :func:`quorvel.forecast_many`, passed on unchanged.
    **options
        Any other option of :func:`quorvel.forecast_many`, passed on unchanged; not ``n_jobs``
        or ``progress``, which Spark decides.

    Returns
    -------
    pyspark.sql.DataFrame
        The rows of :func:`quorvel.forecast_many`, ``steps`` per series that could be fitted, in
        no particular order, with the column ``step`` besides (1 for the first forecast), since
        Spark keeps no order of rows. The schema: `id_col` (the type of that column), `time_col`
        (long for integer time stamps, continuing their step; a time stamp type for date-times,
        continuing their frequency; long positions for anything else), ``mean``, ``lower`` and
        ``upper`` double, ``step`` int. A series of date-times without a regular frequency has
        null time stamps: its forecasts are told apart by ``step``. A series that cannot be
        fitted has no rows; the ``error`` column of :func:`fit_many` says why.

    Raises
    ------
    TypeError, ValueError
        Before any Spark job runs, as :func:`fit_many`. A series that cannot be fitted or read
        (where forecast_many would refuse the whole panel on its account) has no rows.
    """
    _reject_spark_options(options, "forecast_many")
    id_type, time_type = _check_frame(sdf, id_col, time_col, value_col, "forecast_many")
    many.forecast_many(_empty_panel(), steps, order, method, alpha=alpha, n_jobs=1,
                       progress=False, **options)
    taken = sorted({id_col, time_col} & {"mean", "lower", "upper", "step"})
    if taken:
        raise ValueError(f"the forecasts have columns 'mean', 'lower', 'upper' and 'step'; "
                         f"rename the id or time column {', '.join(map(repr, taken))}")
    count = _bucket_count(sdf, buckets)
    label_type = _forecast_time_type(time_type)
    stamps = isinstance(label_type, (T.TimestampType, T.TimestampNTZType))
    time = _quoted(time_col)
    if isinstance(time_type, T.DateType):
        time = time.cast("timestamp")
    schema = T.StructType([
        T.StructField(id_col, id_type), T.StructField(time_col, label_type),
        *(T.StructField(name, T.DoubleType()) for name in ("mean", "lower", "upper")),
        T.StructField("step", T.IntegerType())])

    def forecast_bucket(frame: pd.DataFrame) -> pd.DataFrame:
        # The warning naming the series that could not be fitted would only reach an executor's
        # log; the rows of fit_many say it for each series.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", QuorvelWarning)
            rows = _bucket_rows(
                frame.drop(columns=_BUCKET),
                lambda part: many.forecast_many(part, steps, order, method, alpha=alpha,
                                                n_jobs=1, progress=False, **options))
        labels = rows[many.DS]
        if stamps:
            if not pd.api.types.is_datetime64_any_dtype(labels.dtype):
                # Positions of a series without a frequency: no time stamp to give them.
                labels = pd.Series([label if isinstance(label, pd.Timestamp) else pd.NaT
                                    for label in labels], dtype="datetime64[ns]")
        else:
            labels = labels.astype(np.int64)
        horizon = int(steps)
        # An empty frame of forecasts has float columns, which would not convert to strings; and
        # the string ids of the series forecast one at a time are in pieces, which pyspark's
        # conversion to Arrow does not take: as objects they are neither.
        ids = rows[many.ID].astype(object) if len(rows) else pd.Series([], dtype=object)
        return pd.DataFrame({
            id_col: ids, time_col: labels.to_numpy(),
            **{name: rows[name].astype(np.float64) for name in ("mean", "lower", "upper")},
            "step": np.tile(np.arange(1, horizon + 1, dtype=np.int32), len(rows) // horizon),
        })

    panel = _bucketed(sdf, id_col, time_col, value_col, count, time)
    return panel.groupBy(_BUCKET).applyInPandas(forecast_bucket, schema)
