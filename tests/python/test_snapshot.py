"""The engine reproduces the committed tables of fits: the ARMA grid (reference/engine_snapshot.py)
and the seasonal fits, outlier events and model searches (reference/seasonal_snapshot.py).

Bit for bit in an optimised build. Where a restructuring merged two copies of a routine and so
changed the order of a sum, the numbers named in TOLERATED are held to 1e-9 in every estimate and
1e-12 relative in every criterion instead. The sanitizer build (Debug, -O1) is held to those
tolerances throughout.
"""

from __future__ import annotations

import json
import math
import os
from fnmatch import fnmatchcase
from typing import Any

import pytest

from reference import engine_snapshot, seasonal_snapshot

#: Numbers compared within tolerance rather than bit for bit, each with its reason: patterns
#: (fnmatch) over a number's path, which is the entry's key and then its fields, "/"-separated.
#: The ARMA grid's keys stand alone; the seasonal table's start with their part ("seasonal/",
#: "events/", "auto/"), so that a pattern for the ARMA fits does not reach them.
TOLERATED: dict[str, str] = {
    "efficiency_factor/ftau": "the tau psi is now the one the tau criterion's sweeps use, written "
    "as a sum of powers instead of a nested product",
    "ftau *": "the robust filter's noise scale comes from the one routine for a series' median "
    "and bisquare M-scale, which sums over the centred series in ascending order instead of time "
    "order; it enters the tau criterion and everything the robust filter returns (and the "
    "efficiency factor goes through the tau psi above)",
    "auto/*": "a search's statistics and criteria are sums and least squares of numpy's, whose "
    "rounding differs from one numpy release to another (the oldest supported release moves the "
    "last bit of the Dickey-Fuller statistic and of the criteria)",
}

#: Keys whose numbers are criteria, held to a relative tolerance; every other number is an
#: estimate or a value derived from one, held to an absolute tolerance.
CRITERIA = {"final_cost", "log_likelihood", "llf", "aic", "bic", "criterion", "scale",
            "efficiency", "sum", "abs_sum"}
ESTIMATE_TOLERANCE = 1e-9
CRITERION_TOLERANCE = 1e-12

SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


@pytest.fixture(scope="module")
def table() -> dict[str, Any]:
    return json.loads(engine_snapshot.TABLE.read_text())


@pytest.fixture(scope="module")
def computed() -> dict[str, Any]:
    return engine_snapshot.compute()


@pytest.fixture(scope="module")
def seasonal_table() -> dict[str, Any]:
    return json.loads(seasonal_snapshot.TABLE.read_text())


@pytest.fixture(scope="module")
def seasonal_computed() -> dict[str, Any]:
    return seasonal_snapshot.compute()


def exact_at(path: str) -> bool:
    """Whether the number at `path` must be reproduced bit for bit."""
    tolerated = any(fnmatchcase(path, pattern) or path.startswith(pattern + "/")
                    for pattern in TOLERATED)
    return not SANITIZED and not tolerated


def differences(expected: Any, actual: Any, path: str, key: str = "") -> list[str]:
    """Where `actual` departs from `expected`, one line per departure."""
    if isinstance(expected, dict):
        if not isinstance(actual, dict) or expected.keys() != actual.keys():
            return [f"{path}: keys {sorted(expected)} != {sorted(actual or {})}"]
        found = []
        for name in expected:
            if name == "sha256" and not exact_at(f"{path}/{name}"):
                continue
            found += differences(expected[name], actual[name], f"{path}/{name}", name)
        return found
    if isinstance(expected, list):
        if not isinstance(actual, list) or len(expected) != len(actual):
            return [f"{path}: length {len(expected)} != {len(actual)}"]
        return [line for i, (e, a) in enumerate(zip(expected, actual))
                for line in differences(e, a, f"{path}[{i}]", key)]
    if isinstance(expected, float) and not isinstance(actual, bool) and isinstance(actual, (int, float)):
        if math.isnan(expected) or math.isnan(actual):
            same = math.isnan(expected) and math.isnan(actual)
        elif exact_at(path):
            same = expected == actual
        elif key in CRITERIA:
            same = math.isclose(actual, expected, rel_tol=CRITERION_TOLERANCE, abs_tol=1e-300)
        else:
            same = abs(actual - expected) <= ESTIMATE_TOLERANCE
        return [] if same else [f"{path}: {expected!r} != {actual!r}"]
    return [] if expected == actual else [f"{path}: {expected!r} != {actual!r}"]


