"""The ``quorvel`` command line: ``quorvel fit FILE`` and ``quorvel demo``.

Every mistake a user can make (a file that cannot be read, a missing column, text among the
numbers, a bad option, a series the model cannot be fitted to) and every failure to write an output
(a full disk included) ends as one line on standard error, ``quorvel: error: ...``, and exit status
2, never as a traceback. The input is a regular file or standard input of at most 4 MiB and, as
a CSV file, 1000 columns: a FIFO or a device could block or never end.
"""

from __future__ import annotations

import argparse
import contextlib
import csv
import errno
import io
import json
import math
import os
import re
import secrets
import stat
import sys
import warnings
from collections import Counter
from pathlib import PurePath
from typing import Any, NoReturn, Sequence, TextIO

import numpy as np
import pandas as pd

from quorvel._input import MAX_STEPS, METHODS, MIN_ALPHA, as_alpha, time_order
from quorvel.auto import auto_fit
from quorvel.fit import fit
from quorvel._outlier_types import (DEFAULT_OUTLIER_TYPES, DEFAULT_TC_DELTA, as_outlier_types,
                                    as_tc_delta)
from quorvel._json import json_label, json_number
from quorvel._warning import QuorvelWarning
from quorvel.forecasting import FREQ_HINT
from quorvel.results import ARMAResults

PROG = "quorvel"

#: The most bytes read from the input: a series of hundreds of thousands of observations, and
#: still a read and a parse of seconds and a few hundred megabytes.
MAX_INPUT_BYTES = 4 * 2**20

#: The most columns of a CSV file: each is looked at for numbers and dates.
MAX_COLUMNS = 1000


class UsageError(Exception):
    """A mistake in the user's input, reported as one line."""


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        # One line, like every other error of the command; --help still shows the usage.
        raise UsageError(message)

    def _print_message(self, message: str, file: Any = None) -> None:
        # argparse drops a failure to write the help; it is checked like every other output.
        if message:
            put(file or sys.stderr, message)


# Argument types --------------------------------------------------------------------------------

def _order(text: str) -> tuple[int, ...] | str:
    if text.strip().lower() == "auto":
        return "auto"
    parts = [part for part in re.split(r"[,\s]+", text.strip()) if part]
    if len(parts) not in (2, 3) or not all(re.fullmatch(r"\+?\d+", part) for part in parts):
        raise argparse.ArgumentTypeError(
            f"the order must be two non-negative integers, 'P Q' or 'P,Q', or three, 'P,D,Q' "
            f"with D differences, or 'auto'; got {text!r}")
    return tuple(int(part) for part in parts)


def _seasonal_order(text: str) -> tuple[int, int, int, int]:
    parts = [part for part in re.split(r"[,\s]+", text.strip()) if part]
    if len(parts) != 4 or not all(re.fullmatch(r"\+?\d+", part) for part in parts):
        raise argparse.ArgumentTypeError(
            f"the seasonal order must be four non-negative integers 'P,D,Q,S' (e.g. 0,1,1,12 "
            f"for monthly data); got {text!r}")
    P, D, Q, s = (int(part) for part in parts)
    return P, D, Q, s


def _period(text: str) -> int:
    if not re.fullmatch(r"\s*\+?\d+\s*", text) or int(text) < 1:
        raise argparse.ArgumentTypeError(f"must be a positive integer, got {text!r}")
    return int(text)


