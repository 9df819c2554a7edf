"""The shipped wheel: tagged manylinux, carrying its shared libraries, working in a clean venv.

`make wheel-check` points QUORVEL_WHEEL at the wheel that `make wheel` repaired.
"""

from __future__ import annotations

import os
import subprocess
import sys
import venv
from pathlib import Path

import pytest

WHEEL = os.environ.get("QUORVEL_WHEEL", "")
TYPING_DIR = Path(__file__).resolve().parent.parent / "typing"

pytestmark = pytest.mark.skipif(not WHEEL, reason="QUORVEL_WHEEL is not set; run make wheel-check")


def run(*args: str | Path, cwd: Path | None = None) -> subprocess.CompletedProcess[str]:
    return subprocess.run([str(arg) for arg in args], capture_output=True, text=True, cwd=cwd,
                          timeout=600)


@pytest.fixture(scope="module")
def fresh_venv(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """A virtualenv without system site packages holding only the wheel and its dependencies."""
    root = tmp_path_factory.mktemp("wheel-venv")
    venv.create(root, with_pip=True, clear=True)
    installed = run(root / "bin" / "python", "-m", "pip", "install", "--quiet",
                    "--disable-pip-version-check", WHEEL)
    assert installed.returncode == 0, installed.stderr
    return root


def test_auditwheel_reports_a_manylinux_tag() -> None:
    assert "manylinux" in Path(WHEEL).name
    shown = run(sys.executable, "-m", "auditwheel", "show", WHEEL)
    assert shown.returncode == 0, shown.stderr
    assert "manylinux_" in shown.stdout


# The libraries a manylinux wheel may take from the system (PEP 600 builds on PEP 513's list);
# ld-linux and the vDSO have no "=>" path in ldd's output.
SYSTEM_LIBRARIES = {"libc.so.6", "libm.so.6", "libdl.so.2", "librt.so.1", "libpthread.so.0",
                    "libgcc_s.so.1", "libstdc++.so.6", "libutil.so.1", "libnsl.so.1",
                    "libresolv.so.2"}


def test_extension_loads_every_other_library_from_the_wheel(fresh_venv: Path) -> None:
    where = run(fresh_venv / "bin" / "python", "-c", "import _quorvel; print(_quorvel.__file__)",
                cwd=fresh_venv)
    assert where.returncode == 0, where.stderr
    linked = run("ldd", where.stdout.strip())
    assert linked.returncode == 0, linked.stderr
    # "libglog-1a2b3c4d.so.1 => /path/to/it (0x...)": auditwheel renames, the stem stays.
    resolved = dict(line.split()[0:3:2] for line in linked.stdout.splitlines() if "=>" in line)
    outside = {name: path for name, path in resolved.items()
               if not path.startswith(str(fresh_venv)) and name not in SYSTEM_LIBRARIES}
    assert not outside, linked.stdout
    assert any(name.startswith("libglog-") for name in resolved), linked.stdout


@pytest.mark.parametrize("command", [["bin/python", "-m", "quorvel", "demo"],
                                     ["bin/quorvel", "demo"]])
def test_demo_runs_from_the_installed_wheel(fresh_venv: Path, command: list[str]) -> None:
    demo = run(fresh_venv / command[0], *command[1:], cwd=fresh_venv)
    assert demo.returncode == 0, demo.stderr
    assert "(true)" in demo.stdout and "BIP-MM" in demo.stdout


def test_installed_types_satisfy_a_strict_type_check(fresh_venv: Path) -> None:
    checked = run(sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                  "--python-executable", fresh_venv / "bin" / "python", "user_code.py",
                  cwd=TYPING_DIR)
    assert checked.returncode == 0, checked.stdout
