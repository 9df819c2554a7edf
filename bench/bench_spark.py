"""quorvel.spark.fit_many on a local[2] Spark session against quorvel.fit_many on 2 threads.

Run by hand after installing the package with the extra ``spark`` (pyspark, pyarrow) and a Java
runtime:

    python bench/bench_spark.py [--series 20000] [--length 300] [--rounds 3] [--buckets 8]

Both fit ARMA(1, 1) with a mean to the same simulated long panel (columns unique_id, ds, y) and
return the same rows. The panel is cached in Spark beforehand, as data read from storage would
be, and one small Spark fit starts the Python workers: neither is timed. The two then run in
alternating rounds, so that load elsewhere on the machine meets both; the median round of each is
reported, with its time per series and the median of the per-round ratios: the price of going
through Spark (shuffle, Arrow conversions, Python workers) on top of the engine's own work.
"""

from __future__ import annotations

import os
import sys

# numpy's BLAS threads would compete with the two threads being measured; this must be set
# before numpy is first imported. Spark binds to the loopback address only, and its Python
# workers are this interpreter, which has quorvel.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("SPARK_LOCAL_IP", "127.0.0.1")
os.environ.setdefault("PYSPARK_PYTHON", sys.executable)

import argparse  # noqa: E402
import statistics  # noqa: E402
import time  # noqa: E402
import warnings  # noqa: E402
from collections.abc import Callable  # noqa: E402

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import _quorvel  # noqa: E402
import quorvel  # noqa: E402

PHI, THETA, MU = 0.6, 0.3, 10.0


def long_panel(count: int, length: int) -> pd.DataFrame:
    values = [_quorvel.simulate(phi=np.array([PHI]), theta=np.array([THETA]), mu=MU, n=length,
                                seed=k + 1) for k in range(count)]
    return pd.DataFrame({"unique_id": np.repeat(np.arange(count), length),
                         "ds": np.tile(np.arange(length), count),
                         "y": np.concatenate(values)})


def timed(work: Callable[[], object]) -> float:
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


def load_averages() -> str:
    return " ".join(f"{load:.2f}" for load in os.getloadavg())


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--series", type=int, default=20000)
    parser.add_argument("--length", type=int, default=300)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--buckets", type=int, default=8,
                        help="groups of series, each fitted in one call on one thread")
    parser.add_argument("--method", default="bip_mm")
    args = parser.parse_args()

    from pyspark.sql import SparkSession

    import quorvel.spark

    # pyspark 4 warns that pandas 3 is not fully supported yet; the rows are checked below.
    warnings.filterwarnings("ignore", module="pyspark")
    print(f"{args.series} series of {args.length} points, ARMA(1, 1), {args.method}; "
          f"{len(os.sched_getaffinity(0))} cores; load averages before (1, 5, 15 min): "
          f"{load_averages()}", flush=True)
    frame = long_panel(args.series, args.length)
    spark = (SparkSession.builder.master("local[2]").appName("quorvel-bench")
             .config("spark.driver.host", "127.0.0.1")
             .config("spark.driver.bindAddress", "127.0.0.1")
             .config("spark.ui.enabled", "false")
             .config("spark.ui.showConsoleProgress", "false")
             .config("spark.driver.memory", "4g")
             .getOrCreate())
    spark.sparkContext.setLogLevel("ERROR")
    sdf = spark.createDataFrame(frame).cache()
    sdf.count()
    quorvel.spark.fit_many(sdf.filter("unique_id < 20"), (1, 1), args.method,
                           buckets=2).toPandas()

    def local() -> pd.DataFrame:
        return quorvel.fit_many(frame, (1, 1), args.method, n_jobs=2, progress=False)

    def on_spark() -> pd.DataFrame:
        return quorvel.spark.fit_many(sdf, (1, 1), args.method, buckets=args.buckets).toPandas()

    # The same rows, once, outside the timed rounds.
    expected = local().sort_values("unique_id").reset_index(drop=True)
    got = on_spark().sort_values("unique_id").reset_index(drop=True)
    same = all(np.array_equal(got[name].to_numpy(float), expected[name].to_numpy(float),
                              equal_nan=True) for name in ("phi.1", "theta.1", "mu", "scale"))
    print(f"rows equal: {same} ({len(got)} rows, {int(expected['error'].notna().sum())} errors)")

    times: dict[str, list[float]] = {"fit_many, 2 threads": [], "spark local[2]": []}
    for round_ in range(args.rounds):
        runs = [("fit_many, 2 threads", local), ("spark local[2]", on_spark)]
        for label, work in runs if round_ % 2 == 0 else runs[::-1]:
            times[label].append(timed(work))
    print(f"{'contender':<24}{'seconds':>9}{'ms/series':>11}{'vs fit_many':>13}")
    base = times["fit_many, 2 threads"]
    for label, walls in times.items():
        wall = statistics.median(walls)
        ratio = statistics.median(w / b for w, b in zip(walls, base))
        print(f"{label:<24}{wall:>9.2f}{1e3 * wall / args.series:>11.3f}{ratio:>12.2f}x")
    print(f"(median of {args.rounds} alternating rounds; vs fit_many: the median over rounds of "
          f"this one's time over fit_many's in the same round; buckets {args.buckets})")
    print(f"load averages after: {load_averages()}")
    spark.stop()


if __name__ == "__main__":
    main()
