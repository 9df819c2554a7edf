"""polars panels: the same rows as the pandas panel, returned as polars frames."""

import math
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import quorvel as qv

pl = pytest.importorskip("polars")


def pandas_rows(frame):
    """A pandas frame's cells with every missing value as None, for comparison with polars."""
    return {column: [None if value is None or value is pd.NA or value is pd.NaT
                     or (isinstance(value, float) and math.isnan(value)) else value
                     for value in frame[column].astype(object).tolist()]
            for column in frame.columns}


def polars_rows(frame):
    rows = {column: frame[column].to_list() for column in frame.columns}
    for column in ("order", "seasonal_order"):
        if column in rows:
            rows[column] = [None if value is None else tuple(value) for value in rows[column]]
    return rows


def assert_same_rows(pandas_frame, polars_frame):
    assert list(pandas_frame.columns) == polars_frame.columns
    want, got = pandas_rows(pandas_frame), polars_rows(polars_frame)
    if "ds" in want:
        want["ds"] = [pd.Timestamp(value) for value in want["ds"]]
        got["ds"] = [pd.Timestamp(value) for value in got["ds"]]
    assert got == want


@pytest.fixture(scope="module")
def panels():
    """A pandas panel in shuffled rows, with a series that cannot be fitted (constant) and one
    with missing values, and the same rows as a polars frame."""
    rng = np.random.default_rng(5)
    frames = []
    for uid, n in (("b", 60), ("a", 48), ("flat", 40), ("gaps", 50)):
        y = qv.simulate([0.5], [0.2], mu=3.0, n=n, seed=len(uid) + n)
        y[10] += 6
        if uid == "flat":
            y[:] = 2.0
        if uid == "gaps":
            y[[5, 20]] = np.nan
        frames.append(pd.DataFrame({"unique_id": uid, "y": y,
                                    "ds": pd.date_range("2020-01-01", periods=n, freq="MS")}))
    frame = pd.concat(frames, ignore_index=True)[["unique_id", "ds", "y"]]
    frame = frame.iloc[rng.permutation(len(frame))].reset_index(drop=True)
    polars_frame = pl.DataFrame({"unique_id": frame["unique_id"].to_numpy(dtype=object),
                                 "ds": frame["ds"].to_numpy(), "y": frame["y"].to_numpy()})
    return frame, polars_frame


@pytest.mark.parametrize("options", [
    {},
    {"order": (1, 1, 1)},
    {"order": "auto"},
    {"outlier_types": ("AO", "LS")},
], ids=["arma", "arima", "auto", "outlier-types"])
def test_fit_many_gives_the_pandas_rows(panels, options):
    frame, polars_frame = panels
    got = qv.fit_many(polars_frame, progress=False, **options)
    assert isinstance(got, pl.DataFrame)
    want = qv.fit_many(frame, progress=False, **options)
    assert_same_rows(want, got)
    assert got.schema["nobs"] == pl.Int64 and got.schema["converged"] == pl.Boolean
    # A series that could not be fitted has nulls for its estimates, as pandas has NaN.
    assert got.filter(pl.col("unique_id") == "flat")["scale"].is_null().all()


TEXT_IDS = ["z", "Z", "\u00e9", "a\u00e4", "ab"]  # sorted by code point, as Python sorts text


@pytest.mark.parametrize("ids, categorical", [
    (TEXT_IDS, False),
    # By their text, not by the order the categories were met in.
    (TEXT_IDS, True),
    ([7, -3, 250, 0, 12], False),
    ([2.5, -1.0, 1e9, 0.0, 3.0], False),
    # A missing id is a series of its own, after the others.
    (["b", None, "a", "c", "d"], False),
    (["b", None, "a", "c", "d"], True),
], ids=["text", "categories", "integers", "floats", "missing", "missing-category"])
def test_ids_are_ordered_as_pandas_orders_them(ids, categorical):
    stamps = np.tile(np.arange(30), len(ids))
    values = np.concatenate([qv.simulate([0.5], [], n=30, seed=k + 1) for k in range(len(ids))])
    repeated = [uid for uid in ids for _ in range(30)]
    column = pl.Series("unique_id", repeated)
    if categorical:
        column = column.cast(pl.Categorical)
    got = qv.fit_many(pl.DataFrame([column, pl.Series("ds", stamps), pl.Series("y", values)]),
                      order=(1, 0), progress=False)
    frame = pd.DataFrame({"unique_id": repeated, "ds": stamps, "y": values})
    want = qv.fit_many(frame, order=(1, 0), progress=False)
    assert_same_rows(want, got)


def test_fit_many_keeps_the_results(panels):
    _, polars_frame = panels
    got = qv.fit_many(polars_frame, progress=False, keep="results")
    results = dict(zip(got["unique_id"], got["results"]))
    assert isinstance(results["a"], qv.ARMAResults) and results["flat"] is None


def test_forecast_many_gives_the_pandas_rows(panels):
    frame, polars_frame = panels
    with pytest.warns(qv.QuorvelWarning, match="could not be fitted"):
        want = qv.forecast_many(frame, 6, progress=False)
    with pytest.warns(qv.QuorvelWarning, match="could not be fitted"):
        got = qv.forecast_many(polars_frame, 6, progress=False)
    assert isinstance(got, pl.DataFrame)
    assert got.schema["ds"] == polars_frame.schema["ds"]
    assert_same_rows(want, got)


