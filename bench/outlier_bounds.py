"""What no classification can beat on the designs of bench/outlier_types.py: an oracle's share.

Run from a built tree:

    PYTHONPATH=build/dev:python python bench/outlier_bounds.py [--series 1000] [--seed 1]

The oracle knows the model's true coefficients, the innovations' scale (1) and the time of each
outlier to +-1, and has nothing to estimate; like the procedure, it calls an event when the
largest of the additive-outlier, level-shift and temporary-change statistics (at the true time and
either neighbour) exceeds the critical value, and gives it the type of that statistic. Tables:

- one temporary change of 3.5, 4 and 5 innovation standard deviations: the share found as a
  temporary change. Under a persistent AR polynomial the patterns of an additive outlier and of a
  temporary change differ in a few small residuals only (their correlation is about 0.8 for an
  AR(1) of 0.6), so the type is often the other one even with everything known;
- an additive outlier two steps before a level shift (4 and 5): the share of the two events found,
  each judged with the other taken out exactly, as a joint fit at best would.

Any rule that keeps the clean series' false events where the critical value keeps them finds at
most these shares; a lower critical value finds more and pays in false events.
"""

from __future__ import annotations

import argparse

import numpy as np

import _quorvel
from outlier_types import LENGTHS, MASKING_SIZES, MODELS, SIZES, Model, add, times_apart
from quorvel._outlier_types import critical_value

TYPES = ["AO", "LS", "TC"]


def polynomials(model: Model) -> tuple[np.ndarray, np.ndarray]:
    """The AR polynomial in levels (differences multiplied in) and the MA polynomial, as
    coefficients after the leading one in the engine's signs."""
    if model.seasonal_order is None:
        return np.array(model.phi, dtype=float), np.array(model.theta, dtype=float)
    s = model.period
    seasonal_difference = np.r_[1.0, np.zeros(s - 1), -1.0]
    ar = -np.convolve([1.0, -1.0], seasonal_difference)[1:]
    ma = np.convolve(np.r_[1.0, model.theta], np.r_[1.0, np.zeros(s - 1), model.seasonal_theta])
    return ar, ma[1:]


def called(residuals: np.ndarray, ar: np.ndarray, ma: np.ndarray, time: int,
           critical: float) -> str | None:
    """The type the oracle gives an event at `time` (+-1), None when it calls none."""
    stats = np.abs(np.asarray(_quorvel.outlier_statistics(
        residuals, ar, ma, [time - 1, time, time + 1], TYPES, 1.0, 0.7)["t_stat"]))
    _, kind = np.unravel_index(int(np.argmax(stats)), stats.shape)
    return TYPES[kind] if stats.max() > critical else None


def temporary_changes(series: int, rng: np.random.Generator) -> None:
    print("\nOne temporary change: the oracle's share found as a temporary change")
    print(f"{'model':<17}{'n':>5}" + "".join(f"{f'size {s:g}':>12}" for s in SIZES))
    for model in MODELS.values():
        ar, ma = polynomials(model)
        for n in LENGTHS:
            line = f"{model.name:<17}{n:>5}"
            for size in SIZES:
                found = 0
                for _ in range(series):
                    y = model.simulate(n, rng)
                    time = times_apart(rng, n, 1)[0]
                    add(y, "TC", time, size * rng.choice([-1.0, 1.0]))
                    residuals = _quorvel.outlier_residuals(y, ar, ma, 0.0)
                    found += called(residuals, ar, ma, time, critical_value(n)) == "TC"
                line += f"{100 * found / series:>11.1f}%"
            print(line, flush=True)


def shift_behind_outlier(series: int, rng: np.random.Generator) -> None:
    print("\nAn additive outlier two steps before a level shift: the oracle's share of the events")
    print(f"{'model':<17}{'n':>5}" + "".join(f"{f'size {s:g}':>12}" for s in MASKING_SIZES))
    for model in MODELS.values():
        ar, ma = polynomials(model)
        for n in LENGTHS:
            line = f"{model.name:<17}{n:>5}"
            for size in MASKING_SIZES:
                found = 0
                for _ in range(series):
                    y = model.simulate(n, rng)
                    time = times_apart(rng, n, 1)[0]
                    add(y, "AO", time, size * rng.choice([-1.0, 1.0]))
                    add(y, "LS", time + 2, size * rng.choice([-1.0, 1.0]))
                    residuals = _quorvel.outlier_residuals(y, ar, ma, 0.0)
                    for kind, at, other, other_at in (("AO", time, "LS", time + 2),
                                                      ("LS", time + 2, "AO", time)):
                        alone = np.asarray(_quorvel.outlier_regression(
                            residuals, ar, ma, [other_at], [other], 1.0, 0.7)["residuals"])
                        found += called(alone, ar, ma, at, critical_value(n)) == kind
                line += f"{50 * found / series:>11.1f}%"
            print(line, flush=True)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--series", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = np.random.default_rng(args.seed)
    temporary_changes(args.series, rng)
    shift_behind_outlier(args.series, rng)


if __name__ == "__main__":
    main()
