"""Monte Carlo of the outlier classification (``quorvel.fit(..., outlier_types=...)``).

Run from a built tree:

    PYTHONPATH=build/dev:python python bench/outlier_types.py [--series 200] [--seed 1]
        [--parts detection,false,masking,forecast,speed] [--models ar,ma,arma,airline]

Designs in the style of Chen and Liu (1993): AR(1) phi = 0.6, MA(1) theta = -0.5, ARMA(1, 1)
phi = 0.6, theta = 0.3 and the airline model ARIMA(0, 1, 1)(0, 1, 1)12, theta = -0.4,
Theta = -0.6, Gaussian innovations of standard deviation 1, n = 150 and 400, outliers at random
times between 10 % and 90 % of the series. Tables:

- detection: one AO, LS or TC, and a mixture of two AOs and one LS, of 3.5, 4 and 5 innovation
  standard deviations (random signs): the share of the true events found at the right time (+-1)
  with the right type, and the events found that match none (false events) per 200 points;
- false events per 200 points of clean series, and of a persistent AR(1) of 0.9, which wanders in
  level as a series with shifts does (robust start, ``mle`` start and Chen-Liu, below);
- masking: three adjacent AOs of 4 and of 5 (one sign), and an AO two steps before a level shift
  (4 and 5, random signs):
  true events found and false events, from the robust start (bip_mm), from an ``mle`` start (the
  same procedure on a classical fit, whose scale is the root mean square of the plain residuals),
  from the classical Chen-Liu procedure as they describe it (bench/chen_liu.py: from the ``mle``
  fit, one event at a time at the largest statistic, without the screen or the joint
  explanation of neighbours), and R's ``forecast::tsoutliers`` (additive outliers only) when
  Rscript has it; the false events within 10 steps of the outliers apart, which misread the
  outliers (the others are the background of the test, as on clean series);
- a level shift of 4 at 80 % of the series: the mean absolute error of the 20-step forecast of the
  held-out tail, typed bip_mm against today's bip_mm (``outlier_types=()``) and statsmodels'
  ARIMA of the same orders (with a constant when nothing is differenced);
- speed at n = 400: the time of the whole procedure over that of the robust fit alone.

OPENBLAS_NUM_THREADS is pinned to one; the figures depend on the seed only.
"""

from __future__ import annotations

import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import argparse  # noqa: E402
import shutil  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402
import warnings  # noqa: E402
from dataclasses import dataclass, field  # noqa: E402
from typing import Any  # noqa: E402

import numpy as np  # noqa: E402
from scipy.signal import lfilter  # noqa: E402

import _quorvel  # noqa: E402
import quorvel as qv  # noqa: E402
from chen_liu import chen_liu  # noqa: E402