@pytest.mark.parametrize("cast, ds_dtype, id_dtype", [
    ({"ds": pl.Date}, pl.Date, pl.String),
    ({"unique_id": pl.Categorical}, None, pl.Categorical),
    ({"ds": pl.Datetime("ms", "Europe/Paris")}, pl.Datetime("ms", "Europe/Paris"), pl.String),
], ids=["dates", "categorical-ids", "time-zone"])
def test_ids_and_time_stamps_keep_their_dtypes(panels, cast, ds_dtype, id_dtype):
    frame, polars_frame = panels
    ok = polars_frame.filter(pl.col("unique_id") != "flat")
    if "ds" in cast and cast["ds"] != pl.Date:
        # The stamps are local midnights; in UTC they would not continue a monthly grid.
        ok = ok.with_columns(pl.col("ds").dt.replace_time_zone("Europe/Paris").dt.cast_time_unit(
            "ms"))
    else:
        ok = ok.with_columns(*(pl.col(name).cast(dtype) for name, dtype in cast.items()))
    got = qv.forecast_many(ok, 3, progress=False)
    assert got.schema["ds"] == (ds_dtype or ok.schema["ds"])
    assert got.schema["unique_id"] == id_dtype
    stamps = got.filter(pl.col("unique_id") == "a")["ds"].to_list()
    assert [(stamp.year, stamp.month, stamp.day) for stamp in stamps] == [
        (2024, 1, 1), (2024, 2, 1), (2024, 3, 1)]
    if ds_dtype == pl.Datetime("ms", "Europe/Paris"):
        assert all(stamp.hour == 0 for stamp in stamps)
    want = qv.forecast_many(frame[frame["unique_id"] != "flat"], 3, progress=False)
    np.testing.assert_allclose(got["mean"].to_numpy(), want["mean"].to_numpy(), rtol=0)


def test_a_panel_of_integer_time_stamps(panels):
    _, polars_frame = panels
    numbered = polars_frame.with_columns(pl.col("ds").dt.year() * 100 + pl.col("ds").dt.month())
    numbered = numbered.filter(pl.col("unique_id") == "gaps")
    got = qv.forecast_many(numbered, 2, progress=False, order=(1, 0))
    assert got.schema["ds"] == numbered.schema["ds"] == pl.Int32
    # The last stamp plus the greatest common step of the stamps, 1.
    assert got["ds"].to_list() == [202403, 202404]


def test_a_panel_with_no_forecasts_keeps_its_columns(panels):
    _, polars_frame = panels
    flat = polars_frame.filter(pl.col("unique_id") == "flat")
    with pytest.warns(qv.QuorvelWarning, match="1 of 1 series could not be fitted"):
        got = qv.forecast_many(flat, 3, progress=False)
    assert got.shape == (0, 5)
    assert got.schema == pl.Schema({"unique_id": pl.String, "ds": flat.schema["ds"],
                                    "mean": pl.Float64, "lower": pl.Float64,
                                    "upper": pl.Float64})


@pytest.mark.parametrize("change, error, match", [
    (lambda f: f.drop("ds"), ValueError, "'ds' missing"),
    (lambda f: f.with_columns(pl.col("y").cast(pl.String)), TypeError, "strings"),
    (lambda f: f.with_columns(pl.col("y") > 0), TypeError, "booleans"),
    (lambda f: f.with_columns(pl.when(pl.col("y") > 5).then(None).otherwise(pl.col("ds"))
                              .alias("ds")), ValueError, "missing time stamp"),
    (lambda f: f.lazy(), TypeError, "pandas or polars.*got LazyFrame"),
])
def test_bad_polars_panels_fail_as_pandas_ones_do(panels, change, error, match):
    _, polars_frame = panels
    with pytest.raises(error, match=match):
        qv.fit_many(change(polars_frame), progress=False)


def test_fit_and_auto_fit_of_a_polars_series():
    values = qv.simulate([0.6], [], mu=1.0, n=80, seed=3)
    series = pl.Series("sales", values).scatter([7], None)
    res = qv.fit(series, (1, 0), outlier_types=())
    assert res.name == "sales" and bool(res.is_missing.iloc[7])
    with_nan = values.copy()
    with_nan[7] = np.nan
    np.testing.assert_array_equal(res.params, qv.fit(with_nan, (1, 0), outlier_types=()).params)
    assert qv.auto_fit(series).name == "sales"
    with pytest.raises(TypeError, match="strings"):
        qv.fit(pl.Series(["1", "2"] * 20), (1, 0))


def test_pandas_users_never_import_polars():
    code = ("import sys, numpy as np, pandas as pd, quorvel as qv\n"
            "panel = pd.DataFrame({'unique_id': np.repeat(['a', 'b'], 30),"
            " 'y': np.arange(60.0) % 7, 'ds': np.tile(np.arange(30), 2)})\n"
            "qv.fit_many(panel, progress=False); qv.fit(np.arange(40.0) % 5, (1, 0))\n"
            "import quorvel.statsforecast\n"
            "print(sorted(m for m in ('polars', 'statsforecast', 'sktime') if m in sys.modules))")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          check=True, timeout=120)
    assert done.stdout.strip() == "[]"