def _positive_float(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not (math.isfinite(value) and value > 0):
        raise argparse.ArgumentTypeError(f"must be a positive number, got {text!r}")
    return value


def _probability(text: str) -> float:
    try:
        return as_alpha(float(text))
    except ValueError:
        raise argparse.ArgumentTypeError(f"must lie between 0 and 1: at least {MIN_ALPHA:g}, "
                                         f"below 1; got {text!r}") from None


def _steps(text: str) -> int:
    if not re.fullmatch(r"\s*\+?\d+\s*", text) or not 1 <= int(text) <= MAX_STEPS:
        raise argparse.ArgumentTypeError(f"must be an integer from 1 to {MAX_STEPS}, got {text!r}")
    return int(text)


def _separator(text: str) -> str:
    # A tab is hard to type as an argument, so its escape and its name stand for it.
    sep = {"\\t": "\t", "tab": "\t"}.get(text, text)
    if len(sep) != 1 or sep in "\"\r\n" or sep.isalnum() or sep in ".-+":
        raise argparse.ArgumentTypeError(
            f"must be one character that cannot be part of a number, such as ',' ';' '|' or "
            f"'\\t' (tab); got {text!r}")
    return sep


def _join_order(argv: Sequence[str]) -> list[str]:
    """Let ``--order P Q`` be written as two words: argparse takes one word per option here,
    since an option of one-or-two words would also swallow the file name that follows it."""
    out, i = list(argv), 0
    while i + 2 < len(out) and out[i] != "--":
        if out[i] in ("--order", "--seasonal-order", "--seasonal"):
            words = 1
            while (words < (4 if out[i] != "--order" else 3) and i + 1 + words < len(out)
                   and re.fullmatch(r"\+?\d+", out[i + 1 + words])):
                words += 1
            if words > 1 and re.fullmatch(r"\+?\d+", out[i + 1]):
                out[i + 1:i + 1 + words] = [",".join(out[i + 1:i + 1 + words])]
        i += 1
    return out


def _outlier_types(text: str) -> tuple[str, ...]:
    if text.strip().lower() == "none":
        return ()
    try:
        return as_outlier_types([part for part in text.split(",") if part.strip()])
    except ValueError as err:
        raise argparse.ArgumentTypeError(f"{err} (or 'none')") from None


def _decay(text: str) -> float:
    try:
        return as_tc_delta(float(text))
    except ValueError:
        raise argparse.ArgumentTypeError(f"must be a number strictly between 0 and 1, got "
                                         f"{text!r}") from None


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(prog=PROG, description="Robust estimation of ARMA(p, q) and seasonal "
                                            "ARIMA(p, d, q)(P, D, Q)s models.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="{fit,demo}",
                                     parser_class=_Parser)
    commands.add_parser("demo", help="fit a contaminated ARMA(1, 1) series and compare estimators")
    fitting = commands.add_parser(
        "fit", help="fit a model chosen by a robust search, or a given ARIMA model, to a series "
                    "in a file",
        description="Fit a model to one series and print the summary, with its outliers. By "
                    "default the model is chosen by a robust search among seasonal ARIMA "
                    "models, with the seasonal period read from the dates (12 for months, 4 for "
                    "quarters, 52 for weeks, 7 for days, 24 for hours, none for years or a file "
                    "without dates); --order fits a given model instead. FILE is a CSV file with "
                    "a header line, or a file of one number per line without one; '-' reads "
                    "standard input. The input is read up to 4 MiB, from a regular file or "
                    "standard input; a CSV file has at most 1000 columns.")
    fitting.add_argument("file", metavar="FILE", help="the data: CSV with a header, or one "
                         "number per line; '-' for standard input")
    fitting.add_argument("--column", metavar="NAME",
                         help="the CSV column holding the series (default: the only column of "
                              "numbers besides the index column; required when there are "
                              "several)")
    fitting.add_argument("--sep", type=_separator, default=",", metavar="CHAR",
                         help="the CSV field separator (default: ','; '\\t' for tab)")
    fitting.add_argument("--index-column", metavar="NAME",
                         help="the CSV column labelling the observations: dates become a "
                              "DatetimeIndex, numbers (e.g. years) stay numbers; the rows are "
                              "fitted in its order, and may not repeat a label (default: the "
                              "first column if it holds dates, otherwise positions 0, 1, ..)")
    fitting.add_argument("--order", type=_order, default=None, metavar="P Q",
                         help="fit this model: AR order P and MA order Q, as 'P Q' or 'P,Q', or "
                              "'P,D,Q' with D differences (default: auto, the model chosen by "
                              "a robust search)")
    fitting.add_argument("--seasonal-period", type=_period, metavar="S",
                         help="for the search: observations per season, 1 for none (default: "
                              "read from the dates; a series of at least three seasons)")
    fitting.add_argument("--seasonal-order", "--seasonal", type=_seasonal_order, metavar="P,D,Q,S",
                         help="the seasonal part: seasonal AR and MA orders, seasonal "
                              "differences and the period, e.g. 0,1,1,12 (default: none)")
    fitting.add_argument("--include-mean", action=argparse.BooleanOptionalAction, default=None,
                         help="fit a mean (a drift once differenced; default: only when nothing "
                              "is differenced)")
    fitting.add_argument("--method", default="bip_mm", choices=list(METHODS),
                         help="the estimator (default: bip_mm)")
    fitting.add_argument("--threshold", type=_positive_float, default=3.0, metavar="Z",
                         help="flag observations whose standardised residual exceeds Z in "
                              "absolute value (default: 3)")
    fitting.add_argument("--outlier-types", type=_outlier_types, metavar="TYPES",
                         help="with --order: the outlier types to classify, comma-separated "
                              "among AO (additive), LS (level shift), TC (temporary change) and "
                              "IO (innovational), or 'none' to flag by --threshold only "
                              "(default: AO,LS,TC)")
    fitting.add_argument("--tc-delta", type=_decay, metavar="D",
                         help="with --order: the decay rate of a temporary change per step, "
                              "between 0 and 1 (default: 0.7)")
    fitting.add_argument("--forecast", type=_steps, metavar="H",
                         help=f"also forecast the next H observations (at most {MAX_STEPS})")
    fitting.add_argument("--freq", metavar="FREQ",
                         help="the frequency of dates that have none, to label the forecast "
                              "(a pandas alias: D, B, W, MS, QS, YS, h, ...; default: inferred "
                              "from the dates)")
    fitting.add_argument("--alpha", type=_probability, default=0.05,
                         help="forecast intervals cover 1 - ALPHA (default: 0.05)")
    fitting.add_argument("--plot", metavar="FILE.png",
                         help="draw the fit (and the forecast) into this image file")
    fitting.add_argument("--json", metavar="FILE",
                         help="write the estimates, outliers and forecast to this JSON file; "
                              "'-' writes it to standard output instead of the summary")
    return parser


# Reading the series ----------------------------------------------------------------------------

# Each part matches in one way only: a pattern such as \d+\.?\d* splits a run of digits in as many
# ways as it is long, and a failed match of a long line then takes quadratic time.
_NUMBER = re.compile(r"\s*[-+]?(\d+(\.\d*)?|\.\d+)([eE][-+]?\d+)?\s*|\s*[-+]?(nan|inf|infinity)\s*",
                     re.IGNORECASE)


def read_text(path: str) -> str:
    """The whole input, from the file as named or, for '-', from standard input; at most
    :data:`MAX_INPUT_BYTES` of UTF-8 text, from a regular file or standard input."""
    source = "standard input" if path == "-" else repr(path)
    try:
        if path == "-":
            stream = getattr(sys.stdin, "buffer", sys.stdin)
            data = stream.read(MAX_INPUT_BYTES + 1)
        else:
            data = _read_file(path)
        if len(data) > MAX_INPUT_BYTES:
            raise UsageError(f"{source} is larger than {MAX_INPUT_BYTES // 2**20} MiB, the most "
                             "quorvel reads")
        return data if isinstance(data, str) else data.decode("utf-8-sig")
    except UnicodeDecodeError:
        raise UsageError(f"cannot read {source}: it is not UTF-8 text") from None
    except OSError as err:
        raise UsageError(f"cannot read {source}: {err.strerror or err}") from None


def _read_file(path: str) -> bytes:
    # Opened without blocking, so that a FIFO without a writer is refused instead of waited for.
    descriptor = os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0))
    with os.fdopen(descriptor, "rb") as handle:
        mode = os.fstat(handle.fileno()).st_mode
        if not stat.S_ISREG(mode):
            kind = ("a directory" if stat.S_ISDIR(mode) else "a FIFO" if stat.S_ISFIFO(mode)
                    else "a device" if stat.S_ISCHR(mode) or stat.S_ISBLK(mode) else "a socket")
            raise UsageError(f"cannot read {path!r}: it is {kind}, not a regular file (use '-' "
                             "to read standard input)")
        return handle.read(MAX_INPUT_BYTES + 1)


