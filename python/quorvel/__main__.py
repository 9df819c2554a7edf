"""Command line of quorvel: ``python -m quorvel demo``."""

from __future__ import annotations

import argparse
import sys

import numpy as np

import _quorvel

TRUE_PHI = 0.7
TRUE_THETA = 0.4
TRUE_MU = 10.0
OUTLIER_SIZE = 25.0

# Estimators shown side by side, in the order of the table.
ESTIMATORS = [
    ("OLS", _quorvel.ols),
    ("MLE", _quorvel.mle),
    ("FTAU", _quorvel.ftau),
    ("S", _quorvel.s),
    ("MM", _quorvel.mm),
    ("BIP-MM", _quorvel.bip_mm),
]


def contaminated_series(n: int = 300, seed: int = 20240601) -> tuple[np.ndarray, int]:
    """An ARMA(1, 1) series around TRUE_MU with a few large additive outliers."""
    y = _quorvel.simulate(phi=np.array([TRUE_PHI]), theta=np.array([TRUE_THETA]), mu=TRUE_MU, n=n,
                          seed=seed)
    rng = np.random.default_rng(seed)
    outliers = n // 20
    y[rng.choice(n, size=outliers, replace=False)] += OUTLIER_SIZE
    return y, outliers


def comparison_table(model: _quorvel.arma_model) -> str:
    rows = [f"{'estimator':<10}{'phi':>9}{'theta':>9}{'mu':>9}  converged",
            f"{'(true)':<10}{TRUE_PHI:>9.4f}{TRUE_THETA:>9.4f}{TRUE_MU:>9.4f}"]
    for name, estimator in ESTIMATORS:
        fit = estimator(model)
        params = fit.params
        rows.append(f"{name:<10}{params.phi[0]:>9.4f}{params.theta[0]:>9.4f}{params.mu:>9.4f}"
                    f"  {'yes' if fit.result.convergence else 'no'}")
    return "\n".join(rows)


def demo() -> None:
    y, outliers = contaminated_series()
    print(f"ARMA(1, 1) series of {y.size} points (phi = {TRUE_PHI}, theta = {TRUE_THETA}, "
          f"mu = {TRUE_MU}) with {outliers} additive outliers of size {OUTLIER_SIZE:g}.\n")
    model = _quorvel.arma_model(y, 1, 1)
    print(repr(_quorvel.ols(model)))
    print(comparison_table(model))
    print("\nS and MM use the classical residual recursion, in which every outlier spreads into"
          "\nthe following residuals through the MA part; BIP-MM also fits residuals of a filter"
          "\nthat bounds that propagation, and keeps the better of the two.")


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m quorvel",
                                     description="Robust ARMA estimation.")
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("demo", help="fit a contaminated ARMA(1, 1) series and compare estimators")
    args = parser.parse_args(argv)
    if args.command == "demo":
        demo()
    return 0


if __name__ == "__main__":
    sys.exit(main())
