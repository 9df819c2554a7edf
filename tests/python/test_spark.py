"""quorvel.spark on a local[2] Spark session gives the rows of quorvel.fit_many and forecast_many.

One session serves the whole test run: a JVM takes seconds to start. Without pyspark or Java the
Spark tests skip, except in CI (CI=true), where a missing Spark is a failure.
"""

import importlib.util
import os
import shutil
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import quorvel
from quorvel.results import QuorvelWarning

from conftest import arma_series

pytestmark = pytest.mark.spark

METHODS = ["ols", "mle", "ftau", "s", "mm", "bip_mm"]


def spark_missing():
    if importlib.util.find_spec("pyspark") is None:
        return "pyspark is not installed (pip install 'quorvel[spark]')"
    if not os.environ.get("JAVA_HOME") and shutil.which("java") is None:
        return "no Java runtime for Spark (apt-get install default-jre-headless)"
    return None


@pytest.fixture(scope="session")
def spark():
    missing = spark_missing()
    if missing:
        if os.environ.get("CI") == "true":
            pytest.fail(f"CI runs the Spark tests, but {missing}", pytrace=False)
        pytest.skip(missing)
    from pyspark.sql import SparkSession

    with pytest.MonkeyPatch.context() as patch:
        # The executors' Python workers must be this interpreter, which has quorvel; and Spark
        # must bind to the loopback address only, not to whatever the host name resolves to.
        patch.setenv("PYSPARK_PYTHON", sys.executable)
        patch.setenv("SPARK_LOCAL_IP", "127.0.0.1")
        session = (SparkSession.builder.master("local[2]").appName("quorvel-tests")
                   .config("spark.driver.host", "127.0.0.1")
                   .config("spark.driver.bindAddress", "127.0.0.1")
                   .config("spark.ui.enabled", "false")
                   .config("spark.ui.showConsoleProgress", "false")
                   .config("spark.sql.shuffle.partitions", "4")
                   .config("spark.sql.session.timeZone", "UTC")
                   .getOrCreate())
        session.sparkContext.setLogLevel("ERROR")
        try:
            yield session
        finally:
            session.stop()


@pytest.fixture(scope="module")
def panel():
    """Clean series of different lengths, one with gaps, and every kind of series that cannot be
    fitted."""
    frames = [pd.DataFrame({"unique_id": f"id{k:02d}", "ds": np.arange(50 + 7 * k),
                            "y": arma_series(phi=(0.5,), theta=(0.2,), mu=float(k), n=50 + 7 * k,
                                             seed=300 + k)})
              for k in range(10)]
    holed = arma_series(phi=(0.5,), n=60, seed=17)
    holed[[20, 58, 59]] = np.nan  # fitted through its gaps, forecast after its last one
    broken = arma_series(phi=(0.5,), n=60, seed=18)
    broken[20] = np.inf
    frames += [
        pd.DataFrame({"unique_id": "gaps", "ds": np.arange(60), "y": holed}),
        pd.DataFrame({"unique_id": "inf", "ds": np.arange(60), "y": broken}),
        pd.DataFrame({"unique_id": "constant", "ds": np.arange(30), "y": 1.0}),
        pd.DataFrame({"unique_id": "repeated", "ds": np.r_[0:20, 5], "y": np.arange(21.0)}),
        pd.DataFrame({"unique_id": "short", "ds": [0, 1], "y": [1.0, 2.0]}),
        pd.DataFrame({"unique_id": "unobserved", "ds": np.arange(40), "y": np.nan}),
    ]
    # Rows in a random order, so that no series arrives sorted or in one piece.
    return pd.concat(frames, ignore_index=True).sample(frac=1.0, random_state=3)


def comparable(frame, by):
    """Rows sorted by `by`, as objects with None for every missing value.

    toPandas gives a boolean column with nulls as objects and a long one as floats, where
    fit_many has nullable dtypes; the values must be the same, bit for bit.
    """
    frame = frame.sort_values(by).reset_index(drop=True).astype(object)
    return frame.where(frame.notna(), None)


