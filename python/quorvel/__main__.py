"""Command line of quorvel: ``python -m quorvel demo``."""

from __future__ import annotations

import argparse
import sys

import numpy as np

import _quorvel

TRUE_PHI = 0.7
TRUE_MU = 10.0


def contaminated_series(n: int = 300, seed: int = 20240601) -> np.ndarray:
    """An AR(1) series around TRUE_MU with a few large additive outliers."""
    rng = np.random.default_rng(seed)
    e = rng.standard_normal(n + 100)
    x = np.zeros(n + 100)
    for t in range(1, n + 100):
        x[t] = (1.0 - TRUE_PHI) * TRUE_MU + TRUE_PHI * x[t - 1] + e[t]
    y = x[100:].copy()
    spikes = rng.choice(n, size=n // 30, replace=False)
    y[spikes] += 25.0
    return y


def demo() -> None:
    y = contaminated_series()
    print(f"AR(1) series: n = {y.size}, phi = {TRUE_PHI}, mu = {TRUE_MU}, with {y.size // 30} "
          "additive outliers of size 25\n")
    model = _quorvel.arma_model(y, 1, 0)
    print(repr(_quorvel.ols(model)))


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m quorvel", description=__doc__)
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("demo", help="fit a contaminated AR(1) series and print the summaries")
    args = parser.parse_args(argv)
    if args.command == "demo":
        demo()
    return 0


if __name__ == "__main__":
    sys.exit(main())
