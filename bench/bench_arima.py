"""Seasonal ARIMA fits: exactness, robustness, breakdown and speed, against statsmodels and R.

Run by hand after installing the package (``make install``), or with the package on PYTHONPATH:

    python bench/bench_arima.py [--series 100] [--breakdown 300] [--repeat 7] [--parts ...]

Parts (all by default):

- ``exact``: on generated series (one of 144 months with a seasonal MA factor of -0.9) and the
  real ones at hand (statsmodels' CO2, monthly means, and El Nino sea surface temperatures; R's
  AirPassengers, in logs, when ``Rscript`` is on the PATH), the ``mle`` log-likelihood of the
  airline model (0,1,1)(0,1,1)12 and of (1,1,1)(1,1,0)12 minus that of statsmodels' exact fit on
  the differenced series (``simple_differencing=True``, R's likelihood), and the largest
  difference of 24-step forecasts (means and 95 % bounds) from statsmodels' exact ones at
  quorvel's estimates, in units of the innovation scale.
- ``injected``: the real series with 3 injected outliers of 6 innovation scales in their last
  4 years: how much the estimates, the scale and the 12-step interval width of ``mle`` and
  ``bip_mm`` move, and what is flagged (the injected points, anything else, and in the clean series).
- ``robust``: airline series of 168 months (theta = -0.4, Theta = -0.6), 3 additive outliers of
  6 innovation standard deviations in the last 3 years of the first 144 months; the 24-step
  mean absolute error of the forecasts of the clean last 24 months, ``bip_mm`` against ``mle``,
  with and without the outliers, and the flags per injected outlier.
- ``breakdown``: airline series of 144 months with 10 % additive outliers of 5 standard
  deviations: the root mean square error of (theta, Theta) clean and contaminated (``bip_mm`` as
  fitted and with ``outlier_types=()``), flags per true outlier, and the coverage of the clean
  next 12 months by 95 % intervals.
- ``speed``: median wall time of the airline fit (144 months) by ``mle`` and ``bip_mm``, by
  statsmodels' SARIMAX (its default state-space fit) and by R's ``arima(method = "ML")``, taking
  turns in every round; and the cost per point of ``mle`` and ``bip_mm`` from 1 000 to 20 000,
  of the fit alone (``outlier_types=()``) and with the default outlier types.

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
import warnings  # noqa: E402
from collections.abc import Callable  # noqa: E402
from pathlib import Path  # noqa: E402

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from scipy.signal import lfilter  # noqa: E402

import quorvel as qv  # noqa: E402

AIRLINE = ((0, 1, 1), (0, 1, 1, 12))
SEASONAL_AR = ((1, 1, 1), (1, 1, 0, 12))


def sarima_series(n: int, rng: np.random.Generator, orders: tuple = AIRLINE,
                  phi: tuple = (), theta: tuple = (-0.4,), seasonal_phi: tuple = (),
                  seasonal_theta: tuple = (-0.6,)) -> np.ndarray:
    """n months of a seasonal ARIMA series with standard normal innovations."""
    (_, d, _), (_, D, _, s) = orders

    def expanded(regular: tuple, seasonal: tuple, sign: float) -> np.ndarray:
        second = np.zeros(s * len(seasonal) + 1)
        second[0] = 1.0
        second[s::s] = sign * np.asarray(seasonal, dtype=float)
        return np.convolve(np.r_[1.0, sign * np.asarray(regular, dtype=float)], second)

    ar = expanded(phi, seasonal_phi, -1.0)
    for _ in range(d):
        ar = np.convolve(ar, [1.0, -1.0])
    for _ in range(D):
        ar = np.convolve(ar, np.r_[1.0, np.zeros(s - 1), -1.0])
    burn = 3 * s
    pattern = 10.0 * np.sin(2.0 * np.pi * np.arange(n + burn) / s)
    y = 100.0 + pattern + lfilter(expanded(theta, seasonal_theta, 1.0), ar,
                                  rng.standard_normal(n + burn))
    return y[burn:]


def quiet(function: Callable, *args: object, **kwargs: object) -> object:
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return function(*args, **kwargs)


def table(title: str, header: list[str], rows: list[list[object]]) -> None:
    print(f"\n{title}")
    widths = [max(len(str(x)) for x in column) for column in zip(header, *rows)]
    for row in [header, *rows]:
        print("  ".join(str(x).rjust(w) if k else str(x).ljust(w)
                        for k, (x, w) in enumerate(zip(row, widths))))


# Real series -----------------------------------------------------------------------------------

def air_passengers() -> pd.Series | None:
    if shutil.which("Rscript") is None:
        return None
    out = subprocess.run(["Rscript", "-e", "cat(AirPassengers, sep = '\\n')"], check=True,
                         capture_output=True, text=True).stdout.split()
    return pd.Series(np.log(np.array(out, dtype=float)),
                     index=pd.date_range("1949-01-01", periods=144, freq="MS"))


def co2_monthly() -> pd.Series:
    import statsmodels.api as sm

    weekly = sm.datasets.co2.load_pandas().data["co2"]
    return weekly.resample("MS").mean().interpolate().dropna()


# Exactness -------------------------------------------------------------------------------------

def statsmodels_forecast(y: pd.Series, orders: tuple, params: np.ndarray, scale: float,
                         steps: int) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """statsmodels' forecasts at the given parameters as R's arima makes them: the means of the
    differenced model (``simple_differencing=True``) summed back to levels, and the means and 95 %
    bounds of the model in levels with an exactly diffuse start for its differencing states,
    which conditions on the first d + s D observations just as differencing does (its default,
    approximately diffuse start differs by about 1e-5 scales on 144 months)."""
    import statsmodels.api as sm
    from statsmodels.tsa.statespace.initialization import Initialization

    differenced = sm.tsa.SARIMAX(y, order=orders[0], seasonal_order=orders[1],
                                 simple_differencing=True)
    w_means = quiet(differenced.filter, np.r_[params, scale ** 2]).get_forecast(steps)
    levels = sm.tsa.SARIMAX(y, order=orders[0], seasonal_order=orders[1])
    start = Initialization(levels.k_states)
    start.set((0, levels._k_states_diff), "diffuse")
    start.set((levels._k_states_diff, levels.k_states), "stationary")
    levels.ssm.initialization = start
    predicted = quiet(levels.filter, np.r_[params, scale ** 2]).get_forecast(steps)
    (_, d, _), (_, seasonal_d, _, s) = orders
    delta = np.array([1.0])
    for _ in range(d):
        delta = np.convolve(delta, [1.0, -1.0])
    for _ in range(seasonal_d):
        delta = np.convolve(delta, np.r_[1.0, np.zeros(s - 1), -1.0])
    summed = list(np.asarray(y, dtype=float))
    for value in np.asarray(w_means.predicted_mean):
        summed.append(value - float(np.dot(delta[1:], summed[::-1][:delta.size - 1])))
    return (np.array(summed[len(y):]), predicted.predicted_mean.to_numpy(),
            predicted.conf_int(alpha=0.05).to_numpy())


def exactness(rng: np.random.Generator) -> None:
    import statsmodels.api as sm

    data: dict[str, pd.Series] = {}
    months = pd.date_range("2000-01-01", periods=144, freq="MS")
    for k in range(3):
        data[f"airline sim {k + 1}"] = pd.Series(sarima_series(144, rng), index=months)
    # A seasonal MA factor near -1 on a short series: the state at its end is far from known.
    data["airline Theta=-0.9"] = pd.Series(sarima_series(144, rng, seasonal_theta=(-0.9,)),
                                           index=months)
    for k in range(2):
        y = sarima_series(144, rng, SEASONAL_AR, phi=(0.5,), theta=(-0.3,), seasonal_phi=(-0.4,),
                          seasonal_theta=())
        data[f"(1,1,1)(1,1,0) sim {k + 1}"] = pd.Series(y, index=months)
    data.update(real_series())
    rows = []
    for name, y in data.items():
        for orders in (AIRLINE, SEASONAL_AR):
            # The likelihood of the series as given: with outlier types the fit is of the
            # series less the effects found.
            res = quiet(qv.fit, y, order=orders[0], seasonal_order=orders[1], method="mle",
                        outlier_types=())
            reference = quiet(sm.tsa.SARIMAX(y, order=orders[0], seasonal_order=orders[1],
                                              simple_differencing=True).fit, disp=False)
            params = np.r_[res.phi, res.theta, res.seasonal_phi, res.seasonal_theta]
            summed, means, bounds = statsmodels_forecast(y, orders, params, res.scale, 24)
            ours = res.forecast(24)
            mean_gap = max(np.max(np.abs(ours["mean"].to_numpy() - summed)),
                           np.max(np.abs(ours["mean"].to_numpy() - means))) / res.scale
            bound_gap = max(np.max(np.abs(ours["lower"].to_numpy() - bounds[:, 0])),
                            np.max(np.abs(ours["upper"].to_numpy() - bounds[:, 1]))) / res.scale
            model = "airline" if orders == AIRLINE else "(1,1,1)(1,1,0)"
            rows.append([name, model, len(y), f"{res.llf - reference.llf:+.4f}",
                         f"{mean_gap:.1e}", f"{bound_gap:.1e}"])
    table("Exactness: mle llf minus statsmodels' exact llf (>= -0.01), and the largest gaps of the "
          "24-step forecast means and 95 % bounds at the same parameters (scale units, <= 1e-6)",
          ["series", "model", "n", "llf - sm", "mean gap", "bound gap"], rows)


def el_nino() -> pd.Series:
    import statsmodels.api as sm

    table = sm.datasets.elnino.load_pandas().data
    values = table.drop(columns="YEAR").to_numpy().ravel()
    start = f"{int(table['YEAR'].iloc[0])}-01-01"
    return pd.Series(values, index=pd.date_range(start, periods=values.size, freq="MS"))


def real_series() -> dict[str, pd.Series]:
    data = {}
    passengers = air_passengers()
    if passengers is not None:
        data["AirPassengers (log)"] = passengers
    data["CO2 monthly"] = co2_monthly()
    data["El Nino SST"] = el_nino()
    return data


def injected(rng: np.random.Generator) -> None:
    """Real series with 3 injected outliers of 6 scales: how far each fit moves."""
    rows = []
    for name, y in real_series().items():
        clean = {method: quiet(qv.fit, y, order=AIRLINE[0], seasonal_order=AIRLINE[1],
                               method=method) for method in ("mle", "bip_mm")}
        at = np.sort(rng.choice(np.arange(len(y) - 48, len(y) - 6), size=3, replace=False))
        spoiled = y.copy()
        spoiled.iloc[at] += 6.0 * clean["bip_mm"].scale * np.array([1.0, -1.0, 1.0])
        for method in ("mle", "bip_mm"):
            res = quiet(qv.fit, spoiled, order=AIRLINE[0], seasonal_order=AIRLINE[1],
                        method=method)
            before = clean[method]
            width = lambda r: float((r.forecast(12)["upper"] - r.forecast(12)["lower"]).iloc[-1])
            flagged = res.is_outlier.to_numpy()
            rows.append([name, method,
                         f"{np.max(np.abs(res.params.to_numpy() - before.params.to_numpy())):.3f}",
                         f"{100 * (res.scale / before.scale - 1):+.1f} %",
                         f"{100 * (width(res) / width(before) - 1):+.1f} %",
                         f"{int(flagged[at].sum())}/3", int(flagged.sum() - flagged[at].sum()),
                         before.n_outliers])
    table("Real series, 3 injected outliers of 6 scales: change of the estimates, scale and "
          "12-step interval width; flags", ["series", "method", "max |d param|", "scale",
                                            "width", "injected", "other flags", "clean flags"],
          rows)


# Robustness ------------------------------------------------------------------------------------

def robustness(rng: np.random.Generator, count: int) -> None:
    """As ``fit`` returns them (outlier types classified, which makes mle robust too) and with
    ``outlier_types=()``, where mle is the classical fit."""
    variants = {"": {}, ", no types": {"outlier_types": ()}}
    errors = {(method + label, kind): [] for method in ("mle", "bip_mm") for label in variants
              for kind in ("clean", "AO")}
    flags: dict[str, list[float]] = {label: [] for label in variants}
    for _ in range(count):
        y = sarima_series(168, rng)
        estimation, future = y[:144], y[144:]
        spoiled = estimation.copy()
        at = rng.choice(np.arange(108, 144), size=3, replace=False)
        spoiled[at] += 6.0 * rng.choice([-1.0, 1.0], size=3)
        for kind, series in (("clean", estimation), ("AO", spoiled)):
            for method in ("mle", "bip_mm"):
                for label, options in variants.items():
                    res = quiet(qv.fit, series, order=AIRLINE[0], seasonal_order=AIRLINE[1],
                                method=method, **options)
                    mean = res.forecast(24)["mean"].to_numpy()
                    errors[method + label, kind].append(np.mean(np.abs(mean - future)))
                    if kind == "AO" and method == "bip_mm":
                        flags[label].append(res.is_outlier.to_numpy()[at].sum() / 3.0)
    mae = {key: float(np.mean(value)) for key, value in errors.items()}
    rows = [[kind + label, f"{mae['mle' + label, kind]:.4f}", f"{mae['bip_mm' + label, kind]:.4f}",
             f"{100 * (mae['bip_mm' + label, kind] / mae['mle' + label, kind] - 1):+.1f} %",
             f"{100 * (mae['mle' + label, 'AO'] / mae['mle' + label, 'clean'] - 1):+.1f} %"
             if kind == "AO" else ""]
            for label in variants for kind in ("clean", "AO")]
    table(f"Robustness: {count} airline series of 168 months, 24-step MAE of the clean tail "
          "(bip_mm: >= 10 % below mle with AOs, within 5 % clean)",
          ["data", "mle", "bip_mm", "bip_mm vs mle", "mle AO vs clean"], rows)
    print("bip_mm flags " + ", ".join(f"{np.mean(flags[label]):.3f}{label or ' as fitted'}"
                                      for label in variants) + " of the injected outliers")


# Breakdown -------------------------------------------------------------------------------------

def breakdown(rng: np.random.Generator, count: int) -> None:
    """bip_mm as ``fit`` returns it (outlier types classified) and with ``outlier_types=()`` (the
    estimator and its filter alone), against mle."""
    truth = np.array([-0.4, -0.6])
    fits = {"mle": {}, "bip_mm": {}, "bip_mm, no types": {"outlier_types": ()}}
    errors = {(name, kind): [] for name in fits for kind in ("clean", "AO")}
    flags = {name: 0 for name in fits if name != "mle"}
    injected, covered = 0, []
    for _ in range(count):
        y = sarima_series(156, rng)
        estimation, future = y[:144], y[144:]
        spoiled = estimation.copy()
        at = rng.choice(np.arange(144), size=14, replace=False)
        spoiled[at] += 5.0 * rng.choice([-1.0, 1.0], size=at.size)
        # Outliers among the first 13 months are judged too, by the filter run backwards.
        injected += at.size
        for kind, series in (("clean", estimation), ("AO", spoiled)):
            for name, options in fits.items():
                method = name.split(",")[0]
                res = quiet(qv.fit, series, order=AIRLINE[0], seasonal_order=AIRLINE[1],
                            method=method, **options)
                errors[name, kind].append(np.sum((res.params.to_numpy() - truth) ** 2))
                if kind == "AO" and name in flags:
                    flags[name] += int(res.is_outlier.to_numpy().sum())
                if kind == "AO" and name == "bip_mm":
                    band = res.forecast(12)
                    covered.append(np.mean((band["lower"].to_numpy() <= future)
                                           & (future <= band["upper"].to_numpy())))
    rmse = {key: float(np.sqrt(np.mean(value))) for key, value in errors.items()}
    rows = [[name, f"{rmse[name, 'clean']:.4f}", f"{rmse[name, 'AO']:.4f}",
             f"{rmse[name, 'AO'] / rmse[name, 'clean']:.2f}",
             f"{rmse['mle', 'AO'] / rmse[name, 'AO']:.2f}",
             f"{flags[name] / injected:.3f}" if name in flags else ""] for name in fits]
    table(f"Breakdown: {count} airline series of 144 months, 10 % AOs of 5 sd, RMSE of "
          "(theta, Theta) (bip_mm: AO <= 1.5x clean, >= 3x below mle; 0.9 - 1.1 flags per true "
          "outlier)", ["method", "clean", "AO", "AO / clean", "mle AO / AO", "flags / outlier"],
          rows)
    print(f"bip_mm 12-step 95 % coverage of the clean future {100 * np.mean(covered):.1f} % "
          "(91 - 98 %)")


# Speed -----------------------------------------------------------------------------------------

R_SERVER = r"""
con <- file("stdin")
open(con)
repeat {
  line <- readLines(con, n = 1)
  if (length(line) == 0 || line == "quit") break
  x <- scan(line, quiet = TRUE)
  t <- proc.time()[["elapsed"]]
  fit <- try(arima(x, order = c(0, 1, 1), seasonal = list(order = c(0, 1, 1), period = 12),
                   method = "ML"), silent = TRUE)
  cat(if (inherits(fit, "try-error")) "NA" else proc.time()[["elapsed"]] - t, "\n")
  flush(stdout())
}
"""


class R:
    """One long-lived R process that times each airline fit itself."""

    def __init__(self, folder: Path) -> None:
        script = folder / "server.R"
        script.write_text(R_SERVER)
        self.folder = folder
        self.process = subprocess.Popen(["Rscript", str(script)], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)

    def fit(self, y: np.ndarray) -> float:
        path = self.folder / "y.txt"
        np.savetxt(path, y)
        assert self.process.stdin is not None and self.process.stdout is not None
        self.process.stdin.write(f"{path}\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().strip()
        return float("nan") if answer == "NA" else float(answer)

    def close(self) -> None:
        assert self.process.stdin is not None
        self.process.stdin.write("quit\n")
        self.process.stdin.close()
        self.process.wait()


def timed(function: Callable[[], object]) -> float:
    start = time.perf_counter()
    function()
    return time.perf_counter() - start


def speed(rng: np.random.Generator, repeat: int) -> None:
    import statsmodels.api as sm

    y = sarima_series(144, rng)
    contenders: dict[str, Callable[[], float]] = {
        "quorvel mle": lambda: timed(lambda: qv.fit(y, order=AIRLINE[0],
                                                    seasonal_order=AIRLINE[1], method="mle")),
        "quorvel bip_mm": lambda: timed(lambda: quiet(qv.fit, y, order=AIRLINE[0],
                                                      seasonal_order=AIRLINE[1],
                                                      method="bip_mm")),
        "statsmodels SARIMAX": lambda: timed(lambda: quiet(
            sm.tsa.SARIMAX(y, order=AIRLINE[0], seasonal_order=AIRLINE[1]).fit, disp=False)),
    }
    folder = tempfile.TemporaryDirectory()
    r = R(Path(folder.name)) if shutil.which("Rscript") else None
    if r is not None:
        contenders["R arima (ML)"] = lambda: r.fit(y)
    times: dict[str, list[float]] = {name: [] for name in contenders}
    try:
        for _ in range(repeat):
            # Every contender once per round, so a change in the machine's load falls on all.
            for name, run in contenders.items():
                times[name].append(run())
    finally:
        if r is not None:
            r.close()
        folder.cleanup()
    median = {name: float(np.median(value)) for name, value in times.items()}
    base = median["quorvel mle"]
    rows = [[name, f"{1e3 * value:.2f}", f"{value / base:.1f}"] for name, value in median.items()]
    rows.append(["SARIMAX / bip_mm", "", f"{median['statsmodels SARIMAX'] / median['quorvel bip_mm']:.1f}"])
    table(f"Speed: the airline model on 144 months, median wall ms of {repeat} rounds "
          "(mle >= 10x below SARIMAX, 3x below R; bip_mm no slower than SARIMAX)",
          ["fit", "ms", "x mle"], rows)

    # The fit alone (outlier_types=()), and as fit returns it by default, with outlier types.
    lengths = (1_000, 5_000, 20_000)
    series = {n: sarima_series(n, rng) for n in lengths}
    variants = {f"{method}{label}": (method, types) for method in ("mle", "bip_mm")
                for label, types in (("", ()), (" + outlier types", ("AO", "LS", "TC")))}
    per_point: dict[tuple[str, int], list[float]] = {}
    for _ in range(max(3, repeat // 2)):
        for n in lengths:
            for name, (method, types) in variants.items():
                per_point.setdefault((name, n), []).append(timed(lambda: quiet(
                    qv.fit, series[n], order=AIRLINE[0], seasonal_order=AIRLINE[1],
                    method=method, outlier_types=types)) / n)
    rows = []
    for name in variants:
        cost = {n: float(np.median(per_point[name, n])) for n in lengths}
        rows.append([name, *(f"{1e6 * cost[n]:.2f}" for n in lengths),
                     f"{cost[20_000] / cost[1_000]:.2f}"])
    table("Scaling: median wall microseconds per point (1 for a cost linear in n in the last "
          "column)", ["fit", *(f"n={n}" for n in lengths), "20k / 1k"], rows)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--series", type=int, default=100, help="robustness series (100)")
    parser.add_argument("--breakdown", type=int, default=300, help="breakdown series (300)")
    parser.add_argument("--repeat", type=int, default=7, help="speed rounds (7)")
    parser.add_argument("--seed", type=int, default=2026)
    parts = ["exact", "injected", "robust", "breakdown", "speed"]
    parser.add_argument("--parts", nargs="+", default=parts, choices=parts)
    args = parser.parse_args()
    rng = np.random.default_rng(args.seed)
    if "exact" in args.parts:
        exactness(rng)
    if "injected" in args.parts:
        injected(rng)
    if "robust" in args.parts:
        robustness(rng, args.series)
    if "breakdown" in args.parts:
        breakdown(rng, args.breakdown)
    if "speed" in args.parts:
        speed(rng, args.repeat)


if __name__ == "__main__":
    main()
