/*
 * Fits by running the solver on the standardised series from each start, keeping the candidate
 * with the smallest M-scale, and then converting that winner to the caller's units.
 */
#include "estimators/s.hpp"

#include <vector>

#include "quorvel/robust.hpp"

namespace quorvel::s {

template <typename T>
bool cost::operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                      const vector_t<T>& beta, T* residual) const {
    const vector_t<T> path = series.regression(beta);
    const vector_t<T> e = series.counted<T>(
        classical_residuals<T>(series, phi, theta, criterion_series::mean(mu, path)));
    residual[0] = m_scale<T>(e, 1.625, rho_s_scale);
    return true;
}

// The template body is visible only in this file, so both scalar types are instantiated here:
// double for plain values, jet for derivatives.
template bool cost::operator()<double>(const vector_t<double>&, const vector_t<double>&,
                                       const double&, const vector_t<double>&, double*) const;
template bool cost::operator()<jet>(const vector_t<jet>&, const vector_t<jet>&, const jet&,
                                    const vector_t<jet>&, jet*) const;

standard_fit stage(const problem& pb) {
    const start_point start = hannan_rissanen_start(pb, true);
    std::vector<standard_fit> fits;
    for (const sarima_params& from : seasonal_starts(pb, start.params)) {
        fits.push_back(solve(pb, from, start.result, new cost{pb.standard}, estimation_method::s));
    }
    return smallest(fits);
}

sarima_fit fit(const problem& pb) {
    // The stage's cost is a scale in solver units, so the criterion is built again on the caller's
    // series.
    return in_caller_units(pb, stage(pb), cost{pb.caller_series()});
}

}  // namespace quorvel::s
