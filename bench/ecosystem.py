"""What the ecosystem adapters cost: StatsForecast driving quorvel's model against forecast_many,
and a polars panel against the same pandas panel.

Run by hand after installing the package with the extras (``pip install .[statsforecast,polars]``):

    python bench/ecosystem.py [--series 200] [--panel 1000] [--length 120] [--rounds 7]

1. StatsForecast: ``StatsForecast(models=[RobustARIMA(order=(1, 0, 1), outlier_types=())],
   freq="MS").forecast(df=panel, h=12, level=[95])`` against ``forecast_many(panel, 12,
   order=(1, 0, 1))`` on the same ``--series`` series, both on one core (statsforecast's n_jobs=1,
   forecast_many's n_jobs=1), so that the difference is the work around the fits: statsforecast
   splitting the frame, calling the model once per series and gathering the columns, against
   forecast_many's threads and long frame. Reported as the ratio of the times and the overhead per
   series in milliseconds.
2. polars: ``fit_many`` and ``forecast_many`` of a ``--panel``-series long panel given as a pandas
   frame and as the same rows in a polars frame (both made from the same numpy columns), on every
   core, and reading the panel alone (its series, checked and sorted). Each call runs in a fresh
   process holding only the panel (after the same call on a tiny panel, so that a library's
   set-up on first use is left out), which reports the wall time and the peak memory during the
   call (the resident size's peak above the size before it; Linux resets the peak on a write of 5
   to /proc/self/clear_refs, elsewhere no memory is reported).

The contenders of a comparison run back to back in rounds, each round in the other order, so that
a burst of load elsewhere on the machine spreads over both; the ratios are medians of the ratios
within a round, the times and memory medians over the rounds.
"""

from __future__ import annotations

import os

# numpy's BLAS threads would compete with the threads being measured; set before numpy loads.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import argparse  # noqa: E402
import gc  # noqa: E402
import json  # noqa: E402
import statistics  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402
import warnings  # noqa: E402
from collections.abc import Callable  # noqa: E402

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import quorvel  # noqa: E402
from quorvel._panel import panel_series  # noqa: E402


