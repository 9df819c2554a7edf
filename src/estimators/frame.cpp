#include "estimators/frame.hpp"

#include <glog/logging.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvel/missing.hpp"
#include "quorvel/roots.hpp"

namespace quorvel {

namespace {

// Process-wide; fits run on several threads at once, so the set-up runs exactly once.
std::once_flag solver_logging_once;

}  // namespace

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

    const parameter_map map(orders_of(model));
    std::vector<Vector> working = map.coordinates(start.params);
    // An empty block (p or q = 0) still needs an address of its own that no other block has; it is
    // never read or written.
    std::vector<double> placeholders(working.size());
    std::vector<double*> blocks;
    for (std::size_t b = 0; b < working.size(); ++b) {
        cost_function->AddParameterBlock(static_cast<int>(working[b].size()));
        blocks.push_back(working[b].size() > 0 ? working[b].data() : &placeholders[b]);
    }
    cost_function->SetNumResiduals(1);

    ceres::Problem problem;
    problem.AddResidualBlock(owned.release(), nullptr, blocks);
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);

    double final_cost = 0.0;
    cost_function->Evaluate(blocks.data(), &final_cost, nullptr);
    const arma_params solution = map.parameters(working);
    // Near a unit root the mean is barely identified, and a solver may wander off to a mean that
    // no observation is near; such a fit is not one to report as converged.
    const Vector observed = has_missing(model.y) ? observed_values(model.y) : model.y;
    const bool mean_within_data =
        observed.minCoeff() <= solution.mu && solution.mu <= observed.maxCoeff();
    const bool convergence = summary.termination_type == ceres::CONVERGENCE &&
                             std::isfinite(final_cost) && stationarity_check(solution.phi) &&
                             invertibility_check(solution.theta) && mean_within_data;

    estimation_result result{method, convergence, final_cost, summary.FullReport()};
    return arma_fit(model, solution, result, start.params, start.result);
}

}  // namespace quorvel
