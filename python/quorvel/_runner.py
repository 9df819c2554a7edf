"""Running work over the series of a panel: chunks on a pool of threads, with a progress bar.

The estimators release the interpreter lock, so a thread pool runs as many fits at once as it has
threads.
"""

from __future__ import annotations

import numbers
import os
import sys
from collections.abc import Callable, Sequence
from concurrent.futures import ThreadPoolExecutor, as_completed
from typing import Any, TypeVar

import numpy as np

_T = TypeVar("_T")
_R = TypeVar("_R")


def thread_count(n_jobs: Any) -> int:
    """Threads for `n_jobs`: a positive count, or -1 for every core (-2 all but one, ...)."""
    if isinstance(n_jobs, (bool, np.bool_)) or not isinstance(n_jobs, numbers.Integral):
        raise TypeError(f"n_jobs must be an integer, got {type(n_jobs).__name__}")
    jobs = int(n_jobs)
    if jobs == 0:
        raise ValueError("n_jobs must be a positive number of threads, or negative to count back "
                         "from the number of cores (-1: all of them); got 0")
    if jobs > 0:
        return jobs
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    return max(1, (cores or 1) + 1 + jobs)


def _progress_bar(total: int, progress: bool, description: str) -> Any:
    from tqdm.auto import tqdm
    from tqdm.notebook import tqdm as notebook_bar

    # tqdm.auto picks the widget bar under Jupyter, whose standard error is no terminal. A text bar
    # is for a person watching a terminal; in logs and pipes it is noise.
    shown = bool(progress) and (issubclass(tqdm, notebook_bar)
                                or (sys.stderr is not None and sys.stderr.isatty()))
    return tqdm(total=total, desc=description, unit="series", disable=not shown)


def run_in_chunks(work: Callable[[Sequence[_T]], _R], items: Sequence[_T], n_jobs: Any = -1,
                  progress: bool = True, description: str = "fitting",
                  chunksize: int | None = None) -> list[_R]:
    """``work`` of each chunk of `items`, on a pool of threads, with progress; in chunk order.

    `work` must not raise for a single item: a batch stops only for the caller's mistakes.
    """
    # No more threads than items: n_jobs=10**6 would otherwise start a thread per chunk.
    threads = min(thread_count(n_jobs), max(1, len(items)))
    if chunksize is None:
        # Several chunks per thread keep the threads busy to the end when fits differ in length.
        chunksize = max(1, min(64, len(items) // (8 * threads)))
    elif isinstance(chunksize, (bool, np.bool_)) or not isinstance(chunksize, numbers.Integral):
        raise TypeError(f"chunksize must be an integer, got {type(chunksize).__name__}")
    elif chunksize < 1:
        raise ValueError(f"chunksize must be a positive integer, got {chunksize}")
    chunks = [items[start:start + chunksize] for start in range(0, len(items), chunksize)]
    done: list[Any] = [None] * len(chunks)

    with _progress_bar(len(items), progress, description) as bar:
        if threads == 1:
            for k, chunk in enumerate(chunks):
                done[k] = work(chunk)
                bar.update(len(chunk))
        else:
            pool = ThreadPoolExecutor(max_workers=threads, thread_name_prefix="quorvel")
            try:
                futures = {pool.submit(work, chunk): k for k, chunk in enumerate(chunks)}
                for future in as_completed(futures):
                    k = futures[future]
                    done[k] = future.result()
                    bar.update(len(chunks[k]))
            finally:
                # On an interrupt, chunks not started yet are dropped instead of waited for.
                pool.shutdown(wait=True, cancel_futures=True)
    return done


def map_in_chunks(function: Callable[[_T], _R], items: Sequence[_T], n_jobs: Any = -1,
                  progress: bool = True, description: str = "fitting",
                  chunksize: int | None = None) -> list[_R]:
    """``[function(item) for item in items]`` on a pool of threads, in chunks, with progress.

    `function` must not raise for a single item: a batch stops only for the caller's mistakes.
    """
    done = run_in_chunks(lambda chunk: [function(item) for item in chunk], items, n_jobs,
                         progress, description, chunksize)
    return [result for chunk in done for result in chunk]
