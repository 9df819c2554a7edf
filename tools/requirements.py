"""Print the Python requirements that pyproject.toml declares, one per line, for `pip install -r`.

The Makefile installs dependencies from here so that pyproject.toml stays the only list of them:
``build`` is the build system's requirements, ``runtime`` the package's dependencies, and any
other name an optional extra.
"""

from __future__ import annotations

import sys
from pathlib import Path

if sys.version_info >= (3, 11):
    import tomllib
else:  # pragma: no cover - older interpreters need the backport
    import tomli as tomllib

PYPROJECT = Path(__file__).resolve().parent.parent / "pyproject.toml"


def requirements(groups: list[str]) -> list[str]:
    config = tomllib.loads(PYPROJECT.read_text(encoding="utf-8"))
    project = config["project"]
    extras = project.get("optional-dependencies", {})
    found: list[str] = []
    for group in groups:
        if group == "build":
            found += config["build-system"]["requires"]
        elif group == "runtime":
            found += project.get("dependencies", [])
        elif group in extras:
            found += extras[group]
        else:
            known = ", ".join(["build", "runtime", *extras])
            raise SystemExit(f"unknown requirement group {group!r}; known: {known}")
    return list(dict.fromkeys(found))


if __name__ == "__main__":
    print("\n".join(requirements(sys.argv[1:])))