def read_series(text: str, source: str, column: str | None = None,
                index_column: str | None = None, sep: str = ",") -> pd.Series:
    """The series in `text`: a CSV with a header line (fields separated by `sep`), or one number
    per line without one."""
    lines = text.splitlines()
    first = next((i for i, line in enumerate(lines) if line.strip()), None)
    if first is None:
        raise UsageError(f"{source} is empty")
    fields = lines[first].split(sep)
    if all(_NUMBER.fullmatch(field) for field in fields):
        if len(fields) > 1:
            raise UsageError(f"{source} has no header line; a CSV file needs one naming its "
                             "columns (a file without one holds one number per line)")
        if column is not None or index_column is not None:
            raise UsageError(f"{source} holds one number per line and has no columns to choose")
        return _number_per_line(lines, source)
    return _csv_column(lines, first, source, column, index_column, sep)


def _shown(text: str) -> str:
    """`text` quoted for a message, cut short: a line of a file can be megabytes long."""
    quoted = repr(text)
    return quoted if len(quoted) <= 60 else quoted[:56] + "...'"


def _number_per_line(lines: list[str], source: str) -> pd.Series:
    values = []
    for number, line in enumerate(lines, 1):
        if not line.strip():
            continue
        if not _NUMBER.fullmatch(line):
            raise UsageError(f"{source}, line {number}: {_shown(line.strip())} is not a number")
        values.append(float(line))
        if math.isinf(values[-1]):
            raise UsageError(f"{source}, line {number}: {_shown(line.strip())} is infinite;"
                             " quorvel fits finite numbers (nan for a missing value)")
    return pd.Series(values, dtype=float)


