/*
 * Computes the least-squares criterion from the counted classical residuals and fits a model with
 * it. The solver works on the problem's standard series from the Hannan-Rissanen start, and a
 * second cost on the caller's series serves the conversion back.
 */
#include "estimators/ols.hpp"

namespace quorvel::ols {

template <typename T>
bool cost::operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                      const vector_t<T>& beta, T* residual) const {
    const vector_t<T> path = series.regression(beta);
    const vector_t<T> e = series.counted<T>(
        classical_residuals<T>(series, phi, theta, criterion_series::mean(mu, path)));
    T sum(0.0);
    for (Eigen::Index t = 0; t < e.size(); ++t) {
        sum += e[t] * e[t];
    }
    // The divisor is the number of residuals left after counting, so it matches the terms summed:
    // residuals 1, 2 and 2 give 9 in the ARMA form and 3 in levels.
    residual[0] = series.arma_form() ? sum : sum / static_cast<double>(e.size());
    return true;
}

template bool cost::operator()<double>(const vector_t<double>&, const vector_t<double>&,
                                       const double&, const vector_t<double>&, double*) const;
template bool cost::operator()<jet>(const vector_t<jet>&, const vector_t<jet>&, const jet&,
                                    const vector_t<jet>&, jet*) const;

sarima_fit fit(const problem& pb) {
    const start_point start = hannan_rissanen_start(pb, false);
    const standard_fit fit =
        solve(pb, start.params, start.result, new cost{pb.standard}, estimation_method::ols);
    return in_caller_units(pb, fit, cost{pb.caller_series()});
}

}  // namespace quorvel::ols
