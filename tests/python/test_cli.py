"""The ``quorvel`` command line: reading files, the outputs it writes, and its one-line errors."""

import errno
import io
import json
import os
import resource
import signal
import stat
import subprocess
import sys
import warnings
from importlib.metadata import entry_points

import numpy as np
import pandas as pd
import pytest
import statsmodels.api as sm

import quorvel as qv
import quorvel.cli
from conftest import arma_series
from quorvel.cli import main

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


@pytest.fixture(scope="module")
def nile_csv(tmp_path_factory):
    data = sm.datasets.nile.load_pandas().data
    path = tmp_path_factory.mktemp("nile") / "nile.csv"
    pd.DataFrame({"year": data["year"].astype(int), "volume": data["volume"]}).to_csv(
        path, index=False)
    return path


@pytest.fixture(scope="module")
def nile_fit():
    data = sm.datasets.nile.load_pandas().data
    y = pd.Series(data["volume"].to_numpy(), index=pd.Index(data["year"].astype(int), name="year"),
                  name="volume")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", qv.QuorvelWarning)
        return qv.fit(y, order=(1, 1), method="mle", outlier_threshold=2.5, outlier_types=())


def run(capsys, *argv):
    status = main([str(a) for a in argv])
    out, err = capsys.readouterr()
    return status, out, err


def test_fit_of_the_nile_prints_the_summary_and_writes_png_and_json(
        nile_csv, nile_fit, tmp_path, capsys):
    png, report = tmp_path / "nile.png", tmp_path / "nile.json"
    status, out, err = run(capsys, "fit", nile_csv, "--index-column", "year", "--order", 1, 1,
                           "--method", "mle", "--threshold", 2.5, "--outlier-types", "none",
                           "--forecast", 3, "--plot", png, "--json", report)
    assert (status, err) == (0, "")
    summary, forecast = out.split("\nForecast (95 % intervals):\n")
    assert summary.rstrip("\n") == nile_fit.summary()
    assert summary.splitlines()[0].strip() == "MLE fit of an ARMA(1, 1) model to volume"
    assert "Outliers:" in summary and " 1913 " in summary
    assert forecast.split()[:4] == ["mean", "lower", "upper", "year"]
    assert forecast.split()[4] == "1971"

    assert png.read_bytes().startswith(PNG_SIGNATURE) and png.stat().st_size > 1000

    view = json.loads(report.read_text())
    assert view["method"] == "mle" and view["column"] == "volume" and view["converged"] is True
    assert view["params"] == pytest.approx(nile_fit.params.to_dict(), rel=1e-12)
    assert view["bse"] == pytest.approx(nile_fit.bse.to_dict(), rel=1e-12)
    for key in ("scale", "llf", "aic", "bic"):
        assert view[key] == pytest.approx(getattr(nile_fit, key), rel=1e-12)
    assert [o["position"] for o in view["outliers"]] == [1913]
    table = nile_fit.forecast(3)
    assert [s["position"] for s in view["forecast"]["steps"]] == [1971, 1972, 1973]
    assert [s["mean"] for s in view["forecast"]["steps"]] == pytest.approx(table["mean"].tolist())
    assert view["forecast"]["alpha"] == 0.05


def test_python_dash_m_runs_the_command(nile_csv, tmp_path):
    report = tmp_path / "out.json"
    done = subprocess.run([sys.executable, "-m", "quorvel", "fit", str(nile_csv), "--order", "1,1",
                           "--index-column", "year", "--json", str(report)],
                          capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stderr) == (0, "")
    assert "BIP-MM fit of an ARMA(1, 1) model to volume" in done.stdout
    assert json.loads(report.read_text())["nobs"] == 100