def panel_arrays(count: int, length: int, seed: int) -> dict[str, np.ndarray]:
    """The columns of a long panel of `count` monthly ARMA(1, 1) series with a few additive
    outliers, its rows shuffled."""
    rng = np.random.default_rng(seed)
    values = np.concatenate([
        quorvel.simulate([0.6], [0.3], mu=10.0, n=length, seed=seed + k + 1) for k in range(count)])
    spikes = rng.choice(values.size, size=values.size // 50, replace=False)
    values[spikes] += rng.choice([-6.0, 6.0], size=spikes.size)
    stamps = pd.date_range("2010-01-01", periods=length, freq="MS").to_numpy()
    order = rng.permutation(values.size)
    return {"unique_id": np.repeat([f"series-{k:05d}" for k in range(count)], length)[order],
            "ds": np.tile(stamps, count)[order], "y": values[order]}


def _resident_kib(field: str) -> int | None:
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def _reset_peak() -> bool:
    try:
        with open("/proc/self/clear_refs", "w") as clear:
            clear.write("5")
        return True
    except OSError:
        return False


def measured(work: Callable[[], object]) -> tuple[float, float | None]:
    """Wall seconds of `work`, and the peak of the resident size during it above the size
    before, in MiB (None where the peak cannot be reset)."""
    gc.collect()
    before = _resident_kib("VmRSS")
    can_reset = before is not None and _reset_peak()
    start = time.perf_counter()
    result = work()
    seconds = time.perf_counter() - start
    peak = _resident_kib("VmHWM") if can_reset else None
    del result
    return seconds, None if peak is None or before is None else (peak - before) / 1024


def rounds(contenders: dict[str, Callable[[], object]],
           count: int) -> dict[str, list[tuple[float, float | None]]]:
    """Each contender once per round, the order reversed every other round; the first round
    warms the caches and is dropped."""
    names = list(contenders)
    done: dict[str, list[tuple[float, float | None]]] = {name: [] for name in names}
    for k in range(count + 1):
        for name in names if k % 2 else names[::-1]:
            outcome = measured(contenders[name])
            if k:
                done[name].append(outcome)
    return done


def ratio(done: dict[str, list[tuple[float, float | None]]], top: str, bottom: str,
          at: int) -> float | None:
    pairs = [(a[at], b[at]) for a, b in zip(done[top], done[bottom])]
    if any(a is None or b is None or b <= 0 for a, b in pairs):
        return None
    return statistics.median(a / b for a, b in pairs)


def median(done: list[tuple[float, float | None]], at: int) -> float | None:
    values = [outcome[at] for outcome in done]
    return None if any(v is None for v in values) else statistics.median(values)


def show(value: float | None, form: str) -> str:
    return "n/a" if value is None else format(value, form)


def statsforecast_overhead(series: int, length: int, count: int) -> None:
    from statsforecast import StatsForecast

    from quorvel.statsforecast import RobustARIMA

    panel = pd.DataFrame(panel_arrays(series, length, seed=1))
    model = RobustARIMA(order=(1, 0, 1), outlier_types=())
    sf = StatsForecast(models=[model], freq="MS", n_jobs=1)
    contenders = {
        "forecast_many": lambda: quorvel.forecast_many(panel, 12, order=(1, 0, 1), n_jobs=1,
                                                       progress=False),
        "StatsForecast": lambda: sf.forecast(df=panel, h=12, level=[95]),
    }
    got, want = contenders["StatsForecast"](), contenders["forecast_many"]()
    assert np.allclose(got["RobustARIMA"], want["mean"], rtol=1e-12)
    done = rounds(contenders, count)
    fm, sfc = median(done["forecast_many"], 0), median(done["StatsForecast"], 0)
    assert fm is not None and sfc is not None
    per_series = statistics.median((b[0] - a[0]) / series * 1e3 for a, b in
                                   zip(done["forecast_many"], done["StatsForecast"]))
    print(f"\nStatsForecast over forecast_many: {series} series of {length}, ARMA(1, 1) by "
          f"BIP-MM, h=12, one core, {count} rounds")
    print(f"{'':<16}{'seconds':>10}{'ms/series':>12}")
    print(f"{'forecast_many':<16}{fm:>10.3f}{fm / series * 1e3:>12.2f}")
    print(f"{'StatsForecast':<16}{sfc:>10.3f}{sfc / series * 1e3:>12.2f}")
    print(f"ratio StatsForecast / forecast_many: "
          f"{show(ratio(done, 'StatsForecast', 'forecast_many', 0), '.3f')}; "
          f"overhead per series: {per_series:.2f} ms")


CALLS: dict[str, Callable[[object], object]] = {
    "read the panel": panel_series,
    "fit_many": lambda data: quorvel.fit_many(data, order=(1, 1), progress=False),
    "forecast_many h=12": lambda data: quorvel.forecast_many(data, 12, order=(1, 1),
                                                             progress=False),
}


def child(layout: str, call: str, series: int, length: int) -> None:
    """One measurement in a fresh process, whose resident size holds only the panel: in a process
    that has run the calls on the panel before, they reuse memory it already holds and show no
    peak. The call runs once on a panel of two short series first, so that what a library sets
    up on its first use (polars its runtime, the engine its thread pool) is not counted: that is
    paid once per process, not per panel."""
    def frame(columns: dict[str, np.ndarray]) -> object:
        if layout == "polars":
            import polars as pl

            return pl.DataFrame(columns)
        return pd.DataFrame(columns)

    CALLS[call](frame(panel_arrays(2, 30, seed=3)))
    columns = panel_arrays(series, length, seed=2)
    data = frame(columns)
    del columns
    seconds, peak = measured(lambda: CALLS[call](data))
    print(json.dumps({"seconds": seconds, "peak_mib": peak}))


def in_child(layout: str, call: str, series: int, length: int) -> tuple[float, float | None]:
    done = subprocess.run([sys.executable, __file__, "--child", layout, call, "--panel",
                           str(series), "--length", str(length)], capture_output=True, text=True,
                          check=True)
    outcome = json.loads(done.stdout.strip().splitlines()[-1])
    return outcome["seconds"], outcome["peak_mib"]


def polars_against_pandas(series: int, length: int, count: int) -> None:
    print(f"\npolars against pandas: a long panel of {series} series of {length} "
          f"({series * length:_} rows, shuffled), ARMA(1, 1) by BIP-MM, every core, {count} "
          "rounds, each call in a fresh process")
    print(f"{'':<22}{'pandas s':>10}{'polars s':>10}{'time ratio':>12}"
          f"{'pandas MiB':>12}{'polars MiB':>12}{'memory ratio':>14}")
    for name in CALLS:
        done: dict[str, list[tuple[float, float | None]]] = {"pandas": [], "polars": []}
        for k in range(count):
            for layout in ("pandas", "polars") if k % 2 else ("polars", "pandas"):
                done[layout].append(in_child(layout, name, series, length))
        print(f"{name:<22}{show(median(done['pandas'], 0), '.3f'):>10}"
              f"{show(median(done['polars'], 0), '.3f'):>10}"
              f"{show(ratio(done, 'polars', 'pandas', 0), '.3f'):>12}"
              f"{show(median(done['pandas'], 1), '.1f'):>12}"
              f"{show(median(done['polars'], 1), '.1f'):>12}"
              f"{show(ratio(done, 'polars', 'pandas', 1), '.3f'):>14}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--series", type=int, default=200,
                        help="series of the StatsForecast comparison")
    parser.add_argument("--panel", type=int, default=1000,
                        help="series of the polars comparison")
    parser.add_argument("--length", type=int, default=120)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--child", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        warnings.simplefilter("ignore", quorvel.QuorvelWarning)
        child(*args.child, args.panel, args.length)
        return
    print(f"load average before: {os.getloadavg()[0]:.2f}")
    # The fits' warnings about single series are not what is measured.
    warnings.simplefilter("ignore", quorvel.QuorvelWarning)
    statsforecast_overhead(args.series, args.length, args.rounds)
    polars_against_pandas(args.panel, args.length, args.rounds)
    print(f"\nload average after: {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
