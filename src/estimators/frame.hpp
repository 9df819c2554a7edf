// The estimation frame shared by every optimising estimator.
//
// An estimator is a single scalar residual computed by a cost functor from the expanded parameters
// (phi, theta, mu), differentiated with four-slot jets and minimised by Ceres' line-search
// minimiser from a starting fit. The solver's parameter blocks, and how they become the expanded
// parameters, are the parameter map's (parameter_map.hpp). Ceres minimises half the square of the
// residual; a fit's `final_cost` is the residual itself, re-evaluated with doubles at the solution.
//
// The solver moves in region coordinates (estimators/region.hpp), so every point it visits is a
// stationary and invertible model. A fit converged when the solver terminated with CONVERGENCE,
// the final cost is finite, the solution lies strictly inside that region and its mean within the
// range of the series: the solver can report convergence after the objective became infinite or
// NaN, with a partial autocorrelation rounded to +-1, or, near a unit root where the mean is barely
// identified, with a mean beyond every observation, and none of these is a success.
//
// Estimates must not depend on the units of the data: for y -> a + b y the same phi and theta and
// mu -> a + b mu. The solver's tolerances and step sizes are absolute in places, so each estimator
// fits the standardised series (y - mu) / sigma, with the model's own robust location and scale,
// and maps the solution back; its final cost is then re-evaluated on the caller's series, where it
// has its usual meaning.
#pragma once

#include <ceres/dynamic_autodiff_cost_function.h>
#include <ceres/solver.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "estimators/parameter_map.hpp"
#include "quorvel/model.hpp"
#include "quorvel/scalar.hpp"
#include "quorvel/types.hpp"

namespace quorvel {

// The validated model with y replaced by (y - mu) / sigma, and mu = 0, sigma = 1. A model that is
// already standardised comes back unchanged, bit for bit.
arma_model standardised(const arma_model& model);

// Parameters of the standardised series in the units of `model`: mu -> mu + sigma mu.
arma_params in_caller_units(const arma_model& model, const arma_params& standard);

// Initialises glog once per process (unless the host already did) and silences it: the library
// prints nothing on standard output or standard error.
void init_solver_logging();

// Default Ceres options with the line-search minimiser (LBFGS, Wolfe line search, 50 iterations).
ceres::Solver::Options make_solver_options();

// The criterion functor F evaluated with doubles at params.
template <typename F>
double evaluate_criterion(const F& criterion, const arma_params& params) {
    double value = 0.0;
    criterion(params.phi, params.theta, params.mu, &value);
    return value;
}

// The cost function the solver minimises for a newly created functor of (phi, theta, mu), whose
// ownership passes to it: the functor evaluated at the coordinates of the model's parameter map.
template <typename F>
ceres::DynamicCostFunction* region_cost_function(const arma_model& model, F* functor) {
    return new ceres::DynamicAutoDiffCostFunction<mapped_functor<F>, 4>(
        new mapped_functor<F>{std::unique_ptr<const F>(functor), parameter_map(orders_of(model))});
}

// Solves the problem posed by `cost_function`, a function of the parameter map's coordinates that
// the problem takes over, from `start.params` pulled into the region, and returns the fit,
// recording `start` as its initial values. Throws std::invalid_argument, before touching the
// solver, when the start's parameter lengths do not match the model.
arma_fit solve_estimation(const arma_model& model, const arma_fit& start,
                          ceres::DynamicCostFunction* cost_function,
                          const ceres::Solver::Options& options, estimation_method method);

// The frame for a newly created functor, whose ownership passes to the cost function.
template <typename F>
arma_fit run_estimation(const arma_model& model, const arma_fit& start, F* functor,
                        estimation_method method,
                        const ceres::Solver::Options& options = make_solver_options()) {
    return solve_estimation(model, start, region_cost_function(model, functor), options, method);
}

// The fit of `model` from a fit of standardised(model): parameters and initial parameters in the
// caller's units, the final cost re-evaluated by `criterion` (a functor built on `model`), and
// convergence only if that value is finite. A fit starts either from a closed-form estimate,
// whose cost is 0, or from an S-type stage, whose cost is a scale of the series; either way the
// initial cost in the caller's units is sigma times the standardised one.
template <typename F>
arma_fit fit_in_caller_units(const arma_model& model, const arma_fit& standard_fit,
                             const F& criterion) {
    const arma_params params = in_caller_units(model, standard_fit.params);
    estimation_result result = standard_fit.result;
    result.final_cost = evaluate_criterion(criterion, params);
    result.convergence = result.convergence && std::isfinite(result.final_cost);
    std::optional<arma_params> initial_params;
    if (standard_fit.initial_params) {
        initial_params = in_caller_units(model, *standard_fit.initial_params);
    }
    std::optional<estimation_result> initial_result = standard_fit.initial_result;
    if (initial_result) {
        initial_result->final_cost *= model.sigma;
    }
    return arma_fit(model, params, result, initial_params, initial_result);
}

}  // namespace quorvel
