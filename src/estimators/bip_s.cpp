#include "estimators/bip_s.hpp"

#include "quorvel/filters/bip.hpp"
#include "quorvel/robust.hpp"

namespace quorvel::bip_s {

template <typename T>
vector_t<T> residuals(const criterion_series& series, const vector_t<T>& phi,
                      const vector_t<T>& theta, const deterministic<T>& mean, const T& sigma) {
    if (series.arma) {
        return bip_residuals<T>(*series.arma, phi, theta, mean, sigma);
    }
    const vector_t<T> integrated = series.integrated(phi);
    vector_t<T> shift;
    return bip_level_residuals<T>(series.y, integrated, theta,
                                  constant_form(mean, phi, integrated, shift), sigma);
}

template <typename T>
bool cost::operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                      const vector_t<T>& beta, T* residual) const {
    const T sigma = bip_innovation_scale(series_scale, phi, theta);
    const vector_t<T> path = series.regression(beta);
    const vector_t<T> u = series.counted<T>(
        residuals<T>(series, phi, theta, criterion_series::mean(mu, path), sigma));
    residual[0] = m_scale<T>(u, 1.625, rho_s_scale);
    return true;
}

template vector_t<double> residuals<double>(const criterion_series&, const vector_t<double>&,
                                            const vector_t<double>&, const deterministic<double>&,
                                            const double&);
template vector_t<jet> residuals<jet>(const criterion_series&, const vector_t<jet>&,
                                      const vector_t<jet>&, const deterministic<jet>&, const jet&);
template bool cost::operator()<double>(const vector_t<double>&, const vector_t<double>&,
                                       const double&, const vector_t<double>&, double*) const;
template bool cost::operator()<jet>(const vector_t<jet>&, const vector_t<jet>&, const jet&,
                                    const vector_t<jet>&, jet*) const;

// The BIP-S criterion bends wherever a residual crosses the bends of eta, and those crossings
// multiply with n: as for the filtered tau estimator, a Wolfe zoom would spend its whole budget
// between two of them for gains far below one. Without seasonal starts the ARMA form keeps the
// default budget it was always fitted with.
standard_fit stage(const problem& pb, const criterion_series& series,
                   const std::vector<sarima_params>& starts,
                   const estimation_result& start_result) {
    ceres::Solver::Options options = make_solver_options();
    if (!pb.arma_form()) {
        options.max_num_line_search_step_size_iterations = 6;
    }
    std::vector<standard_fit> fits;
    for (const sarima_params& start : starts) {
        fits.push_back(
            solve(pb, start, start_result, new cost{series, 1.0}, estimation_method::bs, options));
    }
    return smallest(fits);
}

}  // namespace quorvel::bip_s
