"""fit_many: one row per series of a panel, whatever its layout, on any number of threads."""

import importlib
import io
import os
import sys
import types

import numpy as np
import pandas as pd
import pytest

import _quorvel
import quorvel
from quorvel import _rows, many
from quorvel._input import ModelOrder
from quorvel.many import thread_count

from conftest import ESTIMATOR_NAMES, arma_series


@pytest.fixture(scope="module")
def series():
    """Five good series of different lengths and orders of magnitude."""
    return {f"s{k}": arma_series(phi=(0.6,), theta=(-0.3,), mu=10.0 * k, n=80 + 20 * k,
                                 seed=40 + k) for k in range(5)}


def long_frame(series, shuffle_seed=None):
    frame = pd.concat([pd.DataFrame({"unique_id": uid, "y": y,
                                     "ds": pd.date_range("2024-01-01", periods=len(y), freq="D")})
                       for uid, y in series.items()], ignore_index=True)
    if shuffle_seed is not None:
        frame = frame.sample(frac=1.0, random_state=shuffle_seed)
    return frame


def engine_row(y, p, q, estimator):
    fit = estimator(_quorvel.arma_model(np.asarray(y, dtype=float), p, q))
    return [*fit.params.phi, *fit.params.theta, fit.params.mu]


def test_bad_series_give_error_rows_and_the_others_are_fitted(series):
    panel = dict(series)
    panel.update({"constant": np.full(40, 3.5), "three points": [1.0, 2.0, 3.0],
                  "inf": np.r_[series["s1"][:30], np.inf, series["s1"][30:]],
                  "repeated stamps": pd.Series(series["s2"][:20], index=[0, 1, *range(1, 19)])})
    rows = quorvel.fit_many(panel, order=(1, 1), method="mm", progress=False).set_index("unique_id")

    assert list(rows.index) == list(panel)
    assert rows.loc["constant", "error"].startswith("the series has no spread")
    assert "too short" in rows.loc["three points", "error"]
    assert "1 infinite value(s), at 30;" in rows.loc["inf", "error"]
    assert rows.loc["repeated stamps", "error"].startswith(
        "the time stamps of the series repeat (1)")
    failed = rows.loc[["constant", "three points", "inf", "repeated stamps"]]
    assert failed[["phi.1", "theta.1", "mu"]].isna().all().all()
    assert failed["n"].tolist() == [40, 3, len(series["s1"]) + 1, 20]

    good = rows.loc[list(series)]
    assert good["error"].isna().all() and good["converged"].all()
    for uid, y in series.items():
        assert good.loc[uid, ["phi.1", "theta.1", "mu"]].tolist() == engine_row(y, 1, 1,
                                                                                 _quorvel.mm)


def test_every_layout_gives_the_same_rows(series):
    equal_length = {uid: y[:80] for uid, y in series.items()}
    layouts = [
        equal_length,
        long_frame(equal_length, shuffle_seed=3),
        np.vstack(list(equal_length.values())),
        {uid: pd.Series(y) for uid, y in equal_length.items()},
    ]
    frames = [quorvel.fit_many(data, order=(2, 0), method="ols", progress=False)
              for data in layouts]
    frames[2]["unique_id"] = list(equal_length)
    for frame in frames[1:]:
        pd.testing.assert_frame_equal(frame, frames[0])


def test_a_long_panel_is_read_in_id_and_time_order(series):
    frame = long_frame(series, shuffle_seed=7)
    rows = quorvel.fit_many(frame, order=(1, 1), method="ols", progress=False)
    assert rows["unique_id"].tolist() == sorted(series)
    for uid, row in rows.set_index("unique_id").iterrows():
        assert row[["phi.1", "theta.1", "mu"]].tolist() == engine_row(series[uid], 1, 1,
                                                                      _quorvel.ols)


@pytest.mark.parametrize("method", ["mle", "bip_mm"])
def test_threads_and_chunks_do_not_change_the_rows(series, method):
    alone = quorvel.fit_many(series, method=method, n_jobs=1, progress=False)
    pooled = quorvel.fit_many(series, method=method, n_jobs=4, chunksize=1, progress=False)
    pd.testing.assert_frame_equal(pooled, alone)


