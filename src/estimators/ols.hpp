// Ordinary least squares: minimises the plain sum of squared classical residuals, started from the
// Hannan-Rissanen estimate.
#pragma once

#include "quorvel/types.hpp"

namespace quorvel {

namespace ols {
struct cost {
    arma_model model;

    template <typename T>
    bool operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                    T* residual) const;
};
}  // namespace ols

namespace estimators {
arma_fit ols(const arma_model& model);
}  // namespace estimators

}  // namespace quorvel
