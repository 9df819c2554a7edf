// Filtered tau estimator, started from the Hannan-Rissanen estimate clipped into the region.
//
// For a parameter set the robust filter of filters/robust_filter.hpp gives prediction errors e_t
// and their predicted scales s_t. With z_t = e_t / s_t the criterion is
//
//     L = sum_t ln s_t^2 + N ln T(z),    T(z) = tau_scale_sum(z),
//
// the Gaussian log-likelihood form in which the tau scale of the standardised errors replaces their
// variance, N the observed errors. Since T is N times the usual tau^2, N ln T = N ln tau^2 + N ln
// N. L has no fixed sign; the frame's solve_signed minimises it.
//
// In levels the filter's state is that of the stationary ARMA model of w; at each step it observes
// w*_t = y_t - sum_j delta_j x_{t-j}, the difference formed from the cleaned past levels x, and
// the level it carries forward is the cleaned difference plus that same sum: y_t itself while
// |z_t| <= 1.55, pulled towards its prediction beyond. Without differencing this is the filter on
// y. Its noise scale and initial covariance come from w.
#pragma once

#include "estimators/frame.hpp"
#include "quorvel/filters/robust_filter.hpp"
#include "quorvel/types.hpp"

namespace quorvel::ftau {

struct cost {
    // The filter's data from the ARMA model of the differenced series `w` (the series itself in
    // the ARMA form) with the model's expanded orders.
    cost(criterion_series series, const arma_model& w);
    // A stationary ARMA model's series as it is.
    explicit cost(const arma_model& model);

    criterion_series series;
    robust_filter_data data;  // sigma_y and the initial covariance, from w alone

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

}  // namespace quorvel::ftau
