"""Seasonal ARIMA fits of the engine against statsmodels (and R where it is installed).

    python bench/bench_sarima.py [--series 100] [--skip-r]

Four parts, each printing a small table:

- exactness: the log-likelihood `mle` reaches for the airline model (0,1,1)(0,1,1)12 and for
  (1,1,1)(1,1,0)12 against the exact fit of statsmodels' SARIMAX on the differenced series
  (simple_differencing=True, the likelihood R's arima maximises), on simulated and real series;
- robustness: 24-step forecasts of the clean held-out tail of airline-model series of 168 months
  with 3 additive outliers of 6 innovation standard deviations in the last 3 years of the
  estimation part, by `mle` and `bip_mm` (the robust forecasts start from the cleaned series), and
  the same without outliers;
- speed: CPU time ratios measured in this one run, the engine's `mle` and `bip_mm` against
  SARIMAX's fit (and R's arima, timed in one R process);
- scaling: `mle` and `bip_mm` on 1 000 to 20 000 points;
- breakdown: airline series (theta = -0.4, Theta = -0.6, 144 months) with 10 % additive outliers of
  5 innovation standard deviations: the error in (theta, Theta) of `bip_mm` and `mle`, the points
  `bip_mm` flags per true outlier, and how often its 12-step 95 % intervals (from the cleaned
  series at the filter's scale) cover the clean future.

The forecasts are computed here from the fitted parameters with SARIMAX's filter at fixed
parameters, so that both methods are judged by the same forecasting code.
"""

from __future__ import annotations

import argparse
import shutil
import subprocess
import tempfile
import time
import warnings

import numpy as np
import statsmodels.api as sm
from statsmodels.tsa.statespace.sarimax import SARIMAX

import _quorvel as q

AIRLINE = ((0, 1, 1), (0, 1, 1, 12))
OTHER = ((1, 1, 1), (1, 1, 0, 12))


def airline_series(n: int, seed: int, theta: float = -0.4, seasonal_theta: float = -0.6) -> np.ndarray:
    rng = np.random.default_rng(seed)
    e = rng.standard_normal(n + 13)
    w = e[13:] + theta * e[12:-1] + seasonal_theta * e[1:-12] + theta * seasonal_theta * e[:-13]
    y = np.zeros(n)
    for t in range(n):
        y[t] = w[t] + (y[t - 1] if t >= 1 else 0.0)
        if t >= 12:
            y[t] += y[t - 12] - (y[t - 13] if t >= 13 else 0.0)
    return 100.0 + y


def real_series() -> dict[str, np.ndarray]:
    elnino = sm.datasets.elnino.load_pandas().data.drop(columns="YEAR").to_numpy().ravel()
    co2 = sm.datasets.co2.load_pandas().data["co2"].resample("MS").mean().interpolate().to_numpy()
    return {"elnino (monthly SST)": elnino, "co2 (monthly means)": co2}


def sm_vector(params: q.sarima_params) -> np.ndarray:
    return np.array([*params.phi, *params.theta, *params.seasonal_phi, *params.seasonal_theta])


def exactness() -> None:
    print("exactness: llf of mle minus llf of SARIMAX(simple_differencing=True).fit()")
    series = {f"airline sim {seed}": airline_series(144, seed) for seed in (1, 2, 3)} | real_series()
    for name, y in series.items():
        row = []
        for order, seasonal in (AIRLINE, OTHER):
            model = q.sarima_model(y, order, seasonal)
            fit = q.fit_sarima(model, "mle")
            reference = SARIMAX(y, order=order, seasonal_order=seasonal, simple_differencing=True).fit(disp=False)
            row.append(q.sarima_log_likelihood(model, fit.params) - reference.llf)
        print(f"  {name:24s} airline {row[0]:+.5f}   (1,1,1)(1,1,0)12 {row[1]:+.5f}")


def forecast(y: np.ndarray, params: q.sarima_params, steps: int) -> np.ndarray:
    order, seasonal = AIRLINE
    model = SARIMAX(y, order=order, seasonal_order=seasonal)
    residual_variance = 1.0  # the means do not depend on it
    result = model.filter(np.r_[sm_vector(params), residual_variance])
    return np.asarray(result.forecast(steps))


def robustness(count: int) -> None:
    print(f"robustness: mean absolute error of 24-step forecasts over {count} airline series of 168 months")
    errors: dict[tuple[str, str], list[float]] = {}
    for seed in range(count):
        full = airline_series(168, 1000 + seed)
        train, future = full[:144], full[144:]
        rng = np.random.default_rng(seed)
        dirty = train.copy()
        where = rng.choice(np.arange(108, 144), size=3, replace=False)
        dirty[where] += 6.0 * rng.choice([-1.0, 1.0], size=3)
        for label, y in (("clean", train), ("3 AO", dirty)):
            model = q.sarima_model(y, *AIRLINE)
            for method in ("mle", "bip_mm"):
                fit = q.fit_sarima(model, method)
                start = y if method == "mle" else q.sarima_filter_residuals(fit)["cleaned"]
                error = np.mean(np.abs(forecast(np.asarray(start), fit.params, 24) - future))
                errors.setdefault((label, method), []).append(float(error))
    for label in ("clean", "3 AO"):
        mle, bip = np.mean(errors[(label, "mle")]), np.mean(errors[(label, "bip_mm")])
        print(f"  {label:6s} mle {mle:.4f}  bip_mm {bip:.4f}  bip_mm / mle {bip / mle:.3f}")


