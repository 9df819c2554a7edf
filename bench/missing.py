"""Figures on fitting series with gaps.

Run by hand after installing the package (``make install``), or with the engine on PYTHONPATH:

    python bench/missing.py [--series 200] [--tables exact,robust,fill]

Prints three tables:

- exact: for ARMA(1, 1) series with 10 % and 30 % missing at random and with one block of 20,
  the largest shortfall of the ``mle`` log-likelihood at its optimum below statsmodels' exact ARIMA
  fit with the same gaps (negative: ours is higher), and the largest relative difference of the
  two log-likelihoods at statsmodels' parameters;
- robust: the parameter RMSE of ``bip_mm`` on AR(1) phi = 0.8, MA(1) theta = -0.6 and ARMA(1, 1)
  series of 300 points with 5 % additive outliers, complete and with 10 % missing at random,
  beside statsmodels' exact ARIMA fit and ``bip_mm`` on the series with its gaps interpolated;
- fill: on AR(1) phi = 0.9 series with a block of 10 missing values, the RMSE at the gap of
  ``cleaned`` from ``mle`` and ``bip_mm`` against statsmodels' Kalman smoother at the true
  parameters, on clean series and with 5 % additive outliers near the gap.
"""

from __future__ import annotations

import argparse
import warnings

import numpy as np
import pandas as pd
from statsmodels.tsa.arima.model import ARIMA
from statsmodels.tsa.statespace.sarimax import SARIMAX

import _quorvel
import quorvel as qv


def simulate(phi: tuple, theta: tuple, n: int, seed: int, mu: float = 0.0) -> np.ndarray:
    return _quorvel.simulate(phi=np.asarray(phi, dtype=float), theta=np.asarray(theta, dtype=float),
                             mu=mu, n=n, burn_in=200, seed=seed)


def drop_at_random(y: np.ndarray, share: float, rng: np.random.Generator) -> np.ndarray:
    y = y.copy()
    y[rng.choice(y.size, int(round(share * y.size)), replace=False)] = np.nan
    return y


def contaminate(y: np.ndarray, share: float, rng: np.random.Generator, size: float,
                where: np.ndarray | None = None) -> np.ndarray:
    y = y.copy()
    places = np.arange(y.size) if where is None else where
    at = rng.choice(places, int(round(share * y.size)), replace=False)
    y[at] += size * rng.choice([-1.0, 1.0], at.size)
    return y


def statsmodels_fit(y: np.ndarray, p: int, q: int):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return ARIMA(y, order=(p, 0, q), trend="c").fit()


def exact_table(count: int) -> None:
    print("exact: mle against statsmodels ARIMA, ARMA(1, 1) phi = 0.6, theta = 0.3, n = 400")
    print(f"{'gaps':<18}{'max shortfall':>15}{'max rel diff':>15}")
    for label, share, block in (("10 % at random", 0.1, False), ("30 % at random", 0.3, False),
                                ("block of 20", 0.0, True)):
        shortfall, relative = -np.inf, 0.0
        for seed in range(1, count + 1):
            rng = np.random.default_rng(seed)
            y = drop_at_random(simulate((0.6,), (0.3,), 400, seed, mu=5.0), share, rng)
            if block:
                y[150:170] = np.nan
            reference = statsmodels_fit(y, 1, 1)
            model = _quorvel.arma_model(y, 1, 1)
            ours = _quorvel.log_likelihood(model, _quorvel.mle(model).params)
            mu, phi, theta = reference.params[:3]
            same = _quorvel.log_likelihood(
                model, _quorvel.arma_params(np.array([phi]), np.array([theta]), mu))
            shortfall = max(shortfall, reference.llf - ours)
            relative = max(relative, abs(same - reference.llf) / abs(reference.llf))
        print(f"{label:<18}{shortfall:>15.2e}{relative:>15.2e}")
    print()


CASES = {"AR(1) phi = 0.8": ((0.8,), ()), "MA(1) theta = -0.6": ((), (-0.6,)),
         "ARMA(1, 1)": ((0.6,), (0.3,))}


