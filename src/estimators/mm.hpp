// MM estimator: refines the S estimate by minimising the mean of a bounded rho of the classical
// residuals at the fixed S scale.
//
// The objective is sum_t rho_optimal(e_t / scale) / N over the counted residuals (frame.hpp), N
// the observations less p in the ARMA form (its r leading zeros add rho(0) = 0) and the count of
// the residuals in levels. rho_optimal is quadratic up to 2 and constant (3.25) beyond 3, so a
// residual beyond 3 scales has no influence. The objective is non-negative, so minimising the
// solver's half square minimises the mean itself.
//
// The fit starts from the S solution and records the S fit (method s, final cost = the S scale)
// as its initial values. With differencing it sees the start-up levels the backward BIP filter
// rejects at the S fit and the observations the BIP filter in levels rejects outright there
// replaced by their cleaned values (bip_mm.hpp): on the raw levels each outlier spoils every
// difference it enters, and the fit that explains those best pulls the MA factors towards -1.
#pragma once

#include "estimators/frame.hpp"
#include "quorvel/scalar.hpp"
#include "quorvel/types.hpp"

namespace quorvel::mm {

// sum_t rho_optimal(residuals_t / scale) / divisor, summed in index order. Shared by every
// MM-type objective, so that two candidates with equal residuals have bit-identical costs.
template <typename T>
T mean_rho(const vector_t<T>& residuals, double scale, int divisor);

struct cost {
    criterion_series series;
    double scale;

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

}  // namespace quorvel::mm
