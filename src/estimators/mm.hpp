// MM estimator: refines the S estimate by minimising the mean of a bounded rho of the classical
// residuals at the fixed S scale.
//
// The objective is sum_t rho_optimal(e_t / scale) / (n - p) over all n residuals, the r leading
// zeros included (they add rho(0) = 0); the divisor is n - p whatever r is. rho_optimal is
// quadratic up to 2 and constant (3.25) beyond 3, so a residual beyond 3 scales has no influence.
// The objective is non-negative, so minimising the solver's half square minimises the mean itself.
//
// The fit starts from the S solution and records the S fit (method s, final cost = the S scale)
// as its initial values.
#pragma once

#include <ceres/dynamic_cost_function.h>
#include <ceres/solver.h>

#include "quorvel/scalar.hpp"
#include "quorvel/types.hpp"

namespace quorvel {

namespace mm {

// sum_t rho_optimal(residuals_t / scale) / divisor, summed in index order. Shared by every
// MM-type objective, so that two candidates with equal residuals have bit-identical costs.
template <typename T>
T mean_rho(const vector_t<T>& residuals, double scale, int divisor);

struct cost {
    arma_model model;
    double scale;

    template <typename T>
    bool operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                    T* residual) const;
};

}  // namespace mm

namespace estimators {

arma_fit mm(const arma_model& model);

// The MM refinement from `start`, for any MM-type cost function of region coordinates (made by
// region_cost_function). `cost_function` must have no parameter blocks declared yet; the problem
// built here takes it over. The fit's method is mm and its initial values are `start`'s
// parameters and result.
arma_fit mm_step(const arma_model& model, arma_fit start, ceres::DynamicCostFunction* cost_function,
                 ceres::Solver::Options options);

}  // namespace estimators

}  // namespace quorvel
