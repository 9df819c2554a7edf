// Classical ARMA residuals with conditional (zero) start-up.
//
// For t >= r = max(p, q):
//     e_t = ((y_t - c) - sum_j phi_j y_{t-j}) - sum_j theta_j e_{t-j},  c = mu (1 - sum_j phi_j),
// which is (y_t - mu) - sum_j phi_j (y_{t-j} - mu) - sum_j theta_j e_{t-j}. The first r residuals
// are zero and enter the MA sums as known zeros; when r >= n every residual is zero. The result
// always has length n, so consumers that count elements count the r leading zeros too.
//
// In the plain recursion an outlier's residual re-enters every following residual through the MA
// sums. The cleaning variant treats an observation whose residual exceeds a bound as missing: its
// cleaned value is the prediction y_t - e_t, and it enters the later AR and MA sums with residual
// 0. With an infinite bound it is the plain recursion.
#pragma once

#include "quorvel/scalar.hpp"
#include "quorvel/types.hpp"

namespace quorvel {

// The orders are the coefficients' lengths, r = max(p, q). Requires model.n == model.y.size().
template <typename T>
vector_t<T> classical_residuals(const arma_model& model, const vector_t<T>& phi,
                                const vector_t<T>& theta, const T& mu);

struct cleaned_residuals {
    Vector residuals;  // e, length n, the first r zero
    Vector cleaned;    // y, with the prediction in place of every observation whose |e_t| > bound
};

// Requires what classical_residuals requires; bound >= 0.
cleaned_residuals classical_cleaned_residuals(const arma_model& model, const Vector& phi,
                                              const Vector& theta, double mu, double bound);

}  // namespace quorvel
