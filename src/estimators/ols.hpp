// Ordinary least squares: minimises the sum of squared classical residuals, started from the
// Hannan-Rissanen estimate.
//
// In the ARMA form the criterion is the plain sum over all n residuals. In levels it is their mean
// square from the filter's start: the solver squares its residual again, and a plain sum, of order
// n, gave its first step a slope of order n^2, so that the line search ended far short of the
// minimum with a change small enough to stop at.
#pragma once

#include "estimators/frame.hpp"
#include "quorvel/types.hpp"

namespace quorvel::ols {

struct cost {
    criterion_series series;

    // The criterion at (phi, theta, mu, beta), beta the regressors' coefficients.
    template <typename T>
    bool operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                    const vector_t<T>& beta, T* residual) const;
    // Without regressors.
    template <typename T>
    bool operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                    T* residual) const {
        return (*this)(phi, theta, mu, vector_t<T>(), residual);
    }
};

sarima_fit fit(const problem& pb);

}  // namespace quorvel::ols
