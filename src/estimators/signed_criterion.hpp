// Minimising a criterion that takes either sign.
//
// The solver minimises half the square of its residual. For a criterion L that is positive this
// minimises L, but where L is negative it maximises L. The likelihood-type criteria of the MLE and
// the filtered tau estimator are logarithms of scales, negative for every series whose scale is
// below about 1/sqrt(n) (daily returns, say), so they cannot be handed to the solver as they are.
//
// The solver is given r = exp((L - L0) / n) instead, L0 being the criterion at the starting point
// (0 if that is not finite). r is positive and increasing in L, so its half square has the
// minimiser of L whatever the sign of L; it is 1 at the start and free of the series' units, so the
// solver's tolerances mean the same for every scale of data. exp(L / n) is the geometric-mean form
// of the criterion (for the MLE, S times the geometric mean of the variances F_t).
//
// The solver stops when an iteration changes its cost r^2 / 2 by less than a fraction of it, and
// that relative change is exp(2 dL / n) - 1: a fixed fraction is a tolerance on L that loosens in
// proportion to n (with the default 1e-6, a change of 0.01 in L stopped the MLE after one
// iteration at n = 20 000). The fraction is therefore set from n, so that the solver stops when L
// changes by less than a given amount, whatever n.
//
// The fit reports L itself: its final cost is the criterion re-evaluated with doubles at the
// solution, and it has converged only if that value is finite.
#pragma once

#include <cmath>

#include "estimators/frame.hpp"
#include "quorvel/missing.hpp"
#include "quorvel/types.hpp"

namespace quorvel {

template <typename F>
struct exponential_criterion {
    F criterion;
    double offset;  // L0
    double count;   // n

    template <typename T>
    bool operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                    T* residual) const {
        using std::exp;
        T value(0.0);
        criterion(phi, theta, mu, &value);
        residual[0] = exp((value - offset) / count);
        return true;
    }
};

// The estimation frame for a criterion of either sign, stopping when an iteration changes L by less
// than `tolerance`; `criterion` is copied.
template <typename F>
arma_fit run_signed_estimation(const arma_model& model, const arma_fit& start, const F& criterion,
                               estimation_method method, double tolerance,
                               ceres::Solver::Options options = make_solver_options()) {
    const double start_value = evaluate_criterion(criterion, start.params);
    const double offset = std::isfinite(start_value) ? start_value : 0.0;
    const double count = static_cast<double>(observed_count(model.y));
    options.function_tolerance = std::expm1(2.0 * tolerance / count);
    arma_fit fit = run_estimation(
        model, start, new exponential_criterion<F>{criterion, offset, count}, method, options);
    fit.result.final_cost = evaluate_criterion(criterion, fit.params);
    fit.result.convergence = fit.result.convergence && std::isfinite(fit.result.final_cost);
    return fit;
}

}  // namespace quorvel