def test_a_reader_that_stops_early_gets_no_traceback(nile_csv):
    process = subprocess.Popen([sys.executable, "-m", "quorvel", "fit", str(nile_csv),
                                "--column", "volume"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    process.stdout.close()
    _, err = process.communicate(timeout=120)
    assert process.returncode == 1 and err == b""


def quorvel_process(args, cwd, stdout, file_size=None):
    """``python -m quorvel`` with unbuffered standard output (as under PYTHONUNBUFFERED=1, where a
    short write once went unnoticed) and, given `file_size`, no file allowed to grow beyond it: a
    write past that fails as on a disk that fills up."""
    def limit():
        # Past the limit a write fails with EFBIG, instead of the signal ending the process.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (file_size, file_size))

    return subprocess.run([sys.executable, "-m", "quorvel", *map(str, args)], cwd=cwd,
                          stdout=stdout, stderr=subprocess.PIPE, text=True, timeout=120,
                          env={**os.environ, "PYTHONUNBUFFERED": "1"},
                          preexec_fn=limit if file_size else None)


@pytest.mark.parametrize("output", ["json file", "json on standard output", "summary"])
def test_an_output_the_disk_cannot_hold_is_an_error_that_destroys_nothing(output, monthly,
                                                                         tmp_path):
    series = tmp_path / "series.txt"
    series.write_text("\n".join(repr(v) for v in monthly) + "\n")
    report = tmp_path / "report.json"
    report.write_text("the last good report\n")
    args = ["fit", series, "--order", "1,0", "--forecast", 20_000]
    args += {"json file": ["--json", report], "json on standard output": ["--json", "-"],
             "summary": []}[output]
    # Megabytes of forecasts, of which the disk holds 64 KiB.
    with open(tmp_path / "out.txt", "w") as out:
        done = quorvel_process(args, tmp_path, subprocess.DEVNULL if output == "json file" else out,
                               file_size=2**16)
    where = repr(str(report)) if output == "json file" else "standard output"
    assert done.returncode == 2
    assert done.stderr == f"quorvel: error: cannot write {where}: File too large\n"
    assert report.read_text() == "the last good report\n"
    assert sorted(path.name for path in tmp_path.iterdir()) == ["out.txt", "report.json",
                                                                "series.txt"]


@pytest.mark.parametrize("option, name, step", [("--json", "report.json", "replace"),
                                                ("--plot", "figure.png", "fsync")])
def test_a_file_that_cannot_be_completed_leaves_the_old_one(option, name, step, tmp_path, capsys,
                                                            monkeypatch):
    series = tmp_path / "series.txt"
    series.write_text("\n".join(repr(float(v)) for v in arma_series(phi=(0.5,), n=80, seed=4)))
    target = tmp_path / name
    target.write_bytes(b"the last good one")

    def fail(*args):
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))

    monkeypatch.setattr(os, step, fail)
    status, out, err = run(capsys, "fit", series, "--order", 1, 0, option, target)
    assert status == 2
    assert err == f"quorvel: error: cannot write {str(target)!r}: {os.strerror(errno.ENOSPC)}\n"
    assert target.read_bytes() == b"the last good one"
    assert sorted(path.name for path in tmp_path.iterdir()) == sorted([name, "series.txt"])


def test_a_file_replaced_keeps_its_mode_and_the_link_to_it(nile_csv, tmp_path, capsys):
    real, link = tmp_path / "real.json", tmp_path / "link.json"
    real.write_text("old")
    real.chmod(0o640)
    link.symlink_to(real)
    status, out, err = run(capsys, "fit", nile_csv, "--column", "volume", "--json", link)
    assert (status, err) == (0, "")
    assert link.is_symlink() and json.loads(real.read_text())["nobs"] == 100
    assert stat.S_IMODE(real.stat().st_mode) == 0o640
    assert sorted(path.name for path in tmp_path.iterdir()) == ["link.json", "real.json"]


def test_json_to_the_file_of_standard_output_follows_the_summary(nile_csv, tmp_path):
    # /dev/stdout names the file standard output writes to, which is written where it is, not
    # replaced: the summary before it would be lost with the file it was written to.
    with open(tmp_path / "out.txt", "w") as out:
        done = quorvel_process(["fit", nile_csv, "--column", "volume", "--order", "1,1", "--json",
                                "/dev/stdout"], tmp_path, out)
    assert (done.returncode, done.stderr) == (0, "")
    summary, document = (tmp_path / "out.txt").read_text().split("\n{\n", 1)
    assert "BIP-MM fit of an ARMA(1, 1) model to volume" in summary
    assert json.loads("{\n" + document)["nobs"] == 100


def test_console_script_is_the_command_line():
    (script,) = entry_points(group="console_scripts", name="quorvel")
    assert script.load() is main


@pytest.fixture(scope="module")
def monthly():
    """A monthly AR(1) series with one outlier in March 2015."""
    y = arma_series(phi=(0.5,), n=120, seed=3)
    y[62] += 15.0
    return pd.Series(y, index=pd.date_range("2010-01-01", periods=120, freq="MS"))


@pytest.mark.parametrize("layout", ["dates-first", "dates-by-option", "number-per-line",
                                    "standard-input"])
