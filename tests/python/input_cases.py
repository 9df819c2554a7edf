"""Bad and odd inputs, each with the outcome it must have: an error of a kind with a message
fragment, or the correct answer.

Shared by ``test_inputs.py``, which runs them in the test process, and by
``tools/input_outcomes.py``, which runs each in a process of its own under a time and memory bound
and counts the outcomes (also against older code, so every case uses the public surface only).
"""

from __future__ import annotations

import contextlib
import decimal
import errno
import io
import os
import re
import sys
import tempfile
import warnings
from dataclasses import dataclass
from typing import Any, Callable

import numpy as np
import pandas as pd

import quorvel as qv

METHODS = ["ols", "mle", "ftau", "s", "mm", "bip_mm"]


@dataclass(frozen=True)
class Case:
    """`run` must raise `raises` with a message matching `match`, or return a value `check`
    accepts (for the command line: status, standard output and standard error)."""

    id: str
    run: Callable[[], Any]
    raises: type[BaseException] | tuple[type[BaseException], ...] | None = None
    match: str = ""
    check: Callable[[Any], bool] | None = None


# Outcomes, as counted by tools/input_outcomes.py.
EXPECTED = "as expected"
OTHER_MESSAGE = "right kind, other message"
WRONG_KIND = "exception of the wrong kind"
WRONG_ANSWER = "wrong answer reported as success"


