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
from collections.abc import Callable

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


def table(title: str, sizes: tuple[float, ...], series: int, rng: np.random.Generator,
          design: Callable[[np.ndarray, int, float, np.random.Generator], list[tuple[int, str]]]
          ) -> None:
    """The oracle's share of the events `design` puts into each simulated series (it adds them
    at a time away from the ends and returns them), each judged with the others taken out
    exactly, as a joint fit at best would."""
    print(f"\n{title}")
    print(f"{'model':<17}{'n':>5}" + "".join(f"{f'size {s:g}':>12}" for s in sizes))
    for model in MODELS.values():
        ar, ma = polynomials(model)
        for n in LENGTHS:
            line = f"{model.name:<17}{n:>5}"
            for size in sizes:
                found = total = 0
                for _ in range(series):
                    y = model.simulate(n, rng)
                    truth = design(y, times_apart(rng, n, 1)[0], size, rng)
                    residuals = _quorvel.outlier_residuals(y, ar, ma, 0.0)
                    for at, kind in truth:
                        others = [e for e in truth if e[0] != at]
                        alone = residuals if not others else np.asarray(
                            _quorvel.outlier_regression(residuals, ar, ma, [t for t, _ in others],
                                                        [k for _, k in others], 1.0,
                                                        0.7)["residuals"])
                        found += called(alone, ar, ma, at, critical_value(n)) == kind
                    total += len(truth)
                line += f"{100 * found / total:>11.1f}%"
            print(line, flush=True)


def temporary_change(y: np.ndarray, time: int, size: float,
                     rng: np.random.Generator) -> list[tuple[int, str]]:
    add(y, "TC", time, size * rng.choice([-1.0, 1.0]))
    return [(time, "TC")]


def shift_behind_outlier(y: np.ndarray, time: int, size: float,
                         rng: np.random.Generator) -> list[tuple[int, str]]:
    add(y, "AO", time, size * rng.choice([-1.0, 1.0]))
    add(y, "LS", time + 2, size * rng.choice([-1.0, 1.0]))
    return [(time, "AO"), (time + 2, "LS")]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--series", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = np.random.default_rng(args.seed)
    table("One temporary change: the oracle's share found as a temporary change", SIZES,
          args.series, rng, temporary_change)
    table("An additive outlier two steps before a level shift: the oracle's share of the events",
          MASKING_SIZES, args.series, rng, shift_behind_outlier)


if __name__ == "__main__":
    main()