@dataclass(frozen=True)
class Model:
    """A design's model: how to simulate it, and the orders every fit of it is given."""

    name: str
    phi: tuple[float, ...] = ()
    theta: tuple[float, ...] = ()
    seasonal_theta: tuple[float, ...] = ()
    order: tuple[int, ...] = ()
    seasonal_order: tuple[int, int, int, int] | None = None
    options: dict[str, Any] = field(default_factory=dict)

    @property
    def period(self) -> int:
        return 1 if self.seasonal_order is None else self.seasonal_order[3]

    def simulate(self, n: int, rng: np.random.Generator) -> np.ndarray:
        if self.seasonal_order is None:
            return _quorvel.simulate(phi=np.array(self.phi, dtype=float),
                                     theta=np.array(self.theta, dtype=float), n=n, burn_in=200,
                                     seed=int(rng.integers(1, 2**31 - 1)))
        # (1 - B)(1 - B^s) y = (1 + theta B)(1 + Theta B^s) e, from a level of 0 and a burn-in
        # of three seasons.
        s = self.period
        ma = np.convolve(np.r_[1.0, self.theta], np.r_[1.0, np.zeros(s - 1), self.seasonal_theta])
        ar = np.convolve([1.0, -1.0], np.r_[1.0, np.zeros(s - 1), -1.0])
        burn = 3 * s
        return np.array(lfilter(ma, ar, rng.standard_normal(n + burn))[burn:])

    def fit(self, y: np.ndarray, method: str = "bip_mm", **kwargs: Any) -> Any:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return qv.fit(y, self.order, method, seasonal_order=self.seasonal_order, **kwargs)

    def statsmodels_forecast(self, train: np.ndarray, steps: int) -> np.ndarray:
        from statsmodels.tsa.arima.model import ARIMA

        if self.seasonal_order is None:
            p, q = self.order
            model = ARIMA(train, order=(p, 0, q), trend="c")
        else:
            model = ARIMA(train, order=self.order, seasonal_order=self.seasonal_order)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return np.asarray(model.fit().forecast(steps))

    def true_forecast(self, train: np.ndarray, steps: int) -> np.ndarray:
        """The forecast of the true model with its true coefficients from `train`."""
        from statsmodels.tsa.statespace.sarimax import SARIMAX

        if self.seasonal_order is None:
            model = SARIMAX(train, order=(len(self.phi), 0, len(self.theta)))
        else:
            model = SARIMAX(train, order=self.order, seasonal_order=self.seasonal_order)
        params = np.array([*self.phi, *self.theta, *self.seasonal_theta, 1.0])
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return np.asarray(model.filter(params).forecast(steps))


MODELS = {
    "ar": Model("AR(1) .6", phi=(0.6,), order=(1, 0)),
    "ma": Model("MA(1) -.5", theta=(-0.5,), order=(0, 1)),
    "arma": Model("ARMA(1,1) .6,.3", phi=(0.6,), theta=(0.3,), order=(1, 1)),
    "airline": Model("airline", theta=(-0.4,), seasonal_theta=(-0.6,), order=(0, 1, 1),
                     seasonal_order=(0, 1, 1, 12)),
}
#: Clean series of it show whether the classification takes a wandering level for shifts.
PERSISTENT = Model("AR(1) .9", phi=(0.9,), order=(1, 0))
SIZES = (3.5, 4.0, 5.0)
MASKING_SIZES = (4.0, 5.0)
LENGTHS = (150, 400)
HORIZON = 20


def add(y, kind, time, size, delta=0.7):
    k = np.arange(y.size - time)
    if kind == "AO":
        y[time] += size
    elif kind == "LS":
        y[time:] += size
    else:
        y[time:] += size * delta ** k


def times_apart(rng, n, count, gap=10):
    while True:
        t = np.sort(rng.integers(int(0.1 * n), int(0.9 * n), size=count))
        if count == 1 or np.diff(t).min() >= gap:
            return [int(v) for v in t]


#: A false event this many steps from a true one is counted as near it: a misreading of the
#: outliers rather than the background of any test at the critical value.
NEAR = 10


def score(truth, found, near=False):
    """True events matched (right type, time +-1, each found event used once) and the found
    events matching none; with `near`, also how many of those lie within :data:`NEAR` steps of
    a true event."""
    left = list(found)
    hits = 0
    for time, kind in truth:
        for j, (t, k) in enumerate(left):
            if k == kind and abs(t - time) <= 1:
                hits += 1
                del left[j]
                break
    if near:
        return hits, len(left), sum(any(abs(t - time) <= NEAR for time, _ in truth)
                                    for t, _ in left)
    return hits, len(left)


def events_of(res):
    table = res.outliers
    return list(zip(table.index.tolist(), table["type"].tolist()))