def test_input_layouts(layout, monthly, tmp_path, capsys, monkeypatch):
    dates = monthly.index.strftime("%Y-%m-%d")
    lines = {
        "dates-first": ["month,flow"] + [f"{d},{v!r}" for d, v in zip(dates, monthly)],
        "dates-by-option": ["flow,note,month"] + [f"{v!r},x,{d}" for d, v in zip(dates, monthly)],
        "number-per-line": [""] + [repr(v) for v in monthly] + ["", ""],
        "standard-input": [repr(v) for v in monthly],
    }[layout]
    path = tmp_path / "series.csv"
    path.write_text("\n".join(lines) + "\n")
    args = ["fit", path, "--order", "1,0", "--forecast", 2, "--json", tmp_path / "out.json"]
    if layout == "dates-by-option":
        args += ["--index-column", "month", "--column", "flow"]
    if layout == "standard-input":
        monkeypatch.setattr(sys, "stdin", io.StringIO(path.read_text()))
        args[1] = "-"
    status, out, err = run(capsys, *args)
    assert (status, err) == (0, "")
    view = json.loads((tmp_path / "out.json").read_text())
    assert view["nobs"] == 120
    positions = [o["position"] for o in view["outliers"]]
    steps = [s["position"] for s in view["forecast"]["steps"]]
    if layout.startswith("dates"):
        assert "2015-03-01T00:00:00" in positions
        assert steps == ["2020-01-01T00:00:00", "2020-02-01T00:00:00"]
        assert view["column"] == "flow"
    else:
        assert 62 in positions and steps == [120, 121]


def test_by_default_the_search_fits_the_season_of_the_dates(air_passengers, tmp_path, capsys):
    path = tmp_path / "air.csv"
    air_passengers.to_csv(path)
    status, out, err = run(capsys, "fit", path, "--forecast", 12, "--json", tmp_path / "air.json")
    assert (status, err) == (0, "")
    assert "The seasonal period 12 was read from the dates" in out.splitlines()[1]
    view = json.loads((tmp_path / "air.json").read_text())
    assert view["seasonal_order"][3] == 12
    means = np.array([step["mean"] for step in view["forecast"]["steps"]])
    last_year = air_passengers.to_numpy()[-12:]
    # The forecasts go on up with the trend and keep the season's peak in July.
    assert means.mean() > last_year.mean() and means.argmax() == last_year.argmax() == 6
    status, out, err = run(capsys, "fit", path, "--order", "1,1")
    assert status == 0 and "BIP-MM fit of an ARMA(1, 1) model to passengers" in out


def test_messages_from_below_stay_on_one_line(tmp_path, monkeypatch, capsys):
    def failing_fit(series, **kwargs):
        raise RuntimeError("first line\nsecond line")

    monkeypatch.setattr(quorvel.cli, "fit", failing_fit)
    path = tmp_path / "data.csv"
    path.write_text("1\n2\n3\n")
    status, out, err = run(capsys, "fit", path, "--order", "1,0")
    assert status == 2 and err.count("\n") == 1 and "first line second line" in err


def test_an_unforeseen_failure_is_one_line_too(tmp_path, monkeypatch, capsys):
    def failing_report(*args):
        raise KeyError("no such\nkey")

    monkeypatch.setattr(quorvel.cli, "report", failing_report)
    path = tmp_path / "data.csv"
    path.write_text("\n".join(map(str, arma_series(phi=(0.5,), n=60, seed=2))))
    status, out, err = run(capsys, "fit", path, "--json", tmp_path / "x.json")
    assert status == 2 and err.count("\n") == 1 and err.startswith("quorvel: error: KeyError")


@pytest.mark.parametrize("header, rows, args, chosen", [
    ("year,volume", ["1,5", "2,7", "3,4"], ["--index-column", "year"], "volume"),
    ("value,comment", ["5,a", "7,b", "4,c"], [], "value"),
    ("name,value,comment", ["a,5,x", "b,7,", "c,4,y"], [], "value"),
    ("month,sales", ["2020-01-01,5", "2020-02-01,7", "2020-03-01,4"], [], "sales"),
    ("a,b", ["5,1", "7,2", "4,3"], ["--column", "a"], "a"),
    ("month;sales", ["2020-01-01;5.5", "2020-02-01;7", "2020-03-01;4"], ["--sep", ";"], "sales"),
    ("name|value", ["a|5", "b|7", "c|4"], ["--sep", "|"], "value"),
    ("name\tvalue", ["a\t5", "b\t7", "c\t4"], ["--sep", "\\t"], "value"),
], ids=["index by option", "notes after", "labels around", "dates first", "by option",
        "semicolons", "bars", "tabs"])
