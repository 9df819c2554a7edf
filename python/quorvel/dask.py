"""fit_many on a Dask cluster, for panels that outgrow one machine.

Needs the optional extra ``dask`` (``pip install quorvel[dask]``). Each partition is fitted by
:func:`quorvel.fit_many` on the worker that holds it, so the rows are the same as on one machine.
"""

from __future__ import annotations

from typing import Any

import pandas as pd

from quorvel import many
from quorvel._input import as_method, as_order, as_threshold

#: The largest p + q: the rows' layout, which the cluster is told before any series is seen, has a
#: column per coefficient, and a frame of that many columns takes as long to build as it is wide.
MAX_ORDER_SUM = 1000


def _dataframe_module() -> Any:
    try:
        import dask.dataframe as dd
    except ImportError as error:
        raise ImportError("quorvel.dask needs dask and distributed, the optional extra 'dask': "
                          "pip install 'quorvel[dask]'") from error
    return dd


def _fit_partition(part: pd.DataFrame, order: tuple[int, int], method: str,
                   threshold: float) -> pd.DataFrame:
    if many.ID not in part.columns:
        part = part.reset_index()
    # The cluster already runs one partition per worker thread.
    return many.fit_many(part, order, method, outlier_threshold=threshold, n_jobs=1,
                         progress=False)


def fit_many(ddf: Any, order: tuple[int, int] = (1, 1), method: str = "bip_mm", *,
             outlier_threshold: float = 3.0) -> Any:
    """Fit an ARMA(p, q) model to every series of a long dask DataFrame.

    Parameters
    ----------
    ddf : dask.dataframe.DataFrame
        Columns ``unique_id``, ``ds`` and ``y``, as for :func:`quorvel.fit_many`. Every series must
        be fitted from all of its rows, so the rows are first shuffled to put each ``unique_id`` in
        one partition, unless ``unique_id`` is the index with known divisions (as after
        ``ddf.set_index("unique_id")``), which already guarantees it.
    order : (int, int)
        The AR order p and the MA order q, p + q at most 1000.
    method : str
        ``"ols"``, ``"mle"``, ``"ftau"``, ``"s"``, ``"mm"`` or ``"bip_mm"`` (the default).
    outlier_threshold : float
        An observation whose standardised filter residual exceeds this is an outlier.

    Returns
    -------
    dask.dataframe.DataFrame
        The rows of :func:`quorvel.fit_many`, one per series, in no particular order (sort by
        ``unique_id`` after computing).
    """
    dd = _dataframe_module()
    if not isinstance(ddf, dd.DataFrame):
        raise TypeError(f"ddf must be a dask DataFrame, got {type(ddf).__name__} (use "
                        "quorvel.fit_many for pandas data)")
    p, q = as_order(order)
    if p + q > MAX_ORDER_SUM:
        raise ValueError(f"the orders are too large: p + q must be at most {MAX_ORDER_SUM} on a "
                         f"cluster, got p = {p}, q = {q}")
    method = as_method(method)
    threshold = as_threshold(outlier_threshold)
    by_index = ddf.index.name == many.ID and ddf.known_divisions
    many.require_columns(ddf.columns, [many.DS, many.Y] if by_index else [many.ID, many.DS, many.Y])
    parts = ddf if by_index else ddf.shuffle(on=many.ID)
    return parts.map_partitions(_fit_partition, (p, q), method, threshold,
                                meta=many.rows_frame([], p, q))
