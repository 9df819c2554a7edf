// S estimator: minimises a robust M-scale of the classical residuals, started from the
// Hannan-Rissanen estimate clipped into the region (with a second start at a seasonal MA factor of
// -0.5 when the model has one).
//
// The scale is the M-scale of the counted residuals (frame.hpp: in the ARMA form all n, the r
// leading zeros included) with the optimal rho of tuning constant 0.405 and b = 1.625, half that
// rho's maximum of 3.25, which gives a breakdown point of one half. The fit's final cost is that
// scale at the estimate; the MM and BIP-MM estimators take it over as their fixed scale.
#pragma once

#include "estimators/frame.hpp"
#include "quorvel/types.hpp"

namespace quorvel::s {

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

// The S fit in the solver's units, the stage the MM-type estimators start from.
standard_fit stage(const problem& pb);

sarima_fit fit(const problem& pb);

}  // namespace quorvel::s
