#include "quorvel/estimators/ftau.hpp"

#include <cmath>

#include "quorvel/estimators/frame.hpp"
#include "quorvel/estimators/hannan_rissanen.hpp"
#include "quorvel/estimators/signed_criterion.hpp"

namespace quorvel {

namespace ftau {

cost::cost(const arma_model& model)
    : model(model),
      m(state_dimension(model.p, model.q)),
      filter_data(make_robust_filter_data(model, m)) {}

template <typename T>
bool cost::operator()(T const* const* parameters, T* residual) const {
    using std::log;
    const auto [phi, theta, mu] = unpack_params(model, parameters);
    robust_filter_output<T> filtered = robust_filter(model, filter_data, phi, theta, mu);
    // The errors are standardised in place: they are not needed afterwards.
    vector_t<T>& z = filtered.errors;
    T sum_log_variances(0.0);
    for (int t = 0; t < model.n; ++t) {
        const T s = filtered.scales[t];
        sum_log_variances += log(s * s);
        z[t] = z[t] / s;
    }
    residual[0] = sum_log_variances + static_cast<double>(model.n) * log(tau_scale_sum(z));
    return true;
}

template bool cost::operator()<double>(double const* const*, double*) const;
template bool cost::operator()<jet>(jet const* const*, jet*) const;

}  // namespace ftau

namespace estimators {

arma_fit ftau(const arma_model& model) {
    const arma_model standard = standardised(model);
    const arma_fit fit = run_signed_estimation(standard, clipped_hannan_rissanen_fit(standard),
                                               ::quorvel::ftau::cost(standard),
                                               estimation_method::ftau, 5e-7 * standard.n);
    return fit_in_caller_units(model, fit, ::quorvel::ftau::cost(model));
}

}  // namespace estimators

}  // namespace quorvel