def cpu_time(work, repeat: int = 5) -> float:
    work()
    best = float("inf")
    for _ in range(repeat):
        start = time.process_time()
        work()
        best = min(best, time.process_time() - start)
    return best


def r_airline_time(y: np.ndarray) -> float | None:
    if shutil.which("Rscript") is None:
        return None
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as handle:
        np.savetxt(handle, y)
    script = (
        f"y <- scan('{handle.name}', quiet=TRUE); "
        "f <- function() arima(y, order=c(0,1,1), seasonal=list(order=c(0,1,1), period=12)); invisible(f()); "
        "t <- min(sapply(1:5, function(i) system.time(f())[['user.self']])); cat(t)"
    )
    out = subprocess.run(["Rscript", "-e", script], capture_output=True, text=True, check=False)
    try:
        return float(out.stdout.split()[-1])
    except (ValueError, IndexError):
        return None


def speed(skip_r: bool) -> None:
    print("speed: CPU seconds of one airline fit on 144 months (best of 5), ratios in this run")
    y = airline_series(144, 7)
    model = q.sarima_model(y, *AIRLINE)
    ours = cpu_time(lambda: q.fit_sarima(model, "mle"))
    robust = cpu_time(lambda: q.fit_sarima(model, "bip_mm"))
    statsmodels = cpu_time(lambda: SARIMAX(y, order=AIRLINE[0], seasonal_order=AIRLINE[1]).fit(disp=False))
    print(f"  mle {ours:.5f}  bip_mm {robust:.5f}  SARIMAX.fit {statsmodels:.5f}")
    print(f"  SARIMAX / mle {statsmodels / ours:.1f}x   SARIMAX / bip_mm {statsmodels / robust:.1f}x")
    r = None if skip_r else r_airline_time(y)
    if r is not None:
        # R's timer ticks in milliseconds: a fit below it reads as 0.
        print(f"  R arima {r:.4f}  R / mle {r / ours:.1f}x" if r > 0 else "  R arima below 1 ms")


def scaling() -> None:
    print("scaling: CPU seconds of one airline fit")
    for n in (1_000, 5_000, 20_000):
        model = q.sarima_model(airline_series(n, 11), *AIRLINE)
        times = [cpu_time(lambda m=method: q.fit_sarima(model, m), repeat=2) for method in ("mle", "bip_mm")]
        print(f"  n = {n:6d}  mle {times[0]:.4f}  bip_mm {times[1]:.4f}")


def breakdown(count: int) -> None:
    print(f"breakdown: {count} airline series of 144 months, 10 % additive outliers of 5 sd")
    truth = np.array([-0.4, -0.6])
    errors: dict[tuple[str, str], list[float]] = {}
    flags, outliers, covered, total = 0, 0, 0, 0
    for seed in range(count):
        full = airline_series(156, 5000 + seed)
        clean, future = full[:144], full[144:]
        rng = np.random.default_rng(seed)
        where = rng.choice(np.arange(13, 144), size=14, replace=False)
        dirty = clean.copy()
        dirty[where] += 5.0 * rng.choice([-1.0, 1.0], size=14)
        for label, y in (("clean", clean), ("10 % AO", dirty)):
            model = q.sarima_model(y, *AIRLINE)
            for method in ("mle", "bip_mm"):
                fit = q.fit_sarima(model, method)
                estimate = np.array([fit.params.theta[0], fit.params.seasonal_theta[0]])
                errors.setdefault((label, method), []).append(float(np.sum((estimate - truth) ** 2)))
                if label == "10 % AO" and method == "bip_mm":
                    out = q.sarima_filter_residuals(fit)
                    flags += int(np.sum(out["outliers"]))
                    outliers += len(where)
                    result = SARIMAX(np.asarray(out["cleaned"]), order=AIRLINE[0], seasonal_order=AIRLINE[1]).filter(
                        np.r_[sm_vector(fit.params), float(out["scale"]) ** 2]
                    )
                    band = np.asarray(result.get_forecast(12).conf_int(alpha=0.05))
                    covered += int(np.sum((band[:, 0] <= future) & (future <= band[:, 1])))
                    total += len(future)
    rmse = {key: float(np.sqrt(np.mean(value))) for key, value in errors.items()}
    for label in ("clean", "10 % AO"):
        print(f"  {label:8s} rmse(theta, Theta): mle {rmse[(label, 'mle')]:.4f}  bip_mm {rmse[(label, 'bip_mm')]:.4f}")
    print(f"  bip_mm contaminated / clean {rmse[('10 % AO', 'bip_mm')] / rmse[('clean', 'bip_mm')]:.2f}"
          f"   mle / bip_mm contaminated {rmse[('10 % AO', 'mle')] / rmse[('10 % AO', 'bip_mm')]:.2f}")
    print(f"  bip_mm flags {flags / outliers:.3f} per true outlier; 12-step 95 % intervals cover {covered / total:.3f}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--series", type=int, default=100)
    parser.add_argument("--breakdown", type=int, default=300)
    parser.add_argument("--skip-r", action="store_true")
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    exactness()
    robustness(args.series)
    speed(args.skip_r)
    scaling()
    breakdown(args.breakdown)


if __name__ == "__main__":
    main()