def outcome(case: Case) -> str:
    """Run `case` and say how it went."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            value = case.run()
    except Exception as error:  # every kind is an outcome to count here
        if case.raises is None or not isinstance(error, case.raises):
            return WRONG_KIND
        return EXPECTED if re.search(case.match, str(error)) else OTHER_MESSAGE
    if isinstance(value, CliRun):
        return value.outcome
    if case.raises is not None or case.check is None or not case.check(value):
        return WRONG_ANSWER
    return EXPECTED


# Series -----------------------------------------------------------------------------------------

Y = qv.simulate(phi=[0.6], theta=[0.3], n=240, burn_in=100, seed=7)
UNIT = Y / np.abs(Y).max()  # largest value exactly 1 in absolute value
DATES = pd.date_range("2020-01-01", periods=Y.size, freq="D")


def fit(y: Any, order: Any = (1, 1), method: str = "ols") -> Any:
    return qv.fit(y, order=order, method=method)


def same_fit(y: Any, method: str = "ols") -> Callable[[Any], bool]:
    """The check that a result equals the fit of `y` as float64."""
    reference = fit(np.asarray(y, dtype=float), method=method)
    return lambda res: (np.array_equal(res.phi, reference.phi)
                        and np.array_equal(res.theta, reference.theta))


def all_finite(res: Any) -> bool:
    numbers = [res.scale, res.llf, *res.bse, *res.params, *res.resid]
    numbers += list(res.forecast(3).to_numpy().ravel())
    return bool(np.all(np.isfinite(numbers)))


#: A monthly series with a season (the airline model's (0, 1, 1)(0, 1, 1)12).
MONTHLY = qv.simulate(phi=[0.5], n=144, seed=3) + 10.0 * np.sin(np.arange(144) * np.pi / 6.0)


def at_scale(k: int, method: str, seasonal: bool = False) -> tuple[Any, Any]:
    """The fits of a series and of the same series times 2^k, exactly."""
    y = MONTHLY if seasonal else UNIT
    options = {"order": (0, 1, 1), "seasonal_order": (0, 1, 1, 12)} if seasonal else {
        "order": (1, 1)}
    return (qv.fit(y, method=method, **options),
            qv.fit(np.ldexp(y, k), method=method, **options))


def same_up_to_units(k: int) -> Callable[[Any], bool]:
    """The check that a fit of y 2^k, given with the fit of y, is that fit in other units: every
    coefficient and standard error the same, the mean, the scale and their standard errors 2^k
    times, the log-likelihood less n k log 2."""
    def check(fits: tuple[Any, Any]) -> bool:
        units, scaled = fits
        factors = np.array([1.0 if name[0] in "pPtT" else np.ldexp(1.0, k)
                            for name in units.params.index])
        return bool(np.allclose(scaled.params, units.params * factors, rtol=1e-6, atol=0)
                    and np.allclose(scaled.bse, units.bse * factors, rtol=1e-6, atol=0)
                    and np.isclose(scaled.scale, np.ldexp(units.scale, k), rtol=1e-6, atol=0)
                    and np.isclose(scaled.llf, units.llf - units.nobs * k * np.log(2.0),
                                   rtol=1e-9, atol=1e-6))
    return check


def nanoseconds(index: pd.DatetimeIndex) -> pd.DatetimeIndex:
    """`index` in nanoseconds, whose range ends in 2262 (pandas before 2 has no other unit)."""
    return index.as_unit("ns") if hasattr(index, "as_unit") else index


def mixed(*values: Any) -> pd.Series:
    """An object column as given: pandas before 2 would otherwise parse strings among dates."""
    return pd.Series(list(values), dtype=object)


def masked(y: np.ndarray, at: list[int]) -> np.ma.MaskedArray:
    mask = np.zeros(y.size, dtype=bool)
    mask[at] = True
    return np.ma.array(y, mask=mask)


# Panels -----------------------------------------------------------------------------------------


def long_panel(ds: Any = None, y: Any = None, ids: int = 1) -> pd.DataFrame:
    frames = [pd.DataFrame({"unique_id": f"s{k}", "ds": DATES if ds is None else ds,
                            "y": Y + k if y is None else y}) for k in range(ids)]
    return pd.concat(frames, ignore_index=True)


def us_dates(dates: pd.DatetimeIndex) -> list[str]:
    # As text, "10/1/2020" sorts before "2/1/2020".
    return [f"{d.month}/{d.day}/{d.year}" for d in dates]


REFERENCE_PHI = float(fit(pd.Series(Y, index=DATES), (1, 0)).phi[0])


def fits_in_time_order(rows: pd.DataFrame) -> bool:
    return bool(rows["error"].isna().all()) and float(rows["phi.1"].iloc[0]) == REFERENCE_PHI


def dask_rows(frame: pd.DataFrame, order: tuple[int, int] = (1, 0),
              strings: bool = True) -> pd.DataFrame:
    """The rows of quorvel.dask.fit_many; `strings` False keeps dask from turning object
    columns into strings (which it does by default, mixed ones included)."""
    import dask
    import dask.dataframe as dd

    import quorvel.dask

    with dask.config.set({} if strings else {"dataframe.convert-string": False}):
        ddf = dd.from_pandas(frame, npartitions=2)
    return quorvel.dask.fit_many(ddf, order=order, method="ols").compute(scheduler="synchronous")


def many(data: Any, order: Any = (1, 0), **options: Any) -> pd.DataFrame:
    return qv.fit_many(data, order=order, method="ols", n_jobs=1, progress=False, **options)


def with_unobserved(frame: pd.DataFrame) -> pd.DataFrame:
    """`frame` and a series ``"unobserved"`` of missing values only."""
    nothing = long_panel(y=np.full(Y.size, np.nan)).assign(unique_id="unobserved")
    return pd.concat([frame, nothing], ignore_index=True)


def only_unobserved_fails(rows: pd.DataFrame) -> bool:
    failed = rows.set_index("unique_id")["error"].dropna()
    return list(failed.index) == ["unobserved"] and "0 observed" in failed.iloc[0]


def twice_y(frame: pd.DataFrame) -> pd.DataFrame:
    return pd.concat([frame, frame[["y"]]], axis=1)


# The command line -------------------------------------------------------------------------------


@dataclass(frozen=True)
class CliRun:
    status: int
    out: str
    err: str
    expected_status: int
    fragment: str

    @property
    def outcome(self) -> str:
        one_line = self.err.startswith("quorvel: error: ") and self.err.count("\n") == 1
        if self.expected_status == 0:
            return EXPECTED if self.status == 0 and self.err == "" else WRONG_ANSWER
        if self.status == 0:
            return WRONG_ANSWER
        if self.status != 2 or not one_line:
            return WRONG_KIND
        return EXPECTED if re.search(self.fragment, self.err) else OTHER_MESSAGE


class FullDisk(io.StringIO):
    """Standard output on a full disk."""

    def write(self, text: str) -> int:
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))


def cli(argv: list[str], fragment: str = "", status: int = 2, stdin: Any = None,
        stdout: Any = None) -> Callable[[], CliRun]:
    """A run of ``quorvel`` on `argv`, in a scratch directory holding ``series.txt``."""

    def run() -> CliRun:
        from quorvel.cli import main

        with tempfile.TemporaryDirectory() as scratch:
            with open(os.path.join(scratch, "series.txt"), "w") as handle:
                handle.write("\n".join(repr(float(v)) for v in Y) + "\n")
            err, out = io.StringIO(), io.StringIO() if stdout is None else stdout()
            here = os.getcwd()
            os.chdir(scratch)
            saved_stdin = sys.stdin
            try:
                if stdin is not None:
                    sys.stdin = stdin(scratch)
                with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
                    code = main(argv)
            finally:
                sys.stdin = saved_stdin
                os.chdir(here)
            text = "" if isinstance(out, FullDisk) else out.getvalue()
            return CliRun(code, text, err.getvalue(), status, fragment)

    return run


def fifo(name: str) -> Callable[[], CliRun]:
    def run() -> CliRun:
        with tempfile.TemporaryDirectory() as scratch:
            path = os.path.join(scratch, name)
            os.mkfifo(path)
            return cli(["fit", path], "not a regular file")()

    return run


def cli_with_file(name: str, text: str, argv: list[str], fragment: str) -> Callable[[], CliRun]:
    def run() -> CliRun:
        with tempfile.TemporaryDirectory() as scratch:
            path = os.path.join(scratch, name)
            with open(path, "w") as handle:
                handle.write(text)
            return cli(["fit", path, *argv], fragment)()

    return run


def forecast_intervals_finite(run: CliRun) -> bool:
    return run.status == 0 and "inf" not in run.out and "nan" not in run.out


# The table --------------------------------------------------------------------------------------


def _results() -> Any:
    return fit(Y)


CASES: list[Case] = [
    # Values: real numbers only, never parsed from text nor taken from under a mask.
    Case("y strings (str dtype)", lambda: fit(pd.Series(Y.astype(str), dtype="string")),
         TypeError, "strings"),
    Case("y strings (object dtype)", lambda: fit(pd.Series([str(v) for v in Y], dtype=object)),
         TypeError, "strings"),
    Case("y list of strings", lambda: fit([str(v) for v in Y]), TypeError, "real numbers"),
    Case("y masked value", lambda: fit(masked(Y, [5])),
         check=lambda res: bool(res.is_missing.iloc[5]) and res.is_missing.sum() == 1),
    Case("y masked array, nothing masked", lambda: fit(masked(Y, [])),
         check=same_fit(Y)),
    Case("y Python int beyond the floats", lambda: fit([10**400] + Y.tolist()), ValueError,
         "beyond the largest value"),
    Case("y nullable booleans", lambda: fit(pd.Series([True, False] * 120, dtype="boolean")),
         TypeError, "booleans"),
    Case("y numeric categories", lambda: fit(pd.Series(np.round(Y), dtype="category")),
         TypeError, "categories"),
    Case("y datetimes", lambda: fit(pd.Series(DATES)), TypeError, "datetimes"),
    Case("y object array with a complex", lambda: fit(np.array([*Y[:-1], 1j], dtype=object)),
         TypeError, "complex"),
    Case("y object array of floats", lambda: fit(Y.astype(object)), check=same_fit(Y)),
    Case("y decimals", lambda: fit([decimal.Decimal(repr(float(v))) for v in Y]), check=same_fit(Y)),
    Case("y engine, masked value",
         lambda: qv.arma_model(masked(Y, [3]), 1, 1), ValueError, "masked"),
    # The value limit: 1e100 holds for every estimator, one float beyond it is refused.
    *[Case(f"y at the limit 1e100, {method}", lambda method=method: fit(UNIT * 1e100, method=method),
           check=all_finite) for method in METHODS],
    Case("y at 1e90, ftau", lambda: fit(UNIT * 1e90, method="ftau"), check=all_finite),
    Case("y just beyond the limit", lambda: fit(np.append(UNIT, np.nextafter(1e100, np.inf))),
         ValueError, "at most 1e\\+100"),
    # Scales: a series far below 1 (to about 1e-300) is the same fit in other units, every
    # attribute included.
    *[Case(f"y at 2**{k}, {method}", lambda k=k, method=method: at_scale(k, method),
           check=same_up_to_units(k)) for k in (-700, -990) for method in METHODS],
    *[Case(f"seasonal y at 2**-700, {method}",
           lambda method=method: at_scale(-700, method, seasonal=True),
           check=same_up_to_units(-700)) for method in ("ols", "mle", "bip_mm")],
    Case("auto_fit of y at 2**-700",
         lambda: (qv.auto_fit(UNIT), qv.auto_fit(np.ldexp(UNIT, -700))),
         check=lambda fits: (fits[0].order == fits[1].order
                             and same_up_to_units(-700)(fits))),
    Case("y one value 1e200 robust scales from the rest",
         lambda: fit(np.r_[UNIT[:-1] * 1e-200, 1.0], method="bip_mm"), ValueError,
         r"y\[239\] = 1 lies .* robust scales"),
    # A series that moves in steps: its differences have no spread, said at once rather than
    # after classifying a level shift at every step.
    Case("auto_fit of a step series", lambda: qv.auto_fit(np.repeat(np.arange(20.0), 10)),
         ValueError, "no spread"),
    # Orders: a tuple or a list of integers.
    Case("order a set", lambda: fit(Y, {2, 1}), TypeError, "tuple or a list"),
    Case("order a dict", lambda: fit(Y, {1: "a", 2: "b"}), TypeError, "tuple or a list"),
    Case("order a float", lambda: fit(Y, (1.5, 0)), TypeError, "non-negative integers"),
    Case("order a list", lambda: fit(Y, [1, 1]), check=same_fit(Y)),
    Case("order beyond the series", lambda: fit(Y, (10**6, 0)), ValueError, "too short"),
    # Sizes, bounded before any work.
    Case("forecast 10**9 steps", lambda: _results().forecast(10**9), ValueError, "100_000"),
    Case("forecast at the bound", lambda: _results().forecast(100_000),
         check=lambda table: len(table) == 100_000 and bool(np.isfinite(table.to_numpy()).all())),
    Case("psi_weights 10**9", lambda: _results().psi_weights(10**9), ValueError, "100_000"),
    Case("psi_weights -1", lambda: _results().psi_weights(-1), ValueError, "from 0"),
    Case("psi_weights 2.0", lambda: _results().psi_weights(2.0), TypeError, "integer"),
    Case("simulate n 10**9", lambda: qv.simulate(n=10**9), MemoryError, "at most 10000000"),
    Case("simulate burn_in 10**9", lambda: qv.simulate(n=10, burn_in=10**9), ValueError,
         "at most 1000000"),
    Case("fit_many order (10**6, 0)", lambda: many(long_panel(ids=3), (10**6, 0)), ValueError,
         "too large for every series"),
    Case("fit_many order (10**6, 0), one by one",
         lambda: many(long_panel(ids=3), (10**6, 0), keep="results"), ValueError,
         "too large for every series"),
    Case("fit_many n_jobs 10**6", lambda: qv.fit_many(long_panel(ids=3), (1, 0), "ols",
                                                     n_jobs=10**6, progress=False),
         check=lambda rows: bool(rows["error"].isna().all()) and len(rows) == 3),
    Case("forecast_many 10**9 steps",
         lambda: qv.forecast_many(long_panel(), 10**9, progress=False), ValueError, "steps"),
    Case("forecast_many 10**7 rows and more",
         lambda: qv.forecast_many({k: Y for k in range(101)}, 100_000, (1, 0), "ols",
                                  progress=False), ValueError, "rows"),
    Case("dask order (10**6, 0)", lambda: dask_rows(long_panel(), (10**6, 0)), ValueError,
         "too large"),
    # Labels and levels that do not fit their types.
    Case("forecast of a uint64 index near its end",
         lambda: fit(pd.Series(Y, index=np.arange(2**64 - Y.size, 2**64, dtype=np.uint64)))
         .forecast(3),
         check=lambda table: table.index.tolist() == [240, 241, 242]),
    Case("forecast of an int64 index near its end",
         lambda: fit(pd.Series(Y, index=np.arange(2**63 - Y.size, 2**63, dtype=np.int64)))
         .forecast(3),
         check=lambda table: table.index.tolist() == [240, 241, 242]),
    Case("forecast past the last Timestamp",
         lambda: fit(pd.Series(Y, index=nanoseconds(pd.date_range("2262-04-01", periods=Y.size,
                                                                  freq="h"))))
         .forecast(10_000),
         check=lambda table: table.index[0] == Y.size),
    Case("forecast alpha 1e-300", lambda: _results().forecast(3, alpha=1e-300),
         check=lambda table: bool(np.isfinite(table.to_numpy()).all())),
    Case("forecast alpha 5e-324", lambda: _results().forecast(3, alpha=5e-324), ValueError,
         "between 0 and 1"),
    Case("plot on ax=42", lambda: _results().plot(ax=42), TypeError, "matplotlib Axes"),
    # Time stamps: the user's time, never the order of strings.
    Case("fit_many ds as m/d/Y strings",
         lambda: many(long_panel(ds=us_dates(DATES))), check=fits_in_time_order),
    Case("fit_many ds as strings (str dtype)",
         lambda: many(long_panel(ds=pd.array(us_dates(DATES), dtype="string"))),
         check=fits_in_time_order),
    Case("fit_many ds as date objects",
         lambda: many(long_panel(ds=[d.date() for d in DATES])), check=fits_in_time_order),
    Case("fit_many ds numbers and strings",
         lambda: many(long_panel(ds=mixed(*range(Y.size - 1), "2020-01-01"))), TypeError, "mixes"),
    Case("fit_many ds datetimes and strings",
         lambda: many(long_panel(ds=mixed(*DATES[:-1], "2020-01-01"))), TypeError, "mixes"),
    Case("fit_many ds not dates",
         lambda: many(long_panel(ds=[*us_dates(DATES[:-1]), "soon"])), ValueError,
         "'soon' in series 's0'"),
    Case("fit_many ds missing", lambda: many(long_panel(ds=[None, *DATES[1:]])), ValueError,
         "missing time stamp"),
    Case("fit_many ds booleans", lambda: many(long_panel(ds=[True, False] * 120)), TypeError,
         "booleans"),
    Case("forecast_many ds as strings",
         lambda: qv.forecast_many(long_panel(ds=us_dates(DATES)), 2, (1, 0), "ols",
                                  progress=False),
         check=lambda table: table["ds"].tolist() == list(pd.date_range(
             DATES[-1], periods=3, freq="D")[1:])),
    Case("forecast_many ds mixed",
         lambda: qv.forecast_many(long_panel(ds=mixed(*range(Y.size - 1), "x")), 2, progress=False),
         TypeError, "mixes"),
    Case("dask ds as strings", lambda: dask_rows(long_panel(ds=us_dates(DATES))),
         check=fits_in_time_order),
    Case("dask ds mixed", lambda: dask_rows(long_panel(ds=mixed(*range(Y.size - 1), "x")),
                                            strings=False), TypeError, "mixes"),
    # Where dask turns object columns into strings (pandas 2 on), mixed stamps reach
    # fit_many as strings, of which "x" is no date.
    Case("dask ds mixed, made strings by dask",
         lambda: dask_rows(long_panel(ds=mixed(*range(Y.size - 1), "x"))), (TypeError, ValueError),
         "mixes|cannot parse as a date"),
    # Panel values.
    Case("fit_many a series of missing values only, on threads",
         lambda: qv.fit_many(with_unobserved(long_panel(ids=3)), (1, 1), "ols", n_jobs=2,
                             chunksize=2, progress=False),
         check=only_unobserved_fails),
    Case("dask a series of missing values only",
         lambda: dask_rows(with_unobserved(long_panel(ids=2)), (1, 1)),
         check=only_unobserved_fails),
    Case("fit_many two y columns", lambda: many(twice_y(long_panel(ids=2))), ValueError,
         "'y' appear"),
    Case("forecast_many two y columns",
         lambda: qv.forecast_many(twice_y(long_panel(ids=2)), 2, progress=False), ValueError,
         "'y' appear"),
    Case("dask two y columns", lambda: dask_rows(twice_y(long_panel(ids=2))), ValueError,
         "'y' appear"),
    Case("fit_many y strings", lambda: many(long_panel(y=[str(v) for v in Y])), TypeError,
         "column 'y'"),
    Case("fit_many y datetimes", lambda: many(long_panel(y=DATES)), TypeError, "column 'y'"),
    Case("dask y strings", lambda: dask_rows(long_panel(y=[str(v) for v in Y])), TypeError,
         "column 'y'"),
    Case("fit_many 2-D array of strings", lambda: many(np.array([Y.astype(str)] * 2)),
         TypeError, "strings"),
    Case("fit_many masked rows",
         lambda: many(np.ma.array(np.array([Y, Y]), mask=[[False] * 239 + [True], [False] * 240])),
         check=lambda rows: (rows["error"].isna().all()
                             and rows["nobs"].tolist() == [239, 240])),
    # The command line.
    Case("cli FIFO without a writer", fifo("pipe")),
    Case("cli /dev/zero", cli(["fit", "/dev/zero"], "not a regular file")),
    Case("cli directory", cli(["fit", "."], "directory")),
    Case("cli standard input /dev/zero",
         cli(["fit", "-"], "larger than", stdin=lambda _: open("/dev/zero"))),
    Case("cli one 50 MB line", cli_with_file("line.txt", "1" * 50_000_000 + "\n", [],
                                            "larger than")),
    Case("cli a 3 MB line, not a number",
         cli_with_file("line.txt", "1\n" + "1" * 3_000_000 + "x\n", [], "line 2: .* not a number")),
    Case("cli 200 000 columns",
         cli_with_file("wide.csv", ",".join(f"c{k}" for k in range(200_000)) + "\n1\n", [],
                       "columns")),
    Case("cli forecast 10**9", cli(["fit", "series.txt", "--forecast", str(10**9)],
                                   "--forecast")),
    Case("cli alpha 1e-300", cli(["fit", "series.txt", "--forecast", "2", "--alpha", "1e-300"],
                                 status=0)),
    Case("cli alpha 5e-324", cli(["fit", "series.txt", "--alpha", "5e-324"], "--alpha")),
    Case("cli alpha 0", cli(["fit", "series.txt", "--alpha", "0"], "--alpha")),
    Case("cli --json on a full disk", cli(["fit", "series.txt", "--json", "/dev/full"],
                                          "No space left")),
    Case("cli --plot on a full disk", cli(["fit", "series.txt", "--plot", "/dev/full"],
                                          "No space left")),
    Case("cli standard output on a full disk",
         cli(["fit", "series.txt"], "standard output: No space left", stdout=FullDisk)),
    Case("cli --help on a full disk",
         cli(["fit", "--help"], "standard output: No space left", stdout=FullDisk)),
    Case("cli demo on a full disk", cli(["demo"], "standard output: No space left",
                                        stdout=FullDisk)),
]

IDS = [case.id for case in CASES]
assert len(set(IDS)) == len(IDS)
BY_ID = {case.id: case for case in CASES}
