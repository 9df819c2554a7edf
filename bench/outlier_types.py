"""Monte Carlo of the outlier classification (``quorvel.fit(..., outlier_types=...)``).

Run from a built tree:

    PYTHONPATH=build/dev:python python bench/outlier_types.py [--series 200] [--seed 1]
        [--parts detection,false,masking,forecast,speed]

Designs in the style of Chen and Liu (1993): AR(1) phi = 0.6, MA(1) theta = -0.5, ARMA(1, 1)
phi = 0.6, theta = 0.3 (and the airline model once seasonal fits exist), Gaussian innovations of
standard deviation 1, n = 150 and 400, outliers at random times between 10 % and 90 % of the
series. Tables:

- detection: one AO, LS or TC, and a mixture of two AOs and one LS, of 3.5, 4 and 5 innovation
  standard deviations (random signs): the share of the true events found at the right time (+-1)
  with the right type, and the events found that match none (false events) per 200 points;
- false events per 200 points of clean series;
- masking: three adjacent AOs of 4 and of 5 (one sign), and an AO two steps before a level shift
  (4 and 5, random signs):
  true events found and false events, from the robust start (bip_mm), from a classical Chen-Liu
  pass (the same procedure on an ``mle`` fit, whose scale is the root mean square of the plain
  residuals), and R's ``forecast::tsoutliers`` (additive outliers only) when Rscript has it;
- a level shift of 4 at 80 % of the series: the mean absolute error of the 20-step forecast of the
  held-out tail, typed bip_mm against today's bip_mm (``outlier_types=()``) and statsmodels'
  ARIMA(p, 0, q) with a constant;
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

import numpy as np  # noqa: E402

import _quorvel  # noqa: E402
import quorvel as qv  # noqa: E402

MODELS = {
    "AR(1) .6": ((0.6,), ()),
    "MA(1) -.5": ((), (-0.5,)),
    "ARMA(1,1) .6,.3": ((0.6,), (0.3,)),
}
SIZES = (3.5, 4.0, 5.0)
MASKING_SIZES = (4.0, 5.0)
LENGTHS = (150, 400)
HORIZON = 20


def simulate(phi, theta, n, rng):
    return _quorvel.simulate(phi=np.array(phi, dtype=float), theta=np.array(theta, dtype=float),
                             n=n, burn_in=200, seed=int(rng.integers(1, 2**31 - 1)))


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


def score(truth, found):
    """True events matched (right type, time +-1, each found event used once) and the found
    events matching none."""
    left = list(found)
    hits = 0
    for time, kind in truth:
        for j, (t, k) in enumerate(left):
            if k == kind and abs(t - time) <= 1:
                hits += 1
                del left[j]
                break
    return hits, len(left)


def events_of(res):
    table = res.outliers
    return list(zip(table.index.tolist(), table["type"].tolist()))


def quiet_fit(y, order, method="bip_mm", **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return qv.fit(y, order, method, **kwargs)


def order_of(phi, theta):
    return len(phi), len(theta)


def detection(series, rng):
    print("\nDetection: true events found with the right type and time (+-1); false events "
          "per 200 points")
    print(f"{'model':<17}{'n':>5} {'outliers':<10}" + "".join(f"{f'size {s:g}':>16}" for s in SIZES))
    for name, (phi, theta) in MODELS.items():
        for n in LENGTHS:
            for cell in ("AO", "LS", "TC", "2AO+LS"):
                line = f"{name:<17}{n:>5} {cell:<10}"
                for size in SIZES:
                    hits = total = false = 0
                    for _ in range(series):
                        y = simulate(phi, theta, n, rng)
                        kinds = ["AO", "AO", "LS"] if cell == "2AO+LS" else [cell]
                        truth = list(zip(times_apart(rng, n, len(kinds)), kinds))
                        for t, k in truth:
                            add(y, k, t, size * rng.choice([-1.0, 1.0]))
                        h, f = score(truth, events_of(quiet_fit(y, order_of(phi, theta))))
                        hits, total, false = hits + h, total + len(truth), false + f
                    line += f"{100 * hits / total:>9.1f}% {200 * false / (series * n):>5.2f}"
                print(line, flush=True)


def false_events(series, rng):
    print("\nClean series: false events per 200 points (robust start; classical pass on mle)")
    for name, (phi, theta) in MODELS.items():
        for n in LENGTHS:
            robust = classical = 0
            for _ in range(series):
                y = simulate(phi, theta, n, rng)
                robust += quiet_fit(y, order_of(phi, theta)).n_outliers
                classical += quiet_fit(y, order_of(phi, theta), "mle").n_outliers
            print(f"{name:<17}{n:>5}  robust {200 * robust / (series * n):.3f}   classical "
                  f"{200 * classical / (series * n):.3f}", flush=True)


def r_tsoutliers(panel):
    """forecast::tsoutliers' indices (0-based) for each series, or None without R's package."""
    if shutil.which("Rscript") is None:
        return None
    with tempfile.TemporaryDirectory() as folder:
        data, out = os.path.join(folder, "y.csv"), os.path.join(folder, "out.txt")
        np.savetxt(data, np.array(panel), delimiter=",")
        script = ("suppressMessages(library(forecast)); m <- as.matrix(read.csv('%s', header=FALSE));"
                  "con <- file('%s', 'w'); for (i in 1:nrow(m)) {"
                  "o <- tsoutliers(ts(m[i, ])); writeLines(paste(o$index - 1, collapse=' '), con)};"
                  "close(con)" % (data, out))
        done = subprocess.run(["Rscript", "-e", script], capture_output=True, text=True)
        if done.returncode != 0:
            return None
        with open(out) as handle:
            return [[int(v) for v in line.split()] for line in handle.read().splitlines()]


def masking(series, rng):
    for size in MASKING_SIZES:
        masking_of_size(series, rng, size)


def masking_of_size(series, rng, size):
    print(f"\nMasking, outliers of {size:g}: true events found (%) and false events per series")
    print(f"{'model':<17}{'n':>5} {'design':<12}{'robust':>16}{'classical':>16}{'R tsoutliers':>16}")
    for name, (phi, theta) in MODELS.items():
        for n in LENGTHS:
            for design in ("3 AO", "AO, LS"):
                counts = {"robust": [0, 0], "classical": [0, 0], "R": [0, 0]}
                panel, truths = [], []
                for _ in range(series):
                    y = simulate(phi, theta, n, rng)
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
                    for key, method in (("robust", "bip_mm"), ("classical", "mle")):
                        h, f = score(truth, events_of(quiet_fit(y, order_of(phi, theta), method)))
                        counts[key][0] += h
                        counts[key][1] += f
                found = r_tsoutliers(panel)
                if found is not None:
                    for truth, flagged in zip(truths, found):
                        h, f = score(truth, [(t, "AO") for t in flagged])
                        counts["R"][0] += h
                        counts["R"][1] += f
                total = sum(len(truth) for truth in truths)
                cells = [f"{100 * counts[k][0] / total:>9.1f}% {counts[k][1] / series:>5.2f}"
                         for k in ("robust", "classical")]
                cells.append(f"{100 * counts['R'][0] / total:>9.1f}% {counts['R'][1] / series:>5.2f}"
                             if found is not None else f"{'n/a':>16}")
                print(f"{name:<17}{n:>5} {design:<12}" + "".join(f"{c:>16}" for c in cells),
                      flush=True)


def forecasts(series, rng):
    from statsmodels.tsa.arima.model import ARIMA

    print(f"\nLevel shift of 4 at 80 %: MAE of the {HORIZON}-step forecast of the held-out tail")
    print(f"{'model':<17}{'n':>5}{'typed':>10}{'today':>10}{'statsmodels':>13}{'typed/today':>13}")
    for name, (phi, theta) in MODELS.items():
        for n in LENGTHS:
            errors = np.zeros((series, 3))
            for i in range(series):
                y = simulate(phi, theta, n + HORIZON, rng)
                add(y, "LS", int(0.8 * n), 4.0 * rng.choice([-1.0, 1.0]))
                train, tail = y[:n], y[n:]
                order = order_of(phi, theta)
                typed = quiet_fit(train, order).forecast(HORIZON)["mean"].to_numpy()
                today = quiet_fit(train, order, outlier_types=()).forecast(HORIZON)["mean"]
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    sm = ARIMA(train, order=(order[0], 0, order[1]), trend="c").fit()
                errors[i] = [np.mean(np.abs(f - tail)) for f in
                             (typed, today.to_numpy(), sm.forecast(HORIZON))]
            mae = errors.mean(axis=0)
            print(f"{name:<17}{n:>5}{mae[0]:>10.3f}{mae[1]:>10.3f}{mae[2]:>13.3f}"
                  f"{mae[0] / mae[1]:>13.2f}", flush=True)


def speed(series, rng):
    print("\nSpeed at n = 400 (one outlier of 4 of a random type): the whole procedure's time "
          "over the robust fit's")
    for name, (phi, theta) in MODELS.items():
        plain = typed = 0.0
        for _ in range(series):
            y = simulate(phi, theta, 400, rng)
            add(y, str(rng.choice(["AO", "LS", "TC"])), times_apart(rng, 400, 1)[0], 4.0)
            start = time.perf_counter()
            quiet_fit(y, order_of(phi, theta), outlier_types=())
            middle = time.perf_counter()
            quiet_fit(y, order_of(phi, theta))
            typed += time.perf_counter() - middle
            plain += middle - start
        print(f"{name:<17} fit {1000 * plain / series:7.1f} ms, with types "
              f"{1000 * typed / series:7.1f} ms: overhead {(typed - plain) / plain:.2f} x the fit",
              flush=True)


PARTS = {"detection": detection, "false": false_events, "masking": masking,
         "forecast": forecasts, "speed": speed}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--series", type=int, default=200)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--parts", default=",".join(PARTS))
    args = parser.parse_args()
    for part in args.parts.split(","):
        PARTS[part](args.series, np.random.default_rng([args.seed, list(PARTS).index(part)]))


if __name__ == "__main__":
    main()
