// The estimation frame: every estimator fits every model through it.
//
// A model is ARIMA(p, d, q)(P, D, Q)s (quorvel/sarima.hpp); an ARMA(p, q) model is the case
// d = D = P = Q = 0, fitted by the same frame and the same criteria. An estimator is a single
// scalar criterion computed by a cost functor from the expanded parameters (phi, theta, mu),
// differentiated with four-slot jets and minimised by Ceres' line-search minimiser from a starting
// fit. The solver moves in the parameter map's coordinates (parameter_map.hpp): every point it
// visits is stationary and invertible in each factor. Ceres minimises half the square of the
// criterion; a fit's `final_cost` is the criterion itself, re-evaluated with doubles at the
// solution.
//
// What a criterion sees (criterion_series below). A stationary model without seasonal factors
// runs the ARMA recursions on y, every one of its n residuals counted, the r = max(p, q) leading
// zeros of the conditional start-up included. Any other model runs its filter in levels on the
// integrated AR polynomial with the recursion constant c = mu (1 - sum of the stationary AR
// coefficients), and its residuals before the filter's start (the longer of the integrated AR and
// the MA polynomial) are left out: with a long seasonal polynomial they would be a sizeable share
// of the sample.
//
// A fit converged when the solver terminated with CONVERGENCE, the final cost is finite, the
// solution is strictly stationary and invertible and its mean within the range of the observed
// (differenced) series: the solver can report convergence after the objective became infinite or
// NaN, with a partial autocorrelation rounded to +-1, or, near a unit root where the mean is barely
// identified, with a mean beyond every observation, and none of these is a success.
//
// Estimates must not depend on the units of the data: for y -> a + b y the same coefficients and
// mu -> a + b mu (b mu with differencing). The solver's tolerances and step sizes are absolute in
// places, so each estimator fits the levels shifted and divided by the robust scale of the
// differenced series w, and maps the solution back; its final cost is then re-evaluated on the
// caller's series, where it has its usual meaning.
#pragma once

#include <ceres/dynamic_autodiff_cost_function.h>
#include <ceres/solver.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "estimators/parameter_map.hpp"
#include "quorvel/filters/classical.hpp"
#include "quorvel/filters/deterministic.hpp"
#include "quorvel/missing.hpp"
#include "quorvel/sarima.hpp"
#include "quorvel/scalar.hpp"
#include "quorvel/types.hpp"

namespace quorvel {

// Initialises glog once per process (unless the host already did) and silences it: the library
// prints nothing on standard output or standard error.
void init_solver_logging();

// Default Ceres options with the line-search minimiser (LBFGS, Wolfe line search, 50 iterations).
ceres::Solver::Options make_solver_options();

// Whether a model is fitted by the recursions of a stationary ARMA model: no differencing and no
// seasonal factor.
bool has_arma_form(const model_orders& orders);

// The series a criterion is evaluated on, in one of the two forms of the note above.
struct criterion_series {
    // A stationary ARMA model's series as it is: the ARMA form.
    criterion_series(const arma_model& model);  // NOLINT: an ARMA model is such a series
    // The levels y of a model of these orders, whose recursions start at `start`; the ARMA form
    // when the orders have one, with the given location and scale as the model's.
    criterion_series(const Vector& y, const model_orders& orders, int start, double location = 0.0,
                     double scale = 1.0, const Eigen::MatrixXd& regressors = Eigen::MatrixXd());

    std::optional<arma_model> arma;  // the ARMA form's model, its series as given
    Vector y;                        // in levels: the levels, the start-up's gaps filled
    Vector delta;                    // differencing_coefficients of the orders
    int start = 0;                   // the first residual of a recursion in levels
    bool gaps = false;               // whether y has missing levels
    Eigen::MatrixXd x;               // the regressors, in the units of y; no columns without them

    bool arma_form() const { return arma.has_value(); }

    // x_t' beta at every level; empty without regressors.
    template <typename T>
    vector_t<T> regression(const vector_t<T>& beta) const {
        return regression_path<T>(x, beta);
    }

    // The mean mu, with the regression's path when there is one; `path` must outlive it.
    template <typename T>
    static deterministic<T> mean(const T& mu, const vector_t<T>& path) {
        return path.size() > 0 ? deterministic<T>(mu, path) : deterministic<T>(mu);
    }

    template <typename T>
    vector_t<T> integrated(const vector_t<T>& phi) const {
        return integrated_coefficients<T>(phi, delta);
    }

