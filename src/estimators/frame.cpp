#include "quorvel/estimators/frame.hpp"

#include <glog/logging.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "quorvel/simulation/roots.hpp"

namespace quorvel {

double phi_placeholder = 0.0;
double theta_placeholder = 0.0;

namespace {

// Process-wide; fits run on several threads at once, so the set-up runs exactly once.
std::once_flag solver_logging_once;

[[noreturn]] void reject(const std::string& message) {
    throw std::invalid_argument(message);
}

// A value held by more than half of the observations is the median, and the median of the absolute
// deviations from it is 0: the series has no scale to standardise by. Such a run of equal values
// covers the middle position of the sorted series, so only the value there needs counting.
void require_spread(const Vector& y) {
    Vector values = y;
    const Eigen::Index half = values.size() / 2;
    std::nth_element(values.data(), values.data() + half, values.data() + values.size());
    const double middle = values[half];
    if (2 * (y.array() == middle).count() > y.size()) {
        std::ostringstream os;
        os << "the series has no spread: more than half of its values are equal to " << middle;
        reject(os.str());
    }
}

}  // namespace

void validate_model(const arma_model& model) {
    if (model.p < 0 || model.q < 0) {
        reject("model.p and model.q must be non-negative, got p = " + std::to_string(model.p) +
               ", q = " + std::to_string(model.q));
    }
    if (model.r != std::max(model.p, model.q)) {
        reject("model.r is " + std::to_string(model.r) + " but max(p, q) is " +
               std::to_string(std::max(model.p, model.q)) + "; r must equal max(p, q)");
    }
    if (model.y.size() == 0) {
        reject("model.y must hold at least one observation, got an empty series");
    }
    if (model.n != model.y.size()) {
        reject("model.n is " + std::to_string(model.n) + " but model.y holds " +
               std::to_string(model.y.size()) + " observations; n must equal the length of y");
    }
    for (Eigen::Index i = 0; i < model.y.size(); ++i) {
        if (!std::isfinite(model.y[i])) {
            std::ostringstream os;
            os << "model.y must hold finite numbers only, but y[" << i << "] is " << model.y[i];
            reject(os.str());
        }
    }
    require_spread(model.y);
    if (!(std::isfinite(model.sigma) && model.sigma > 0.0)) {
        std::ostringstream os;
        os << "model.sigma must be a finite number > 0 (the scale of the series), got "
           << model.sigma;
        reject(os.str());
    }
    if (!std::isfinite(model.mu)) {
        std::ostringstream os;
        os << "model.mu must be finite (the location of the series), got " << model.mu;
        reject(os.str());
    }
}

arma_model standardised(const arma_model& model) {
    validate_model(model);
    arma_model standard = model;
    standard.y = (model.y.array() - model.mu) / model.sigma;
    standard.mu = 0.0;
    standard.sigma = 1.0;
    return standard;
}

arma_params in_caller_units(const arma_model& model, const arma_params& standard) {
    return {standard.phi, standard.theta, model.mu + model.sigma * standard.mu};
}

void validate_param_lengths(const arma_model& model, const arma_params& params,
                            const std::string& what) {
    if (params.phi.size() != model.p || params.theta.size() != model.q) {
        reject(what + " have " + std::to_string(params.phi.size()) + " AR and " +
               std::to_string(params.theta.size()) + " MA coefficients, but the model has p = " +
               std::to_string(model.p) + " and q = " + std::to_string(model.q));
    }
}

void init_solver_logging() {
    std::call_once(solver_logging_once, [] {
        // A second InitGoogleLogging aborts the process, and the host may have initialised glog.
        if (!google::IsGoogleLoggingInitialized()) {
            google::InitGoogleLogging("quorvel");
        }
        FLAGS_minloglevel = 3;
        FLAGS_logtostderr = false;
    });
}

ceres::Solver::Options make_solver_options() {
    ceres::Solver::Options options;
    options.minimizer_type = ceres::LINE_SEARCH;
    return options;
}

arma_fit solve_estimation(const arma_model& model, const arma_fit& start,
                          ceres::DynamicCostFunction* cost_function,
                          const ceres::Solver::Options& options, estimation_method method) {
    std::unique_ptr<ceres::DynamicCostFunction> owned(cost_function);
    validate_param_lengths(model, start.params, "the starting parameters");
    init_solver_logging();

    arma_params working = to_region(start.params);
    const std::array<double*, 3> blocks = parameter_blocks(working);
    cost_function->AddParameterBlock(model.p);
    cost_function->AddParameterBlock(model.q);
    cost_function->AddParameterBlock(1);
    cost_function->SetNumResiduals(1);

    ceres::Problem problem;
    problem.AddResidualBlock(owned.release(), nullptr, blocks[0], blocks[1], blocks[2]);
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);

    double final_cost = 0.0;
    cost_function->Evaluate(blocks.data(), &final_cost, nullptr);
    const arma_params solution = from_region(working);
    const bool convergence = summary.termination_type == ceres::CONVERGENCE &&
                             std::isfinite(final_cost) && stationarity_check(solution.phi) &&
                             invertibility_check(solution.theta);

    estimation_result result{method, convergence, final_cost, summary.FullReport()};
    return arma_fit(model, solution, result, start.params, start.result);
}

}  // namespace quorvel