def _csv_column(lines: list[str], first: int, source: str, column: str | None,
                index_column: str | None, sep: str = ",") -> pd.Series:
    try:
        rows = list(csv.reader(lines[first:], delimiter=sep))
    except csv.Error as err:
        raise UsageError(f"cannot read {source} as CSV: {err}") from None
    names = [name.strip() for name in rows[0]]
    if len(names) > MAX_COLUMNS:
        raise UsageError(f"{source} has {len(names)} columns, more than the {MAX_COLUMNS} "
                         "quorvel reads; keep the ones the series needs")
    repeated = sorted(name for name, count in Counter(names).items() if count > 1)
    if repeated:
        raise UsageError(f"{source} names the column(s) {_listed(repeated)} more "
                         "than once in its header line")
    cells, lineno = [], []
    for number, row in enumerate(rows[1:], first + 2):
        if not any(field.strip() for field in row):
            continue
        if len(row) > len(names):
            hint = " (give the file's separator with --sep)" if len(names) == 1 else ""
            raise UsageError(f"cannot read {source} as CSV: line {number} has {len(row)} fields, "
                             f"the header names {len(names)}{hint}")
        cells.append(row + [""] * (len(names) - len(row)))
        lineno.append(number)
    if not cells:
        raise UsageError(f"{source} has a header line but no data")
    frame = pd.DataFrame(cells, columns=names, dtype=str)
    for option, name in (("--column", column), ("--index-column", index_column)):
        if name is not None and name not in names:
            raise UsageError(f"{source} has no column {name!r} ({option}); its columns are "
                             + _listed(names))
    numbers = {name: pd.to_numeric(frame[name].str.strip().replace("", "nan"), errors="coerce")
               for name in names}
    if index_column is None and column != names[0] and len(names) > 1:
        # A first column of dates labels the rows, also with a cell left empty, which _labels
        # then reports: fitted by position, the series would be forecast without its dates.
        dates = _dates(frame[names[0]])
        if dates is not None and dates.notna().any() and numbers[names[0]].isna().all():
            index_column = names[0]
    if column is None:
        candidates = [name for name in names if name != index_column]
        if not candidates:
            raise UsageError(f"{source} has no column left for the series besides the index")
        # Only a column holding numbers can be the series; of several, which one is the user's to
        # say (a first column of years is as numeric as the series after it). A column counts
        # with a single number in it, so that a typo among the values does not pass the choice
        # silently to another column.
        numeric = [name for name in candidates if numbers[name].notna().any()]
        if not numeric and len(names) == 1:
            raise UsageError(f"{source} reads as one column of no numbers, {names[0]!r}, with "
                             f"the separator {sep!r}: give the file's own with --sep (e.g. "
                             "--sep ';')")
        if len(numeric) != 1:
            found = (f"several columns of numbers ({_listed(numeric)})" if numeric
                     else "no column of numbers")
            raise UsageError(f"{source} has {found}: name the series with --column (and the "
                             "time labels with --index-column); its columns are "
                             + _listed(names))
        column = numeric[0]
    values = numbers[column]
    cells = frame[column].str.strip()
    bad = values.isna() & ~cells.str.lower().isin(["", "nan", "na", "n/a", "null"])
    if bad.any():
        at = int(np.argmax(bad.to_numpy()))
        raise UsageError(f"{source}, line {lineno[at]}: column {column!r} holds "
                         f"{_shown(cells.iloc[at])}, which is not a number")
    # An empty cell (or nan, NA, null) is a missing value, which a fit takes; infinities are not.
    infinite = np.isinf(values.to_numpy(dtype=float))
    if infinite.any():
        at = int(np.argmax(infinite))
        raise UsageError(f"{source}, line {lineno[at]}: column {column!r} has an infinite "
                         f"value ({infinite.sum()} in all); quorvel fits finite numbers, with "
                         "an empty cell for a missing value")
    index = pd.RangeIndex(len(frame))
    if index_column is not None:
        index = _labels(frame[index_column], numbers[index_column], index_column, source,
                        lineno)
    return pd.Series(values.to_numpy(dtype=float), index=index, name=column)


