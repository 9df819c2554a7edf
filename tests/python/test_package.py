"""The pure-Python package on top of the extension: re-exports and the command line."""

import subprocess
import sys

import _quorvel
import quorvel


def test_package_reexports_the_module():
    engine_names = [name for name in dir(_quorvel) if not name.startswith("_")]
    for name in engine_names:
        assert name in quorvel.__all__
        assert getattr(quorvel, name) is getattr(_quorvel, name)


def test_demo_compares_estimators_on_a_contaminated_series():
    completed = subprocess.run([sys.executable, "-m", "quorvel", "demo"], capture_output=True,
                               text=True, check=True, timeout=120)
    out = completed.stdout
    assert "ARMA estimation summary" in out
    assert "(true)" in out
    assert "OLS" in out
    assert completed.stderr == ""


def test_command_line_requires_a_command():
    completed = subprocess.run([sys.executable, "-m", "quorvel"], capture_output=True, text=True,
                               timeout=60)
    assert completed.returncode == 2
    assert "demo" in completed.stderr