def test_rows_carry_the_scale_and_outliers_of_the_results(series):
    spiked = series["s3"].copy()
    spiked[[40, 90]] += 60.0
    panel = {"spiked": spiked, "clean": series["s3"], "short": [1.0, 2.0]}
    rows = quorvel.fit_many(panel, order=(1, 1), method="bip_mm", outlier_threshold=2.5,
                            keep="results", progress=False)
    assert rows["results"].iloc[-1] is None
    for uid in ("spiked", "clean"):
        row, kept = rows.set_index("unique_id").loc[uid], rows.iloc[list(panel).index(uid)].results
        alone = quorvel.fit(panel[uid], order=(1, 1), method="bip_mm", outlier_threshold=2.5,
                            outlier_types=())
        assert kept.params.tolist() == alone.params.tolist()
        assert (row["scale"], row["n_outliers"], row["method"]) == (
            alone.scale, alone.is_outlier.sum(), alone.method)
    assert rows["n_outliers"].iloc[0] >= 2


@pytest.mark.parametrize("keep", [None, "results"], ids=["in chunks", "one by one"])
@pytest.mark.parametrize("method", ["mle", "bip_mm"])
def test_rows_carry_the_likelihood_and_criteria_of_the_fit(series, keep, method):
    # Of different lengths and orders, so that a swapped n or k shows in AIC or BIC.
    panel = {"s0": series["s0"], "s4": series["s4"], "list": list(series["s2"]),
             "short": [1.0, 2.0, 3.0]}
    for order in [(1, 1), (2, 0)]:
        rows = quorvel.fit_many(panel, order=order, method=method, keep=keep,
                                progress=False).set_index("unique_id")
        for uid in ("s0", "s4", "list"):
            alone = quorvel.fit(panel[uid], order=order, method=method, outlier_types=())
            assert rows.loc[uid, ["llf", "aic", "bic", "nobs"]].tolist() == [
                alone.llf, alone.aic, alone.bic, alone.nobs]
        assert rows.loc["short", ["llf", "aic", "bic", "nobs"]].isna().all()
        assert rows["nobs"].dtype == "Int64" and rows["aic"].dtype == np.float64


@pytest.fixture(scope="module")
def mixed_panel(series):
    """Series the engine takes as they are, series to convert first, and series it refuses."""
    spiked = series["s2"].copy()
    spiked[[30, 70]] += 25.0
    return {
        "clean": series["s2"],  # bip_mm returns its classical candidate, "mm"
        "spiked": spiked,  # bip_mm returns "bmm"; outliers flagged
        "dated": pd.Series(series["s3"],
                           index=pd.date_range("2024-01-01", periods=len(series["s3"]))),
        "strided": series["s4"][::2],
        "list": list(series["s1"]),
        "integers": np.arange(60) % 7,
        "constant": np.full(40, 3.5),
        "three points": np.array([1.0, 2.0, 3.0]),
        "gaps": np.r_[series["s1"][:30], np.nan, series["s1"][30:]],
        "mostly missing": np.r_[series["s1"][:10], np.full(20, np.nan)],
        "inf": np.r_[series["s1"][:10], -np.inf, series["s1"][10:]],
        "huge": np.r_[series["s1"][:10], 1e300, series["s1"][10:]],
        "repeated stamps": pd.Series(series["s2"][:20], index=[0, 1, *range(1, 19)]),
    }


ENGINE_REFUSES = ["constant", "three points", "mostly missing", "inf", "huge"]
CONVERTED = ["list", "integers", "repeated stamps"]


def rows_one_by_one(data, p, q, method, threshold):
    """The rows as fitting each series through fit() makes them, one at a time."""
    orders = ModelOrder(p, 0, q)
    return many.rows_frame([many.row_of(series, orders, method, threshold)[0]
                            for series in many.panel_series(data)], orders)


@pytest.mark.parametrize("method", ESTIMATOR_NAMES)
def test_rows_fitted_in_chunks_equal_rows_fitted_one_by_one(mixed_panel, method):
    rows = quorvel.fit_many(mixed_panel, order=(1, 1), method=method, outlier_threshold=2.5,
                            n_jobs=2, chunksize=5, progress=False)
    pd.testing.assert_frame_equal(rows, rows_one_by_one(mixed_panel, 1, 1, method, 2.5))
    assert rows["error"].notna().tolist() == [uid in ENGINE_REFUSES or uid == "repeated stamps"
                                              for uid in mixed_panel]
    assert rows.loc[1, "n_outliers"] >= 2
    # The rows name the method as the fit does, also where BIP-MM returned its BIP estimate
    # ("spiked"): which estimate it was is the results' candidate.
    assert set(rows["method"].dropna()) == {method}


def test_only_series_to_convert_or_refused_by_the_engine_are_fitted_one_by_one(mixed_panel,
                                                                            monkeypatch):
    slow = []

    def recorded(series, *args):
        slow.append(series.uid)
        return row_of(series, *args)

    row_of = _rows.row_of
    monkeypatch.setattr(_rows, "row_of", recorded)
    quorvel.fit_many(mixed_panel, order=(1, 1), method="mm", progress=False)
    assert sorted(slow) == sorted(ENGINE_REFUSES + CONVERTED)