@pytest.mark.parametrize(
    "method, ids, options",
    [pytest.param(method, "strings", {}, id=method) for method in METHODS]
    + [pytest.param("bip_mm", "integers", {"outlier_threshold": 2.5, "chunksize": 3},
                    id="bip_mm-integer ids-options"),
       pytest.param("bip_mm", "strings", {"outlier_types": ("AO", "LS", "TC"), "tc_delta": 0.6},
                    id="bip_mm-outlier types")],
)
def test_rows_equal_the_local_rows(spark, panel, method, ids, options):
    import quorvel.spark

    if ids == "integers":
        codes = {uid: k for k, uid in enumerate(sorted(panel["unique_id"].unique()))}
        panel = panel.assign(unique_id=panel["unique_id"].map(codes).astype(np.int64))
    expected = quorvel.fit_many(panel, order=(1, 1), method=method, progress=False, **options)
    # Other names for the columns, and an integer id, reach the output as they came in.
    sdf = spark.createDataFrame(panel.rename(columns={"unique_id": "key", "ds": "t", "y": "v"}))
    rows = quorvel.spark.fit_many(sdf, order=(1, 1), method=method, id_col="key",
                                  time_col="t", value_col="v", buckets=3, **options)
    assert rows.columns == ["key", *expected.columns[1:]]
    assert rows.schema["key"].dataType == sdf.schema["key"].dataType
    got = comparable(rows.toPandas(), "key").rename(columns={"key": "unique_id"})
    pd.testing.assert_frame_equal(got, comparable(expected, "unique_id"), check_dtype=False)
    errors = got.set_index("unique_id")["error"].dropna()
    assert len(errors) == 5
    assert "repeat" in errors[codes["repeated"] if ids == "integers" else "repeated"]


def test_integer_values_and_a_single_bucket(spark, panel):
    import quorvel.spark

    # Integers are read as floats, as fit_many reads them; all series in one call still fit.
    counts = panel[panel["unique_id"].str.startswith("id")].assign(
        y=lambda frame: (10 * frame["y"]).round().astype(np.int32))
    expected = quorvel.fit_many(counts, order=(1, 0), method="ols", progress=False)
    rows = quorvel.spark.fit_many(spark.createDataFrame(counts), order=(1, 0), method="ols",
                                  buckets=1)
    pd.testing.assert_frame_equal(comparable(rows.toPandas(), "unique_id"),
                                  comparable(expected, "unique_id"), check_dtype=False)


def test_a_bucket_of_series_all_too_short_gets_their_rows(spark, panel):
    import quorvel.spark

    # fit_many refuses an order too large for every series of a panel; a bucket is only part of
    # one, and where its series are all too short they get the rows they get among longer ones.
    tiny = pd.concat([panel[panel["unique_id"] == "short"],
                      pd.DataFrame({"unique_id": "three", "ds": [0, 1, 2], "y": [1.0, 4.0, 2.0]})])
    longer = pd.concat([tiny, panel[panel["unique_id"] == "id00"]])
    expected = quorvel.fit_many(longer, order=(2, 1), method="s", progress=False)
    expected = expected[expected["unique_id"] != "id00"]
    rows = quorvel.spark.fit_many(spark.createDataFrame(tiny), order=(2, 1), method="s",
                                  buckets=1)
    pd.testing.assert_frame_equal(comparable(rows.toPandas(), "unique_id"),
                                  comparable(expected, "unique_id"), check_dtype=False)


def daily(frame):
    """The panel on daily time stamps, and one series whose dates have no regular step."""
    start = pd.Timestamp("2024-01-01")
    stamped = frame.assign(ds=start + pd.to_timedelta(frame["ds"], unit="D"))
    days = np.cumsum(np.random.default_rng(4).integers(1, 4, size=40))
    irregular = pd.DataFrame({"unique_id": "irregular", "ds": start + pd.to_timedelta(days, "D"),
                              "y": arma_series(phi=(0.4,), n=40, seed=23)})
    return pd.concat([stamped, irregular], ignore_index=True)


@pytest.mark.parametrize("stamps, options", [("integers", {}), ("daily", {}),
                                             ("daily", {"freq": "D"})])
