"""quorvel.dask.fit_many on a local two-worker cluster gives the rows of quorvel.fit_many."""

import numpy as np
import pandas as pd
import pytest

import quorvel
import quorvel.dask

from conftest import arma_series

dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")

pytestmark = pytest.mark.dask


@pytest.fixture(scope="module")
def panel():
    frames = [pd.DataFrame({"unique_id": f"id{k:02d}", "ds": np.arange(60 + k),
                            "y": arma_series(phi=(0.5,), theta=(0.2,), mu=float(k), n=60 + k,
                                             seed=200 + k)})
              for k in range(38)]
    frames.append(pd.DataFrame({"unique_id": "constant", "ds": np.arange(30), "y": 1.0}))
    frames.append(pd.DataFrame({"unique_id": "short", "ds": [0, 1], "y": [1.0, 2.0]}))
    frames.append(pd.DataFrame({"unique_id": "repeated stamps", "ds": [0, 1, 1, *range(2, 41)],
                                "y": arma_series(phi=(0.5,), n=42, seed=199)}))
    # Rows in a random order, so that every partition holds pieces of many series.
    return pd.concat(frames, ignore_index=True).sample(frac=1.0, random_state=5)


@pytest.fixture(scope="module")
def client():
    # Worker processes, so that models and fits have to cross a process boundary. The dashboard
    # cannot be switched off; a port of the system's choosing keeps it from clashing with another
    # cluster on its default port (which fails the start with a warning).
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address="127.0.0.1:0") as cluster:
        with distributed.Client(cluster) as client:
            yield client


def sorted_rows(frame):
    frame = frame.sort_values("unique_id").reset_index(drop=True)
    # A missing error is None in one pandas version and NaN in another, and a shuffle between
    # workers may turn one into the other: both mean the series was fitted.
    error = frame["error"].astype(object)
    frame["error"] = error.where(error.notna(), None)
    return frame


@pytest.mark.parametrize("indexed", [False, True], ids=["shuffled", "indexed by id"])
def test_cluster_rows_equal_the_local_rows(panel, client, indexed):
    expected = sorted_rows(quorvel.fit_many(panel, order=(1, 1), method="bip_mm", progress=False))
    ddf = dd.from_pandas(panel, npartitions=4)
    if indexed:
        ddf = ddf.set_index("unique_id")
    rows = quorvel.dask.fit_many(ddf, order=(1, 1), method="bip_mm")
    assert isinstance(rows, dd.DataFrame)
    computed = sorted_rows(rows.compute())
    pd.testing.assert_frame_equal(computed, expected)
    assert computed["error"].notna().sum() == 3
    assert computed.loc[computed["unique_id"] == "repeated stamps", "error"].iloc[0].startswith(
        "the time stamps of the series repeat (1)")


def sorted_forecasts(frame):
    return frame.sort_values(["unique_id", "ds"]).reset_index(drop=True)


@pytest.mark.parametrize("indexed", [False, True], ids=["shuffled", "indexed by id"])
@pytest.mark.parametrize("dated", [False, True], ids=["numbered", "dated"])
def test_cluster_forecasts_equal_the_local_forecasts(panel, client, indexed, dated):
    if dated:
        # Daily stamps with the rows of one day dropped: the labels continue the days.
        panel = panel.assign(ds=pd.Timestamp("2024-01-01") + pd.to_timedelta(panel["ds"], "D"))
        panel = panel[panel["ds"] != pd.Timestamp("2024-01-20")]
    with pytest.warns(quorvel.QuorvelWarning, match="3 of 41 series could not be fitted"):
        expected = quorvel.forecast_many(panel, steps=3, order=(1, 1), method="mm", alpha=0.1,
                                         progress=False)
    ddf = dd.from_pandas(panel, npartitions=4)
    if indexed:
        ddf = ddf.set_index("unique_id")
    forecasts = quorvel.dask.forecast_many(ddf, steps=3, order=(1, 1), method="mm", alpha=0.1)
    assert isinstance(forecasts, dd.DataFrame)
    assert list(forecasts.columns) == ["unique_id", "ds", "mean", "lower", "upper"]
    computed = sorted_forecasts(forecasts.compute())
    pd.testing.assert_frame_equal(computed, sorted_forecasts(expected), check_dtype=False)
    assert computed["ds"].dtype == panel["ds"].dtype and len(computed) == 3 * 38


