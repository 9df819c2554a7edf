// The estimation frame shared by every optimising estimator.
//
// An estimator is a single scalar residual computed by a cost functor from three parameter blocks
// (phi: p values, theta: q values, mu: 1 value), differentiated with four-slot jets and minimised
// by Ceres' line-search minimiser from a starting fit. Ceres minimises half the square of the
// residual; a fit's `final_cost` is the residual itself, re-evaluated with doubles at the solution.
//
// A fit converged when the solver terminated with CONVERGENCE *and* the final cost is finite: the
// solver can report convergence after the objective became infinite or NaN, and such a fit is not
// a success.
#pragma once

#include <ceres/dynamic_autodiff_cost_function.h>
#include <ceres/solver.h>

#include <array>
#include <string>
#include <tuple>

#include "quorvel/scalar.hpp"
#include "quorvel/types.hpp"

namespace quorvel {

// Addresses registered for the empty phi or theta block when p or q is 0. Never read or written;
// they only give a size-0 block a valid address distinct from every other block.
extern double phi_placeholder;
extern double theta_placeholder;

// The three parameter-block addresses of a parameter set, in the order phi, theta, mu, with the
// placeholders standing in for an empty phi or theta.
inline std::array<double*, 3> parameter_blocks(arma_params& params) {
    return {params.phi.size() > 0 ? params.phi.data() : &phi_placeholder,
            params.theta.size() > 0 ? params.theta.data() : &theta_placeholder, &params.mu};
}

// Checks every field an estimator relies on, since the fields of a model are independently
// assignable: p, q >= 0, r == max(p, q), n == length of y, y non-empty and finite, sigma and mu
// finite. Throws std::invalid_argument naming the offending field.
void validate_model(const arma_model& model);

// Throws std::invalid_argument, naming `what`, unless params has model.p AR and model.q MA
// coefficients.
void validate_param_lengths(const arma_model& model, const arma_params& params,
                            const std::string& what);

// Initialises glog once per process (unless the host already did) and silences it: the library
// prints nothing on standard output or standard error.
void init_solver_logging();

// Default Ceres options with the line-search minimiser (LBFGS, Wolfe line search, 50 iterations).
ceres::Solver::Options make_solver_options();

// phi, theta and mu read from the three parameter blocks of a functor evaluation.
template <typename T>
std::tuple<vector_t<T>, vector_t<T>, T> unpack_params(const arma_model& model,
                                                      T const* const* parameters) {
    vector_t<T> phi(model.p);
    for (int j = 0; j < model.p; ++j) {
        phi[j] = parameters[0][j];
    }
    vector_t<T> theta(model.q);
    for (int j = 0; j < model.q; ++j) {
        theta[j] = parameters[1][j];
    }
    return {std::move(phi), std::move(theta), parameters[2][0]};
}

// Solves the problem posed by `cost_function` (which the problem takes over) from `start.params`
// and returns the fit, recording `start` as its initial values. Throws std::invalid_argument,
// before touching the solver, when the start's parameter lengths do not match the model.
arma_fit solve_estimation(const arma_model& model, const arma_fit& start,
                          ceres::DynamicCostFunction* cost_function,
                          const ceres::Solver::Options& options, estimation_method method);

// The frame for a newly created functor, whose ownership passes to the cost function.
template <typename F>
arma_fit run_estimation(const arma_model& model, const arma_fit& start, F* functor,
                        estimation_method method) {
    auto* cost_function = new ceres::DynamicAutoDiffCostFunction<F, 4>(functor);
    return solve_estimation(model, start, cost_function, make_solver_options(), method);
}

}  // namespace quorvel
