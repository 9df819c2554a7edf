"""Fits a panel of many series: one loop, fit_many on one thread and on every core, statsforecast.

Run by hand after installing the package (``make install``); statsforecast, if installed, is timed
on the same panel for comparison (``pip install statsforecast``; skipped with a note otherwise):

    python bench/bench_many.py [--series 2000] [--length 500]

Every contender fits ARMA(1, 1) with a mean to the same simulated series. Prints the wall time of
each, the speed-up of fit_many on every core over one thread, and statsforecast's time as a multiple
of fit_many's. The load average before and after tells how busy the machine was.
"""

from __future__ import annotations

import argparse
import os
import time
import warnings

import numpy as np
import pandas as pd

import _quorvel
import quorvel

METHODS = ("bip_mm", "mle")
PHI, THETA, MU = 0.6, 0.3, 10.0


def panel(count: int, length: int) -> dict[int, np.ndarray]:
    return {k: _quorvel.simulate(phi=np.array([PHI]), theta=np.array([THETA]), mu=MU, n=length,
                                 seed=k + 1) for k in range(count)}


def long_format(series: dict[int, np.ndarray]) -> pd.DataFrame:
    return pd.DataFrame({"unique_id": np.repeat(list(series), [y.size for y in series.values()]),
                         "ds": np.concatenate([np.arange(y.size) for y in series.values()]),
                         "y": np.concatenate(list(series.values()))})


def seconds(work) -> float:
    return timed(work)[0]


def timed(work) -> tuple[float, float]:
    """Wall time, and the CPU time of this process over it: their ratio is the cores it used."""
    start, cpu = time.perf_counter(), time.process_time()
    work()
    return time.perf_counter() - start, time.process_time() - cpu


def statsforecast_seconds(frame: pd.DataFrame) -> float | str:
    try:
        from statsforecast import StatsForecast
        from statsforecast.models import ARIMA
    except ImportError as error:
        return f"skipped: statsforecast does not import ({error})"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")

        def run(data: pd.DataFrame) -> None:
            StatsForecast(models=[ARIMA(order=(1, 0, 1), include_mean=True)], freq=1,
                          n_jobs=-1).fit(data)

        # The first call compiles statsforecast's numba kernels; that is not fitting time.
        run(frame[frame["unique_id"] < 4])
        return seconds(lambda: run(frame))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--series", type=int, default=2000)
    parser.add_argument("--length", type=int, default=500)
    args = parser.parse_args()
    cores = len(os.sched_getaffinity(0))
    series = panel(args.series, args.length)
    print(f"{args.series} series of {args.length} points, ARMA(1, 1); {cores} cores; "
          f"load average before: {os.getloadavg()[0]:.2f}")
    print(f"{'contender':<34}{'seconds':>9}{'ms/series':>11}{'ratio':>9}{'cpu/wall':>10}")

    def show(label: str, elapsed: float | tuple[float, float], ratio: str = "") -> None:
        wall, cpu = elapsed if isinstance(elapsed, tuple) else (elapsed, None)
        usage = "" if cpu is None else f"{cpu / wall:.2f}"
        print(f"{label:<34}{wall:>9.2f}{1e3 * wall / args.series:>11.3f}{ratio:>9}{usage:>10}")

    threaded = {}
    for method in METHODS:
        estimator = getattr(_quorvel, method)
        loop = timed(lambda: [estimator(_quorvel.arma_model(y, 1, 1)) for y in series.values()])
        one = timed(lambda: quorvel.fit_many(series, (1, 1), method, n_jobs=1, progress=False))
        every = timed(lambda: quorvel.fit_many(series, (1, 1), method, n_jobs=-1,
                                               progress=False))
        threaded[method] = every[0]
        show(f"{method}: sequential loop", loop)
        show(f"{method}: fit_many, 1 thread", one, f"{loop[0] / one[0]:.2f}x")
        show(f"{method}: fit_many, {cores} threads", every, f"{one[0] / every[0]:.2f}x")
    print("(ratios: a loop over fit_many on one thread; one thread over every core. cpu/wall:\n"
          " the cores this process used; below the thread count when other processes compete)")

    elapsed = statsforecast_seconds(long_format(series))
    if isinstance(elapsed, str):
        print(f"statsforecast ARIMA: {elapsed}")
    else:
        show("statsforecast ARIMA, n_jobs=-1", elapsed)
        for method in METHODS:
            print(f"  statsforecast takes {elapsed / threaded[method]:.2f}x the time of "
                  f"fit_many {method} on {cores} threads")
    print(f"load average after: {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
