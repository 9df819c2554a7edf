"""The fit :func:`quorvel.auto_fit` returns for the model its search chose.

The search compares its candidates on a series made for the comparison: aligned at its level
shifts, with its outliers left out, or differenced. What it returns is the chosen model's fit to
the series as given, so that its forecasts, residuals and outliers are those of the data.
"""

from __future__ import annotations

from quorvel._input import ModelOrder, Series
from quorvel._outlier_types import DEFAULT_OUTLIER_TYPES
from quorvel.fit import fit_checked
from quorvel.results import ARMAResults


def final_fit(series: Series, orders: ModelOrder, method: str, threshold: float,
              searched: ARMAResults, name: str, *, aligned_at_shifts: bool,
              outliers_left_out: bool, on_differences: bool) -> ARMAResults:
    """The fit of the chosen model (`orders`, called `name` in errors) to `series` as given, after
    a search that compared the candidates on the series aligned at its level shifts, with its
    outliers left out, or (a robust ARIMA(p, 1, q)) by ARMA fits to its differences; otherwise
    `searched`, the search's own fit of it.

    Raises
    ------
    ValueError
        When the chosen model cannot be fitted to the series as given (only the fit that finds
        the level shifts again falls back on the search's fit).
    """
    if aligned_at_shifts:
        # The fit of the series as given, its shifts found again as events of the chosen model:
        # its forecasts carry the last level on.
        try:
            return fit_checked(series, orders, method, threshold, DEFAULT_OUTLIER_TYPES)
        except (ValueError, ArithmeticError):
            pass
    elif outliers_left_out:
        # The chosen model's fit of the series as given, which quorvel.fit repeats.
        try:
            return fit_checked(series, orders, method, threshold)
        except (ValueError, ArithmeticError) as error:
            raise ValueError(f"the chosen model {name} could not be fitted to the series as "
                             f"given: {error}") from error
    if on_differences:
        # In levels with the outliers classified and taken out before the final fit: without
        # them the robust fit in levels has the bias the comparison on the differences avoided.
        try:
            return fit_checked(series, orders, method, threshold, DEFAULT_OUTLIER_TYPES)
        except (ValueError, ArithmeticError) as error:
            raise ValueError(f"the chosen model {name} could not be fitted to the series in "
                             f"levels: {error}") from error
    return searched