def _listed(names: list[str]) -> str:
    shown = ", ".join(_shown(name) for name in names[:10])
    return shown + (f" and {len(names) - 10} more" if len(names) > 10 else "")


def _dates(cells: pd.Series) -> pd.DatetimeIndex | None:
    """The cells as dates, NaT where empty; None if any other cell is not a date."""
    with warnings.catch_warnings():
        # pandas warns when it has to guess a date format per element; guessing is what we ask.
        warnings.simplefilter("ignore")
        try:
            return pd.DatetimeIndex(pd.to_datetime(cells.str.strip(), errors="raise"))
        except (ValueError, TypeError, OverflowError):
            return None


def _labels(cells: pd.Series, numbers: pd.Series, name: str, source: str,
            lineno: list[int]) -> pd.Index:
    if numbers.notna().all():
        values = numbers.to_numpy()
        if np.all(values == np.round(values)) and np.all(np.abs(values) < 2.0**53):
            return pd.Index(values.astype(np.int64), name=name)
        return pd.Index(values, name=name)
    dates = _dates(cells)
    if dates is None:
        raise UsageError(f"{source}: the index column {name!r} must hold dates or numbers, "
                         "one in every row")
    if dates.hasnans:
        at = int(np.argmax(dates.isna()))
        raise UsageError(f"{source}, line {lineno[at]}: the index column {name!r} is empty; "
                         f"every row needs its time, a date or a number ({dates.isna().sum()} "
                         "row(s) lack one)")
    return dates.rename(name)


def in_time_order(series: pd.Series, source: str, err: TextIO) -> pd.Series:
    """The series sorted by its index column, with a warning on `err` if the rows were not in
    that order (a file written newest first); repeated time stamps are an error."""
    column = f"column {series.index.name!r} of {source}"
    try:
        order = time_order(series.index, column)
    except ValueError as error:
        raise UsageError(str(error)) from None
    if order is None:
        return series
    print(f"{PROG}: warning: the rows of {source} are not in increasing order of its column "
          f"{series.index.name!r}; the series is fitted in time order, sorted by it",
          file=err)
    return series.iloc[order]


# Fitting and reporting -------------------------------------------------------------------------

