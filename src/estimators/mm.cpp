#include "estimators/mm.hpp"

#include "estimators/frame.hpp"
#include "estimators/s.hpp"
#include "quorvel/filters/classical.hpp"
#include "quorvel/missing.hpp"
#include "quorvel/robust.hpp"

namespace quorvel {

namespace mm {

template <typename T>
T mean_rho(const vector_t<T>& residuals, double scale, int divisor) {
    return sum_rho(residuals, T(scale), rho_optimal_scale) / static_cast<double>(divisor);
}

template <typename T>
bool cost::operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                      T* residual) const {
    const vector_t<T> e = classical_residuals(model, phi, theta, mu);
    // The missing times' residuals are exactly 0 and add rho(0) = 0; only the divisor counts
    // observations.
    residual[0] = mean_rho(e, scale, observed_count(model.y) - static_cast<int>(phi.size()));
    return true;
}

template double mean_rho<double>(const vector_t<double>&, double, int);
template jet mean_rho<jet>(const vector_t<jet>&, double, int);
template bool cost::operator()<double>(const vector_t<double>&, const vector_t<double>&,
                                       const double&, double*) const;
template bool cost::operator()<jet>(const vector_t<jet>&, const vector_t<jet>&, const jet&,
                                    jet*) const;

}  // namespace mm

namespace estimators {

arma_fit mm_step(const arma_model& model, arma_fit start, ceres::DynamicCostFunction* cost_function,
                 ceres::Solver::Options options) {
    return solve_estimation(model, start, cost_function, options, estimation_method::mm);
}

arma_fit mm(const arma_model& model) {
    const arma_model standard = standardised(model);
    const arma_fit fit_s = s(standard);
    const double scale = fit_s.result.final_cost;
    const arma_fit fit = mm_step(
        standard, fit_s, region_cost_function(standard, new ::quorvel::mm::cost{standard, scale}),
        make_solver_options());
    return fit_in_caller_units(model, fit, ::quorvel::mm::cost{model, model.sigma * scale});
}

}  // namespace estimators

}  // namespace quorvel
