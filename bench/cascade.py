"""Monte Carlo of what the robust fits flag, clean and forecast, and how their intervals cover.

Run by hand after installing the package (``make install``):

    python bench/cascade.py [--series 200] [--n 200] [--seed 1]

Every design simulates Gaussian ARMA series of ``--n`` points plus one clean value to forecast,
then contaminates the estimation part. Tables:

- flags on clean series: per method, the mean share of flagged points, the largest share in one
  series, and how many fits flag more than 20 % (the fits that warn);
- innovation outliers (5 % of innovations of 5 to 10 sd) and t(3) innovations: flag precision
  (the share of flags at a true outlier: for t(3), at an innovation beyond 3 of the innovations'
  own Gaussian-consistent scales) and the mean absolute one-step forecast error relative to
  ``mle``'s; additive outliers (10 %, 5 sd) the same; ``floor`` is the mean absolute innovation
  of the value forecast, relative to ``mle``'s error: the error of a forecast from the true model
  and the clean past, which no method beats on average;
- the mean: fits that report convergence with mu outside [min(y), max(y)], over every design;
- coverage: the share of 95 % intervals of phi and theta that hold the true value, pooled over
  AR(1), MA(1) and ARMA(1, 1);
- coefficient error (root mean square over phi and theta) per design and method.

OPENBLAS_NUM_THREADS is pinned to one; the figures depend on the seed only.
"""

from __future__ import annotations

import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import argparse  # noqa: E402
import warnings  # noqa: E402
from dataclasses import dataclass, field  # noqa: E402

import numpy as np  # noqa: E402

import quorvel as qv  # noqa: E402

METHODS = ("mle", "s", "mm", "bip_mm")
MODELS = {
    "AR(1) .9": ((0.9,), ()),
    "AR(1) .97": ((0.97,), ()),
    "AR(1) .99": ((0.99,), ()),
    "MA(1) -.6": ((), (-0.6,)),
    "ARMA(1,1)": ((0.7,), (0.3,)),
}
COVERAGE_MODELS = ("AR(1) .9", "MA(1) -.6", "ARMA(1,1)")
DESIGNS = ("clean", "AO5", "AO10", "patch", "IO", "t3")
MU = 10.0


def arma(phi: tuple, theta: tuple, innovations: np.ndarray, burn: int) -> np.ndarray:
    x = np.zeros(innovations.size)
    for t in range(innovations.size):
        ar = sum(phi[j] * x[t - j - 1] for j in range(len(phi)) if t - j - 1 >= 0)
        ma = sum(theta[j] * innovations[t - j - 1] for j in range(len(theta)) if t - j - 1 >= 0)
        x[t] = ar + innovations[t] + ma
    return MU + x[burn:]


def m_scale(r: np.ndarray, b: float = 0.5, c: float = 1.547645) -> float:
    """The bisquare M-scale of r, consistent at the normal."""
    scale = float(np.median(np.abs(r))) / 0.6745
    for _ in range(200):
        u = np.minimum(np.abs(r) / (c * scale), 1.0)
        updated = scale * np.sqrt(np.mean(1.0 - (1.0 - u * u) ** 3) / b)
        if abs(updated - scale) <= 1e-10 * scale:
            break
        scale = updated
    return scale


@dataclass
class Series:
    y: np.ndarray  # the estimation part, contaminated
    future: float  # the clean next value
    truth: np.ndarray  # the positions of the true outliers
    innovation: float  # the innovation of the value to forecast


