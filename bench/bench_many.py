"""Fits a panel of many series: one loop, fit_many on one thread and on every core, statsforecast.

Run by hand after installing the package (``make install``); statsforecast, if installed, is timed
on the same panel for comparison (``pip install statsforecast``; skipped with a note otherwise):

    python bench/bench_many.py [--series 2000] [--length 500] [--repeats 5]

Every contender fits ARMA(1, 1) with a mean to the same simulated series. A method's quorvel
contenders run back to back in rounds, each round in a different order, so that a burst of load
elsewhere on the machine spreads over all of them instead of spoiling one; a quick method gets more
rounds. Prints the median round's wall time of each, its speed-up over the bare loop of engine fits
and over fit_many on one thread (medians of the ratios within a round), and statsforecast's time as
a multiple of fit_many's. The load averages before and after tell how busy the machine was.
"""

from __future__ import annotations

import os

# numpy's BLAS threads would compete with the threads being measured (and with statsforecast's
# worker processes, one per core); this must be set before numpy is first imported.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import argparse  # noqa: E402
import statistics  # noqa: E402
import time  # noqa: E402
import warnings  # noqa: E402
from collections.abc import Callable  # noqa: E402

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import _quorvel  # noqa: E402
import quorvel  # noqa: E402

METHODS = ("bip_mm", "mle")
PHI, THETA, MU = 0.6, 0.3, 10.0
# Rounds: at least --repeats, more for a method whose loop takes less than this many seconds.
SECONDS_PER_ROUND = 2.0
MAX_ROUNDS = 40


def panel(count: int, length: int) -> dict[int, np.ndarray]:
    return {k: _quorvel.simulate(phi=np.array([PHI]), theta=np.array([THETA]), mu=MU, n=length,
                                 seed=k + 1) for k in range(count)}


def long_format(series: dict[int, np.ndarray]) -> pd.DataFrame:
    return pd.DataFrame({"unique_id": np.repeat(list(series), [y.size for y in series.values()]),
                         "ds": np.concatenate([np.arange(y.size) for y in series.values()]),
                         "y": np.concatenate(list(series.values()))})


def timed(work: Callable[[], object]) -> tuple[float, float]:
    """Wall time, and the CPU time of this process over it: their ratio is the cores it used."""
    start, cpu = time.perf_counter(), time.process_time()
    work()
    return time.perf_counter() - start, time.process_time() - cpu


def median_round(times: list[tuple[float, float]]) -> tuple[float, float]:
    """The round of median wall time (the lower median of an even count), with its CPU time."""
    return sorted(times)[(len(times) - 1) // 2]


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
        return timed(lambda: run(frame))[0]


def load_averages() -> str:
    return " ".join(f"{load:.2f}" for load in os.getloadavg())


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--series", type=int, default=2000)
    parser.add_argument("--length", type=int, default=500)
    parser.add_argument("--repeats", type=int, default=5,
                        help="rounds of the slowest method; quicker methods get more")
    args = parser.parse_args()
    cores = len(os.sched_getaffinity(0))
    series = panel(args.series, args.length)
    print(f"{args.series} series of {args.length} points, ARMA(1, 1); {cores} cores; "
          f"load averages before (1, 5, 15 min): {load_averages()}")

    loop, one, every = "sequential loop", "fit_many, 1 thread", f"fit_many, {cores} threads"
    contenders: dict[str, dict[str, Callable[[], object]]] = {}
    for method in METHODS:
        estimator = getattr(_quorvel, method)
        contenders[method] = {
            loop: lambda estimator=estimator: [estimator(_quorvel.arma_model(y, 1, 1))
                                               for y in series.values()],
            **{label: lambda method=method, threads=threads: quorvel.fit_many(
                series, (1, 1), method, n_jobs=threads, progress=False)
               for label, threads in ((one, 1), (every, cores))},
        }
    times: dict[str, dict[str, list[tuple[float, float]]]] = {}
    rounds = {}
    for method, runs in contenders.items():
        # A quick method gets more rounds, so that each contender runs for a few seconds in all
        # and a burst of load elsewhere weighs on it no more than on a slow one. The first loop
        # is the estimate (and warms up); it is not counted.
        quick = timed(runs[loop])[0]
        rounds[method] = min(MAX_ROUNDS, args.repeats * max(1, round(SECONDS_PER_ROUND / quick)))
        times[method] = {label: [] for label in runs}
        for round_ in range(rounds[method]):
            # A method's contenders run back to back, so that the ratios of one round compare
            # runs that met the same load; the order turns from round to round.
            labels = list(runs)
            shift = round_ % len(labels)
            for label in labels[shift:] + labels[:shift]:
                times[method][label].append(timed(runs[label]))
    print("rounds: " + ", ".join(f"{method} {count}" for method, count in rounds.items()))

    print(f"{'contender':<34}{'seconds':>9}{'ms/series':>11}{'vs loop':>9}{'vs 1 thr':>10}"
          f"{'cpu/wall':>10}")

    def show(label: str, wall: float, cpu: float | None = None, *ratios: float | None) -> None:
        shown = ["" if ratio is None else f"{ratio:.2f}x" for ratio in ratios] + ["", ""]
        usage = "" if cpu is None else f"{cpu / wall:.2f}"
        print(f"{label:<34}{wall:>9.2f}{1e3 * wall / args.series:>11.3f}{shown[0]:>9}"
              f"{shown[1]:>10}{usage:>10}")

    def median_ratio(base: list[tuple[float, float]], runs: list[tuple[float, float]]) -> float:
        return statistics.median(b / r for (b, _), (r, _) in zip(base, runs))

    for method, runs in times.items():
        for label, rounds in runs.items():
            wall, cpu = median_round(rounds)
            show(f"{method}: {label}", wall, cpu, median_ratio(runs[loop], rounds),
                 None if label == loop else median_ratio(runs[one], rounds))
    walls = [[wall for wall, _ in rounds] for runs in times.values() for rounds in runs.values()]
    spread = max(statistics.pstdev(values) / statistics.fmean(values) for values in walls)
    print(f"(seconds: the median round. vs loop, vs 1 thr: the median over rounds of the loop's or\n"
          f" fit_many on one thread's time over this one's in the same round. cpu/wall: the cores\n"
          f" this process used; below the thread count when other processes compete. Largest\n"
          f" spread of a contender's rounds: {100 * spread:.1f} % of its mean)")

    elapsed = statsforecast_seconds(long_format(series))
    if isinstance(elapsed, str):
        print(f"statsforecast ARIMA: {elapsed}")
    else:
        show("statsforecast ARIMA, n_jobs=-1", elapsed)
        for method in METHODS:
            threaded = median_round(times[method][every])[0]
            print(f"  statsforecast takes {elapsed / threaded:.2f}x the time of "
                  f"fit_many {method} on {cores} threads")
    print(f"load averages after: {load_averages()}")


if __name__ == "__main__":
    main()
