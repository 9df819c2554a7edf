"""The pure-Python package on top of the extension: re-exports and the command line."""

import importlib
import subprocess
import sys

import pytest

import _quorvel
import quorvel


ENGINE_NAMES = ["arma_fit", "arma_model", "arma_params", "bip_mm", "estimation_method",
                "estimation_result", "ftau", "mle", "mm", "ols", "s", "simulate", "sarima_model",
                "sarima_params", "sarima_fit", "fit_sarima"]


def test_package_reexports_the_module():
    for name in ENGINE_NAMES:
        assert name in quorvel.__all__
        assert getattr(quorvel, name) is getattr(_quorvel, name)


def test_demo_compares_estimators_on_a_contaminated_series():
    completed = subprocess.run([sys.executable, "-m", "quorvel", "demo"], capture_output=True,
                               text=True, check=True, timeout=120)
    out = completed.stdout
    assert "BIP-MM fit of an ARMA(1, 1) model" in out
    assert "Outliers:" in out
    assert "(true)" in out
    assert "OLS" in out
    assert completed.stderr == ""


def test_command_line_requires_a_command():
    completed = subprocess.run([sys.executable, "-m", "quorvel"], capture_output=True, text=True,
                               timeout=60)
    assert completed.returncode == 2
    assert "demo" in completed.stderr


# Names users and adapters import from the modules they lived in before each concept got its own.
@pytest.mark.parametrize("module, names", [
    ("quorvel", ["ARMAResults", "QuorvelWarning", "fit", "fit_many", "forecast_many"]),
    ("quorvel.results", ["ARMAResults", "QuorvelWarning", "FREQ_HINT", "METHOD_TITLES",
                         "CANDIDATE_TITLES", "as_freq", "continued", "format_summary",
                         "information_criteria", "json_label", "json_number", "parameter_names",
                         "smallest_root_modulus", "_rebuild"]),
    ("quorvel.many", ["ID", "DS", "Y", "KEEP", "MAX_FORECAST_ROWS", "FORECAST_COLUMNS",
                      "PanelSeries", "Forecasts", "panel_series", "require_columns",
                      "warn_resorted", "require_fittable_order", "thread_count", "run_in_chunks",
                      "map_in_chunks", "fit_series", "row_of", "rows_frame", "engine_ready",
                      "fit_many", "forecast_frame", "forecast_many"]),
])
def test_names_stay_importable_where_they_were(module, names):
    imported = importlib.import_module(module)
    assert [name for name in names if not hasattr(imported, name)] == []


@pytest.mark.parametrize("extra, modules, calls", [
    ("spark", ("pyspark", "py4j"), ["import quorvel.spark"]),
    ("dask", ("dask", "distributed"), ["import quorvel.dask; quorvel.dask.fit_many(None)",
                                       "import quorvel.dask; quorvel.dask.forecast_many(None)"]),
])
def test_the_core_package_needs_no_extra(extra, modules, calls):
    # Importing quorvel loads neither library; without it, each entry point of the adapter says
    # which extra to install.
    script = (
        "import sys, quorvel\n"
        f"assert not [m for m in sys.modules if m.split('.')[0] in {modules!r}]\n"
        f"sys.modules[{modules[0]!r}] = None\n"
        f"for call in {calls!r}:\n"
        "    try:\n"
        "        exec(call)\n"
        "    except ImportError as error:\n"
        "        print(error)\n"
    )
    completed = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                               check=True, timeout=120)
    assert completed.stdout.count(f"pip install 'quorvel[{extra}]'") == len(calls)
