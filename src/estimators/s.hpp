// S estimator: minimises a robust M-scale of the classical residuals, started from the
// Hannan-Rissanen estimate.
//
// The scale is the M-scale over all n residuals (the r leading zeros included) with the optimal
// rho of tuning constant 0.405 and b = 1.625, half that rho's maximum of 3.25, which gives a
// breakdown point of one half. The fit's final cost is that scale at the estimate; the MM and
// BIP-MM estimators take it over as their fixed scale.
#pragma once

#include "quorvel/types.hpp"

namespace quorvel {

namespace s {
struct cost {
    arma_model model;

    template <typename T>
    bool operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                    T* residual) const;
};
}  // namespace s

namespace estimators {
arma_fit s(const arma_model& model);
}  // namespace estimators

}  // namespace quorvel
