"""Counts the instructions of every estimator per point of the series, at 1 000 and 20 000 points.

Run by hand after installing the package, with valgrind on the PATH (``apt-get install valgrind``):

    python bench/instructions_per_point.py [--estimators s mm]

Wall-clock times on a shared machine move with the other processes' use of the caches, so a cost
per point that grows with n can be the machine rather than the algorithm. valgrind's callgrind
counts the instructions an estimator executes, which do not depend on the load: a growth of the
count per point from 1 000 to 20 000 points near or below 1 shows that the work itself is linear
in n. Each estimator runs once per length in a fresh interpreter, counted from the call of the
estimator to its return.
"""

from __future__ import annotations

import argparse
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import _quorvel

ESTIMATORS = [row.estimator for row in _quorvel.method_registry() if row.estimator is not None]
MODELS = {
    "ARMA(1, 1)": ((0.6,), (0.3,)),
    "ARMA(2, 2)": ((0.5, -0.2), (0.4, 0.2)),
    "AR(3)": ((0.5, -0.3, 0.2), ()),
}
LENGTHS = (1_000, 20_000)

# The fit that callgrind watches, in a fresh interpreter.
FIT = """
import sys
import quorvel
phi, theta, n, name = eval(sys.argv[1]), eval(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
y = quorvel.simulate(phi=list(phi), theta=list(theta), n=n, burn_in=200, seed=1)
getattr(quorvel, name)(quorvel.arma_model(y, len(phi), len(theta)))
"""


def instructions(phi, theta, n: int, name: str, workdir: Path) -> int:
    out = workdir / f"callgrind.{name}.{n}"
    script = workdir / "fit.py"
    script.write_text(FIT)
    # The interpreter itself, not a launcher script around it, so that callgrind sees the fit.
    command = ["valgrind", "--tool=callgrind", f"--toggle-collect=quorvel::estimators::{name}(*",
               f"--callgrind-out-file={out}", sys.executable, str(script), repr(phi), repr(theta),
               str(n), name]
    report = subprocess.run(command, capture_output=True, text=True, check=True).stderr
    match = re.search(r"Collected : (\d+)", report)
    if match is None:
        raise RuntimeError(f"callgrind counted nothing for {name} at n = {n}:\n{report}")
    return int(match.group(1))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--estimators", nargs="+", default=ESTIMATORS, choices=ESTIMATORS)
    args = parser.parse_args()
    if shutil.which("valgrind") is None:
        sys.exit("valgrind is not on the PATH (apt-get install valgrind)")
    print(f"{'estimator':<10}{'model':<12}" + "".join(f"{f'n={n}':>14}" for n in LENGTHS)
          + f"{'growth':>9}   (instructions per point)")
    with tempfile.TemporaryDirectory() as tmp:
        for name in args.estimators:
            for label, (phi, theta) in MODELS.items():
                per_point = [instructions(phi, theta, n, name, Path(tmp)) / n for n in LENGTHS]
                cells = "".join(f"{value:>14.0f}" for value in per_point)
                print(f"{name:<10}{label:<12}{cells}{per_point[-1] / per_point[0]:>9.2f}",
                      flush=True)


if __name__ == "__main__":
    main()
