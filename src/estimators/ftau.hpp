// Filtered tau estimator, started from the Hannan-Rissanen estimate.
//
// For a parameter set the robust filter of filters/robust_filter.hpp gives prediction errors e_t
// and their predicted scales s_t. With z_t = e_t / s_t the criterion is
//
//     L = sum_t ln s_t^2 + n ln T(z),    T(z) = tau_scale_sum(z),
//
// the Gaussian log-likelihood form in which the tau scale of the standardised errors replaces their
// variance. Since T is n times the usual tau^2, n ln T = n ln tau^2 + n ln n. L has no fixed sign;
// estimators/signed_criterion.hpp says how it is minimised.
#pragma once

#include "quorvel/filters/robust_filter.hpp"
#include "quorvel/types.hpp"

namespace quorvel {

namespace ftau {

struct cost {
    explicit cost(const arma_model& model);

    arma_model model;
    int m;                           // state dimension max(p, q + 1)
    robust_filter_data filter_data;  // sigma_y and the initial covariance, from the series alone

    template <typename T>
    bool operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                    T* residual) const;
};

}  // namespace ftau

namespace estimators {
arma_fit ftau(const arma_model& model);
}  // namespace estimators

}  // namespace quorvel