def _image_format(path: str) -> str:
    """The image format named by the file's suffix (png without one), checked before fitting."""
    from quorvel.plot import require_matplotlib

    try:
        require_matplotlib()
    except ImportError as err:
        raise UsageError(f"--plot: {err}") from None
    from matplotlib.figure import Figure

    suffix = PurePath(path).suffix.lower().lstrip(".") or "png"
    supported = Figure().canvas.get_supported_filetypes()
    if suffix not in supported:
        raise UsageError(f"--plot: cannot draw a {suffix!r} file; use one of "
                         + ", ".join(sorted(supported)))
    return suffix


def _draw(res: ARMAResults, path: str, image_format: str, steps: int | None,
          alpha: float, freq: Any) -> None:
    # A bare Figure draws with the Agg canvas and leaves pyplot's state and backend alone.
    from matplotlib.figure import Figure

    rows = 2 if steps else 1
    figure = Figure(figsize=(10, 4 * rows), layout="constrained")
    axes = figure.subplots(rows, 1, squeeze=False)[:, 0]
    res.plot(ax=axes[0])
    if steps:
        with warnings.catch_warnings():
            # Forecasts labelled by position were already reported with the text or the JSON.
            warnings.simplefilter("ignore", QuorvelWarning)
            res.plot_forecast(steps, alpha=alpha, ax=axes[1], freq=freq)
    _write(path, "wb", lambda handle: figure.savefig(handle, format=image_format, dpi=100))


def _write(path: str, mode: str, fill: Any) -> None:
    """Let `fill` write the file `path`; any failure (a full disk, say) is a UsageError naming it.

    A regular file, or a new one, is written to a temporary file beside it, which is renamed over
    it once complete and on disk: a failure leaves what was there before and no piece of the new
    one. What cannot be replaced so (a device, a pipe) is written in place, and the file that
    standard output or error writes to (by /dev/stdout, say) through that stream, after what it
    wrote: reopened, it would lose that; replaced, it would part from the stream.
    """
    encoding = None if "b" in mode else "utf-8"
    try:
        stream = _stream_writing_to(path)
        if stream is not None:
            held: Any = io.BytesIO() if "b" in mode else io.StringIO()
            fill(held)
            put(stream, held.getvalue())
            return
        if os.path.exists(path) and not os.path.isfile(path):
            with open(path, mode, encoding=encoding) as handle:
                fill(handle)
            return
        target = os.path.realpath(path)  # a symbolic link goes on naming the new file
        folder, name = os.path.split(target)
        previous = os.stat(target).st_mode & 0o7777 if os.path.exists(target) else None
        temporary = os.path.join(folder, f".{name}.{os.getpid()}.{secrets.token_hex(4)}.tmp")
        try:
            # Made as open() makes a file; given the mode of the one it replaces.
            descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
        except OSError as err:
            raise UsageError(f"cannot write {path!r}: cannot create a file beside it in "
                             f"{folder!r} ({err.strerror or err})") from None
        try:
            with os.fdopen(descriptor, mode, encoding=encoding) as handle:
                if previous is not None:
                    os.fchmod(handle.fileno(), previous)
                fill(handle)
                handle.flush()
                os.fsync(handle.fileno())
            os.replace(temporary, target)
        except BaseException:
            with contextlib.suppress(OSError):
                os.unlink(temporary)
            raise
    except BrokenPipeError:
        raise  # a reader that went away, as on standard output
    except OSError as err:
        raise UsageError(f"cannot write {path!r}: {err.strerror or err}") from None


def _stream_writing_to(path: str) -> TextIO | None:
    """Standard output or error, if `path` names the regular file it writes to."""
    try:
        info = os.stat(path)
    except FileNotFoundError:
        return None
    if not stat.S_ISREG(info.st_mode):
        return None
    for stream in (sys.stdout, sys.stderr):
        try:
            if os.path.samestat(info, os.fstat(stream.fileno())):
                return stream
        except (AttributeError, OSError, ValueError):  # no file descriptor (a test's StringIO)
            pass
    return None


