"""How fit_many's cost per series grows with the number of series: 1e4, 1e5 and 1e6 short series.

Run by hand after installing the package (or with PYTHONPATH pointing at the module and package):

    python bench/bench_panel_scaling.py [--sizes 10000 100000 1000000] [--length 30]

Each size runs in a fresh child process, for the two layouts: a long DataFrame (unique_id, ds, y,
rows shuffled as a database might return them) and a 2-D array. The panel is built before the
clock starts; the memory reported is the peak resident size during the call above the resident
size before it (Linux resets the peak on a write of 5 to /proc/self/clear_refs; elsewhere the
peak since the process started counts). Prints the wall time, the CPU time of all threads and
the peak memory per series, and the ratios of CPU time and memory to the smallest size, all from
the one run. The CPU time is the cost to compare: on a machine shared with other work the wall
time measures the other work as much.
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import subprocess
import sys
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

METHOD = "ols"


def resident_kib(field: str) -> int | None:
    """VmRSS (now) or VmHWM (the peak) of this process, in KiB, where /proc tells it."""
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def reset_peak() -> bool:
    try:
        with open("/proc/self/clear_refs", "w") as clear:
            clear.write("5")
        return True
    except OSError:
        return False


def child(count: int, length: int, layout: str) -> None:
    import numpy as np
    import pandas as pd

    import quorvel

    rng = np.random.default_rng(count)
    # AR(1) series of `length` points each, generated in one vectorised pass.
    e = rng.standard_normal((count, length))
    values = np.empty_like(e)
    values[:, 0] = e[:, 0]
    for t in range(1, length):
        values[:, t] = 0.6 * values[:, t - 1] + e[:, t]
    data: object = values
    if layout == "long":
        frame = pd.DataFrame({"unique_id": np.repeat(np.arange(count), length),
                              "ds": np.tile(pd.date_range("2020-01-01", periods=length,
                                                          freq="D").to_numpy(), count),
                              "y": values.ravel()})
        data = frame.sample(frac=1.0, random_state=1, ignore_index=True)
        del frame
    del e
    import gc

    gc.collect()
    now = resident_kib("VmRSS")
    if now is not None and reset_peak():
        before = now
    else:
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start, cpu = time.perf_counter(), time.process_time()
    rows = quorvel.fit_many(data, order=(1, 0), method=METHOD, progress=False)
    seconds, cpu = time.perf_counter() - start, time.process_time() - cpu
    peak = resident_kib("VmHWM") or resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    assert len(rows) == count and rows["error"].isna().all()
    print(json.dumps({"seconds": seconds, "cpu": cpu, "peak_kib": peak, "before_kib": before}))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[10_000, 100_000, 1_000_000])
    parser.add_argument("--length", type=int, default=30)
    parser.add_argument("--child", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(int(args.child[0]), args.length, args.child[1])
        return
    print(f"fit_many, ARMA(1, 0) by {METHOD}, series of {args.length} points, "
          f"{os.cpu_count()} cores; load {os.getloadavg()[0]:.1f}")
    print(f"{'layout':<7}{'series':>9}{'wall s':>9}{'CPU s':>9}{'CPU us/series':>15}"
          f"{'CPU ratio':>11}{'peak MiB':>10}{'KiB/series':>12}{'memory ratio':>14}")
    for layout in ("long", "array"):
        base: tuple[float, float] | None = None
        for count in args.sizes:
            out = subprocess.run([sys.executable, __file__, "--length", str(args.length),
                                  "--child", str(count), layout],
                                 check=True, capture_output=True, text=True).stdout
            result = json.loads(out.strip().splitlines()[-1])
            per_series = result["cpu"] / count
            # Peak growth during the call: what fit_many itself needed beyond the panel.
            extra_kib = max(result["peak_kib"] - result["before_kib"], 0)
            memory = extra_kib / count
            if base is None:
                base = (per_series, memory)
            print(f"{layout:<7}{count:>9}{result['seconds']:>9.1f}{result['cpu']:>9.1f}"
                  f"{per_series * 1e6:>15.1f}{per_series / base[0]:>11.2f}"
                  f"{extra_kib / 1024:>10.1f}{memory:>12.3f}"
                  f"{(memory / base[1] if base[1] else float('nan')):>14.2f}")
    print(f"load after: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