def detection(series, rng, models):
    print("\nDetection: true events found with the right type and time (+-1); false events "
          "per 200 points")
    print(f"{'model':<17}{'n':>5} {'outliers':<10}" + "".join(f"{f'size {s:g}':>16}" for s in SIZES))
    for model in models:
        for n in LENGTHS:
            for cell in ("AO", "LS", "TC", "2AO+LS"):
                line = f"{model.name:<17}{n:>5} {cell:<10}"
                for size in SIZES:
                    hits = total = false = 0
                    for _ in range(series):
                        y = model.simulate(n, rng)
                        kinds = ["AO", "AO", "LS"] if cell == "2AO+LS" else [cell]
                        truth = list(zip(times_apart(rng, n, len(kinds)), kinds))
                        for t, k in truth:
                            add(y, k, t, size * rng.choice([-1.0, 1.0]))
                        h, f = score(truth, events_of(model.fit(y)))
                        hits, total, false = hits + h, total + len(truth), false + f
                    line += f"{100 * hits / total:>9.1f}% {200 * false / (series * n):>5.2f}"
                print(line, flush=True)


def false_events(series, rng, models):
    print("\nClean series: false events per 200 points (robust start; the same procedure from an "
          "mle fit; Chen-Liu)")
    for model in models + [PERSISTENT]:
        for n in LENGTHS:
            robust = classical = textbook = 0
            for _ in range(series):
                y = model.simulate(n, rng)
                robust += model.fit(y).n_outliers
                classical += model.fit(y, "mle").n_outliers
                textbook += len(chen_liu(y, lambda x: model.fit(x, "mle", outlier_types=()),
                                         model.seasonal_order is not None))
            print(f"{model.name:<17}{n:>5}  robust {200 * robust / (series * n):.3f}   mle start "
                  f"{200 * classical / (series * n):.3f}   Chen-Liu "
                  f"{200 * textbook / (series * n):.3f}", flush=True)


def r_tsoutliers(panel, frequency):
    """forecast::tsoutliers' indices (0-based) for each series, or None without R's package."""
    if shutil.which("Rscript") is None:
        return None
    with tempfile.TemporaryDirectory() as folder:
        data, out = os.path.join(folder, "y.csv"), os.path.join(folder, "out.txt")
        np.savetxt(data, np.array(panel), delimiter=",")
        script = ("suppressMessages(library(forecast)); m <- as.matrix(read.csv('%s', header=FALSE));"
                  "con <- file('%s', 'w'); for (i in 1:nrow(m)) {"
                  "o <- tsoutliers(ts(m[i, ], frequency=%d)); writeLines(paste(o$index - 1, collapse=' '), con)};"
                  "close(con)" % (data, out, frequency))
        done = subprocess.run(["Rscript", "-e", script], capture_output=True, text=True)
        if done.returncode != 0:
            return None
        with open(out) as handle:
            return [[int(v) for v in line.split()] for line in handle.read().splitlines()]


def masking(series, rng, models):
    for size in MASKING_SIZES:
        masking_of_size(series, rng, size, models)


def masking_of_size(series, rng, size, models):
    print(f"\nMasking, outliers of {size:g}: true events found (%) and false events per series "
          f"(in brackets those within {NEAR} steps of the outliers)")
    print(f"{'model':<17}{'n':>5} {'design':<8}{'robust':>20}{'mle start':>20}{'Chen-Liu':>20}"
          f"{'R tsoutliers':>20}")
    for model in models:
        for n in LENGTHS:
            for design in ("3 AO", "AO, LS"):
                counts = {"robust": [0, 0, 0], "classical": [0, 0, 0],
                          "Chen-Liu": [0, 0, 0], "R": [0, 0, 0]}
                panel, truths = [], []
                for _ in range(series):
                    y = model.simulate(n, rng)
                    t = times_apart(rng, n, 1)[0]
                    sign = rng.choice([-1.0, 1.0])
                    if design == "3 AO":
                        truth = [(t, "AO"), (t + 1, "AO"), (t + 2, "AO")]
                        for time, kind in truth:
                            add(y, kind, time, size * sign)
                    else:
                        truth = [(t, "AO"), (t + 2, "LS")]
                        add(y, "AO", t, size * sign)
                        add(y, "LS", t + 2, size * rng.choice([-1.0, 1.0]))
                    panel.append(y)
                    truths.append(truth)
                    outcomes = {"robust": events_of(model.fit(y, "bip_mm")),
                                "classical": events_of(model.fit(y, "mle")),
                                "Chen-Liu": chen_liu(
                                    y, lambda x: model.fit(x, "mle", outlier_types=()),
                                    model.seasonal_order is not None)}
                    for key, found_events in outcomes.items():
                        counts[key] = np.add(counts[key], score(truth, found_events, near=True))
                found = r_tsoutliers(panel, model.period)
                if found is not None:
                    for truth, flagged in zip(truths, found):
                        counts["R"] = np.add(counts["R"],
                                             score(truth, [(t, "AO") for t in flagged], near=True))
                total = sum(len(truth) for truth in truths)
                keys = ("robust", "classical", "Chen-Liu") + (("R",) if found is not None else ())
                cells = [f"{100 * counts[k][0] / total:.1f}% {counts[k][1] / series:.2f} "
                         f"({counts[k][2] / series:.2f})" for k in keys]
                if found is None:
                    cells.append("n/a")
                print(f"{model.name:<17}{n:>5} {design:<8}" + "".join(f"{c:>20}" for c in cells),
                      flush=True)


