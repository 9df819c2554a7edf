"""Pictures of a fit, checked through the artists they hold rather than their pixels."""

import sys

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pytest  # noqa: E402
from matplotlib.collections import PathCollection, PolyCollection  # noqa: E402

import quorvel as qv  # noqa: E402
from conftest import arma_series  # noqa: E402

SPIKES = [40, 95, 150]


@pytest.fixture(autouse=True)
def close_figures():
    yield
    plt.close("all")


@pytest.fixture(scope="module")
def spiked():
    """A monthly AR(1) series with three large additive outliers at known positions."""
    y = arma_series(phi=(0.5,), n=200, seed=7)
    y[SPIKES] += 12.0
    series = pd.Series(y, index=pd.date_range("2000-01-01", periods=y.size, freq="MS"), name="y")
    return qv.fit(series, order=(1, 0), method="bip_mm", outlier_types=())


@pytest.fixture(scope="module")
def clean():
    return qv.fit(arma_series(phi=(0.5,), n=200, seed=8), order=(1, 0), method="mle",
                  outlier_threshold=5.0, outlier_types=())


def lines_by_label(ax):
    return {line.get_label(): line for line in ax.get_lines()}


def test_plot_draws_series_fit_outliers_and_cleaned_values(spiked):
    assert list(np.flatnonzero(spiked.is_outlier)) == SPIKES
    fig = spiked.plot()
    (ax,) = fig.axes
    lines = lines_by_label(ax)
    assert set(lines) == {"observed", "fitted"}
    np.testing.assert_array_equal(lines["observed"].get_ydata(), spiked.model.y)
    np.testing.assert_array_equal(lines["fitted"].get_ydata(), spiked.fittedvalues.to_numpy())
    markers = {c.get_label(): c.get_offsets() for c in ax.collections
               if isinstance(c, PathCollection)}
    assert set(markers) == {"outliers (|z| > 3)", "cleaned"}
    np.testing.assert_array_equal(markers["outliers (|z| > 3)"][:, 1], spiked.model.y[SPIKES])
    np.testing.assert_array_equal(markers["cleaned"][:, 1], spiked.cleaned.to_numpy()[SPIKES])
    # The markers sit at the outliers' dates, on the same axis as the series.
    np.testing.assert_array_equal(markers["cleaned"][:, 0],
                                  lines["observed"].get_xdata(orig=False)[SPIKES])
    assert ax.get_legend() is not None


def test_plot_without_outliers_draws_no_markers(clean):
    assert not clean.is_outlier.any()
    (ax,) = clean.plot().axes
    assert len(ax.collections) == 0
    assert set(lines_by_label(ax)) == {"observed", "fitted"}


def test_plots_draw_on_the_given_axes(spiked):
    fig, (top, bottom) = plt.subplots(2)
    assert spiked.plot(ax=top) is fig
    assert spiked.plot_forecast(6, ax=bottom) is fig
    assert len(fig.axes) == 2 and plt.get_fignums() == [fig.number]


def test_plot_forecast_draws_tail_mean_and_band(spiked):
    table = spiked.forecast(6, alpha=0.1)
    (ax,) = spiked.plot_forecast(6, alpha=0.1, history=40).axes
    lines = lines_by_label(ax)
    np.testing.assert_array_equal(lines["observed"].get_ydata(), spiked.model.y[-40:])
    np.testing.assert_array_equal(lines["forecast"].get_ydata(), table["mean"].to_numpy())
    # The forecast continues the monthly dates of the series.
    assert list(pd.DatetimeIndex(lines["forecast"].get_xdata())) == list(table.index)
    (band,) = [c for c in ax.collections if isinstance(c, PolyCollection)]
    assert band.get_label() == "90 % interval"
    vertices = band.get_paths()[0].vertices[:, 1]
    assert vertices.min() == pytest.approx(table["lower"].min())
    assert vertices.max() == pytest.approx(table["upper"].max())


@pytest.mark.parametrize("freq", [None, "D"])
def test_plot_forecast_of_a_series_that_lost_rows_stays_on_its_dates(freq):
    y = pd.Series(arma_series(phi=(0.5,), n=120, seed=9),
                  index=pd.date_range("2001-01-01", periods=120, freq="D", name="date"))
    y.iloc[[10, 11, 60, 119]] = np.nan
    res = qv.fit(y.dropna(), order=(1, 0), method="mle")
    (ax,) = res.plot_forecast(4, history=10, freq=freq).axes
    lines = lines_by_label(ax)
    assert list(pd.DatetimeIndex(lines["observed"].get_xdata())) == list(y.dropna().index[-10:])
    assert list(pd.DatetimeIndex(lines["forecast"].get_xdata())) == list(
        pd.date_range("2001-04-30", periods=4, freq="D"))
    assert ax.get_xlabel() == "date"


@pytest.mark.parametrize("index", [
    pd.DatetimeIndex(pd.to_datetime(["2001-01-01", "2001-01-03", "2001-01-04"] * 40)
                     + pd.to_timedelta(np.repeat(np.arange(40) * 7, 3), unit="D")),
    pd.Index([f"obs{i}" for i in range(120)]),
], ids=["dates-without-frequency", "text-labels"])
def test_plot_forecast_counts_positions_when_labels_cannot_continue(index):
    y = pd.Series(arma_series(phi=(0.5,), n=120, seed=9), index=index.rename("date"))
    res = qv.fit(y, order=(1, 0), method="mle")
    with pytest.warns(qv.QuorvelWarning, match="labelled by position from 120"):
        (ax,) = res.plot_forecast(4, history=10).axes
    lines = lines_by_label(ax)
    np.testing.assert_array_equal(lines["observed"].get_xdata(), np.arange(110, 120))
    np.testing.assert_array_equal(lines["forecast"].get_xdata(), np.arange(120, 124))
    # The axis says what it counts, not the name of the labels it could not continue.
    assert ax.get_xlabel() == "position in the series"


@pytest.mark.parametrize("kwargs, error", [
    ({"steps": 0}, ValueError),
    ({"steps": 3, "alpha": 1.5}, ValueError),
    ({"steps": 3, "history": 0}, ValueError),
    ({"steps": 3, "history": 2.5}, TypeError),
])
def test_plot_forecast_rejects_bad_arguments_before_drawing(clean, kwargs, error):
    with pytest.raises(error):
        clean.plot_forecast(**kwargs)
    assert plt.get_fignums() == []


@pytest.mark.parametrize("draw", [lambda res: res.plot(), lambda res: res.plot_forecast(3)],
                         ids=["plot", "plot_forecast"])
def test_plots_without_matplotlib_name_the_extra(clean, monkeypatch, draw):
    for name in [m for m in sys.modules if m == "matplotlib" or m.startswith("matplotlib.")]:
        monkeypatch.setitem(sys.modules, name, None)
    with pytest.raises(ImportError, match=r"pip install quorvel\[plot\]"):
        draw(clean)