def put(out: TextIO, data: str | bytes) -> None:
    """Write all of `data` to `out` (bytes to the file under it) and flush it; OSError if any of
    it could not be written.

    A text stream over an unbuffered file (standard output under PYTHONUNBUFFERED or python -u)
    hands the file one write and drops whatever a short write (a disk filling up) left over, with
    no error. The encoded text is written here until all of it is taken, so that the next write
    after a short one meets the error.
    """
    out.flush()
    target = getattr(out, "buffer", None)
    if target is None:
        # A stream of text alone (a StringIO, say), which has no file under it to take bytes.
        if not isinstance(data, str):
            raise TypeError(f"{type(out).__name__} takes text, not bytes")
        written = out.write(data)
        if written is not None and written != len(data):
            raise OSError(errno.EIO, f"wrote {written} of {len(data)} characters")
        out.flush()
        return
    if isinstance(data, str):
        data = data.encode(out.encoding or "utf-8", out.errors or "strict")
    left = memoryview(data)
    while left:
        taken = target.write(left)
        if not taken:  # 0, or None from a stream that would block
            raise OSError(errno.EIO, "the output took none of what was left to write")
        left = left[taken:]
    target.flush()


def report(res: ARMAResults, table: pd.DataFrame | None, alpha: float, column: Any) -> dict:
    """What ``--json`` writes: the fit's own view plus the series' name and the forecast."""
    view = res.to_dict()
    view["column"] = None if column is None else str(column)
    if table is not None:
        view["forecast"] = {
            "alpha": alpha,
            "steps": [{"position": json_label(position), "mean": json_number(row["mean"]),
                       "lower": json_number(row["lower"]), "upper": json_number(row["upper"])}
                      for position, row in table.iterrows()],
        }
    return view


def _search_note(search: pd.DataFrame, period_given: bool) -> str:
    """The head of the summary of a chosen model: what was chosen among how many, and where its
    seasonal period came from."""
    best = search.iloc[0]
    seasonal = best["seasonal_order"]
    shown = f"{tuple(best['order'])}" + (f"{tuple(seasonal)}" if seasonal[3] else "")
    note = (f"Model chosen by the search: ARIMA{shown}, among {len(search)} models tried "
            f"(criterion {best['criterion']:.4f}).")
    if period_given:
        return note
    if seasonal[3]:
        return (f"{note}\nThe seasonal period {seasonal[3]} was read from the dates "
                "(--seasonal-period to change it).")
    return (f"{note}\nNo seasonal period was read from the data (--seasonal-period S gives "
            "one).")


def _check_model_options(args: argparse.Namespace) -> None:
    """Refuse the options of a fixed model with the search, and the reverse."""
    fixed = {"--seasonal-order": args.seasonal_order, "--include-mean": args.include_mean,
             "--outlier-types": args.outlier_types, "--tc-delta": args.tc_delta}
    given = [name for name, value in fixed.items() if value is not None]
    if args.order not in (None, "auto"):
        if args.seasonal_period is not None:
            raise UsageError("--seasonal-period is used by the search, not with a fixed --order "
                             "(give the seasonal part by --seasonal-order P,D,Q,S)")
        return
    if given:
        raise UsageError(f"{', '.join(given)} describe(s) a model given by --order; the search "
                         "(the default, or --order auto) chooses the model itself"
                         + (", and takes the seasonal period by --seasonal-period S instead of "
                            "--seasonal-order" if args.seasonal_order is not None else ""))


