#include "estimators/ols.hpp"

#include "estimators/frame.hpp"
#include "estimators/hannan_rissanen.hpp"
#include "quorvel/filters/classical.hpp"

namespace quorvel {

namespace ols {

template <typename T>
bool cost::operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                      T* residual) const {
    const vector_t<T> e = classical_residuals(model, phi, theta, mu);
    T sum(0.0);
    for (Eigen::Index t = 0; t < e.size(); ++t) {
        sum += e[t] * e[t];
    }
    residual[0] = sum;
    return true;
}

template bool cost::operator()<double>(const vector_t<double>&, const vector_t<double>&,
                                       const double&, double*) const;
template bool cost::operator()<jet>(const vector_t<jet>&, const vector_t<jet>&, const jet&,
                                    jet*) const;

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
