#include "estimators/s.hpp"

#include "estimators/frame.hpp"
#include "estimators/hannan_rissanen.hpp"
#include "quorvel/filters/classical.hpp"
#include "quorvel/missing.hpp"
#include "quorvel/robust.hpp"

namespace quorvel {

namespace s {

template <typename T>
bool cost::operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                      T* residual) const {
    const vector_t<T> e = classical_residuals(model, phi, theta, mu);
    residual[0] = has_missing(model.y)
                      ? m_scale<T>(observed_entries(e, model.y), 1.625, rho_s_scale)
                      : m_scale<T>(e, 1.625, rho_s_scale);
    return true;
}

template bool cost::operator()<double>(const vector_t<double>&, const vector_t<double>&,
                                       const double&, double*) const;
template bool cost::operator()<jet>(const vector_t<jet>&, const vector_t<jet>&, const jet&,
                                    jet*) const;

}  // namespace s

namespace estimators {

arma_fit s(const arma_model& model) {
    const arma_model standard = standardised(model);
    const arma_fit fit = run_estimation(standard, clipped_hannan_rissanen_fit(standard),
                                        new ::quorvel::s::cost{standard}, estimation_method::s);
    return fit_in_caller_units(model, fit, ::quorvel::s::cost{model});
}

}  // namespace estimators

}  // namespace quorvel
