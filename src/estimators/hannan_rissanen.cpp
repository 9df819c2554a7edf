#include "estimators/hannan_rissanen.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "estimators/frame.hpp"
#include "quorvel/missing.hpp"

namespace quorvel {

std::int64_t hannan_rissanen_min_length(int p, int q) {
    // 64-bit: for orders near the 32-bit limit the length exceeds any series that can exist.
    const std::int64_t r = std::max(p, q);
    const std::int64_t k = 2 * r + 1;
    const std::int64_t m = r + 1;
    return std::max(2 * k, k + m + p + q);
}

arma_fit hannan_rissanen_fit(const arma_model& model) {
    validate_model(model);
    const int p = model.p;
    const int q = model.q;
    const int n = model.n;
    const int observed = observed_count(model.y);
    const std::int64_t min_length = hannan_rissanen_min_length(p, q);
    if (observed < min_length) {
        throw std::invalid_argument(
            "the series is too short for an ARMA(" + std::to_string(p) + ", " + std::to_string(q) +
            ") fit: the starting estimate needs at least " + std::to_string(min_length) +
            " observations, got " + std::to_string(observed) +
            (observed < n ? " observed of " + std::to_string(n) : std::string()));
    }
    // Only a start: the regressions run on the series with its gaps interpolated, and the mean is
    // that of the observed values.
    const bool gaps = observed < n;
    const Vector filled = gaps ? interpolated(model.y) : Vector();
    const Vector& y = gaps ? filled : model.y;
    const double ybar =
        gaps ? observed_values(model.y).mean() : y.sum() / static_cast<double>(y.size());
    const int k = 2 * model.r + 1;

    // Long autoregression: column c holds lag c + 1 of y[k + i].
    Eigen::MatrixXd x = Eigen::MatrixXd::Zero(n - k, k);
    Vector big_y(n - k);
    for (int i = 0; i < n - k; ++i) {
        for (int c = 0; c < k; ++c) {
            x(i, c) = y[k - 1 - c + i] - ybar;
        }
        big_y[i] = y[k + i] - ybar;
    }
    const Vector a = Eigen::HouseholderQR<Eigen::MatrixXd>(x).solve(big_y);
    Vector u = big_y;
    u -= x * a;

    // Second stage on the lags of the centred series and of the long-AR residuals.
    const int m = model.r + 1;
    const int rows = n - k - m;
    Eigen::MatrixXd z = Eigen::MatrixXd::Zero(rows, p + q);
    Vector w(rows);
    for (int i = 0; i < rows; ++i) {
        for (int c = 0; c < p; ++c) {
            z(i, c) = big_y[m + i - 1 - c];
        }
        for (int c = 0; c < q; ++c) {
            z(i, p + c) = u[m + i - 1 - c];
        }
        w[i] = big_y[m + i];
    }
    Vector b = Vector::Zero(p + q);
    if (p + q > 0) {
        b = Eigen::HouseholderQR<Eigen::MatrixXd>(z).solve(w);
    }

    arma_params params{b.head(p), b.segment(p, q), ybar};
    estimation_result result{estimation_method::hannan_rissanen, true, 0.0, ""};
    return arma_fit(model, params, result, std::nullopt, std::nullopt);
}

arma_fit clipped_hannan_rissanen_fit(const arma_model& model) {
    validate_model(model);
    constexpr double clip = 3.0;
    arma_model clipped = model;
    // Written so that a missing value stays missing.
    clipped.y = model.y.unaryExpr([&](double y) {
        return is_missing(y) ? y
                             : std::min(std::max(y, model.mu - clip * model.sigma),
                                        model.mu + clip * model.sigma);
    });
    const arma_fit fit = hannan_rissanen_fit(clipped);
    const arma_params params{fit.params.phi, fit.params.theta, model.mu};
    return arma_fit(model, params, fit.result, std::nullopt, std::nullopt);
}

}  // namespace quorvel