    // The residuals a criterion counts, at the observed times: in the ARMA form all n, the leading
    // zeros included; in levels those from the start on.
    // Taken by value, so that the ARMA form of a series without gaps hands back the very vector
    // it was given, without a copy.
    template <typename T>
    vector_t<T> counted(vector_t<T> residuals) const {
        if (arma) {
            if (gaps) {
                return observed_entries<T>(residuals, arma->y);
            }
            return residuals;
        }
        const Eigen::Index count = residuals.size() - start;
        if (!gaps) {
            return residuals.tail(count);
        }
        return observed_entries<T>(residuals.tail(count), y.tail(count));
    }

    // The divisor of a mean of rho over the counted residuals of a model with p AR coefficients:
    // the observations less p in the ARMA form (the leading zeros add rho(0) = 0), their count in
    // levels.
    int rho_divisor(int counted, int p) const {
        return arma ? observed_count(arma->y) - p : counted;
    }
};

template <typename T>
T recursion_constant(const vector_t<T>& phi, const T& mu) {
    return phi.size() == 0 ? mu : (1.0 - phi.sum()) * mu;
}

// The classical residuals of the series: the ARMA recursion, or the recursion in levels.
template <typename T>
vector_t<T> classical_residuals(const criterion_series& series, const vector_t<T>& phi,
                                const vector_t<T>& theta, const deterministic<T>& mean);

// The model as the solver sees it: the levels shifted and divided by the scale of w, so that w
// itself is standardised. A shift of the levels leaves every difference alone; without
// differencing it is w's own location, and the mean is then measured from it.
struct problem {
    explicit problem(const sarima_model& model);

    const sarima_model& model;
    parameter_map map;
    double shift;
    Vector regressor_scales;     // the largest absolute value of each regressor
    Eigen::MatrixXd standard_x;  // the regressors divided by those scales
    criterion_series standard;   // the standardised levels
    Vector w;                    // the standardised differenced series
    double mean_offset;

    int regressors() const { return static_cast<int>(model.regressors.cols()); }
    // The standardised regressors' effect on the standardised levels, x_t' beta; zeros without
    // regressors.
    Vector regression(const sarima_params& standard_params) const;

    bool arma_form() const { return standard.arma_form(); }

    // The mean in standard units when it is not fitted: 0 in the caller's.
    double fixed_mean() const { return -mean_offset / model.sigma; }

    sarima_params to_caller(const sarima_params& standard_params) const;

    // The caller's levels as a criterion sees them.
    criterion_series caller_series() const;
    // Standardised levels in the caller's units, as a criterion sees them.
    criterion_series in_caller_scale(const Vector& standard_levels) const;
    // Standardised levels as a criterion sees them.
    criterion_series standard_series(const Vector& standard_levels) const;

    // The standardised differences of the regressors, one column each (rows as w).
    Eigen::MatrixXd differenced_regressors() const;

    // The ARMA model of w an estimator on w works with, of the expanded orders.
    arma_model differenced_model(const Vector& series) const;
    // The same without the robust location and scale, which the likelihood does not use.
    arma_model likelihood_model(const Vector& series) const;

    // The count n of exp((L - L0) / n) for the likelihood-type criteria: the observed values in
    // the ARMA form, every difference in levels, a missing one included.
    double signed_count() const;
};

// A fit in the solver's units.
struct standard_fit {
    sarima_params params;
    estimation_result result;
    std::optional<sarima_params> initial_params;
    std::optional<estimation_result> initial_result;
};

// The criterion functor F evaluated with doubles at expanded ARMA parameters.
template <typename F>
double evaluate_criterion(const F& criterion, const arma_params& params) {
    double value = 0.0;
    criterion(params.phi, params.theta, params.mu, &value);
    return value;
}

// The criterion functor F evaluated with doubles at the factored parameters.
template <typename F>
double criterion_at(const F& criterion, const sarima_model& model, const sarima_params& params) {
    const auto [ar, ma, integrated] = sarima_polynomials(model, params);
    double value = 0.0;
    criterion(ar, ma, params.mu, params.beta, &value);
    return value;
}

// Minimises the criterion of a newly created functor (owned from here on) from `start`, in the
// parameter map's coordinates, the mean held at its fixed value when it is not fitted. Throws
// std::invalid_argument, before touching the solver, when the start's lengths do not match.
template <typename F>
standard_fit solve(const problem& pb, const sarima_params& start,
                   const std::optional<estimation_result>& start_result, F* functor,
                   estimation_method method,
                   const ceres::Solver::Options& options = make_solver_options());

standard_fit solve_cost_function(const problem& pb, const sarima_params& start,
                                 const std::optional<estimation_result>& start_result,
                                 ceres::DynamicCostFunction* cost_function,
                                 estimation_method method, const ceres::Solver::Options& options);

template <typename F>
standard_fit solve(const problem& pb, const sarima_params& start,
                   const std::optional<estimation_result>& start_result, F* functor,
                   estimation_method method, const ceres::Solver::Options& options) {
    return solve_cost_function(
        pb, start, start_result,
        new ceres::DynamicAutoDiffCostFunction<mapped_functor<F>, 4>(
            new mapped_functor<F>{std::unique_ptr<const F>(functor), pb.map}),
        method, options);
}

// The solver's residual for a criterion L of either sign: exp((L - L0) / n), positive and
// increasing in L, 1 at the start and free of the series' units. Minimising its half square
// minimises L whatever its sign; the likelihood-type criteria of the MLE and the filtered tau
// estimator are logarithms of scales, negative for every series whose scale is below about
// 1/sqrt(n) (daily returns, say). The solver stops when an iteration changes its cost by less
// than a fraction of it, exp(2 dL / n) - 1: a fixed fraction would be a tolerance on L that
// loosens in proportion to n (with the default 1e-6, a change of 0.01 in L stopped the MLE after
// one iteration at n = 20 000), so the fraction is set from n.
template <typename F>
struct exponential_criterion {
    F criterion;
    double offset;  // L0
    double count;   // n