def test_forecasts_equal_the_local_forecasts(spark, panel, stamps, options):
    import quorvel.spark

    data = panel if stamps == "integers" else daily(panel)
    with pytest.warns(QuorvelWarning) as caught:
        expected = quorvel.forecast_many(data, steps=3, order=(1, 1), method="mm", alpha=0.1,
                                         progress=False, **options)
    assert "5 of" in str(caught[0].message)
    by_position = stamps == "daily" and not options
    if by_position:
        # A series without a frequency is continued by position locally; Spark's time stamp
        # column has no place for a position and leaves it null (step tells its forecasts apart).
        expected["ds"] = pd.to_datetime(
            [label if isinstance(label, pd.Timestamp) else pd.NaT for label in expected["ds"]])
    sdf = spark.createDataFrame(data)
    # The buckets of the session's shuffle partitions (4) for one, two for the others.
    rows = quorvel.spark.forecast_many(sdf, steps=3, order=(1, 1), method="mm", alpha=0.1,
                                       buckets=None if stamps == "integers" else 2, **options)
    got = rows.toPandas().sort_values(["unique_id", "step"]).reset_index(drop=True)
    assert got["step"].tolist() == [1, 2, 3] * (len(got) // 3)
    irregular = got.loc[got["unique_id"] == "irregular", "ds"]
    assert irregular.isna().all() if by_position else irregular.notna().all()
    expected = expected.sort_values("unique_id", kind="stable").reset_index(drop=True)
    pd.testing.assert_frame_equal(got.drop(columns="step"), expected, check_dtype=False)


MISTAKES = pd.DataFrame({"unique_id": ["a", "a", "b"], "ds": [0, 1, 0], "y": [1.0, 2.0, 3.0],
                         "word": ["x", "y", "z"], "list": [[1], [2], [3]]})


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda qs, sdf: qs.fit_many(MISTAKES), TypeError, "use quorvel.fit_many"),
        (lambda qs, sdf: qs.fit_many(sdf.drop("ds")), ValueError, "'ds' missing"),
        (lambda qs, sdf: qs.fit_many(sdf, time_col="unique_id"), ValueError, "three different"),
        (lambda qs, sdf: qs.fit_many(sdf, value_col="word"), TypeError, "'word' must hold real"),
        (lambda qs, sdf: qs.fit_many(sdf, id_col="y", time_col="unique_id",
                                                value_col="ds"), TypeError,
         "strings or integers"),
        (lambda qs, sdf: qs.fit_many(sdf, time_col="list"), TypeError, "'list' must hold time"),
        (lambda qs, sdf: qs.fit_many(sdf, order=(1, -1)), ValueError, "order"),
        (lambda qs, sdf: qs.fit_many(sdf, order=(10**9, 1)), ValueError, "at most 10_000"),
        (lambda qs, sdf: qs.fit_many(sdf, seasonal_order=(10**6, 0, 0, 12)), ValueError,
         "at most 10_000"),
        (lambda qs, sdf: qs.fit_many(sdf.select("*", "y")), ValueError, "'y' appear"),
        (lambda qs, sdf: qs.fit_many(sdf, method="lasso"), ValueError, "lasso"),
        (lambda qs, sdf: qs.fit_many(sdf, outlier_threshold=-1.0), ValueError, "threshold"),
        (lambda qs, sdf: qs.fit_many(sdf, colour="red"), TypeError, "colour"),
        (lambda qs, sdf: qs.fit_many(sdf, n_jobs=4), TypeError, "Spark's task slots"),
        (lambda qs, sdf: qs.fit_many(sdf, keep="results"), TypeError, "ARMAResults"),
        (lambda qs, sdf: qs.fit_many(sdf, buckets=0), ValueError, "positive"),
        (lambda qs, sdf: qs.fit_many(sdf, buckets=2.5), TypeError, "integer"),
        (lambda qs, sdf: qs.fit_many(sdf.withColumnRenamed("unique_id", "n"), id_col="n"),
         ValueError, "also the name of a column"),
        (lambda qs, sdf: qs.forecast_many(sdf, steps=0), ValueError, "steps"),
        (lambda qs, sdf: qs.forecast_many(sdf, alpha=1.5), ValueError, "alpha"),
        (lambda qs, sdf: qs.forecast_many(sdf, progress=True), TypeError, "Spark UI"),
        (lambda qs, sdf: qs.forecast_many(sdf.withColumnRenamed("ds", "step"), time_col="step"),
         ValueError, "rename the id or time column 'step'"),
    ],
)
def test_mistakes_raise_before_any_spark_job(spark, call, error, message):
    import quorvel.spark

    sdf = spark.createDataFrame(MISTAKES)
    context = spark.sparkContext
    context.setJobGroup("mistakes", "no job may run for a mistake")
    try:
        with pytest.raises(error, match=message):
            call(quorvel.spark, sdf)
        assert context.statusTracker().getJobIdsForGroup("mistakes") == []
    finally:
        context.setLocalProperty("spark.jobGroup.id", None)


