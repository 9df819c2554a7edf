"""Times every estimator against R's classical maximum-likelihood ``arima`` fit.

Run by hand after installing the package (``make install``):

    python bench/bench_estimators.py [--repeat 7]

For ARMA(1, 1), ARMA(2, 2) and AR(3) series of 1 000, 5 000 and 20 000 points it prints, per
estimator, model and length: the median CPU time of the quorvel fit, the median CPU time of
``arima(x, order = c(p, 0, q), method = "ML")`` in R, their ratio, and per model the growth of the
cost per point from 1 000 to 20 000 points (1 for a cost linear in n). R runs in one long-lived
process that times each fit itself, and the contenders take turns in every round, so a change in
the machine's load falls on all of them alike. Without ``Rscript`` on the PATH the R columns are
left empty, with a note.

BLAS threads are pinned to one so that neither side gets cores the other does not.
"""

from __future__ import annotations

import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import argparse  # noqa: E402
import shutil  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402
from pathlib import Path  # noqa: E402

import numpy as np  # noqa: E402

import _quorvel  # noqa: E402
import quorvel  # noqa: E402

ESTIMATORS = [row.estimator for row in _quorvel.method_registry() if row.estimator is not None]
MODELS = {
    "ARMA(1, 1)": ((0.6,), (0.3,)),
    "ARMA(2, 2)": ((0.5, -0.2), (0.4, 0.2)),
    "AR(3)": ((0.5, -0.3, 0.2), ()),
}
LENGTHS = (1_000, 5_000, 20_000)

# Reads commands on standard input and answers each on standard output, so that one R process
# serves the whole run: "load KEY FILE" reads a series, "fit KEY P Q" times one ML fit and prints
# its CPU seconds (NA if arima failed).
R_SERVER = r"""
con <- file("stdin")
open(con)
series <- list()
repeat {
  line <- readLines(con, n = 1)
  if (length(line) == 0 || line == "quit") break
  parts <- strsplit(line, " ")[[1]]
  if (parts[1] == "load") {
    series[[parts[2]]] <- scan(parts[3], quiet = TRUE)
    cat("ok\n")
  } else if (parts[1] == "fit") {
    x <- series[[parts[2]]]
    order <- c(as.integer(parts[3]), 0L, as.integer(parts[4]))
    start <- proc.time()
    fit <- try(arima(x, order = order, method = "ML"), silent = TRUE)
    used <- proc.time() - start
    if (inherits(fit, "try-error")) cat("NA\n")
    else cat(sprintf("%.6f\n", used[["user.self"]] + used[["sys.self"]]))
  }
  flush(stdout())
}
"""


class RArima:
    """One R process that fits series it has been sent."""

    def __init__(self, directory: Path) -> None:
        self.directory = directory
        script = directory / "server.R"
        script.write_text(R_SERVER)
        self.process = subprocess.Popen(
            ["Rscript", "--vanilla", str(script)], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, text=True, bufsize=1,
        )

    def ask(self, command: str) -> str:
        assert self.process.stdin is not None and self.process.stdout is not None
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def load(self, key: str, y: np.ndarray) -> None:
        path = self.directory / f"{key}.txt"
        np.savetxt(path, y, fmt="%.17g")
        if self.ask(f"load {key} {path}") != "ok":
            raise RuntimeError(f"R could not read {path}")

    def fit_seconds(self, key: str, p: int, q: int) -> float:
        answer = self.ask(f"fit {key} {p} {q}")
        return float("nan") if answer == "NA" else float(answer)

    def close(self) -> None:
        self.ask("quit")
        self.process.wait()


def series(phi, theta, n, seed=1):
    return quorvel.simulate(phi=np.array(phi), theta=np.array(theta), n=n, burn_in=200, seed=seed)


def cpu_seconds(estimator, model) -> float:
    start = time.process_time()
    estimator(model)
    return time.process_time() - start


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=7, help="rounds of timings (median taken)")
    args = parser.parse_args()

    cases = [(label, phi, theta, n) for label, (phi, theta) in MODELS.items() for n in LENGTHS]
    models = {(label, n): quorvel.arma_model(series(phi, theta, n), len(phi), len(theta))
              for label, phi, theta, n in cases}
    contenders = ESTIMATORS + ["R arima"]
    times = {(name, label, n): [] for name in contenders for label, _, _, n in cases}
    keys = {(label, n): f"case{i}" for i, (label, _, _, n) in enumerate(cases)}

    with tempfile.TemporaryDirectory() as directory:
        r = RArima(Path(directory)) if shutil.which("Rscript") else None
        if r is not None:
            for label, _, _, n in cases:
                r.load(keys[(label, n)], models[(label, n)].y)
        for _ in range(args.repeat):
            for label, phi, theta, n in cases:
                model = models[(label, n)]
                for name in ESTIMATORS:
                    times[(name, label, n)].append(cpu_seconds(getattr(quorvel, name), model))
                if r is not None:
                    times[("R arima", label, n)].append(
                        r.fit_seconds(keys[(label, n)], len(phi), len(theta)))
        if r is not None:
            r.close()

    def median_ms(name, label, n):
        values = times[(name, label, n)]
        return 1e3 * float(np.nanmedian(values)) if values else float("nan")

    if r is None:
        print("note: Rscript is not on the PATH; the R columns are empty.")
    print(f"CPU time, median of {args.repeat} rounds; ratio = quorvel / R arima (ML); growth = cost "
          f"per point at {LENGTHS[-1]} over that at {LENGTHS[0]}")
    header = (f"{'estimator':<10}{'model':<12}" + "".join(f"{f'n={n}':>24}" for n in LENGTHS)
              + f"{'growth':>9}{'R growth':>10}")
    print(header)
    print(f"{'':<22}" + f"{'ms':>10}{'R ms':>8}{'ratio':>6}" * len(LENGTHS))
    for name in ESTIMATORS:
        for label in MODELS:
            cells = ""
            for n in LENGTHS:
                ours = median_ms(name, label, n)
                theirs = median_ms("R arima", label, n)
                cells += f"{ours:>10.2f}{theirs:>8.1f}{ours / theirs:>6.2f}"
            growth = (median_ms(name, label, LENGTHS[-1]) / LENGTHS[-1]) / (
                median_ms(name, label, LENGTHS[0]) / LENGTHS[0])
            r_growth = (median_ms("R arima", label, LENGTHS[-1]) / LENGTHS[-1]) / (
                median_ms("R arima", label, LENGTHS[0]) / LENGTHS[0])
            print(f"{name:<10}{label:<12}{cells}{growth:>9.2f}{r_growth:>10.2f}")


if __name__ == "__main__":
    main()