def test_cluster_chooses_the_models_the_local_search_chooses(panel, client):
    # A few series: each one is a search of many fits.
    some = panel[panel["unique_id"].isin(["id00", "id07", "id21", "short"])]
    expected = sorted_rows(quorvel.fit_many(some, order="auto", progress=False))
    ddf = dd.from_pandas(some, npartitions=2)
    computed = sorted_rows(quorvel.dask.fit_many(ddf, order="auto").compute())
    pd.testing.assert_frame_equal(computed, expected)
    assert computed["order"].notna().sum() == 3
    with pytest.warns(quorvel.QuorvelWarning, match="1 of 4 series could not be fitted"):
        local = quorvel.forecast_many(some, steps=2, order="auto", progress=False)
    forecasts = quorvel.dask.forecast_many(ddf, steps=2, order="auto").compute()
    pd.testing.assert_frame_equal(sorted_forecasts(forecasts), sorted_forecasts(local),
                                  check_dtype=False)


def test_cluster_classifies_outlier_types_as_the_local_panel_does(client):
    # A level shift and a spike: the rows count each type, and the shift stays in the forecasts.
    shifted = arma_series(phi=(0.5,), n=120, seed=31)
    shifted[80:] += 6.0
    spiked = arma_series(phi=(0.5,), n=100, seed=32)
    spiked[40] += 8.0
    some = pd.concat([pd.DataFrame({"unique_id": uid, "ds": np.arange(len(y)), "y": y})
                      for uid, y in [("shifted", shifted), ("spiked", spiked)]],
                     ignore_index=True)
    options = dict(order=(1, 0), method="bip_mm", outlier_types=("AO", "LS"), tc_delta=0.6)
    expected = sorted_rows(quorvel.fit_many(some, progress=False, **options))
    ddf = dd.from_pandas(some, npartitions=2)
    computed = sorted_rows(quorvel.dask.fit_many(ddf, **options).compute())
    pd.testing.assert_frame_equal(computed, expected)
    assert computed[["n_AO", "n_LS"]].to_numpy().tolist() == [[0, 1], [1, 0]]
    local = quorvel.forecast_many(some, steps=3, progress=False, **options)
    forecasts = quorvel.dask.forecast_many(ddf, steps=3, **options).compute()
    pd.testing.assert_frame_equal(sorted_forecasts(forecasts), sorted_forecasts(local),
                                  check_dtype=False)
    with pytest.raises(ValueError, match="outlier type"):
        quorvel.dask.fit_many(ddf, order=(1, 0), outlier_types=("XX",))


def test_a_partition_of_series_all_too_short_gets_their_rows(panel):
    # fit_many refuses an order too large for every series of its panel; a partition is only part
    # of one, and its series get the rows they get among longer ones.
    some = panel[panel["unique_id"].isin(["id00", "short"])]
    expected = quorvel.fit_many(some, order=(3, 1), method="ols", progress=False)
    ddf = dd.from_pandas(some.set_index("unique_id").sort_index(), npartitions=1)
    ddf = ddf.repartition(divisions=["id00", "short", "short"])
    rows = quorvel.dask.fit_many(ddf, order=(3, 1), method="ols")
    pd.testing.assert_frame_equal(sorted_rows(rows.compute()),
                                  sorted_rows(expected))


@pytest.mark.parametrize("function", ["fit_many", "forecast_many"])
@pytest.mark.parametrize(
    "data, error, message",
    [("frame", TypeError, "use quorvel.{function}"), ("no ds", ValueError, "'ds' missing")],
)
def test_mistakes_raise_before_anything_runs(panel, function, data, error, message):
    ddf = dd.from_pandas(panel, npartitions=2)
    argument = {"frame": panel, "no ds": ddf.drop(columns="ds")}[data]
    with pytest.raises(error, match=message.format(function=function)):
        getattr(quorvel.dask, function)(argument)