@pytest.mark.parametrize("order", [(0, 0), (0, 1), (2, 0), (2, 2)])
def test_rows_of_other_orders_and_a_long_panel_equal_rows_fitted_one_by_one(series, order):
    frame = long_frame(series, shuffle_seed=5)
    rows = quorvel.fit_many(frame, order=order, method="bip_mm", n_jobs=1, progress=False)
    pd.testing.assert_frame_equal(rows, rows_one_by_one(frame, *order, "bip_mm", 3.0))


class TestFitPanel:
    """_quorvel.fit_panel, the call that fits a chunk of a panel without the interpreter lock."""

    def test_each_series_as_fitted_alone_and_a_failure_stops_no_other(self, series):
        y = series["s1"]
        fitted = _quorvel.fit_panel([np.full(30, 2.0), y, y.tolist()], 2, 1, "ftau", 2.0)
        model = _quorvel.arma_model(y, 2, 1)
        alone = _quorvel.ftau(model)
        filtered = _quorvel.filter_residuals(model, alone.params, alone.result.method, 2.0)
        assert fitted["method"] == [None, alone.result.method, alone.result.method]
        assert fitted["error"][0].startswith("the series has no spread")
        assert fitted["error"][1:] == [None, None]
        for k in (1, 2):
            assert fitted["phi"][k].tolist() == alone.params.phi.tolist()
            assert fitted["theta"][k].tolist() == alone.params.theta.tolist()
            assert (fitted["mu"][k], fitted["scale"][k]) == (alone.params.mu, filtered["scale"])
            assert fitted["converged"][k] == alone.result.convergence
            assert fitted["n_outliers"][k] == np.count_nonzero(filtered["outliers"])
            assert fitted["llf"][k] == _quorvel.log_likelihood(model, alone.params)
        assert np.isnan(fitted["phi"][0]).all() and np.isnan(fitted["mu"][0])
        assert np.isnan(fitted["llf"][0])
        assert not fitted["converged"][0] and fitted["n_outliers"][0] == 0

    def test_no_series(self):
        fitted = _quorvel.fit_panel([], 1, 2, "mle")
        assert fitted["phi"].shape == (0, 1) and fitted["theta"].shape == (0, 2)
        assert fitted["method"] == fitted["error"] == []

    @pytest.mark.parametrize(
        "arguments, error, message",
        [
            (([np.ones(9)], 1, 0, "tau"), ValueError, "estimator must be one of 'ols', .*'tau'"),
            (([np.ones(9)], -1, 0, "ols"), ValueError, "non-negative, got p = -1"),
            (([np.ones(3), np.ones(9)], 2**31 - 1, 0, "ols"), ValueError,
             "below the length of the longest series, 9"),
            (([np.ones(3), np.ones(9)], 4, 5, "ols"), ValueError, "longest series, 9, got p = 4"),
            (([np.ones(9)], 1, 0, "ols", 0.0), ValueError, "threshold must be a positive"),
            (([np.ones(9)], 1, 0, "ols", np.nan), ValueError, "threshold must be a positive"),
            (([np.ones(9), "text"], 1, 0, "ols"), TypeError, r"series\[1\] must be a one-dim"),
            (([np.ones((3, 3))], 1, 0, "ols"), TypeError, r"series\[0\] .* shape \(3, 3\)"),
            ((np.ones(9), 1, 0, "ols"), TypeError, "series"),
            (([np.ones(9)], 1.0, 0, "ols"), TypeError, "p must be an integer"),
        ],
        ids=["estimator", "order", "huge order", "order of the longest series", "zero threshold",
             "nan threshold", "text", "matrix", "not a sequence", "float order"],
    )
    def test_mistakes_raise(self, arguments, error, message):
        with pytest.raises(error, match=message):
            _quorvel.fit_panel(*arguments)


def test_an_empty_panel_gives_an_empty_frame_with_the_columns():
    rows = quorvel.fit_many({}, order=(2, 1), progress=False)
    assert rows.empty
    assert list(rows.columns) == ["unique_id", "n", "method", "phi.1", "phi.2", "theta.1", "mu",
                                  "scale", "llf", "aic", "bic", "nobs", "converged", "n_outliers",
                                  "error"]


