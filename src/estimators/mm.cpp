/*
 * Refines an S estimate by minimising the mean of a bounded rho at a fixed scale. The S stage has
 * to run first: its parameters start the solver and its final cost becomes the scale. With
 * differencing, the series is repaired before the solver sees it, and the same repaired series
 * serves the result in the caller's units.
 */
#include "estimators/mm.hpp"

#include <optional>

#include "estimators/bip_mm.hpp"
#include "estimators/s.hpp"
#include "quorvel/robust.hpp"

namespace quorvel::mm {

template <typename T>
T mean_rho(const vector_t<T>& residuals, double scale, int divisor) {
    // Beyond 3 scales rho is flat: at scale 2, residuals of 7 and 10 both add 3.25.
    return sum_rho(residuals, T(scale), rho_optimal_scale) / static_cast<double>(divisor);
}

template <typename T>
bool cost::operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                      const vector_t<T>& beta, T* residual) const {
    const vector_t<T> path = series.regression(beta);
    const vector_t<T> e = series.counted<T>(
        classical_residuals<T>(series, phi, theta, criterion_series::mean(mu, path)));
    residual[0] = mean_rho(
        e, scale, series.rho_divisor(static_cast<int>(e.size()), static_cast<int>(phi.size())));
    return true;
}

template double mean_rho<double>(const vector_t<double>&, double, int);
template jet mean_rho<jet>(const vector_t<jet>&, double, int);
template bool cost::operator()<double>(const vector_t<double>&, const vector_t<double>&,
                                       const double&, const vector_t<double>&, double*) const;
template bool cost::operator()<jet>(const vector_t<jet>&, const vector_t<jet>&, const jet&,
                                    const vector_t<jet>&, jet*) const;

sarima_fit fit(const problem& pb) {
    const standard_fit fit_s = s::stage(pb);
    const double scale = fit_s.result.final_cost;
    if (pb.model.differencing_order() == 0) {
        return in_caller_units(pb,
                               solve(pb, fit_s.params, fit_s.result, new cost{pb.standard, scale},
                                     estimation_method::mm),
                               cost{pb.caller_series(), pb.model.sigma * scale});
    }
    criterion_series series = pb.standard;
    if (const std::optional<Vector> judged = bip_mm::judged_start_up(pb, fit_s)) {
        series = pb.standard_series(*judged);
    }
    // Cleaning starts from the series whose start-up levels may just have been replaced, so both
    // repairs end up in the result.
    const criterion_series cleaned = bip_mm::outright_cleaned(pb, fit_s, series);
    const standard_fit fit =
        solve(pb, fit_s.params, fit_s.result, new cost{cleaned, scale}, estimation_method::mm);
    // Multiplying the scale by sigma keeps the standardised residuals unchanged: 0.5 at scale 0.25
    // becomes, for sigma 4, 2 at scale 1.
    return in_caller_units(pb, fit, cost{pb.in_caller_scale(cleaned.y), pb.model.sigma * scale});
}

}  // namespace quorvel::mm
