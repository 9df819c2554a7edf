"""The pure-Python package on top of the extension: re-exports and the command line."""

import subprocess
import sys

import _quorvel
import quorvel


ENGINE_NAMES = ["arma_fit", "arma_model", "arma_params", "bip_mm", "estimation_method",
                "estimation_result", "ftau", "mle", "mm", "ols", "s", "simulate"]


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
