"""Count the outcomes of the table of bad and odd inputs (tests/python/input_cases.py).

Each case runs in a process of its own, stopped after 10 seconds or once it holds more than 1 GB,
so that a case that never returns or eats the machine is counted as such instead of taking the
run down (the clock starts after the imports). The package is the one on PYTHONPATH, so the same table counts for older code:

    PYTHONPATH=<engine dir>:<tree>/python python tools/input_outcomes.py [--cases]
"""

from __future__ import annotations

import argparse
import collections
import os
import resource
import select
import signal
import subprocess
import sys
import time

CASES_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python")
TIME_LIMIT = 10.0
MEMORY_LIMIT = 2**30
TIMEOUT, MEMORY, CRASH = "over 10 s", "over 1 GB", "crash"


def resident_bytes(pid: int) -> int:
    try:
        with open(f"/proc/{pid}/statm") as handle:
            return int(handle.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    except (OSError, IndexError, ValueError):
        return 0


def run_one(case_id: str) -> tuple[str, float, int]:
    """The outcome of one case in a child process, its time and its peak resident memory."""
    child = subprocess.Popen([sys.executable, __file__, "--child", case_id],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                             start_new_session=True)
    # The clock starts once the child has imported the package and built the table's series.
    assert child.stdout is not None
    ready, _, _ = select.select([child.stdout], [], [], 120.0)
    if not ready or child.stdout.readline().strip() != "ready":
        os.killpg(child.pid, signal.SIGKILL)
        child.wait()
        return CRASH, 0.0, 0
    start, peak, verdict = time.monotonic(), 0, None
    while child.poll() is None:
        peak = max(peak, resident_bytes(child.pid))
        if peak > MEMORY_LIMIT:
            verdict = MEMORY
        elif time.monotonic() - start > TIME_LIMIT:
            verdict = TIMEOUT
        if verdict:
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()
            break
        time.sleep(0.02)
    elapsed = time.monotonic() - start
    out = child.stdout.read()
    if verdict is None:
        lines = out.strip().splitlines()
        if child.returncode == 0 and lines:
            verdict, kilobytes = lines[-1].split("\t")
            peak = max(peak, int(kilobytes) * 1024)
        else:
            verdict = CRASH
    return verdict, elapsed, peak


def child(case_id: str) -> None:
    sys.path.insert(0, CASES_DIR)
    from input_cases import BY_ID, outcome

    print("ready", flush=True)
    result = outcome(BY_ID[case_id])
    print(f"{result}\t{resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}", flush=True)
    # Skip the interpreter's cleanup: a case may leave threads or a cluster behind.
    os._exit(0)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--child", help=argparse.SUPPRESS)
    parser.add_argument("--cases", action="store_true", help="print the outcome of every case")
    args = parser.parse_args()
    if args.child:
        child(args.child)
        return
    sys.path.insert(0, CASES_DIR)
    from input_cases import IDS

    counts: collections.Counter[str] = collections.Counter()
    for case_id in IDS:
        verdict, elapsed, peak = run_one(case_id)
        counts[verdict] += 1
        if args.cases:
            print(f"{verdict:<34} {elapsed:6.1f} s {peak / 2**20:7.0f} MB  {case_id}", flush=True)
    print(f"{len(IDS)} cases")
    for verdict, count in counts.most_common():
        print(f"{count:5d}  {verdict}")


if __name__ == "__main__":
    main()
