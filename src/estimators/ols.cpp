#include "quorvel/estimators/ols.hpp"

#include "quorvel/estimators/frame.hpp"
#include "quorvel/estimators/hannan_rissanen.hpp"
#include "quorvel/filters/classical.hpp"

namespace quorvel {

namespace ols {

template <typename T>
bool cost::operator()(T const* const* parameters, T* residual) const {
    const auto [phi, theta, mu] = unpack_params(model, parameters);
    const vector_t<T> e = classical_residuals(model, phi, theta, mu);
    T sum(0.0);
    for (Eigen::Index t = 0; t < e.size(); ++t) {
        sum += e[t] * e[t];
    }
    residual[0] = sum;
    return true;
}

template bool cost::operator()<double>(double const* const*, double*) const;
template bool cost::operator()<jet>(jet const* const*, jet*) const;

}  // namespace ols

namespace estimators {

arma_fit ols(const arma_model& model) {
    const arma_model standard = standardised(model);
    const arma_fit fit = run_estimation(standard, hannan_rissanen_fit(standard),
                                        new ::quorvel::ols::cost{standard}, estimation_method::ols);
    return fit_in_caller_units(model, fit, ::quorvel::ols::cost{model});
}

}  // namespace estimators

}  // namespace quorvel