    template <typename T>
    bool operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                    const vector_t<T>& beta, T* residual) const {
        using std::exp;
        T value(0.0);
        criterion(phi, theta, mu, beta, &value);
        residual[0] = exp((value - offset) / count);
        return true;
    }
};

// The criterion L of either sign (copied), stopping when an iteration changes L by less than
// `tolerance`; the fit reports L, and converged only if it is finite.
template <typename F>
standard_fit solve_signed(const problem& pb, const sarima_params& start,
                          const std::optional<estimation_result>& start_result, const F& criterion,
                          estimation_method method, double count, double tolerance,
                          ceres::Solver::Options options = make_solver_options()) {
    const double start_value = criterion_at(criterion, pb.model, start);
    const double offset = std::isfinite(start_value) ? start_value : 0.0;
    options.function_tolerance = std::expm1(2.0 * tolerance / count);
    standard_fit fit =
        solve(pb, start, start_result, new exponential_criterion<F>{criterion, offset, count},
              method, options);
    fit.result.final_cost = criterion_at(criterion, pb.model, fit.params);
    fit.result.convergence = fit.result.convergence && std::isfinite(fit.result.final_cost);
    return fit;
}

// A start: the parameters and how they were found.
struct start_point {
    sarima_params params;
    estimation_result result;
};

// The Hannan-Rissanen estimate of the non-seasonal factors (clipped into the region for the
// robust estimators), the seasonal factors at 0; white noise when the series is too short for its
// regressions. In the ARMA form it is the estimate on the standardised series itself.
start_point hannan_rissanen_start(const problem& pb, bool clipped);

// With regressors: their coefficients (and the mean) by least squares on the differences, by a
// few Huber-weighted steps from there when `robust`, then the Hannan-Rissanen estimate of the
// non-seasonal factors from the differences less the regression.
start_point regression_start(const problem& pb, bool robust);

// The starts of a criterion that is not convex in the seasonal MA factor: at 0 and at -0.5, a
// typical value for monthly data, whose basin the search from 0 does not always reach.
std::vector<sarima_params> seasonal_starts(const problem& pb, const sarima_params& start);

// The candidate with the smallest final cost; a NaN cost loses to any number.
const standard_fit& smallest(const std::vector<standard_fit>& fits);

// The fit in the caller's units: the parameters mapped back, the final cost re-evaluated by
// `caller_criterion` (a functor on the caller's series), convergence only if that is finite. A fit
// starts either from a closed-form estimate, whose cost is 0, or from an S-type stage, whose cost
// is a scale of the series; either way the initial cost in the caller's units is sigma times the
// standardised one.
template <typename F>
sarima_fit in_caller_units(const problem& pb, const standard_fit& fit, const F& caller_criterion) {
    sarima_fit out{pb.model, pb.to_caller(fit.params), fit.result, std::nullopt,
                   fit.initial_result};
    out.result.final_cost = criterion_at(caller_criterion, pb.model, out.params);
    out.result.convergence = fit.result.convergence && std::isfinite(out.result.final_cost);
    if (fit.initial_params) {
        out.initial_params = pb.to_caller(*fit.initial_params);
    }
    if (out.initial_result) {
        out.initial_result->final_cost *= pb.model.sigma;
    }
    return out;
}

}  // namespace quorvel
