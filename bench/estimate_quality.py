"""Figures on the quality of the estimates: units, the model's region, spikes and clean accuracy.

Run by hand after installing the package (``make install``):

    python bench/estimate_quality.py [--series 200]

Prints four tables:

- units: the largest change of phi and theta, and of mu relative to b * scale, when the series is
  replaced by a + b y, over all six estimators and two series;
- region: per estimator, the share of fits outside the stationary and invertible region that still
  report convergence, on contaminated ARMA(1, 1) series and on clean MA(1) series with theta
  near -1, with the seeds of those fits;
- spikes: the robust estimates of an AR(1) series (phi = 0.6) holding one or three huge values;
- accuracy: the root mean squared error of phi and theta on clean series (the same table as
  ``tests/python/reference/clean_accuracy.py``).
"""

from __future__ import annotations

import argparse
import pathlib
import sys

import numpy as np

import _quorvel

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))

from reference.clean_accuracy import ESTIMATORS, measure_rmse  # noqa: E402
from reference import quality_series as series  # noqa: E402




def units_table() -> None:
    print("units: max |change| over the series and the maps (a, b)")
    print(f"{'estimator':<10}{'phi, theta':>14}{'mu / (b scale)':>17}")
    for name in ESTIMATORS:
        estimator = getattr(_quorvel, name)
        worst_coef = worst_mu = 0.0
        for label, (y, p, q) in series.UNITS_SERIES.items():
            model = _quorvel.arma_model(y, p, q)
            base = estimator(model).params
            for a, b in series.AFFINE_MAPS:
                moved = _quorvel.arma_model(a + b * y, p, q)
                fit = estimator(moved).params
                coef = np.concatenate([fit.phi - base.phi, fit.theta - base.theta])
                worst_coef = max(worst_coef, float(np.max(np.abs(coef), initial=0.0)))
                worst_mu = max(worst_mu, abs(fit.mu - (a + b * base.mu)) / abs(b * model.sigma))
        print(f"{name:<10}{worst_coef:>14.2e}{worst_mu:>17.2e}")


def region_table(count: int) -> None:
    studies = {"contaminated ARMA(1, 1)": (series.contaminated_arma11, 1, 1),
               "clean MA(1), theta = -0.98": (series.near_unit_ma1, 0, 1)}
    for label, (make, p, q) in studies.items():
        print(f"\nregion: {label}, {count} series of 200: converged fits outside the region, "
              "fits not converged")
        for name in ESTIMATORS:
            estimator = getattr(_quorvel, name)
            fits = [estimator(_quorvel.arma_model(make(seed), p, q))
                    for seed in range(1, count + 1)]
            bad = [seed for seed, fit in enumerate(fits, start=1)
                   if fit.result.convergence and series.outside_region(fit.params)]
            failed = sum(not fit.result.convergence for fit in fits)
            print(f"{name:<10}{len(bad) / count:>8.1%}{failed / count:>8.1%}  seeds {bad}")


def spike_table() -> None:
    print("\nspikes: AR(1) phi = 0.6, n = 200; phi and (mu - clean mean) / sd")
    for label, positions_sizes in series.SPIKES.items():
        y, clean_mean, sd = series.spiked_ar1(positions_sizes)
        model = _quorvel.arma_model(y, 1, 0)
        cells = []
        for name in ("ftau", "s", "mm", "bip_mm"):
            fit = getattr(_quorvel, name)(model)
            cells.append(f"{name} {fit.params.phi[0]:7.3f} {(fit.params.mu - clean_mean) / sd:8.2g}")
        print(f"{label:<14}" + "   ".join(cells))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--series", type=int, default=200)
    args = parser.parse_args()
    units_table()
    region_table(args.series)
    spike_table()
    print("\naccuracy: RMSE of phi and theta on clean series, n = 200")
    for model, row in measure_rmse().items():
        print(f"{model:<12}" + "".join(f"{name} {value:.4f}  " for name, value in row.items()))


if __name__ == "__main__":
    main()
