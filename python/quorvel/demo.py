"""The demonstration behind ``quorvel demo``: every estimator on one contaminated series."""

from __future__ import annotations

import warnings

import numpy as np

import _quorvel

import quorvel as qv

TRUE_PHI = 0.7
TRUE_THETA = 0.4
TRUE_MU = 10.0
OUTLIER_SIZE = 25.0

# Every estimator, side by side in the registry's order: (label, name for quorvel.fit). The label
# is the tag a fit prints, except for BIP-MM, whose fit prints the tag of the candidate it returns.
ESTIMATORS = [
    (row.title if row.tag != row.estimator else str(row.tag).upper(), row.estimator)
    for row in _quorvel.method_registry() if row.estimator is not None
]


def contaminated_series(n: int = 300, seed: int = 20240601) -> tuple[np.ndarray, int]:
    """An ARMA(1, 1) series around TRUE_MU with a few large additive outliers."""
    y = qv.simulate(phi=np.array([TRUE_PHI]), theta=np.array([TRUE_THETA]), mu=TRUE_MU, n=n,
                          seed=seed)
    rng = np.random.default_rng(seed)
    outliers = n // 20
    y[rng.choice(n, size=outliers, replace=False)] += OUTLIER_SIZE
    return y, outliers


def comparison_table(y: np.ndarray) -> str:
    """Every estimator's ARMA(1, 1) estimate of y, with the number of points it flags."""
    rows = [f"{'estimator':<10}{'phi':>9}{'theta':>9}{'mu':>9}{'scale':>9}  outliers  converged",
            f"{'(true)':<10}{TRUE_PHI:>9.4f}{TRUE_THETA:>9.4f}{TRUE_MU:>9.4f}{1.0:>9.4f}"]
    for label, method in ESTIMATORS:
        # A classical fit of a contaminated series may well sit near a boundary; the table shows
        # that, so the warnings would only repeat it.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", qv.QuorvelWarning)
            res = qv.fit(y, order=(1, 1), method=method)
        rows.append(f"{label:<10}{res.phi[0]:>9.4f}{res.theta[0]:>9.4f}{res.mu:>9.4f}"
                    f"{res.scale:>9.4f}{res.n_outliers:>10}  "
                    f"{'yes' if res.converged else 'no'}")
    return "\n".join(rows)


def demo() -> None:
    y, outliers = contaminated_series()
    print(f"ARMA(1, 1) series of {y.size} points (phi = {TRUE_PHI}, theta = {TRUE_THETA}, "
          f"mu = {TRUE_MU}) with {outliers} additive outliers of size {OUTLIER_SIZE:g}.\n")
    res = qv.fit(y, order=(1, 1), method="bip_mm")
    print(res.summary())
    print("\nThe next five values, from the cleaned series:")
    print(res.forecast(steps=5).round(4).to_string())
    print()
    print(comparison_table(y))
    print("\nS and MM use the classical residual recursion, in which every outlier spreads into"
          "\nthe following residuals through the MA part; BIP-MM also fits residuals of a filter"
          "\nthat bounds that propagation, and keeps the better of the two.")
