// Hannan-Rissanen two-stage least-squares estimate: the starting point of every optimising
// estimator.
//
// With ybar the sample mean and k = 2r + 1, a long autoregression of order k on the centred series
// approximates the innovations u; a second regression of the centred series on its first p lags and
// on the first q lags of u, starting at offset m = r + 1, gives phi and theta. mu is ybar. Both
// least-squares problems are solved with Householder QR without pivoting.
#pragma once

#include <cstdint>

#include "quorvel/types.hpp"

namespace quorvel {

// The shortest series both regressions can be solved on (at least as many rows as columns in each):
// max(2k, k + m + p + q). `model.p` and `model.q` must be non-negative.
std::int64_t hannan_rissanen_min_length(int p, int q);

// Validates the model (see validate_model) and rejects a series shorter than
// hannan_rissanen_min_length with std::invalid_argument. The fit has method hannan_rissanen,
// convergence true, final cost 0, an empty report and no initial values.
arma_fit hannan_rissanen_fit(const arma_model& model);

// The start of the robust estimators: mu is the model's median, phi and theta are the
// Hannan-Rissanen estimate of the series clipped at mu +- 3 sigma. One huge value would otherwise
// dominate both regressions and the mean, and put the solver at a point (phi near 1, mu near the
// spike) from which a bounded loss gives it no reason to move. The fit is described like
// hannan_rissanen_fit's and refers to `model`.
arma_fit clipped_hannan_rissanen_fit(const arma_model& model);

}  // namespace quorvel
