#include "quorvel/filters/bip.hpp"

#include <algorithm>
#include <cmath>

#include "quorvel/arma_recursion.hpp"
#include "quorvel/robust.hpp"

namespace quorvel {

namespace {

// 0.8725 squared in double precision: 0.7612562500000001.
constexpr double kappa_squared = 0.8725 * 0.8725;

// The MA(inf) weights lambda_1 ... lambda_{99-p} enter the innovation scale.
constexpr int last_weight_index = 99;

}  // namespace

template <typename T>
vector_t<T> bip_residuals(const arma_model& model, const vector_t<T>& phi, const vector_t<T>& theta,
                          const T& mu, const T& sigma) {
    const T c = phi.size() == 0 ? mu : mu * (1.0 - phi.sum());
    return bip_residuals_with_constant(model.y, phi, theta, c, sigma);
}

template <typename T>
vector_t<T> bip_residuals_with_constant(const Vector& y_in, const vector_t<T>& phi,
                                        const vector_t<T>& theta, const T& c, const T& sigma) {
    const int n = static_cast<int>(y_in.size());
    const int p = static_cast<int>(phi.size());
    const int q = static_cast<int>(theta.size());
    const int r = std::max(p, q);
    vector_t<T> u = vector_t<T>::Constant(n, T(0.0));
    if (r >= n) {
        return u;
    }
    // Work buffers for the whole pass, allocated once: a per-step allocation of jets would
    // dominate the cost of the filter. The coefficients are scaled by sigma once, so that each
    // lag term is (coefficient * sigma) * eta.
    vector_t<T> phi_sigma(p);
    for (int j = 0; j < p; ++j) {
        phi_sigma[j] = phi[j] * sigma;
    }
    vector_t<T> theta_sigma(q);
    for (int j = 0; j < q; ++j) {
        theta_sigma[j] = theta[j] * sigma;
    }
    // eta[j - 1] = eta(u_{t-j} / sigma) for the r most recent residuals. The start-up residuals
    // are 0, and so is eta(0).
    vector_t<T> eta = vector_t<T>::Constant(r, T(0.0));

    const double* y = y_in.data();
    for (int t = r; t < n; ++t) {
        const T ar = lag_sum<T>(phi, p, [&](Eigen::Index j) { return y[t - j] - u[t - j]; });
        const auto bounded = [&](Eigen::Index j) { return eta[j - 1]; };
        const T ma_bounded = lag_sum<T>(theta_sigma, q, bounded);
        const T ar_bounded = lag_sum<T>(phi_sigma, p, bounded);
        u[t] = (((y[t] - c) - ar) - ma_bounded) - ar_bounded;
        if (r > 0) {
            for (int j = r - 1; j > 0; --j) {
                eta[j] = eta[j - 1];
            }
            eta[0] = psi_optimal<T>(u[t] / sigma);
        }
    }
    return u;
}

template <typename T>
T bip_innovation_scale(double series_scale, const vector_t<T>& phi, const vector_t<T>& theta) {
    using std::fma;
    const Eigen::Index p = phi.size();
    // lambda_m for m = 0 .. 99 - p: with the weights at negative lags counted in, the scale sums
    // 99 squares of which, for p >= 1, the last p are 0. The filter's MA sign is the opposite
    // of theta(B)'s.
    const vector_t<T> lambda =
        ma_inf_weights<T>(phi, -theta, std::max<Eigen::Index>(last_weight_index - p + 1, 1));
    T sum_of_squares(0.0);
    for (Eigen::Index m = 1; m < lambda.size(); ++m) {
        sum_of_squares += lambda[m] * lambda[m];
    }
    const T l = fma(sum_of_squares, T(kappa_squared), T(1.0));
    return series_scale / l;
}

template vector_t<double> bip_residuals<double>(const arma_model&, const vector_t<double>&,
                                                const vector_t<double>&, const double&,
                                                const double&);
template vector_t<jet> bip_residuals<jet>(const arma_model&, const vector_t<jet>&,
                                          const vector_t<jet>&, const jet&, const jet&);
template vector_t<double> bip_residuals_with_constant<double>(const Vector&,
                                                              const vector_t<double>&,
                                                              const vector_t<double>&,
                                                              const double&, const double&);
template vector_t<jet> bip_residuals_with_constant<jet>(const Vector&, const vector_t<jet>&,
                                                        const vector_t<jet>&, const jet&,
                                                        const jet&);
template double bip_innovation_scale<double>(double, const vector_t<double>&,
                                             const vector_t<double>&);
template jet bip_innovation_scale<jet>(double, const vector_t<jet>&, const vector_t<jet>&);

}  // namespace quorvel