@pytest.mark.parametrize(
    "data, options, error, message",
    [
        ([np.ones(10)], {}, TypeError, "got list"),
        (np.ones(10), {}, TypeError, r"got ndarray of shape \(10,\)"),
        (pd.DataFrame({"unique_id": [1], "y": [1.0]}), {}, ValueError, "'ds' missing"),
        (pd.DataFrame({"unique_id": [1], "ds": [1], "y": ["a"]}), {}, TypeError, "column 'y'"),
        ({}, {"order": (1, -1)}, ValueError, "order must be a pair"),
        ({}, {"order": 2}, TypeError, "order must be a pair"),
        ({}, {"method": "tau"}, ValueError, "unknown method 'tau'"),
        ({}, {"method": None}, TypeError, "method must be a string"),
        ({}, {"n_jobs": 0}, ValueError, "n_jobs must be a positive"),
        ({}, {"n_jobs": 2.0}, TypeError, "n_jobs must be an integer"),
        ({}, {"keep": "fits"}, ValueError, "keep must be None or 'results'"),
        ({"a": np.ones(10)}, {"chunksize": 0}, ValueError, "chunksize must be a positive"),
        ({"a": np.ones(10)}, {"chunksize": 2.5}, TypeError, "chunksize must be an integer"),
        ({}, {"outlier_threshold": 0.0}, ValueError, "outlier_threshold must be a positive"),
        (pd.DataFrame({"unique_id": ["a", "a", "b", "b"],
                       "ds": [2001, 2002, pd.Timestamp("2020-01-31"), pd.Timestamp("2020-02-29")],
                       "y": [1.0, 2.0, 3.0, 4.0]}), {}, TypeError,
         r"column 'ds' mixes numbers \(2001\) and dates \(Timestamp\('2020-01-31.*all dates or all "
         "numbers"),
        (pd.DataFrame({"unique_id": ["a", "a"],
                       "ds": [pd.Timestamp("2020-01-31"), pd.Timestamp("2020-02-29", tz="UTC")],
                       "y": [1.0, 2.0]}), {}, ValueError,
         "time stamps in column 'ds' cannot be put in order: dates with and without a time "
         "zone"),
    ],
    ids=["list", "1-D array", "missing column", "text values", "negative order", "scalar order",
         "unknown method", "method type", "no threads", "float threads", "keep", "chunksize",
         "float chunksize", "threshold", "years and dates", "zones"],
)
def test_mistakes_about_the_whole_call_raise(data, options, error, message):
    with pytest.raises(error, match=message):
        quorvel.fit_many(data, progress=False, **options)


@pytest.mark.parametrize("n_jobs, expected", [(3, 3), (-1, "cores"), (-2, "cores - 1"),
                                              (-1000, 1)])
def test_thread_count(n_jobs, expected):
    cores = len(os.sched_getaffinity(0))
    expected = {"cores": cores, "cores - 1": max(1, cores - 1)}.get(expected, expected)
    assert thread_count(n_jobs) == expected


class _Terminal(io.StringIO):
    def isatty(self):
        return True


@pytest.mark.parametrize("stream, progress, shown", [(_Terminal, True, True),
                                                     (_Terminal, False, False),
                                                     (io.StringIO, True, False)],
                         ids=["terminal", "progress off", "not a terminal"])
def test_progress_bar_only_on_a_terminal(series, monkeypatch, stream, progress, shown):
    err = stream()
    monkeypatch.setattr("sys.stderr", err)
    quorvel.fit_many(series, method="ols", progress=progress)
    assert ("5/5" in err.getvalue()) is shown


@pytest.fixture
def notebook(monkeypatch):
    """tqdm.auto imported as under a Jupyter kernel with ipywidgets, so that it selects the
    notebook bar; the states that bar would draw as a widget are recorded instead."""
    import tqdm
    import tqdm.auto  # the console selection, for monkeypatch to restore
    import tqdm.notebook

    class Shell:  # IPython's kernel shell, as tqdm.autonotebook recognises it
        pass

    ipython = types.ModuleType("IPython")
    ipython.get_ipython = Shell
    monkeypatch.setitem(sys.modules, "ipykernel.zmqshell", types.ModuleType("ipykernel.zmqshell"))
    monkeypatch.setitem(sys.modules, "IPython", ipython)
    monkeypatch.setattr(tqdm.notebook, "IProgress", object)
    monkeypatch.setattr(tqdm.notebook, "display", lambda *args, **kwargs: None, raising=False)
    monkeypatch.setattr(tqdm.notebook.tqdm, "status_printer", staticmethod(
        lambda *args: types.SimpleNamespace(
            children=[types.SimpleNamespace(style=types.SimpleNamespace())] * 3)))
    drawn = []
    monkeypatch.setattr(tqdm.notebook.tqdm, "display",
                        lambda bar, *args, **kwargs: drawn.append(bar.n))
    # A fresh selection; the modules chosen for the console come back afterwards.
    for name in ("tqdm.auto", "tqdm.autonotebook"):
        monkeypatch.delitem(sys.modules, name)
        monkeypatch.setattr(tqdm, name.split(".")[1], None, raising=False)
    assert issubclass(importlib.import_module("tqdm.auto").tqdm, tqdm.notebook.tqdm)
    return drawn


