"""The shipped wheel: tagged manylinux, carrying its shared libraries, working in a clean venv,
where the README's quick start runs as written.

`make wheel-check` points QUORVEL_WHEEL at the wheel that `make wheel` repaired.
"""

from __future__ import annotations

import json
import os
import re
import subprocess
import sys
import venv
from pathlib import Path

import pytest

WHEEL = os.environ.get("QUORVEL_WHEEL", "")
TYPING_DIR = Path(__file__).resolve().parent.parent / "typing"
README = Path(__file__).resolve().parent.parent.parent / "README.md"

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


def quick_start() -> str:
    """The README's quick start as one bash script: its shell blocks as they are, its Python
    blocks fed to ``python``, in their order."""
    section = README.read_text().split("\n## Quick start\n", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"^```(\w+)\n(.*?)^```$", section, re.DOTALL | re.MULTILINE)
    assert [language for language, _ in blocks] == ["sh", "python", "sh"], blocks
    script = ["set -euo pipefail"]
    for language, code in blocks:
        script.append(code if language == "sh" else f"python - <<'QUICK_START'\n{code}QUICK_START")
    return "\n".join(script) + "\n"


def test_the_readme_quick_start_runs_as_written(fresh_venv: Path, tmp_path: Path) -> None:
    # The checkout's .venv, as `make demo` leaves it, is the fresh one holding the wheel.
    (tmp_path / ".venv").symlink_to(fresh_venv)
    environment = {name: value for name, value in os.environ.items()
                   if name not in ("VIRTUAL_ENV", "PYTHONPATH", "PYTHONHOME")}
    done = subprocess.run(["bash", "-c", quick_start()], capture_output=True, text=True,
                          cwd=tmp_path, env=environment, timeout=600)
    assert done.returncode == 0, done.stderr
    # The summary from Python and from the command line, each naming the series it fitted with
    # the seasonal model the search chose, its period read from the monthly dates.
    assert done.stdout.count(")12 model to sales") == 2, done.stdout
    assert "The seasonal period 12 was read from the dates" in done.stdout
    assert "2025-06-01" in done.stdout  # the forecast continues the months
    view = json.loads((tmp_path / "sales.json").read_text())
    assert view["column"] == "sales" and view["seasonal_order"][3] == 12
    flagged = {outlier["position"][:10] for outlier in view["outliers"]}
    assert {"2017-07-01", "2021-09-01"} <= flagged
    assert [step["position"][:10] for step in view["forecast"]["steps"]] == [
        f"2025-{month:02d}-01" for month in range(1, 13)]