def test_column_choice(header, rows, args, chosen, tmp_path, monkeypatch, capsys):
    seen = {}

    def fake_fit(series, **kwargs):
        seen["series"] = series
        raise ValueError("stop here")

    monkeypatch.setattr(quorvel.cli, "fit", fake_fit)
    path = tmp_path / "data.csv"
    path.write_text("\n".join([header] + rows))
    run(capsys, "fit", path, "--order", "1,1", *args)
    assert seen["series"].name == chosen


def test_json_to_standard_output_is_the_document_alone(monthly, tmp_path, capsys):
    path = tmp_path / "series.csv"
    monthly.rename_axis("month").rename("flow").to_csv(path)
    status, out, err = run(capsys, "fit", path, "--order", 1, 0, "--forecast", 2, "--json", "-")
    assert (status, err) == (0, "")
    view = json.loads(out)  # nothing else on standard output
    assert view["column"] == "flow" and view["nobs"] == 120
    assert [s["position"] for s in view["forecast"]["steps"]] == ["2020-01-01T00:00:00",
                                                                   "2020-02-01T00:00:00"]
    # The same document as in a file.
    status, _, _ = run(capsys, "fit", path, "--order", 1, 0, "--forecast", 2, "--json",
                       tmp_path / "out.json")
    assert json.loads((tmp_path / "out.json").read_text()) == view


@pytest.mark.parametrize("freq", [None, "h"])
def test_forecast_of_dates_without_a_frequency(freq, tmp_path, capsys):
    stamps = pd.Timestamp("2020-01-01") + pd.to_timedelta(np.cumsum(np.arange(120) % 4 + 1),
                                                          unit="h")
    labels = ([str(stamps[-1] + pd.Timedelta(hours=k)) for k in (1, 2)] if freq
              else ["120", "121"])
    path = tmp_path / "series.csv"
    pd.Series(arma_series(phi=(0.5,), n=120, seed=4), index=stamps.rename("time"),
              name="flow").to_csv(path)
    args = ["fit", path, "--order", 1, 0, "--forecast", 2, "--plot", tmp_path / "fit.png"]
    status, out, err = run(capsys, *args, *(["--freq", freq] if freq else []))
    assert status == 0
    assert out.split("intervals):\n", 1)[1].splitlines()[-2].startswith(labels[0])
    assert out.rstrip().splitlines()[-1].startswith(labels[1])
    if freq:
        assert err == ""
    else:
        assert err == ("quorvel: note: the forecasts are labelled by position from 120 because "
                       "the series cannot be continued: its dates have no regular frequency to "
                       "continue (give it with --freq, e.g. --freq D)\n")


def test_paths_are_opened_as_given(monthly, tmp_path, capsys):
    # A compression suffix and shell characters are just part of the name.
    path = tmp_path / "my data; $(rm -rf x) `y`.csv.gz"
    path.write_text("\n".join(repr(v) for v in monthly))
    status, out, err = run(capsys, "fit", path, "--order", 1, 0)
    assert (status, err) == (0, "")


