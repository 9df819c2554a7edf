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

#include "quorvel/filters/deterministic.hpp"
#include "quorvel/scalar.hpp"
#include "quorvel/types.hpp"

namespace quorvel {

// The orders are the coefficients' lengths, r = max(p, q). Requires model.n == model.y.size().
// `mean` is mu, or mu plus a regression's path x_t' beta (filters/deterministic.hpp).
template <typename T>
vector_t<T> classical_residuals(const arma_model& model, const vector_t<T>& phi,
                                const vector_t<T>& theta, const deterministic_arg<T>& mean);

// The same recursion on y with the constant c itself given. A model in levels whose AR polynomial
// carries differencing factors has 1 - sum_j phi_j = 0, so its constant cannot be formed from a
// mean: it is mu (1 - sum of the stationary AR coefficients), mu the mean of the differenced
// series.
// c may move with time (the constant form of filters/deterministic.hpp).
template <typename T>
vector_t<T> classical_residuals_with_constant(const Vector& y, const vector_t<T>& phi,
                                              const vector_t<T>& theta,
                                              const deterministic_arg<T>& c);

// The constant form of a mean for a recursion in levels with AR coefficients a, integrating the
// stationary AR coefficients phi: c = mu (1 - sum phi), and with a regression's path p the constant
// c_t = c + p_t - sum_j a_j p_{t-j}, stored in `shift`, which must outlive the result.
template <typename T>
deterministic<T> constant_form(const deterministic<T>& mean, const vector_t<T>& phi,
                               const vector_t<T>& a, vector_t<T>& shift) {
    const T c = phi.size() == 0 ? mean.value() : (1.0 - phi.sum()) * mean.value();
    if (mean.constant()) {
        return deterministic<T>(c);
    }
    shift = filtered_path<T>(*mean.path(), a);
    return deterministic<T>(c, shift);
}

}  // namespace quorvel