def run_fit(args: argparse.Namespace, out: TextIO) -> None:
    image_format = _image_format(args.plot) if args.plot else None
    _check_model_options(args)
    search = args.order in (None, "auto")
    source = "standard input" if args.file == "-" else repr(args.file)
    series = in_time_order(
        read_series(read_text(args.file), source, args.column, args.index_column, args.sep),
        source, sys.stderr)
    try:
        with warnings.catch_warnings():
            # The summary lists every warning; printing them on standard error too would repeat.
            warnings.simplefilter("ignore", QuorvelWarning)
            if search:
                res = auto_fit(series, method=args.method, seasonal_period=args.seasonal_period,
                               outlier_threshold=args.threshold)
            else:
                res = fit(series, order=args.order, method=args.method,
                          seasonal_order=args.seasonal_order, include_mean=args.include_mean,
                          outlier_threshold=args.threshold,
                          outlier_types=(DEFAULT_OUTLIER_TYPES if args.outlier_types is None
                                         else args.outlier_types),
                          tc_delta=DEFAULT_TC_DELTA if args.tc_delta is None else args.tc_delta)
            text = res.summary()
    except (ValueError, TypeError, ArithmeticError, RuntimeError) as err:
        if search:
            name = "a model"
        else:
            name = f"ARMA{args.order}" if len(args.order) == 2 else f"ARIMA{args.order}"
            if args.seasonal_order is not None:
                name += f"{args.seasonal_order}"
            name = f"an {name} model"
        raise UsageError(f"cannot fit {name} to {source}: {err}") from None
    if res.search is not None:
        text = f"{_search_note(res.search, args.seasonal_period is not None)}\n\n{text}"
    table, why = None, None
    if args.forecast:
        try:
            table, why = res.forecast_table(args.forecast, args.alpha, args.freq)
        except (ValueError, TypeError) as err:
            raise UsageError(f"--freq: {err}") from None
    # With --json -, standard output carries the JSON document alone, for the next program.
    if args.json != "-":
        lines = [text]
        events = res.outlier_events
        if res.outliers.empty and events is None:
            lines.append("No observation is flagged as an outlier "
                         f"(|z| > {res.outlier_threshold:g}).")
        elif res.outliers.empty and events is not None:
            lines.append(f"No outlier of the types {', '.join(events.types_tested)} is found "
                         f"(|t| > {events.critical:.3g}).")
        if table is not None:
            lines.append(f"\nForecast ({100 * (1 - args.alpha):g} % intervals):")
            lines.append(table.to_string(float_format="{:.4f}".format))
        put(out, "\n".join(lines) + "\n")
    if why is not None:
        why = why.replace(FREQ_HINT, "give it with --freq, e.g. --freq D")
        print(f"{PROG}: note: the forecasts are labelled by position from {len(res.index)} because the "
              f"series cannot be continued: {why}", file=sys.stderr)
    if args.json:
        view = report(res, table, args.alpha, series.name)
        document = json.dumps(view, indent=2, allow_nan=False) + "\n"
        if args.json == "-":
            put(out, document)
        else:
            _write(args.json, "w", lambda handle: handle.write(document))
    if image_format:
        _draw(res, args.plot, image_format, args.forecast, args.alpha, args.freq)


def _drop_standard_output() -> None:
    """Point standard output at the null device, so that the flush at exit does not fail again
    with a complaint of its own."""
    try:
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    except (OSError, ValueError, AttributeError):  # not a file with a descriptor (a test's StringIO)
        pass


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command line; returns the exit status (0; 2 after an error; 1 when the reader of
    standard output went away)."""
    parser = build_parser()
    try:
        try:
            args = parser.parse_args(_join_order(sys.argv[1:] if argv is None else argv))
        except SystemExit as done:  # --help
            return int(done.code or 0)
        if args.command == "demo":
            from quorvel.demo import demo

            shown = io.StringIO()
            with contextlib.redirect_stdout(shown):
                demo()
            put(sys.stdout, shown.getvalue())
        else:
            run_fit(args, sys.stdout)
        # Flushed here, so that a reader who stopped early (`quorvel fit x.csv | head`) is met
        # below rather than by Python's complaint at exit.
        sys.stdout.flush()
    except BrokenPipeError:
        _drop_standard_output()
        return 1
    except OSError as err:
        # The files written are reported by _write: without a file name, it is standard output.
        _drop_standard_output()
        where = repr(err.filename) if err.filename else "standard output"
        print(f"{PROG}: error: cannot write {where}: {err.strerror or err}", file=sys.stderr)
        return 2
    except MemoryError:
        print(f"{PROG}: error: out of memory", file=sys.stderr)
        return 2
    except UsageError as err:
        # Messages passed on from pandas or the engine may span lines; the report stays one.
        message = " ".join(str(err).splitlines())
        print(f"{PROG}: error: {message}", file=sys.stderr)
        return 2
    except Exception as err:  # a failure no check foresaw still ends as one line, status 2
        message = " ".join(f"{type(err).__name__}: {err}".splitlines())
        print(f"{PROG}: error: {message}", file=sys.stderr)
        return 2
    return 0
