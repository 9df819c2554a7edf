// Ordinary least squares: minimises the plain sum of squared classical residuals, started from the
// Hannan-Rissanen estimate.
#pragma once

#include "quorvel/types.hpp"

namespace quorvel {

namespace ols {
struct cost {
    arma_model model;

    template <typename T>
    bool operator()(T const* const* parameters, T* residual) const;
};
}  // namespace ols

namespace estimators {
arma_fit ols(const arma_model& model);
}  // namespace estimators

}  // namespace quorvel
