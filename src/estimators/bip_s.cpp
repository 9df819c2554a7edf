#include "estimators/bip_s.hpp"

#include "estimators/frame.hpp"
#include "estimators/hannan_rissanen.hpp"
#include "quorvel/filters/bip.hpp"
#include "quorvel/missing.hpp"
#include "quorvel/robust.hpp"

namespace quorvel {

namespace estimators {

template <typename T>
bool bip_s_functor::operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                               T* residual) const {
    const T sigma = bip_innovation_scale(model.sigma, phi, theta);
    const vector_t<T> u = bip_residuals(model, phi, theta, mu, sigma);
    residual[0] = has_missing(model.y)
                      ? m_scale<T>(observed_entries(u, model.y), 1.625, rho_s_scale)
                      : m_scale<T>(u, 1.625, rho_s_scale);
    return true;
}

template bool bip_s_functor::operator()<double>(const vector_t<double>&, const vector_t<double>&,
                                                const double&, double*) const;
template bool bip_s_functor::operator()<jet>(const vector_t<jet>&, const vector_t<jet>&, const jet&,
                                             jet*) const;

arma_fit bip_s(const arma_model& model) {
    const arma_model standard = standardised(model);
    const arma_fit fit = run_estimation(standard, clipped_hannan_rissanen_fit(standard),
                                        new bip_s_functor{standard}, estimation_method::bs);
    return fit_in_caller_units(model, fit, bip_s_functor{model});
}

}  // namespace estimators

}  // namespace quorvel