def simulate(design: str, phi: tuple, theta: tuple, n: int, rng: np.random.Generator) -> Series:
    burn = 300
    size = burn + n + 1
    if design == "t3":
        innovations = rng.standard_t(3, size) / np.sqrt(3.0)
    else:
        innovations = rng.standard_normal(size)
    truth = np.array([], dtype=int)
    if design == "IO":
        truth = np.sort(rng.choice(n, size=n // 20, replace=False))
        innovations[burn + truth] += rng.choice([-1.0, 1.0], truth.size) * rng.uniform(5, 10, truth.size)
    if design == "t3":
        # The flags a heavy tail explains: innovations beyond 3 of their own Gaussian-consistent
        # scales.
        own = innovations[burn:burn + n]
        truth = np.flatnonzero(np.abs(own) > 3.0 * m_scale(own))
    x = arma(phi, theta, innovations, burn)
    y, future = x[:n].copy(), float(x[n])
    if design in ("AO5", "AO10"):
        truth = np.sort(rng.choice(np.arange(2, n - 2), size=n // (20 if design == "AO5" else 10),
                                   replace=False))
        y[truth] += rng.choice([-1.0, 1.0], truth.size) * 5.0
    elif design == "patch":
        start = int(rng.integers(n // 4, n - n // 4))
        truth = np.arange(start, start + n // 20)
        y[truth] += 5.0
    return Series(y, future, truth, float(innovations[burn + n]))


@dataclass
class Tally:
    flags: list = field(default_factory=list)
    hits: int = 0
    flagged: int = 0
    warned: int = 0
    forecast_error: list = field(default_factory=list)
    floor: list = field(default_factory=list)
    coefficient_error: list = field(default_factory=list)
    covered: int = 0
    intervals: int = 0
    mu_outside: int = 0


def run(series_count: int, n: int, seed: int) -> dict:
    rng = np.random.default_rng(seed)
    tallies: dict = {}
    for model, (phi, theta) in MODELS.items():
        truth_params = np.array(phi + theta)
        for design in DESIGNS:
            for _ in range(series_count):
                s = simulate(design, phi, theta, n, rng)
                for method in METHODS:
                    tally = tallies.setdefault((model, design, method), Tally())
                    with warnings.catch_warnings():
                        warnings.simplefilter("ignore")
                        try:
                            res = qv.fit(s.y, order=(len(phi), len(theta)), method=method)
                        except ValueError:
                            continue
                    flags = np.asarray(res.is_outlier)
                    tally.flags.append(flags.mean())
                    tally.warned += flags.mean() > 0.2
                    tally.flagged += int(flags.sum())
                    tally.hits += int(flags[s.truth].sum())
                    estimate = np.concatenate([res.phi, res.theta])
                    tally.coefficient_error.append(np.mean((estimate - truth_params) ** 2))
                    if res.converged and not (s.y.min() <= res.mu <= s.y.max()):
                        tally.mu_outside += 1
                    mean = float(res.forecast(steps=1)["mean"].iloc[0])
                    tally.forecast_error.append(abs(mean - s.future))
                    tally.floor.append(abs(s.innovation))
                    if design in ("clean", "AO10") and model in COVERAGE_MODELS:
                        bounds = res.conf_int(alpha=0.05).to_numpy()[:truth_params.size]
                        tally.intervals += truth_params.size
                        tally.covered += int(np.sum((bounds[:, 0] <= truth_params)
                                                    & (truth_params <= bounds[:, 1])))
    return tallies


def report(tallies: dict) -> None:
    robust = [m for m in METHODS if m != "mle"]
    print("flags on clean series: mean share, largest share, fits flagging > 20 %")
    for model in MODELS:
        cells = [tallies[(model, "clean", m)] for m in robust]
        print(f"  {model:<11}" + "".join(
            f"{m:>8} {np.mean(t.flags):6.2%} {np.max(t.flags):6.2%} {t.warned:3d}"
            for m, t in zip(robust, cells)))
    print("\nprecision of the flags; one-step forecast error relative to mle (pooled over models)")
    for design in ("IO", "t3", "AO10"):
        line = f"  {design:<6}"
        for m in robust:
            flagged = sum(tallies[(k, design, m)].flagged for k in MODELS)
            precision = sum(tallies[(k, design, m)].hits for k in MODELS) / max(flagged, 1)
            error = np.mean(np.concatenate([tallies[(k, design, m)].forecast_error for k in MODELS]))
            base = np.mean(np.concatenate([tallies[(k, design, "mle")].forecast_error
                                           for k in MODELS]))
            line += f"{m:>8} prec {precision:4.2f} fc {error / base:5.2f}"
        floor = np.mean(np.concatenate([tallies[(k, design, "mle")].floor for k in MODELS]))
        base = np.mean(np.concatenate([tallies[(k, design, "mle")].forecast_error for k in MODELS]))
        print(line + f"   floor {floor / base:4.2f}")
    print("\nconverged fits with mu outside the data's range, over every design and model")
    print("  " + "".join(f"{m:>8} {sum(t.mu_outside for (_, _, mm), t in tallies.items() if mm == m):4d}"
                         for m in METHODS))
    print("\ncoverage of 95 % intervals of phi and theta (AR(1) .9, MA(1), ARMA(1,1))")
    for design in ("clean", "AO10"):
        line = f"  {design:<6}"
        for m in METHODS:
            cells = [tallies[(k, design, m)] for k in COVERAGE_MODELS]
            line += f"{m:>8} {sum(c.covered for c in cells) / max(sum(c.intervals for c in cells), 1):5.3f}"
        print(line)
    print("\ncoefficient RMSE, pooled over the models")
    print("  " + " " * 7 + "".join(f"{m:>9}" for m in METHODS))
    for design in DESIGNS:
        print(f"  {design:<7}" + "".join(
            f"{np.sqrt(np.mean(np.concatenate([tallies[(k, design, m)].coefficient_error for k in MODELS]))):9.4f}"
            for m in METHODS))


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--series", type=int, default=200)
    parser.add_argument("--n", type=int, default=200)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    report(run(args.series, args.n, args.seed))
