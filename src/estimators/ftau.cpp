#include "estimators/ftau.hpp"

#include <cmath>
#include <limits>

#include "estimators/frame.hpp"
#include "estimators/hannan_rissanen.hpp"
#include "estimators/signed_criterion.hpp"

namespace quorvel {

namespace ftau {

cost::cost(const arma_model& model)
    : model(model),
      m(state_dimension(model.p, model.q)),
      filter_data(make_robust_filter_data(model, m)) {}

template <typename T>
bool cost::operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                      T* residual) const {
    using std::log;
    // A series whose robust scale is zero gives the filter no state noise: its predicted scales
    // then shrink towards zero and L falls without bound, a descent the solver would follow to a
    // meaningless finite stopping point. There is no criterion to minimise.
    if (!(filter_data.noise_scale > 0.0)) {
        residual[0] = T(std::numeric_limits<double>::quiet_NaN());
        return true;
    }
    vector_t<T> z;
    const T sum_log_variances = standardised_robust_errors(model, filter_data, phi, theta, mu, z);
    residual[0] = sum_log_variances + static_cast<double>(z.size()) * log(tau_scale_sum(z));
    return true;
}

template bool cost::operator()<double>(const vector_t<double>&, const vector_t<double>&,
                                       const double&, double*) const;
template bool cost::operator()<jet>(const vector_t<jet>&, const vector_t<jet>&, const jet&,
                                    jet*) const;

}  // namespace ftau

namespace estimators {

arma_fit ftau(const arma_model& model) {
    const arma_model standard = standardised(model);
    // The criterion is resolved only to the M-scale's relative tolerance, 1e-6 of n ln T: a change
    // of L below 5e-7 n is no change of the fit.
    //
    // It is also a staircase. rho_tau steps up by 0.032 at 2.8, so L jumps by about 0.032 / mean
    // rho_tau, some 0.2, whenever a standardised error crosses 2.8, and the jets see only the
    // smooth part between the jumps. The errors near 2.8, and with them the jumps per unit of
    // parameter change, grow in number with n; near the optimum the Wolfe zoom then spends its
    // whole budget (20 steps an iteration by default) looking for a stretch between two jumps where
    // the curvature condition holds, for gains far below one jump. A budget of 6 steps ends such a
    // search with the best point of sufficient decrease it has found.
    ceres::Solver::Options options = make_solver_options();
    options.max_num_line_search_step_size_iterations = 6;
    const arma_fit fit = run_signed_estimation(standard, clipped_hannan_rissanen_fit(standard),
                                               ::quorvel::ftau::cost(standard),
                                               estimation_method::ftau, 5e-7 * model.n, options);
    return fit_in_caller_units(model, fit, ::quorvel::ftau::cost(model));
}

}  // namespace estimators

}  // namespace quorvel
