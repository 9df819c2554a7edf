#include "quorvel/filters/bip.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "quorvel/arma_recursion.hpp"
#include "quorvel/missing.hpp"
#include "quorvel/robust.hpp"
#include "quorvel/sarima.hpp"

namespace quorvel {

namespace {

// 0.8725 squared in double precision: 0.7612562500000001.
constexpr double kappa_squared = 0.8725 * 0.8725;

// The MA(inf) weights lambda_1 ... lambda_{99-p} enter the innovation scale.
constexpr int last_weight_index = 99;

}  // namespace

template <typename T>
vector_t<T> bip_residuals(const arma_model& model, const vector_t<T>& phi, const vector_t<T>& theta,
                          const deterministic_arg<T>& mean, const T& sigma) {
    const T c = phi.size() == 0 ? mean.value() : mean.value() * (1.0 - phi.sum());
    if (mean.constant()) {
        return bip_residuals_with_constant<T>(model.y, phi, theta, c, sigma);
    }
    const vector_t<T> shift = filtered_path<T>(*mean.path(), phi);
    return bip_residuals_with_constant<T>(model.y, phi, theta, deterministic<T>(c, shift), sigma);
}

template <typename T>
vector_t<T> bip_residuals_with_constant(const Vector& y_in, const vector_t<T>& phi,
                                        const vector_t<T>& theta, const deterministic_arg<T>& c,
                                        const T& sigma) {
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

    if (has_missing(y_in)) {
        // A missing value is carried as its prediction: y - u is the prediction with u = 0, and
        // eta(0) = 0 leaves the bounded sums as they are. The start-up carries the mean.
        const T ar_sum = T(1.0) - phi.sum();
        const auto start_level = [&](int t) {
            return p == 0 ? c[t] : (value_of(ar_sum) != 0.0 ? c[t] / ar_sum : T(0.0));
        };
        vector_t<T> level(n);
        for (int t = 0; t < r; ++t) {
            level[t] = is_missing(y_in[t]) ? start_level(t) : T(y_in[t]);
        }
        for (int t = r; t < n; ++t) {
            const T ar =
                lag_sum<T>(phi, p, [&](Eigen::Index j) { return level[t - j] - u[t - j]; });
            const auto bounded = [&](Eigen::Index j) { return eta[j - 1]; };
            const T ma_bounded = lag_sum<T>(theta_sigma, q, bounded);
            const T ar_bounded = lag_sum<T>(phi_sigma, p, bounded);
            if (is_missing(y_in[t])) {
                level[t] = ((c[t] + ar) + ma_bounded) + ar_bounded;
            } else {
                level[t] = T(y_in[t]);
                u[t] = (((y_in[t] - c[t]) - ar) - ma_bounded) - ar_bounded;
            }
            if (r > 0) {
                for (int j = r - 1; j > 0; --j) {
                    eta[j] = eta[j - 1];
                }
                eta[0] = psi_optimal<T>(u[t] / sigma);
            }
        }
        return u;
    }
    const double* y = y_in.data();
    with_terms(c, [&](const auto& c_at) {
        for (int t = r; t < n; ++t) {
            const T ar = lag_sum<T>(phi, p, [&](Eigen::Index j) { return y[t - j] - u[t - j]; });
            const auto bounded = [&](Eigen::Index j) { return eta[j - 1]; };
            const T ma_bounded = lag_sum<T>(theta_sigma, q, bounded);
            const T ar_bounded = lag_sum<T>(phi_sigma, p, bounded);
            u[t] = (((y[t] - c_at(t)) - ar) - ma_bounded) - ar_bounded;
            if (r > 0) {
                for (int j = r - 1; j > 0; --j) {
                    eta[j] = eta[j - 1];
                }
                eta[0] = psi_optimal<T>(u[t] / sigma);
            }
        }
    });
    return u;
}

namespace {

// A chain of at most this many replacements, each predicted from the last one's: an outlier
// beside another (or after a gap) is still rejected, and a lost track is found again within a few
// steps (a few seasons for a seasonal difference).
constexpr int max_chain = 3;

template <typename T>
vector_t<T> level_recursion(const Vector& y, const vector_t<T>& phi, const vector_t<T>& theta,
                            const deterministic<T>& c, const T& sigma, vector_t<T>* carried) {
    const int n = static_cast<int>(y.size());
    const int p = static_cast<int>(phi.size());
    const int q = static_cast<int>(theta.size());
    const int r = std::max(p, q);
    vector_t<T> u = vector_t<T>::Constant(n, T(0.0));
    if (r >= n) {
        return u;
    }
    // The lags whose levels every prediction uses.
    std::vector<int> lags;
    for (int j = 1; j <= p; ++j) {
        if (value_of(phi[j - 1]) != 0.0) {
            lags.push_back(j);
        }
    }
    // The carried levels and sigma eta(u / sigma) of every step; the start-up keeps the levels as
    // they are (the callers fill a gap there: an integrated model has no mean to carry).
    const T ar_sum = T(1.0) - phi.sum();
    const auto start_level = [&](int t) {
        return p == 0 ? c[t] : (value_of(ar_sum) != 0.0 ? c[t] / ar_sum : T(0.0));
    };
    vector_t<T> level(n);
    vector_t<T> bounded = vector_t<T>::Constant(n, T(0.0));
    std::vector<int> modified(static_cast<std::size_t>(n), 0);
    for (int t = 0; t < r; ++t) {
        level[t] = is_missing(y[t]) ? start_level(t) : T(y[t]);
    }
    for (int t = r; t < n; ++t) {
        const T ar = lag_sum<T>(phi, p, [&](Eigen::Index j) { return level[t - j]; });
        const T ma = lag_sum<T>(theta, q, [&](Eigen::Index j) { return bounded[t - j]; });
        const T prediction = (c[t] + ar) + ma;
        int chain = 1;
        for (const int j : lags) {
            chain = std::max(chain, modified[static_cast<std::size_t>(t - j)] + 1);
        }
        if (is_missing(y[t])) {
            // A gap carries its prediction, as a rejection does.
            level[t] = prediction;
            modified[static_cast<std::size_t>(t)] = chain;
            continue;
        }
        u[t] = y[t] - prediction;
        const T z = u[t] / sigma;
        bounded[t] = sigma * psi_optimal<T>(z);
        const bool rejected = std::abs(value_of(z)) > 2.0;
        if (rejected && chain <= max_chain) {
            level[t] = prediction + bounded[t];
            modified[static_cast<std::size_t>(t)] = chain;
        } else {
            level[t] = T(y[t]);
        }
    }
    if (carried != nullptr) {
        *carried = std::move(level);
    }
    return u;
}

}  // namespace

template <typename T>
vector_t<T> bip_level_residuals(const Vector& y, const vector_t<T>& phi, const vector_t<T>& theta,
                                const deterministic_arg<T>& c, const T& sigma) {
    return level_recursion<T>(y, phi, theta, c, sigma, nullptr);
}

Vector bip_level_cleaned(const Vector& y, const Vector& phi, const Vector& theta, double c,
                         double sigma) {
    Vector levels;
    level_recursion<double>(y, phi, theta, c, sigma, &levels);
    return levels;
}

start_up_judgement judge_start_up(const Vector& y, const Vector& phi, const Vector& theta, double c,
                                  double sigma, int start) {
    const Eigen::Index n = y.size();
    start_up_judgement out{y, Vector::Zero(n),
                           Eigen::Array<bool, Eigen::Dynamic, 1>::Constant(n, false)};
    const int r = static_cast<int>(std::max(phi.size(), theta.size()));
    if (!(sigma > 0.0) || !std::isfinite(sigma) || 2 * r >= n) {
        return out;
    }
    // A gap among the last levels, which start the backward recursion, is filled as the forward
    // recursion fills one among the first.
    const Vector reversed = with_start_up_filled(y.reverse(), r);
    Vector levels;
    const Vector u = level_recursion<double>(reversed, phi, theta, c, sigma, &levels);
    for (int t = 0; t < std::min<Eigen::Index>(start, n); ++t) {
        const Eigen::Index back = n - 1 - t;
        if (is_missing(y[t]) || !(std::abs(u[back]) > 3.0 * sigma) ||
            !std::isfinite(levels[back])) {
            continue;
        }
        out.y[t] = levels[back];
        out.residuals[t] = u[back];
        out.rejected[t] = true;
    }
    return out;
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
                                                const vector_t<double>&,
                                                const deterministic<double>&, const double&);
template vector_t<jet> bip_residuals<jet>(const arma_model&, const vector_t<jet>&,
                                          const vector_t<jet>&, const deterministic<jet>&,
                                          const jet&);
template vector_t<double> bip_residuals_with_constant<double>(const Vector&,
                                                              const vector_t<double>&,
                                                              const vector_t<double>&,
                                                              const deterministic<double>&,
                                                              const double&);
template vector_t<jet> bip_residuals_with_constant<jet>(const Vector&, const vector_t<jet>&,
                                                        const vector_t<jet>&,
                                                        const deterministic<jet>&, const jet&);
template vector_t<double> bip_level_residuals<double>(const Vector&, const vector_t<double>&,
                                                      const vector_t<double>&,
                                                      const deterministic<double>&, const double&);
template vector_t<jet> bip_level_residuals<jet>(const Vector&, const vector_t<jet>&,
                                                const vector_t<jet>&, const deterministic<jet>&,
                                                const jet&);
template double bip_innovation_scale<double>(double, const vector_t<double>&,
                                             const vector_t<double>&);
template jet bip_innovation_scale<jet>(double, const vector_t<jet>&, const vector_t<jet>&);

}  // namespace quorvel