@pytest.mark.parametrize("progress", [True, False])
def test_progress_bar_is_the_notebook_widget_under_jupyter(series, monkeypatch, notebook,
                                                           progress):
    # The kernel's standard error is no terminal, and the widget draws nothing on it.
    err = io.StringIO()
    monkeypatch.setattr("sys.stderr", err)
    quorvel.fit_many(series, method="ols", progress=progress)
    assert err.getvalue() == ""
    assert (notebook[-1:] == [5]) is progress


class TestForecastMany:
    def test_forecasts_continue_each_series(self, series):
        frame = long_frame(series)
        forecasts = quorvel.forecast_many(frame, steps=4, order=(1, 1), method="mm", alpha=0.1,
                                          progress=False)
        assert list(forecasts.columns) == ["unique_id", "ds", "mean", "lower", "upper"]
        assert forecasts["unique_id"].tolist() == [uid for uid in series for _ in range(4)]
        for uid, y in series.items():
            ds = pd.date_range("2024-01-01", periods=len(y), freq="D")
            alone = quorvel.fit(pd.Series(y, index=ds), order=(1, 1), method="mm",
                                outlier_types=()).forecast(4, alpha=0.1)
            mine = forecasts[forecasts["unique_id"] == uid].set_index("ds")
            assert mine.index.tolist() == list(pd.date_range(ds[-1], periods=5, freq="D")[1:])
            assert mine[["mean", "lower", "upper"]].to_numpy().tolist() == alone.to_numpy().tolist()

    def test_series_that_cannot_be_fitted_are_named_in_a_warning(self, series):
        panel = {"constant": np.ones(30), "good": series["s0"], "short": [1.0]}
        with pytest.warns(quorvel.QuorvelWarning,
                          match=r"2 of 3 series .* \('constant', 'short'\); the first because the "
                                "series has no spread"):
            forecasts = quorvel.forecast_many(panel, steps=3, order=(1, 0), progress=False)
        assert forecasts["unique_id"].tolist() == ["good"] * 3
        assert forecasts["ds"].tolist() == [len(series["s0"]) + k for k in range(3)]

    def test_forecasts_continue_dates_after_dropped_rows_or_say_why_not(self, series):
        days = pd.date_range("2024-01-01", periods=80, freq="D")
        frame = long_frame({uid: series[uid][:80] for uid in ("s0", "s1", "s2")})
        frame["ds"] = np.tile(days.to_numpy(), 3)
        # Rows dropped from s0, the last day of s1, and stamps of no regular frequency in s2.
        dropped = frame.index[(frame["unique_id"] == "s0") & frame["ds"].isin(days[[3, 40, 41]])]
        frame = frame.drop(dropped.union(frame.index[80 + 79:80 + 80]))
        irregular = days[0] + pd.to_timedelta(np.cumsum(np.arange(80) % 5 * 7 + 3), unit="h")
        frame.loc[frame["unique_id"] == "s2", "ds"] = irregular.to_numpy()
        with pytest.warns(quorvel.QuorvelWarning,
                          match=r"1 of 3 series are labelled by position.*\('s2'\); the first "
                                "because its dates have no regular frequency"):
            forecasts = quorvel.forecast_many(frame, steps=2, order=(1, 0), progress=False)
        by_id = forecasts.groupby("unique_id")["ds"].apply(list)
        assert by_id["s0"] == list(pd.date_range("2024-03-21", periods=2))
        assert by_id["s1"] == list(pd.date_range("2024-03-20", periods=2))
        assert by_id["s2"] == [80, 81]
        # A frequency given for all: every series continues by it.
        forecasts = quorvel.forecast_many(frame, steps=2, order=(1, 0), freq="D", progress=False)
        assert forecasts.groupby("unique_id")["ds"].last()["s2"] == (irregular[-1]
                                                                     + pd.Timedelta(days=2))

    @pytest.mark.parametrize("options, error", [({"steps": 0}, ValueError),
                                                ({"steps": 2.0}, TypeError),
                                                ({"alpha": 1.0}, ValueError),
                                                ({"freq": "fortnightly"}, ValueError)])
    def test_bad_options_raise_before_anything_is_fitted(self, options, error):
        with pytest.raises(error):
            quorvel.forecast_many({"a": [np.nan]}, progress=False, **options)
