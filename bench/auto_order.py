"""How well quorvel.auto_fit chooses a model, against pmdarima's auto_arima and statsforecast's
AutoARIMA, on simulated series: clean, with 5 % additive outliers of 4-8 standard deviations, and
with one level shift.

For every cell (design x length x contamination) it reports the rate at which each tool picks the
true (p, d, q)(P, D, Q), the mean absolute scaled error of its forecasts of a clean held-out tail
of 12 observations, and the time per series. Every tool gets the same maximum orders,
(5, 2, 5)(2, 1, 2), and its own default criterion (BIC for quorvel, AICc for statsforecast, AIC
for pmdarima). Standard deviations are those of the stationary (differenced) process.

The peers run in a subprocess with the interpreter given by --peers (a virtual environment that
has them); quorvel runs in this one. Timings are of one thread each. The peers' choices are kept
per series (cell, number and a digest of its values) in a JSON file under bench/output/, so that
they run once and quorvel reruns cheaply; `--peers-only` fills that cache and stops (start it in
the background with OPENBLAS_NUM_THREADS=1), a later run without it reads it and runs a peer only
on the series it lacks. The cache is written as it grows: a run cut short keeps what it did, and
the series are visited number by number across all cells, so every cell has its share.

    OPENBLAS_NUM_THREADS=1 python bench/auto_order.py --series 100 --pmdarima-series 20 --peers-only
    PYTHONPATH=<engine dir>:python python bench/auto_order.py --series 100 --pmdarima-series 20

quorvel's own choices can be kept by series (--keep FILE) and summarised again, from several
files of runs over parts of the panel or of its methods, once the peers' cache has grown:

    ... --methods bip_mm --designs "AR(1)" "MA(1)" --keep bench/output/a.json
    ... --methods mle --keep bench/output/b.json
    ... --summary-only --peers '' --keep bench/output/a.json bench/output/b.json

Where a peer ran on fewer series than quorvel, the tables are printed again on the series it ran.
With --true-model a column gives the forecasts of the true model with its true coefficients from
the uncontaminated history (shifted by the level shift where there is one): the floor that the
MASE of any tool can reach but by chance.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import warnings
import zlib
from pathlib import Path

import numpy as np

HORIZON = 12
CACHE = Path(__file__).resolve().parent / "output" / "auto_order_peers.json"
PEERS = ("statsforecast", "pmdarima")
MAX = dict(max_p=5, max_d=2, max_q=5, max_P=2, max_D=1, max_Q=2)

# name: (phi, d, theta, seasonal phi, D, seasonal theta, period)
DESIGNS = {
    "AR(1)": ((0.7,), 0, (), (), 0, (), 1),
    "AR(2)": ((0.5, 0.3), 0, (), (), 0, (), 1),
    "MA(1)": ((), 0, (0.6,), (), 0, (), 1),
    "ARMA(1,1)": ((0.7,), 0, (0.4,), (), 0, (), 1),
    "ARMA(2,1)": ((0.8, -0.4), 0, (0.5,), (), 0, (), 1),
    "ARIMA(0,1,1)": ((), 1, (0.4,), (), 0, (), 1),
    "ARIMA(1,1,0)": ((0.5,), 1, (), (), 0, (), 1),
    "SARIMA(0,1,1)(0,1,1)12": ((), 1, (-0.4,), (), 1, (-0.6,), 12),
}
# The design of a classical search's worst case: an AR(2) with complex roots, 10 % outliers of 4
# standard deviations.
AR2_HARD = ((4 / 3, -5 / 6), 0, (), (), 0, (), 1)


def expand(coefficients: tuple, seasonal: tuple, period: int, sign: float) -> np.ndarray:
    """Coefficients of (1 + sign sum c_j B^j)(1 + sign sum C_j B^sj), lags 1.."""
    a = np.zeros(len(coefficients) + 1)
    a[0] = 1.0
    a[1:] = sign * np.asarray(coefficients, dtype=float)
    b = np.zeros(len(seasonal) * period + 1)
    b[0] = 1.0
    for j, c in enumerate(seasonal, 1):
        b[j * period] = sign * c
    return np.convolve(a, b)[1:]


def simulate(design: tuple, n: int, rng: np.random.Generator) -> tuple[np.ndarray, np.ndarray]:
    """A series of the design (length n) and its stationary part w (length n)."""
    phi, d, theta, sphi, D, stheta, period = design
    ar = -expand(phi, sphi, period, -1.0)  # w_t = sum ar_j w_{t-j} + ...
    ma = expand(theta, stheta, period, 1.0)
    burn = 300
    e = rng.standard_normal(n + burn)
    w = np.zeros(n + burn)
    for t in range(n + burn):
        value = e[t]
        for j, a in enumerate(ar, 1):
            if t - j >= 0:
                value += a * w[t - j]
        for j, m in enumerate(ma, 1):
            if t - j >= 0:
                value += m * e[t - j]
        w[t] = value
    w = w[burn:]
    y = w.copy()
    for _ in range(D):
        for t in range(period, n):
            y[t] += y[t - period]
    for _ in range(d):
        y = np.cumsum(y)
    return y, w


def truth(design: tuple) -> tuple[tuple[int, int, int], tuple[int, int, int]]:
    phi, d, theta, sphi, D, stheta, _ = design
    return (len(phi), d, len(theta)), (len(sphi), D, len(stheta))


def contaminate(y: np.ndarray, w: np.ndarray, n: int, kind: str, rng: np.random.Generator,
                fraction: float = 0.05, low: float = 4.0, high: float = 8.0) -> np.ndarray:
    """Outliers or a level shift among the first n points (the held-out tail stays clean: after a
    level shift it keeps the new level, which a forecast should follow)."""
    y = y.copy()
    sd = float(np.std(w))
    if kind == "outliers":
        count = int(round(fraction * n))
        at = rng.choice(n, count, replace=False)
        y[at] += sd * rng.uniform(low, high, count) * rng.choice([-1.0, 1.0], count)
    elif kind == "shift":
        y[rng.integers(n // 4, 3 * n // 4):] += 4.0 * sd * rng.choice([-1.0, 1.0])
    return y


def panel(series: int, lengths: list[int], designs: list[str]) -> list[dict]:
    cells = [(name, DESIGNS[name], n, kind, 0.05, 4.0, 8.0)
             for name in designs if name in DESIGNS for n in lengths
             for kind in ("clean", "outliers", "shift")]
    if "AR(2) hard" in designs:
        cells.append(("AR(2) 4/3,-5/6", AR2_HARD, 200, "outliers", 0.10, 4.0, 4.0))
    items = []
    for name, design, n, kind, fraction, low, high in cells:
        # Seeded by the cell's name, not its place in the list: a run over some designs draws the
        # same series as the full one, and the peers' cache stays valid for it.
        for k in range(series):
            rng = np.random.default_rng([zlib.crc32(f"{name} {n} {kind}".encode()), k, 2027])
            y, w = simulate(design, n + HORIZON, rng)
            clean = y[:n].copy()
            observed = contaminate(y, w, n, kind, rng, fraction, low, high)
            period = design[6]
            scale = float(np.mean(np.abs(clean[period:] - clean[:-period])))
            cell = f"{name} n={n} {kind}"
            digest = hashlib.sha1(observed[:n].tobytes()).hexdigest()[:12]
            items.append({"cell": cell, "k": k, "train": observed[:n], "tail": observed[n:],
                          "scale": scale, "period": period, "truth": truth(design),
                          "key": f"{cell}|{k}|{digest}", "design": design, "clean": clean,
                          "offset": float(observed[n] - y[n])})
    return items


def run_quorvel(items: list[dict], method: str) -> list[dict]:
    import quorvel

    out = []
    for item in items:
        started = time.perf_counter()
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                res = quorvel.auto_fit(item["train"], method=method,
                                       seasonal_period=item["period"], n_jobs=1)
                forecast = res.forecast(HORIZON)["mean"].to_numpy()
            chosen = res.search.iloc[0]
            order = tuple(chosen["order"])
            seasonal = tuple(chosen["seasonal_order"][:3])
            error = None
        except Exception as exc:  # a failure is a miss, reported in the counts
            order, seasonal, forecast, error = None, None, None, str(exc)
        out.append({"seconds": time.perf_counter() - started, "order": order,
                    "seasonal": seasonal, "forecast": forecast, "error": error})
    return out


class Timeout(Exception):
    pass


def run_true_model(items: list[dict]) -> list[dict]:
    """The forecasts of the true model with its true coefficients from the uncontaminated
    history, moved by the level shift where there is one: what no tool can beat but by chance,
    since it knows the model and every outlier. Its MASE is the floor of each cell."""
    from statsmodels.tsa.statespace.sarimax import SARIMAX

    out = []
    for item in items:
        phi, d, theta, sphi, D, stheta, period = item["design"]
        model = SARIMAX(item["clean"], order=(len(phi), d, len(theta)),
                        seasonal_order=(len(sphi), D, len(stheta), period if period > 1 else 0))
        params = np.array([*phi, *theta, *sphi, *stheta, 1.0])
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            forecast = np.asarray(model.filter(params).forecast(HORIZON)) + item["offset"]
        order, seasonal = item["truth"]
        out.append({"order": order, "seasonal": seasonal, "forecast": forecast, "error": None,
                    "seconds": 0.0})
    return out


def _on_alarm(signum: int, frame: object) -> None:
    raise Timeout()


def _timed(choose, timeout: float | None = None) -> dict:
    """What a peer chose and forecast, and how long it took; a failure (or a fit that runs past
    `timeout` seconds) is an entry too, a miss without a forecast."""
    started = time.perf_counter()
    if timeout:
        signal.setitimer(signal.ITIMER_REAL, timeout)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            order, seasonal, forecast = choose()
        entry = {"order": [int(v) for v in order], "seasonal": [int(v) for v in seasonal],
                 "forecast": np.asarray(forecast, dtype=float).tolist(), "error": None}
    except Timeout:
        entry = {"order": None, "seasonal": None, "forecast": None,
                 "error": f"timed out after {timeout:g} s"}
    except Exception as exc:
        entry = {"order": None, "seasonal": None, "forecast": None, "error": str(exc)}
    finally:
        if timeout:
            signal.setitimer(signal.ITIMER_REAL, 0.0)
    entry["seconds"] = time.perf_counter() - started
    return entry


def read_cache(path: Path) -> dict[str, dict[str, dict]]:
    if path.exists():
        return json.loads(path.read_text())
    return {name: {} for name in PEERS}


def write_cache(path: Path, cache: dict) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    partial = path.with_suffix(".tmp")
    partial.write_text(json.dumps(cache))
    os.replace(partial, path)  # a reader never sees half a file


def peer_worker(source: str, cache_path: str, timeout: float) -> None:
    """Runs in the peers' environment: fits the series each peer lacks in the cache, one at a
    time, and adds what it chose to the cache every few seconds."""
    import pmdarima
    from statsforecast.models import AutoARIMA

    def by_pmdarima(y: np.ndarray, m: int) -> tuple:
        model = pmdarima.auto_arima(y, m=m, seasonal=m > 1, start_p=2, start_q=2,
                                    stepwise=True, suppress_warnings=True, error_action="ignore",
                                    **MAX)
        return model.order, model.seasonal_order[:3], model.predict(HORIZON)

    def by_statsforecast(y: np.ndarray, m: int) -> tuple:
        model = AutoARIMA(season_length=m, **MAX).fit(y)
        p, q, P, Q, _, d, D = model.model_["arma"]
        return (p, d, q), (P, D, Q), model.predict(HORIZON)["mean"]

    signal.signal(signal.SIGALRM, _on_alarm)
    path = Path(cache_path)
    cache = read_cache(path)
    data = np.load(source, allow_pickle=True)
    AutoARIMA(season_length=1).fit(np.random.default_rng(0).standard_normal(100))  # compile
    fitters = {"statsforecast": (by_statsforecast, None), "pmdarima": (by_pmdarima, timeout)}
    saved = time.monotonic()
    for key, y, m, tool in zip(data["keys"], data["trains"], data["periods"], data["tools"]):
        fitter, limit = fitters[str(tool)]
        cache[str(tool)][str(key)] = _timed(lambda: fitter(y, int(m)), limit)
        if time.monotonic() - saved > 20.0:
            write_cache(path, cache)
            saved = time.monotonic()
    write_cache(path, cache)


def peer_jobs(items: list[dict], cache: dict, slow_series: int) -> list[tuple[dict, str]]:
    """The (series, peer) pairs the cache lacks, number by number across the cells; pmdarima only
    on the first `slow_series` of each cell."""
    jobs = []
    for item in sorted(items, key=lambda item: item["k"]):
        for tool in PEERS:
            if tool == "pmdarima" and item["k"] >= slow_series:
                continue
            if item["key"] not in cache[tool]:
                jobs.append((item, tool))
    return jobs


def run_peers(items: list[dict], python: str, slow_series: int, cache_path: Path,
              timeout: float) -> None:
    """Fill the cache with what the peers lack (in one process: they share the cores)."""
    jobs = peer_jobs(items, read_cache(cache_path), slow_series)
    print(f"peers: {len(jobs)} fits to run", flush=True)
    if not jobs:
        return
    with tempfile.TemporaryDirectory() as directory:
        source = f"{directory}/in.npz"
        trains = np.empty(len(jobs), dtype=object)
        trains[:] = [item["train"] for item, _ in jobs]
        np.savez(source, trains=trains, periods=np.array([item["period"] for item, _ in jobs]),
                 keys=np.array([item["key"] for item, _ in jobs]),
                 tools=np.array([tool for _, tool in jobs]))
        env = {**os.environ, "OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": "1",
               "NUMBA_NUM_THREADS": "1"}
        subprocess.run([python, __file__, "--peer-worker", source, str(cache_path), str(timeout)],
                       check=True, env=env)


def _plain(entry: dict) -> dict:
    return {**entry, "forecast": (None if entry["forecast"] is None
                                  else np.asarray(entry["forecast"], dtype=float).tolist())}


def _entry(entry: dict) -> dict:
    """An entry as read from JSON: tuples for the orders, an array for the forecast."""
    entry = dict(entry)
    for key in ("order", "seasonal"):
        entry[key] = tuple(entry[key]) if entry[key] is not None else None
    entry["forecast"] = (np.asarray(entry["forecast"]) if entry["forecast"] is not None
                         else None)
    return entry


def cached_peers(items: list[dict], cache_path: Path) -> dict[str, list[dict | None]]:
    """Each peer's entries in the order of `items` (None where it has not run)."""
    cache = read_cache(cache_path)
    out: dict[str, list[dict | None]] = {}
    for tool in PEERS:
        entries: list[dict | None] = []
        for item in items:
            entry = cache[tool].get(item["key"])
            entries.append(None if entry is None else _entry(entry))
        out[tool] = entries
    return out


