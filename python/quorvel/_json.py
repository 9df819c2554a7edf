"""Numbers and index labels as JSON holds them, for the results' dictionaries and the command
line."""

from __future__ import annotations

from typing import Any

import numpy as np


def json_number(x: float) -> float | None:
    """A float for JSON: NaN and infinities become None (null)."""
    return float(x) if np.isfinite(x) else None


def json_label(x: Any) -> Any:
    """An index label for JSON: numbers stay numbers, dates become ISO strings, the rest text."""
    if isinstance(x, (np.integer,)):
        return int(x)
    if isinstance(x, (np.floating,)):
        return float(x)
    if hasattr(x, "isoformat"):  # datetime and Timestamp labels
        return x.isoformat()
    return x if isinstance(x, (int, float, str)) else str(x)
