import numpy as np

import _quorvel


def test_ols_fits_and_keeps_its_model(arma11):
    model = _quorvel.arma_model(arma11, 1, 1)
    fit = _quorvel.ols(model)
    assert fit.model is model
    assert fit.result.method == _quorvel.estimation_method.ols
    assert fit.result.convergence
    assert abs(fit.params.phi[0] - 0.6) < 0.15
    assert abs(fit.params.theta[0] - 0.3) < 0.15
    assert np.isfinite(fit.result.final_cost)
