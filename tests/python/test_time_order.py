"""Time runs forward: a series is fitted in the order of its time stamps, in every entry point.

A Series whose index holds times or numbers is sorted by it (with a QuorvelWarning where the user
handed over an order of their own), text labels are taken as given, and a time stamp that repeats
or is missing is an error.
"""

import json
import warnings

import numpy as np
import pandas as pd
import pytest

import quorvel as qv
from conftest import arma_series
from quorvel.cli import main

DAYS = pd.date_range("2019-01-01", periods=80, freq="D", name="day")
ORDERS = {
    "newest first": np.arange(80)[::-1],
    "shuffled": np.random.default_rng(3).permutation(80),
}


@pytest.fixture(scope="module")
def daily():
    return pd.Series(arma_series(phi=(0.6,), mu=4.0, n=80, seed=12), index=DAYS, name="sales")


@pytest.fixture(scope="module")
def in_order(daily):
    return qv.fit(daily, (1, 0), "mm")


@pytest.fixture(params=list(ORDERS))
def scrambled(request, daily):
    return daily.iloc[ORDERS[request.param]]


def test_fit_sorts_a_series_by_its_time_index_and_says_so(scrambled, in_order):
    with pytest.warns(qv.QuorvelWarning, match=r"not in increasing order.*sort_index\(\)"):
        res = qv.fit(scrambled, (1, 0), "mm")
    np.testing.assert_array_equal(res.params, in_order.params)
    assert res.resid.index.equals(DAYS)
    forecast = res.forecast(steps=3)
    assert list(forecast.index) == list(pd.date_range("2019-03-22", periods=3, freq="D"))
    np.testing.assert_array_equal(forecast, in_order.forecast(steps=3))


@pytest.mark.parametrize("index, forecast_index", [
    (pd.Index(np.arange(1960, 1900, -1)), [1961, 1962, 1963]),
    (pd.RangeIndex(59, -1, -1), [60, 61, 62]),
    (pd.period_range("2001Q1", periods=60, freq="Q")[::-1],
     list(pd.period_range("2016Q1", periods=3, freq="Q"))),
])
def test_numbers_and_periods_are_times_too(index, forecast_index):
    y = arma_series(phi=(0.5,), n=60, seed=8)
    with pytest.warns(qv.QuorvelWarning, match="not in increasing order"):
        res = qv.fit(pd.Series(y, index=index), (1, 0), "ols")
    np.testing.assert_array_equal(res.params, qv.fit(y[::-1], (1, 0), "ols").params)
    assert list(res.forecast(steps=3).index) == forecast_index


def test_text_labels_are_taken_in_the_order_given():
    y = arma_series(phi=(0.5,), n=60, seed=8)
    labels = [f"w{i:02d}" for i in range(60)][::-1]
    with warnings.catch_warnings():
        warnings.simplefilter("error", qv.QuorvelWarning)
        res = qv.fit(pd.Series(y, index=labels), (1, 0), "ols")
    np.testing.assert_array_equal(res.params, qv.fit(y, (1, 0), "ols").params)
    assert list(res.resid.index) == labels


@pytest.mark.parametrize("index, message", [
    (DAYS[:40].append(DAYS[39:79]), r"the time stamps of y repeat \(2019-02-09\)"),
    (pd.Index([0, 1, 2] * 26 + [3, 4]), r"the time stamps of y repeat \(0, 1, 2\)"),
    (pd.Index(np.r_[np.arange(40), np.arange(40)]),
     r"the time stamps of y repeat \(0, 1, 2 \.\.\.\)"),
    (pd.Index(["a", "b"] * 40), r"the time stamps of y repeat \(a, b\)"),
    (DAYS[:79].append(pd.DatetimeIndex([pd.NaT])), r"y has 1 missing time stamp"),
])
def test_repeated_or_missing_time_stamps_are_refused(daily, index, message):
    with pytest.raises(ValueError, match=message):
        qv.fit(pd.Series(daily.to_numpy(), index=index), (1, 0), "mm")


def long_frame(series_by_id):
    return pd.concat([pd.DataFrame({"unique_id": uid, "ds": y.index, "y": y.to_numpy()})
                      for uid, y in series_by_id.items()], ignore_index=True)


def test_fit_many_and_forecast_many_agree_with_fit(daily, in_order):
    scrambled = {name: daily.iloc[order] for name, order in ORDERS.items()}
    with pytest.warns(qv.QuorvelWarning, match=r"the index of 2 of 3 series is not in increasing"):
        rows = qv.fit_many({"sorted": daily, **scrambled}, (1, 0), "mm", n_jobs=1)
    # A long frame's rows carry their time stamps: any row order is sorted without a word.
    frame = long_frame(scrambled).sample(frac=1.0, random_state=4)
    with warnings.catch_warnings():
        warnings.simplefilter("error", qv.QuorvelWarning)
        long_rows = qv.fit_many(frame, (1, 0), "mm", n_jobs=1)
    for table in (rows, long_rows):
        assert table["error"].isna().all()
        np.testing.assert_array_equal(table[["phi.1", "mu"]].to_numpy(dtype=float),
                                      np.tile(in_order.params.to_numpy(), (len(table), 1)))
    forecasts = qv.forecast_many(frame, steps=2, order=(1, 0), method="mm", n_jobs=1)
    expected = in_order.forecast(steps=2)
    for _, one in forecasts.groupby("unique_id"):
        assert list(one["ds"]) == list(expected.index)
        np.testing.assert_array_equal(one["mean"], expected["mean"])


def test_fit_many_gives_a_series_with_repeated_stamps_an_error_row(daily):
    repeats = DAYS[:40].append(DAYS[39:79])
    frame = long_frame({"fine": daily, "repeats": pd.Series(daily.to_numpy(), index=repeats)})
    rows = qv.fit_many(frame, (1, 0), "mm", n_jobs=1).set_index("unique_id")
    assert rows.loc["fine", "error"] is None
    assert rows.loc["repeats", "error"].startswith(
        "the time stamps of the series repeat (2019-02-09)")


def test_the_command_line_fits_a_file_written_newest_first(daily, in_order, tmp_path, capsys):
    reports = {}
    for name, rows in {"sorted": daily, "newest first": daily.iloc[::-1]}.items():
        path, report = tmp_path / f"{name}.csv", tmp_path / f"{name}.json"
        rows.to_frame().to_csv(path)
        status = main(["fit", str(path), "--order", "1", "0", "--method", "mm", "--forecast", "2",
                       "--json", str(report)])
        err = capsys.readouterr().err
        assert status == 0
        assert ("not in increasing order of its column 'day'" in err) == (name != "sorted")
        reports[name] = json.loads(report.read_text())
    assert reports["sorted"] == reports["newest first"]
    assert [step["position"] for step in reports["sorted"]["forecast"]["steps"]] == [
        "2019-03-22T00:00:00", "2019-03-23T00:00:00"]
    assert reports["sorted"]["params"]["phi.1"] == in_order.params["phi.1"]


def test_the_command_line_refuses_repeated_dates(tmp_path, capsys):
    path = tmp_path / "repeats.csv"
    path.write_text("day,sales\n" + "".join(f"2020-01-{d:02d},{d % 5}\n" for d in [1, 2, 3, 3]
                                            + list(range(4, 29))))
    assert main(["fit", str(path)]) == 2
    err = capsys.readouterr().err
    assert err.startswith("quorvel: error: the time stamps of column 'day'")
    assert "repeat (2020-01-03)" in err and len(err.splitlines()) == 1
