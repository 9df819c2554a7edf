#!/usr/bin/env python3
"""Fuzz the engine through its Python surface.

Every input builds a model from a random series and orders, reassigns some of its fields (or a
parameter set's vectors) with random values, runs an estimator, or simulates from random
arguments. Bad input must end in ValueError, TypeError or MemoryError; anything else that escapes,
an abort, or (when `make fuzz` replays the inputs on the sanitized module) a memory error is a
finding.

    make fuzz                    # ten minutes; FUZZ_TIME=3600 make fuzz for longer
    python fuzz/fuzz_quorvel.py build/fuzz/crash-...     # replay one input
    python fuzz/fuzz_quorvel.py -merge=1 NEW build/fuzz/corpus fuzz/corpus   # minimise a corpus
"""

from __future__ import annotations

import sys
import warnings
from typing import Any, Callable

import atheris
import numpy as np

import _quorvel

EXPECTED = (ValueError, TypeError, MemoryError)
ESTIMATORS: list[Callable[[_quorvel.arma_model], _quorvel.arma_fit]] = [
    getattr(_quorvel, row.estimator) for row in _quorvel.method_registry()
    if row.estimator is not None]
# Sizes and orders at the edges of what the engine takes: empty, negative and 32-bit limits.
EDGE_INTS = [-(2**31), -(2**31) + 1, -1, 0, 1, 2, 3, 2**31 - 1, 2**31, -(2**63)]
# Kept small so that one input runs in milliseconds: the fuzzer wants many inputs, not long ones.
MAX_LENGTH = 120
MAX_ORDER = 4
MAX_SIMULATED = 2000
MAX_BURN_IN = 500
BURN_IN_LIMIT = 1_000_000


def small_int(fdp: atheris.FuzzedDataProvider, low: int, high: int) -> int:
    # An exhausted provider yields zeros, which pick `low`: keep the common case valid.
    if fdp.ConsumeProbability() > 0.9:
        return fdp.PickValueInList(EDGE_INTS)
    return fdp.ConsumeIntInRange(low, high)


def number(fdp: atheris.FuzzedDataProvider) -> float:
    """A float at any scale: NaN, infinities, subnormals and 1e300 come up as often as 0.5."""
    if fdp.ConsumeBool():
        return fdp.ConsumeFloat()
    return fdp.ConsumeFloatInRange(-10.0, 10.0)


def series(fdp: atheris.FuzzedDataProvider, max_length: int = MAX_LENGTH) -> Any:
    """A series in one of the forms a caller might pass, most of them plain float vectors."""
    length = fdp.ConsumeIntInRange(0, max_length)
    scale = fdp.PickValueInList([1.0, 1.0, 1.0, 1e-300, 1e150, 1e300])
    values = np.array([number(fdp) for _ in range(length)]) * scale
    shape = fdp.ConsumeIntInRange(0, 9)
    if shape == 0:
        return values.reshape(-1, 1)
    if shape == 1:
        return values.reshape(1, -1)
    if shape == 2:
        return values.tolist()
    if shape == 3:
        return values.astype(np.int64, copy=False) if np.all(np.isfinite(values)) else values
    if shape == 4:
        return values.astype(np.float32)
    if shape == 5:
        return values[::2]
    if shape == 6:
        return np.array([str(v) for v in values])
    if shape == 7:
        return values + 1j * values
    return values


def model(fdp: atheris.FuzzedDataProvider) -> _quorvel.arma_model:
    return _quorvel.arma_model(series(fdp), small_int(fdp, 0, MAX_ORDER),
                               small_int(fdp, 0, MAX_ORDER))


def reassign_model_field(fdp: atheris.FuzzedDataProvider, m: _quorvel.arma_model) -> None:
    read_before = m.y
    field = fdp.PickValueInList(["y", "p", "q", "n", "r", "num_params", "sigma", "mu"])
    if field == "y":
        m.y = series(fdp)
    elif field in ("sigma", "mu"):
        setattr(m, field, number(fdp))
    else:
        setattr(m, field, small_int(fdp, 0, MAX_LENGTH + 2))
    # An array handed out earlier must survive the assignment (the sanitized replay reads it).
    read_before.sum()


