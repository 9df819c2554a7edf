#include "quorvel/diagnostics/information.hpp"

#include <ceres/jet.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvel/arma_recursion.hpp"
#include "quorvel/registry.hpp"
#include "quorvel/robust.hpp"

namespace quorvel {

namespace {

// Enough terms for a root of modulus 0.9999 to decay below the cut-off; beyond that the weights are
// taken not to decay (a non-stationary or non-invertible parameter).
constexpr int max_weights = 500000;
constexpr double weight_cutoff = 1e-17;

// MA(inf) weights w of 1 / phi(B) for the pair (phi, none) and of 1 / theta(B) for (-theta,
// none), until the last max(1, order) weights are all below the cut-off relative to the largest
// one. Empty if they have not decayed within max_weights.
std::vector<double> decayed_weights(const Vector& ar) {
    const Vector none;
    const int window = std::max(1, static_cast<int>(ar.size()));
    std::vector<double> w{1.0};
    double largest = 1.0;
    int small_run = 0;
    while (small_run < window) {
        if (static_cast<int>(w.size()) >= max_weights) {
            return {};
        }
        const double value = ma_inf_weight(ar, none, w, static_cast<Eigen::Index>(w.size()));
        w.push_back(value);
        largest = std::max(largest, std::abs(value));
        small_run = std::abs(value) < weight_cutoff * largest ? small_run + 1 : 0;
    }
    return w;
}

// sum_k x_k y_{k + lag}, lag >= 0.
double lagged_product(const std::vector<double>& x, const std::vector<double>& y, int lag) {
    double sum = 0.0;
    for (std::size_t k = 0; k + lag < y.size() && k < x.size(); ++k) {
        sum += x[k] * y[k + lag];
    }
    return sum;
}

using dual = ceres::Jet<double, 1>;

// psi(x) and psi'(x) of a loss given as psi over a generic scalar.
template <typename Psi>
std::pair<double, double> psi_and_slope(Psi psi, double x) {
    const dual value = psi(dual(x, 0));
    return {value.a, value.v[0]};
}

template <typename Psi>
double sandwich_factor(Psi psi, const Vector& u) {
    double squares = 0.0;
    double slopes = 0.0;
    for (Eigen::Index i = 0; i < u.size(); ++i) {
        const auto [value, slope] = psi_and_slope(psi, u[i]);
        squares += value * value;
        slopes += slope;
    }
    const double count = static_cast<double>(u.size());
    const double mean_slope = slopes / count;
    if (mean_slope == 0.0) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return (squares / count) / (mean_slope * mean_slope);
}

// The tau estimate behaves as an M-estimate with psi = W psi_bisquare + psi_tau, where
// W = E(2 rho_tau(u) - psi_tau(u) u) / E(psi_bisquare(u) u).
double tau_weight(const Vector& u) {
    double numerator = 0.0;
    double denominator = 0.0;
    for (Eigen::Index i = 0; i < u.size(); ++i) {
        numerator += 2.0 * rho_tau(u[i]) - psi_tau(u[i]) * u[i];
        denominator += psi_bisquare(u[i]) * u[i];
    }
    return numerator / denominator;
}

}  // namespace

Eigen::MatrixXd arma_information(const Vector& phi, const Vector& theta, double sigma, int n) {
    if (n < 1) {
        throw std::invalid_argument("the information is of n >= 1 observations, got n = " +
                                    std::to_string(n));
    }
    const int p = static_cast<int>(phi.size());
    const int q = static_cast<int>(theta.size());
    const int k = p + q + 1;
    const std::vector<double> a = decayed_weights(phi);
    const std::vector<double> b = decayed_weights(-theta);
    if (a.empty() || b.empty() || !(sigma > 0.0)) {
        return Eigen::MatrixXd::Constant(k, k, std::numeric_limits<double>::quiet_NaN());
    }
    Eigen::MatrixXd info = Eigen::MatrixXd::Zero(k, k);
    for (int i = 0; i < p; ++i) {
        for (int j = i; j < p; ++j) {
            info(i, j) = info(j, i) = lagged_product(a, a, j - i);
        }
    }
    for (int i = 0; i < q; ++i) {
        for (int j = i; j < q; ++j) {
            info(p + i, p + j) = info(p + j, p + i) = lagged_product(b, b, j - i);
        }
    }
    // E U_{t-i} V_{t-j} = sum_k a_k b_{k+i-j}.
    for (int i = 0; i < p; ++i) {
        for (int j = 0; j < q; ++j) {
            const double value = i >= j ? lagged_product(a, b, i - j) : lagged_product(b, a, j - i);
            info(i, p + j) = info(p + j, i) = value;
        }
    }
    const double ar_sum = 1.0 - phi.sum();
    const double ma_sum = 1.0 + theta.sum();
    info(k - 1, k - 1) = (ar_sum * ar_sum) / (sigma * sigma * ma_sum * ma_sum);
    return static_cast<double>(n) * info;
}

double efficiency_factor(estimation_method method, const Vector& u) {
    if (u.size() == 0) {
        return 1.0;
    }
    switch (method_info(method).loss) {
        case efficiency_loss::optimal:
            return sandwich_factor([](const dual& x) { return psi_optimal(x); }, u);
        case efficiency_loss::s_scale:
            return sandwich_factor([](const dual& x) { return psi_s(x); }, u);
        case efficiency_loss::tau: {
            const double w = tau_weight(u);
            return sandwich_factor([w](const dual& x) { return w * psi_bisquare(x) + psi_tau(x); },
                                   u);
        }
        case efficiency_loss::none:
            break;
    }
    return 1.0;
}

}  // namespace quorvel