def check(expected: Any, actual: Any, path: str) -> None:
    found = differences(expected, actual, path)
    assert not found, "\n".join(found[:20])


@pytest.mark.parametrize("method", engine_snapshot.METHODS)
def test_fits_reproduce_the_table(table, computed, method):
    keys = [key for key in table["fits"] if key.startswith(method + " ")]
    assert keys and {key for key in computed["fits"] if key.startswith(method + " ")} == set(keys)
    for key in keys:
        check(table["fits"][key], computed["fits"][key], key)


@pytest.mark.parametrize("part", ["simulate", "efficiency_factor"])
def test_engine_functions_reproduce_the_table(table, computed, part):
    check(table[part], computed[part], part)


@pytest.mark.parametrize("part", seasonal_snapshot.PARTS)
def test_seasonal_fits_events_and_searches_reproduce_the_table(seasonal_table, seasonal_computed,
                                                               part):
    expected, actual = seasonal_table[part], seasonal_computed[part]
    assert expected and expected.keys() == actual.keys()
    found = [line for key in expected
             for line in differences(expected[key], actual[key], f"{part}/{key}")]
    assert not found, "\n".join(found[:20])


@pytest.mark.skipif(SANITIZED, reason="the sanitizer build compares every number within tolerance")
@pytest.mark.parametrize(("path", "expected", "actual", "found"), [
    ("mm (1, 0) n=100 clean/efficiency", {"x": 1.0}, {"x": 1.0 + 2e-16}, 1),
    ("mm (1, 0) n=100 clean", {"phi": [0.5]}, {"phi": [0.5 + 1e-15]}, 1),
    ("ftau (1, 0) n=100 clean", {"efficiency": 1.0}, {"efficiency": 1.0 + 2e-16}, 0),
    ("ftau (1, 0) n=100 clean", {"efficiency": 1.0}, {"efficiency": 1.0 + 1e-11}, 1),
    ("ftau (1, 0) n=100 clean", {"phi": [0.5]}, {"phi": [0.5 + 1e-10]}, 0),
    ("ftau (1, 0) n=100 clean", {"phi": [0.5]}, {"phi": [0.5 + 1e-8]}, 1),
    ("ftau (1, 0) n=100 clean", {"x": {"sha256": "a", "sum": 1.0}},
     {"x": {"sha256": "b", "sum": 1.0}}, 0),
    ("mm (1, 0) n=100 clean", {"x": {"sha256": "a", "sum": 1.0}},
     {"x": {"sha256": "b", "sum": 1.0}}, 1),
    ("efficiency_factor", {"ftau": 2.0, "mm": 2.0}, {"ftau": 2.0 * (1 + 1e-15), "mm": 2.0}, 0),
    ("efficiency_factor", {"ftau": 2.0, "mm": 2.0}, {"ftau": 2.0, "mm": 2.0 * (1 + 1e-15)}, 1),
    # A search's criterion is held to a relative tolerance, as every criterion is.
    ("ftau (1, 0) n=100 clean", {"criterion": 1e-3}, {"criterion": 1e-3 + 1e-12}, 1),
    # The ARMA grid's tolerance for the filtered tau does not reach its seasonal fits.
    ("seasonal/ftau (0, 1, 1)(0, 1, 1)12 MRC26 clean", {"phi": [0.5]}, {"phi": [0.5 + 1e-15]},
     1),
])
def test_only_the_tolerated_numbers_may_move(path, expected, actual, found):
    assert len(differences(expected, actual, path)) == found