def reassign_params(fdp: atheris.FuzzedDataProvider, fit: _quorvel.arma_fit) -> None:
    params = fit.params
    read_before = (params.phi, params.theta)
    field = fdp.PickValueInList(["phi", "theta", "mu"])
    if field == "mu":
        params.mu = number(fdp)
    else:
        setattr(params, field, series(fdp, max_length=8))
    read_before[0].sum() + read_before[1].sum()
    # The vectors read back must be what was assigned, whatever length it had.
    assert params.phi.ndim == 1 and params.theta.ndim == 1


def fit_model(fdp: atheris.FuzzedDataProvider) -> None:
    m = model(fdp)
    for _ in range(fdp.ConsumeIntInRange(0, 3)):
        reassign_model_field(fdp, m)
    fit = fdp.PickValueInList(ESTIMATORS)(m)
    # A fit that comes back has one coefficient per order of the model it was fitted to.
    assert fit.params.phi.shape == (m.p,) and fit.params.theta.shape == (m.q,), (m.p, m.q)
    assert fit.model is m
    repr(fit)
    if fdp.ConsumeBool():
        reassign_params(fdp, fit)


def build_params(fdp: atheris.FuzzedDataProvider) -> None:
    params = _quorvel.arma_params(series(fdp, 8), series(fdp, 8), number(fdp))
    for _ in range(fdp.ConsumeIntInRange(0, 3)):
        setattr(params, fdp.PickValueInList(["phi", "theta"]), series(fdp, 8))


def coefficients(fdp: atheris.FuzzedDataProvider) -> Any:
    """Mostly a stationary and invertible polynomial (absolute sum below one), sometimes anything."""
    if fdp.ConsumeProbability() > 0.8:
        return series(fdp, 3)
    length = fdp.ConsumeIntInRange(0, 3)
    return np.array(fdp.ConsumeFloatListInRange(length, -0.33, 0.33))


def simulate(fdp: atheris.FuzzedDataProvider) -> None:
    # Sizes beyond the limits count down instead: a huge n would only test the machine's memory.
    n = small_int(fdp, 1, MAX_SIMULATED)
    if n > MAX_SIMULATED:
        n = -n
    # A burn-in beyond the documented limit must be refused at once; between the two it would
    # only take time.
    burn_in = small_int(fdp, 0, MAX_BURN_IN)
    if MAX_BURN_IN < burn_in <= BURN_IN_LIMIT:
        burn_in = -burn_in
    arguments: dict[str, Any] = {
        "phi": coefficients(fdp), "theta": coefficients(fdp), "mu": number(fdp), "n": n,
        "burn_in": burn_in,
        # Seed 0 draws from the clock, and a finding must replay.
        "seed": fdp.ConsumeIntInRange(1, 2**31 - 1),
    }
    if fdp.ConsumeBool():
        arguments["e"] = series(fdp, MAX_SIMULATED)
    y = _quorvel.simulate(**arguments)
    assert y.ndim == 1 and y.dtype == np.float64


ACTIONS = [fit_model, fit_model, fit_model, build_params, simulate]


def test_one_input(data: bytes) -> None:
    fdp = atheris.FuzzedDataProvider(data)
    action = fdp.PickValueInList(ACTIONS)
    try:
        action(fdp)
    except EXPECTED:
        pass


def main() -> None:
    # Casts of NaN and of 1e300 to integers, overflowing products: numpy's warnings are noise here.
    warnings.simplefilter("ignore")
    np.seterr(all="ignore")
    # The engine is not instrumented for coverage; the branches of this file are what guides the
    # fuzzer towards inputs that get past validation.
    for function in [small_int, number, series, model, reassign_model_field, reassign_params,
                     fit_model, build_params, coefficients, simulate, test_one_input]:
        atheris.instrument_func(function)
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