def test_seasonal_rows_and_forecasts_equal_the_local_ones(spark):
    import quorvel.spark
    from test_arima import sarima_series

    frames = [pd.DataFrame({"unique_id": uid, "ds": np.arange(n),
                            "y": sarima_series(n, seed=seed).to_numpy()})
              for uid, n, seed in (("a", 144, 1), ("b", 160, 2), ("short", 30, 3))]
    panel = pd.concat(frames, ignore_index=True)
    options = {"order": (0, 1, 1), "seasonal_order": (0, 1, 1, 12), "method": "bip_mm"}
    expected = quorvel.fit_many(panel, progress=False, **options)
    sdf = spark.createDataFrame(panel)
    rows = quorvel.spark.fit_many(sdf, buckets=2, **options)
    assert rows.columns == expected.columns.tolist()
    pd.testing.assert_frame_equal(comparable(rows.toPandas(), "unique_id"),
                                  comparable(expected, "unique_id"), check_dtype=False)
    with pytest.warns(QuorvelWarning, match="1 of 3"):
        local = quorvel.forecast_many(panel, steps=4, progress=False, **options)
    got = quorvel.spark.forecast_many(sdf, steps=4, buckets=2, **options).toPandas()
    got = got.sort_values(["unique_id", "step"]).reset_index(drop=True)
    np.testing.assert_array_equal(got["mean"], local["mean"])


def test_auto_rows_equal_the_local_rows(spark, panel):
    import quorvel.spark

    # A few series: each one is a search of many fits.
    some = panel[panel["unique_id"].isin(["id00", "id05", "short"])]
    expected = quorvel.fit_many(some, order="auto", progress=False)
    rows = quorvel.spark.fit_many(spark.createDataFrame(some), order="auto", buckets=2)
    assert rows.columns == expected.columns.tolist()
    got = rows.toPandas()
    # The chosen orders are Spark arrays, which arrive as numpy arrays (lists from pyspark 3.5).
    for name in ("order", "seasonal_order"):
        got[name] = [None if value is None else tuple(int(v) for v in value) for value in got[name]]
    pd.testing.assert_frame_equal(comparable(got, "unique_id"),
                                  comparable(expected, "unique_id"), check_dtype=False)
    assert got["order"].notna().sum() == 2


def test_the_season_is_read_from_the_dates_inside_the_job(spark, air_passengers):
    import quorvel.spark

    # Spark dates reach the buckets as datetime.date objects, which carry no frequency.
    frame = pd.DataFrame({"unique_id": "air", "ds": air_passengers.index.date,
                          "y": air_passengers.to_numpy()})
    rows = quorvel.spark.fit_many(spark.createDataFrame(frame), order="auto", buckets=1)
    chosen = tuple(int(v) for v in rows.toPandas()["seasonal_order"][0])
    assert chosen == quorvel.auto_fit(air_passengers).seasonal_order
    assert chosen[3] == 12


@pytest.mark.parametrize("stamps", ["a null", "text that is not a date"])
def test_a_series_whose_stamps_the_local_panel_refuses_gets_an_error_row(spark, panel, stamps):
    import quorvel.spark
    from pyspark.sql import functions as F

    # fit_many refuses a whole panel for such a stamp; inside a Spark job that would end the job
    # of every series, so only the series concerned fails.
    good = panel[panel["unique_id"].isin(["id01", "id02", "id03"])]
    bad = panel[panel["unique_id"] == "id04"]
    if stamps == "a null":
        sdf = spark.createDataFrame(pd.concat([good, bad]))
        sdf = sdf.withColumn("ds", F.when((F.col("unique_id") == "id04") & (F.col("ds") == 7),
                                          None).otherwise(F.col("ds")))
        message = "missing time stamp"
    else:
        text = pd.concat([good, bad]).assign(ds=lambda frame: frame["ds"].map(
            lambda day: f"2024-01-01 00:{day // 60:02d}:{day % 60:02d}"))
        text.loc[text["unique_id"] == "id04", "ds"] = text["ds"].where(
            text["ds"] != "2024-01-01 00:00:07", "soon")
        sdf = spark.createDataFrame(text)
        message = "'soon'"
    expected = quorvel.fit_many(good, order=(1, 1), progress=False)
    # One bucket: the series share their call with the one that cannot be read.
    got = comparable(quorvel.spark.fit_many(sdf, order=(1, 1), buckets=1).toPandas(),
                     "unique_id")
    assert got["unique_id"].tolist() == ["id01", "id02", "id03", "id04"]
    pd.testing.assert_frame_equal(got.iloc[:3], comparable(expected, "unique_id"),
                                  check_dtype=False)
    failed = got.iloc[3]
    assert message in failed["error"] and failed["n"] == len(bad)
    assert failed.drop(["unique_id", "n", "error"]).isna().all()
    forecasts = quorvel.spark.forecast_many(sdf, steps=2, order=(1, 1), buckets=1).toPandas()
    assert sorted(set(forecasts["unique_id"])) == ["id01", "id02", "id03"]