def robust_table(count: int) -> None:
    print(f"robust: parameter RMSE over {count} series of 300, 5 % additive outliers of size 6")
    print(f"{'model':<20}{'complete':>10}{'gaps':>10}{'ratio':>8}{'statsmodels':>13}"
          f"{'interpolated':>14}")
    for label, (phi, theta) in CASES.items():
        truth = np.array([*phi, *theta])
        p, q = len(phi), len(theta)
        errors: dict[str, list] = {"complete": [], "gaps": [], "statsmodels": [],
                                   "interpolated": []}
        for seed in range(1, count + 1):
            rng = np.random.default_rng(1000 + seed)
            clean = simulate(phi, theta, 300, 5000 + seed)
            y = contaminate(clean, 0.05, rng, 6.0)
            gapped = drop_at_random(y, 0.1, rng)
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                complete = qv.fit(y, order=(p, q), method="bip_mm")
                gaps = qv.fit(gapped, order=(p, q), method="bip_mm")
                filled = qv.fit(pd.Series(gapped).interpolate(limit_direction="both"),
                                order=(p, q), method="bip_mm")
            reference = statsmodels_fit(gapped, p, q)
            errors["complete"].append(np.r_[complete.phi, complete.theta] - truth)
            errors["gaps"].append(np.r_[gaps.phi, gaps.theta] - truth)
            errors["interpolated"].append(np.r_[filled.phi, filled.theta] - truth)
            errors["statsmodels"].append(np.asarray(reference.params[1:1 + p + q]) - truth)
        rmse = {key: float(np.sqrt(np.mean(np.square(value)))) for key, value in errors.items()}
        print(f"{label:<20}{rmse['complete']:>10.4f}{rmse['gaps']:>10.4f}"
              f"{rmse['gaps'] / rmse['complete']:>8.3f}{rmse['statsmodels']:>13.4f}"
              f"{rmse['interpolated']:>14.4f}")
    print()


def fill_table(count: int) -> None:
    print(f"fill: RMSE at a block of 10 missing values, AR(1) phi = 0.9, n = 300, {count} series")
    print(f"{'series':<26}{'smoother':>10}{'mle':>10}{'bip_mm':>10}{'interpolated':>14}")
    gap = np.arange(150, 160)
    near = np.r_[130:150, 160:180]
    for label, outliers in (("clean", False), ("5 % outliers near gap", True)):
        errors: dict[str, list] = {"smoother": [], "mle": [], "bip_mm": [], "interpolated": []}
        for seed in range(1, count + 1):
            rng = np.random.default_rng(2000 + seed)
            clean = simulate((0.9,), (), 300, 7000 + seed)
            y = contaminate(clean, 0.05, rng, 8.0, near) if outliers else clean.copy()
            y[gap] = np.nan
            smoothed = SARIMAX(y, order=(1, 0, 0)).smooth([0.9, 1.0]).smoothed_state[0]
            errors["smoother"].append(smoothed[gap] - clean[gap])
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                for method in ("mle", "bip_mm"):
                    res = qv.fit(y, order=(1, 0), method=method)
                    errors[method].append(res.cleaned.to_numpy()[gap] - clean[gap])
            line = pd.Series(y).interpolate().to_numpy()
            errors["interpolated"].append(line[gap] - clean[gap])
        rmse = {key: float(np.sqrt(np.mean(np.square(value)))) for key, value in errors.items()}
        print(f"{label:<26}{rmse['smoother']:>10.4f}{rmse['mle']:>10.4f}{rmse['bip_mm']:>10.4f}"
              f"{rmse['interpolated']:>14.4f}")
    print()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--series", type=int, default=200)
    parser.add_argument("--tables", default="exact,robust,fill")
    args = parser.parse_args()
    tables = {"exact": exact_table, "robust": robust_table, "fill": fill_table}
    for name in args.tables.split(","):
        tables[name](args.series)


if __name__ == "__main__":
    main()