def forecasts(series, rng, models):
    print(f"\nLevel shift of 4 at 80 %: MAE of the {HORIZON}-step forecast of the held-out tail")
    print("(true model: its true coefficients, the shift's time and size known, the floor of what "
          "a forecast can reach)")
    print(f"{'model':<17}{'n':>5}{'typed':>10}{'today':>10}{'statsmodels':>13}{'true model':>12}"
          f"{'typed/today':>13}{'true/today':>12}")
    for model in models:
        for n in LENGTHS:
            errors = np.zeros((series, 4))
            for i in range(series):
                y = model.simulate(n + HORIZON, rng)
                size = 4.0 * rng.choice([-1.0, 1.0])
                clean = y[:n].copy()
                add(y, "LS", int(0.8 * n), size)
                train, tail = y[:n], y[n:]
                typed = model.fit(train).forecast(HORIZON)["mean"].to_numpy()
                today = model.fit(train, outlier_types=()).forecast(HORIZON)["mean"]
                errors[i] = [np.mean(np.abs(f - tail)) for f in
                             (typed, today.to_numpy(), model.statsmodels_forecast(train, HORIZON),
                              model.true_forecast(clean, HORIZON) + size)]
            mae = errors.mean(axis=0)
            print(f"{model.name:<17}{n:>5}{mae[0]:>10.3f}{mae[1]:>10.3f}{mae[2]:>13.3f}"
                  f"{mae[3]:>12.3f}{mae[0] / mae[1]:>13.2f}{mae[3] / mae[1]:>12.2f}", flush=True)


def speed(series, rng, models):
    print("\nSpeed at n = 400 (one outlier of 4 of a random type): the whole procedure's time "
          "over the robust fit's")
    for model in models:
        plain = typed = 0.0
        for _ in range(series):
            y = model.simulate(400, rng)
            add(y, str(rng.choice(["AO", "LS", "TC"])), times_apart(rng, 400, 1)[0], 4.0)
            start = time.perf_counter()
            model.fit(y, outlier_types=())
            middle = time.perf_counter()
            model.fit(y)
            typed += time.perf_counter() - middle
            plain += middle - start
        print(f"{model.name:<17} fit {1000 * plain / series:7.1f} ms, with types "
              f"{1000 * typed / series:7.1f} ms: overhead {(typed - plain) / plain:.2f} x the fit",
              flush=True)


PARTS = {"detection": detection, "false": false_events, "masking": masking,
         "forecast": forecasts, "speed": speed}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--series", type=int, default=200)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--parts", default=",".join(PARTS))
    parser.add_argument("--models", default=",".join(MODELS))
    args = parser.parse_args()
    models = [MODELS[key] for key in args.models.split(",")]
    for part in args.parts.split(","):
        PARTS[part](args.series, np.random.default_rng([args.seed, list(PARTS).index(part)]),
                    models)


if __name__ == "__main__":
    main()