ERRORS = [
    # (file content, or None for no file; arguments after the path; words the message must hold)
    (None, [], ["cannot read", "No such file or directory"]),
    ("", [], ["is empty"]),
    ("\n \n", [], ["is empty"]),
    ("year,volume\n", [], ["no data"]),
    ("year,volume\n1,2\n", ["--column", "flow"], ["no column 'flow'", "'year', 'volume'"]),
    ("v\n1\n2\n", ["--index-column", "t"], ["no column 't'", "--index-column"]),
    ("t,v\n1,2\n2,x3\n", ["--column", "v"], ["line 3", "'x3'", "not a number"]),
    ("t,v\n1,2\n2,x3\n", [], ["several columns of numbers ('t', 'v')"]),
    # An empty cell is a missing value; a series of three rows is still too short.
    ("t,v\n1,2\n2,\n3,4\n", ["--column", "v", "--order", "1,1"], ["too short", "2 observed of 3"]),
    ("t,v\n1,2\n\n2,inf\n", ["--index-column", "t"], ["line 4", "infinite"]),
    ("1,2\n3,4\n", [], ["no header line"]),
    ("1\n2\n\nabc\n", [], ["line 4", "'abc'", "not a number"]),
    ("1\ninf\n2\n", [], ["line 2", "infinite"]),
    ("1\n2\n", ["--column", "v"], ["one number per line"]),
    ("t,v\nfoo,1\nbar,2\n", ["--index-column", "t", "--column", "v"], ["dates or numbers"]),
    # A date left out labels nothing: with dates elsewhere, the first column is still the index.
    ("month,v\n2020-01-01,1\n,2\n2020-03-01,3\n", [], ["line 3", "index column 'month' is empty"]),
    ("month,v\n2020-01-01,1\n,2\n2020-03-01,3\n", ["--index-column", "month"],
     ["line 3", "index column 'month' is empty"]),
    ("a,b\n1,2,3\n", [], ["cannot read", "as CSV", "line 2 has 3 fields"]),
    ("a,a\n1,2\n", [], ["'a' more than once"]),
    ("a,b,c\n1,2,y\n3,4,z\n", [], ["several columns of numbers ('a', 'b')", "--column"]),
    ("year,volume\n1,5\n2,7\n", [], ["several columns of numbers", "--index-column"]),
    ("a,b\nx,y\n", [], ["no column of numbers", "--column"]),
    ("month;sales\n2020-01-01;5\n", [], ["one column of no numbers, 'month;sales'", "--sep"]),
    ("month;sales\n2020-01-01;5,5\n", [], ["2 fields", "separator with --sep"]),
    ("1\n2\n3\n", ["--sep", ";;"], ["--sep", "one character"]),
    ("1\n2\n3\n", ["--sep", "."], ["--sep", "one character"]),
    ("1\n2\n3\n2\n1\n5\n4\n2\n3\n6\n", ["--order", "1", "0", "--forecast", "2", "--freq", "D"],
     ["--freq", "applies to a series indexed by dates"]),
    ("t,v\n" + "".join(f"2020-01-0{d},{d % 3}\n" for d in range(1, 10)),
     ["--order", "1", "0", "--forecast", "2", "--freq", "fortnightly"],
     ["--freq", "freq must be a pandas frequency"]),
    ("1\n2\n3\n", ["--order", "1"], ["--order", "two non-negative integers"]),
    ("1\n2\n3\n", ["--order", "a,b"], ["--order", "'a,b'"]),
    ("1\n2\n3\n", ["--order", "1,-1"], ["--order", "'1,-1'"]),
    ("1\n2\n3\n", ["--method", "lasso"], ["--method", "invalid choice", "bip_mm"]),
    ("1\n2\n3\n", ["--threshold", "0"], ["--threshold", "positive number"]),
    ("1\n2\n3\n", ["--forecast", "-2"], ["--forecast"]),
    ("1\n2\n3\n", ["--alpha", "1"], ["--alpha", "between 0 and 1"]),
    ("1\n2\n3\n4\n", ["--order", "3", "3"], ["cannot fit", "too short"]),
    ("1\n2\n3\n", ["--plot", "out.xyz"], ["--plot", "'xyz'"]),
    ("1\n2\n3\n2\n1\n5\n4\n2\n3\n6\n", ["--order", "1", "0", "--json", "no/such/dir/x.json"],
     ["cannot write", "no/such/dir/x.json"]),
]


@pytest.mark.parametrize("content, args, words", ERRORS)
def test_errors_are_one_line_and_status_2(content, args, words, tmp_path, capsys,
                                          monkeypatch):
    monkeypatch.chdir(tmp_path)
    path = tmp_path / "data.csv"
    if content is not None:
        path.write_text(content)
    status, out, err = run(capsys, "fit", path, *args)
    assert status == 2
    assert err.startswith("quorvel: error: ") and err.count("\n") == 1
    for word in words:
        assert word in err


def test_unreadable_bytes_and_directories_are_errors(tmp_path, capsys):
    binary = tmp_path / "data.bin"
    binary.write_bytes(b"\xff\xfe\x00\x81" * 10)
    for path, words in [(binary, "not UTF-8 text"), (tmp_path, "cannot read")]:
        status, out, err = run(capsys, "fit", path)
        assert status == 2 and words in err and err.count("\n") == 1


def test_plot_without_matplotlib_is_an_error_before_fitting(tmp_path, capsys, monkeypatch):
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    path = tmp_path / "data.csv"
    path.write_text("1\n2\n3\n")
    status, out, err = run(capsys, "fit", path, "--plot", tmp_path / "x.png")
    assert status == 2 and "pip install quorvel[plot]" in err and out == ""


def test_command_line_usage(capsys):
    status, out, err = run(capsys, "fit", "--help")
    assert status == 0 and "--index-column" in out
    status, out, err = run(capsys)
    assert status == 2 and "fit" in err and "demo" in err and err.count("\n") == 1
