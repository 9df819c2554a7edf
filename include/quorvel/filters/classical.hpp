// Classical ARMA residuals with conditional (zero) start-up.
//
// For t >= r = max(p, q):
//     e_t = ((y_t - c) - sum_j phi_j y_{t-j}) - sum_j theta_j e_{t-j},  c = mu (1 - sum_j phi_j),
// which is (y_t - mu) - sum_j phi_j (y_{t-j} - mu) - sum_j theta_j e_{t-j}. The first r residuals
// are zero and enter the MA sums as known zeros; when r >= n every residual is zero. The result
// always has length n, so consumers that count elements count the r leading zeros too.
//
// In the plain recursion an outlier's residual re-enters every following residual through the MA
// sums; filters/anchored.hpp has the form that cleans as it goes.
#pragma once

#include "quorvel/scalar.hpp"
#include "quorvel/types.hpp"

namespace quorvel {

// The orders are the coefficients' lengths, r = max(p, q). Requires model.n == model.y.size().
template <typename T>
vector_t<T> classical_residuals(const arma_model& model, const vector_t<T>& phi,
                                const vector_t<T>& theta, const T& mu);

// The same recursion on y with the constant c itself given. A model in levels whose AR polynomial
// carries differencing factors has 1 - sum_j phi_j = 0, so its constant cannot be formed from a
// mean: it is mu (1 - sum of the stationary AR coefficients), mu the mean of the differenced
// series.
template <typename T>
vector_t<T> classical_residuals_with_constant(const Vector& y, const vector_t<T>& phi,
                                              const vector_t<T>& theta, const T& c);

}  // namespace quorvel
