"""A user's script as a type checker sees it.

`make typecheck` runs ``mypy --strict`` on this file from this directory, where no sources are
importable, so the types can only come from the installed package and the installed stubs of
``_quorvel``. ``assert_type`` fails the check where a name resolves to ``Any``.
"""

from typing import Callable, Optional, assert_type

import numpy as np
import numpy.typing as npt

import _quorvel
import quorvel

Estimator = Callable[[quorvel.arma_model], quorvel.arma_fit]

y = quorvel.simulate(phi=np.array([0.6]), theta=np.array([0.3]), mu=5.0, n=300, seed=7)
assert_type(y, npt.NDArray[np.float64])

model = _quorvel.arma_model(y, 1, 1)
assert_type(model, quorvel.arma_model)
assert_type(model.y, npt.NDArray[np.float64])
assert_type(model.sigma, float)
model.p = 1

estimators: list[Estimator] = [quorvel.ols, quorvel.mle, quorvel.ftau, quorvel.s, quorvel.mm,
                               quorvel.bip_mm]


def summarise(fit: quorvel.arma_fit) -> tuple[float, bool, str]:
    params: quorvel.arma_params = fit.params
    result: quorvel.estimation_result = fit.result
    start: Optional[quorvel.arma_params] = fit.initial_params
    first_phi = float(params.phi[0]) if start is None else float(start.phi[0])
    assert_type(result.method, quorvel.estimation_method)
    return params.mu + first_phi, result.convergence, result.method.name


rows = [summarise(estimator(model)) for estimator in estimators]
best = min(rows, key=lambda row: row[0])
assert_type(best, tuple[float, bool, str])
assert_type(_quorvel.estimation_method.mm.value, int)

results = quorvel.fit(y, order=(1, 1), method="mm", outlier_threshold=3.5)
assert_type(results, quorvel.ARMAResults)
assert_type(results.order, tuple[int, int] | tuple[int, int, int])
assert_type(results.mu, float)
assert_type(results.converged, bool)
assert_type(results.summary(), str)
