"""Pictures of a fit: the series with its fitted values and outliers, and the forecast.

matplotlib is optional (``pip install quorvel[plot]``), so it is imported only when a picture is
drawn. Each function draws on the Axes it is given, or on a new pyplot figure, and returns the
Figure, so that ``res.plot().savefig("fit.png")`` works either way.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

import numpy as np
import pandas as pd

if TYPE_CHECKING:
    from quorvel.results import ARMAResults


def require_matplotlib() -> Any:
    """Import matplotlib, or say which extra of quorvel brings it."""
    try:
        import matplotlib
    except ImportError as err:
        raise ImportError("quorvel's plots need matplotlib; install it with "
                          "`pip install quorvel[plot]`") from err
    return matplotlib


def _axes(ax: Any) -> Any:
    require_matplotlib()
    if ax is not None:
        from matplotlib.axes import Axes

        if not isinstance(ax, Axes):
            raise TypeError(f"ax must be a matplotlib Axes, got {type(ax).__name__}")
        return ax
    import matplotlib.pyplot as plt

    return plt.figure().add_subplot()


def _plottable(index: pd.Index) -> bool:
    """Whether matplotlib can place the labels on an axis as they are (numbers or dates)."""
    return (pd.api.types.is_numeric_dtype(index.dtype)
            or isinstance(index, (pd.DatetimeIndex, pd.PeriodIndex)))


def _x(index: pd.Index) -> np.ndarray:
    if isinstance(index, pd.PeriodIndex):
        return index.to_timestamp().to_numpy()
    return index.to_numpy()


def _same_kind(a: pd.Index, b: pd.Index) -> bool:
    dates = (pd.DatetimeIndex, pd.PeriodIndex)
    if isinstance(a, dates) or isinstance(b, dates):
        return isinstance(a, dates) and isinstance(b, dates)
    return pd.api.types.is_numeric_dtype(a.dtype) and pd.api.types.is_numeric_dtype(b.dtype)


def plot_fit(res: ARMAResults, ax: Any = None) -> Any:
    """Draw the series, the fitted values, the flagged outliers and their cleaned values.

    Parameters
    ----------
    res : ARMAResults
        The fit.
    ax : matplotlib Axes, optional
        Where to draw; a new figure when omitted.

    Returns
    -------
    matplotlib.figure.Figure
        The figure holding the Axes drawn on.
    """
    ax = _axes(ax)
    index = res.index
    # Labels that are neither numbers nor dates (e.g. names) would become categories in the
    # order they come; positions keep the time order.
    x = _x(index) if _plottable(index) else np.arange(len(index))
    observed = res.model.y
    ax.plot(x, observed, color="0.45", linewidth=1.0, label="observed")
    ax.plot(x, res.fittedvalues.to_numpy(), color="C0", linewidth=1.0, label="fitted")
    mask = res.is_outlier.to_numpy()
    if mask.any():
        cleaned = res.cleaned.to_numpy()
        ax.vlines(x[mask], observed[mask], cleaned[mask], colors="C3", linewidth=0.8,
                  linestyles="dotted")
        ax.scatter(x[mask], observed[mask], marker="x", color="C3", zorder=3,
                   label=f"outliers (|z| > {res.outlier_threshold:g})")
        ax.scatter(x[mask], cleaned[mask], marker="o", facecolors="none", edgecolors="C2",
                   zorder=3, label="cleaned")
    ax.set_title(f"{res.model_name} fit by {res.method}")
    return _finish(ax, res)


def _finish(ax: Any, res: ARMAResults, positions: bool = False) -> Any:
    if positions:
        # The axis counts observations, whatever the index is called.
        ax.set_xlabel("position in the series")
    elif res.index.name is not None:
        ax.set_xlabel(str(res.index.name))
    if res.name is not None:
        ax.set_ylabel(str(res.name))
    ax.legend(loc="best")
    return ax.figure


def plot_forecast(res: ARMAResults, steps: int, alpha: float = 0.05, ax: Any = None,
                  history: int | None = None, freq: Any = None) -> Any:
    """Draw the end of the series, the forecast means and their prediction band.

    Parameters
    ----------
    res : ARMAResults
        The fit.
    steps : int
        Number of steps ahead.
    alpha : float
        The band is the (1 - alpha) prediction interval.
    ax : matplotlib Axes, optional
        Where to draw; a new figure when omitted.
    history : int, optional
        Number of observations shown before the forecast; by default 3 * steps, at least 30,
        at most the whole series.
    freq : str or DateOffset, optional
        The frequency of a series indexed by dates, as for :meth:`ARMAResults.forecast`.

    Returns
    -------
    matplotlib.figure.Figure
        The figure holding the Axes drawn on.
    """
    # Validate before creating a figure, so a bad argument leaves no empty figure behind.
    table = res.forecast(steps, alpha, freq)
    if history is None:
        history = max(3 * steps, 30)
    if isinstance(history, (bool, np.bool_)) or not isinstance(history, (int, np.integer)):
        raise TypeError(f"history must be an integer, got {type(history).__name__}")
    if history < 1:
        raise ValueError(f"history must be a positive number of observations, got {history}")
    ax = _axes(ax)
    n = len(res.index)
    shown = min(int(history), n)
    past, future = res.index[n - shown:], table.index
    positions = not (_plottable(past) and _same_kind(past, future))
    if not positions:
        x_past, x_future = _x(past), _x(future)
    else:
        # The forecast could not continue these labels (no frequency, or not numbers): count
        # positions instead, for both, so they share one axis.
        x_past, x_future = np.arange(n - shown, n), np.arange(n, n + steps)
    ax.plot(x_past, res.model.y[n - shown:], color="0.45", linewidth=1.0, label="observed")
    ax.plot(x_future, table["mean"].to_numpy(), color="C0", marker=".", label="forecast")
    ax.fill_between(x_future, table["lower"].to_numpy(), table["upper"].to_numpy(), color="C0",
                    alpha=0.25, linewidth=0, label=f"{100 * (1 - alpha):g} % interval")
    ax.set_title(f"{steps}-step forecast of the {res.model_name} fit by {res.method}")
    return _finish(ax, res, positions)