def summarise(items: list[dict], tools: dict[str, list[dict]]) -> None:
    cells = list(dict.fromkeys(item["cell"] for item in items))
    names = list(tools)
    print(f"{'cell':40s} " + " ".join(f"{name:>22s}" for name in names))
    print(f"{'':40s} " + " ".join(f"{'hit   MASE  ms  fail':>22s}" for _ in names))
    totals: dict[tuple[str, str], list] = {}
    for cell in cells:
        at = [k for k, item in enumerate(items) if item["cell"] == cell]
        line = f"{cell:40s} "
        group = ("clean" if cell.endswith("clean") else "contaminated")
        for name in names:
            hits, errors, seconds, fails = [], [], [], 0
            for k in at:
                entry, item = tools[name][k], items[k]
                if entry is None:  # a tool run on fewer series
                    continue
                true_order, true_seasonal = item["truth"]
                hits.append(entry["order"] == true_order and
                            (item["period"] == 1 or entry["seasonal"] == true_seasonal))
                seconds.append(entry["seconds"])
                if entry["forecast"] is None:
                    fails += 1
                else:
                    errors.append(float(np.mean(np.abs(item["tail"] - entry["forecast"])))
                                  / item["scale"])
            if not hits:
                line += f"{'-':>22s} "
                continue
            mase = float(np.mean(errors)) if errors else float("nan")
            line += (f"{np.mean(hits):5.2f} {mase:6.3f} {1000 * np.mean(seconds):5.0f} "
                     f"{fails:4d} ")
            totals.setdefault((group, name), []).append((np.mean(hits), mase,
                                                         np.mean(seconds)))
        print(line)
    print()
    for group in ("clean", "contaminated"):
        parts = []
        for name in names:
            values = np.array(totals.get((group, name), []), dtype=float)
            if values.size:
                parts.append(f"{name}: hit {np.mean(values[:, 0]):.3f}, MASE "
                             f"{np.nanmean(values[:, 1]):.3f}, {1000 * np.mean(values[:, 2]):.0f} ms")
        print(f"{group:13s} " + " | ".join(parts))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--series", type=int, default=20, help="series per cell")
    parser.add_argument("--lengths", type=int, nargs="+", default=[150, 500])
    parser.add_argument("--designs", nargs="+", default=list(DESIGNS) + ["AR(2) hard"])
    parser.add_argument("--peers", default="/work/benchvenv/bin/python",
                        help="an interpreter with pmdarima and statsforecast ('' to skip them)")
    parser.add_argument("--pmdarima-series", type=int, default=None,
                        help="run pmdarima on only this many series per cell (it is slow)")
    parser.add_argument("--pmdarima-timeout", type=float, default=60.0,
                        help="seconds after which a pmdarima search counts as a failure")
    parser.add_argument("--cache", type=Path, default=CACHE, help="the peers' results")
    parser.add_argument("--peers-only", action="store_true",
                        help="run the peers on the series missing from the cache, then stop")
    parser.add_argument("--methods", nargs="*", default=["bip_mm", "mle"],
                        help="quorvel's estimators to run")
    parser.add_argument("--keep", type=Path, nargs="+", default=None,
                        help="a JSON file to store quorvel's choices in (by series), or the "
                             "files to read them from with --summary-only (runs over parts of "
                             "the panel, in parallel)")
    parser.add_argument("--summary-only", action="store_true",
                        help="read quorvel's choices from --keep instead of running it (to "
                             "summarise again once the peers' cache has grown)")
    parser.add_argument("--show", action="store_true", help="print every series' choices")
    parser.add_argument("--true-model", action="store_true",
                        help="add the forecasts of the true model from the uncontaminated "
                             "history (the floor of the MASE)")
    parser.add_argument("--peer-worker", nargs=3, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.peer_worker:
        source, cache, timeout = args.peer_worker
        peer_worker(source, cache, float(timeout))
        return
    items = panel(args.series, args.lengths, args.designs)
    slow = args.series if args.pmdarima_series is None else args.pmdarima_series
    print(f"{len(items)} series, {args.series} per cell (pmdarima: {slow})", flush=True)
    if args.peers:
        run_peers(items, args.peers, slow, args.cache, args.pmdarima_timeout)
    if args.peers_only:
        return
    if args.summary_only and args.keep is not None:
        kept: dict[str, dict[str, dict]] = {}
        for path in args.keep:
            for name, entries in json.loads(path.read_text()).items():
                kept.setdefault(name, {}).update(entries)
        tools = {name: [None if item["key"] not in entries else _entry(entries[item["key"]])
                        for item in items] for name, entries in kept.items()}
    else:
        tools = {f"quorvel {method}": run_quorvel(items, method) for method in args.methods}
        if args.keep is not None:
            path = args.keep[0]
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(json.dumps({name: {item["key"]: _plain(entry)
                                               for item, entry in zip(items, entries)}
                                        for name, entries in tools.items()}))
    tools.update(cached_peers(items, args.cache))
    if args.true_model:
        tools["true model"] = run_true_model(items)
    if args.show:
        for k, item in enumerate(items):
            print(item["cell"], item["truth"], {name: (entries[k] or {}).get("order")
                                                for name, entries in tools.items()})
    summarise(items, tools)
    for peer in PEERS:
        # The same figures on the series this peer ran, when it ran on fewer: rates of different
        # subsets would differ by their sampling noise alone.
        at = [k for k, entry in enumerate(tools.get(peer, [])) if entry is not None]
        if 0 < len(at) < len(items):
            print(f"\non the {len(at)} series {peer} ran:")
            summarise([items[k] for k in at],
                      {name: [entries[k] for k in at] for name, entries in tools.items()})


if __name__ == "__main__":
    sys.exit(main())
