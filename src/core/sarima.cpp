/*
 * Builds the state of a seasonal ARIMA model and turns its parameters into expanded polynomials
 * and an information matrix. The constructors check a series, difference it and measure the
 * location and scale of the differenced values, or copy all of this from an ARMA model.
 * sarima_polynomials multiplies the ordinary and seasonal factors out once their lengths are
 * checked, and sarima_information starts from its result. differencing_coefficients and difference
 * must keep taking the same steps, d at lag 1 and D at lag s, since one serves the recursion in
 * levels and the other the differenced series. Input that the checks refuse ends in
 * std::invalid_argument.
 */
#include "quorvel/sarima.hpp"

#include <Eigen/QR>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "estimators/parameter_map.hpp"
#include "quorvel/diagnostics/information.hpp"
#include "quorvel/filters/classical.hpp"
#include "quorvel/missing.hpp"

namespace quorvel {

namespace {

[[noreturn]] void reject(const std::string& message) {
    throw std::invalid_argument(message);
}

// The length is tested before the values, so a vector of the wrong size is reported as such even
// if it also holds a NaN. An expected length of 0 accepts only an empty vector.
void check_length(const Vector& v, int expected, const std::string& name, const std::string& what) {
    if (v.size() != expected) {
        reject(what + " have " + std::to_string(v.size()) + " " + name +
               " coefficients, but the model needs " + std::to_string(expected));
    }
    if (!v.allFinite()) {
        reject(what + " must be finite, but the " + name + " coefficients are not");
    }
}

// 1 + sum_j c_j B^j times (1 - B^lag), c held with its leading 1.
Vector times_difference(const Vector& c, int lag) {
    // The product is c minus a copy of c moved up by lag places: [1, -1] with lag 4 is first held
    // as [1, -1, 0, 0, 0, 0] and ends as [1, -1, 0, 0, -1, 1].
    Vector out = Vector::Zero(c.size() + lag);
    out.head(c.size()) = c;
    out.tail(c.size()) -= c;
    return out;
}

Vector difference_once(const Vector& y, int lag) {
    // A series no longer than the lag has no pair to subtract. The empty result stays empty
    // through further passes, so callers need to test for it only once, at the end.
    if (y.size() <= lag) {
        return Vector();
    }
    const Eigen::Index m = y.size() - lag;
    // A NaN enters each difference it takes part in, so one missing value can leave two gaps after
    // a single pass.
    return y.tail(m) - y.head(m);
}

}  // namespace

sarima_model::sarima_model(const Vector& y_in, const model_orders& orders_in,
                           std::optional<bool> include_mean_in) {
    // Only the series and its length are read back from the spec. The zeros passed as location and
    // scale go unused, as both are measured below on the differenced series.
    const model_spec spec(y_in, orders_in, 0.0, 0.0);
    y = spec.y();
    orders = orders_in;
    n = spec.n();
    const int integration = differencing_order();
    if (include_mean_in.value_or(false) && integration >= 2) {
        reject(
            "include_mean=True needs d + D <= 1 (a mean for d + D = 0, a drift for d + D = 1), "
            "got d + D = " +
            std::to_string(integration));
    }
    // Left unset, the mean is included just when nothing is differenced; a drift for d + D = 1 has
    // to be asked for.
    include_mean = include_mean_in.value_or(integration == 0);
    // The first start values have no difference of their own: d = 1, D = 1 and period 12 give
    // start = 13, so differenced[0] belongs to y[13].
    start = orders.d + orders.period * orders.seasonal_d;
    differenced = difference(y, orders);
    if (differenced.size() == 0) {
        reject("the series is too short to difference: n = " + std::to_string(n) +
               " leaves no point after d + s D = " + std::to_string(start) + " differences");
    }
    require_spread(differenced);
    std::tie(mu, sigma) = robust_location_and_scale(differenced);
    regressors = Eigen::MatrixXd(n, 0);
}

// The delegated constructor runs first, so n, differenced and include_mean are already set when
// this body reads them.
sarima_model::sarima_model(const Vector& y_in, const model_orders& orders_in,
                           const Eigen::MatrixXd& x, std::optional<bool> include_mean_in)
    : sarima_model(y_in, orders_in, include_mean_in) {
    if (x.rows() != n) {
        reject("the regressors must have a row for each of the n = " + std::to_string(n) +
               " observations, got " + std::to_string(x.rows()));
    }
    if (!x.allFinite()) {
        reject("the regressors must be finite numbers");
    }
    // The columns the differences see, at the observed differences, with the mean's column.
    Eigen::MatrixXd seen(differenced.size(), x.cols() + (include_mean ? 1 : 0));
    // The rank has to be judged after differencing, which can change what a column says: with d =
    // 1 a constant regressor turns into zeros, and a linear trend into a constant that duplicates
    // the drift's column of ones.
    for (Eigen::Index j = 0; j < x.cols(); ++j) {
        seen.col(j) = difference(x.col(j), orders);
    }
    if (include_mean) {
        seen.col(x.cols()).setOnes();
    }
    // The rows at observed times are moved up in place. rows never runs ahead of t, so no row is
    // overwritten before it has been read.
    Eigen::Index rows = 0;
    for (Eigen::Index t = 0; t < differenced.size(); ++t) {
        if (!is_missing(differenced[t])) {
            seen.row(rows++) = seen.row(t);
        }
    }
    const Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(seen.topRows(rows));
    // Having fewer observed rows than columns also ends here, since the rank cannot exceed the
    // number of rows.
    if (qr.rank() < seen.cols()) {
        reject("the regressors' columns must be linearly independent of each other" +
               std::string(include_mean ? " and of the mean" : "") +
               " at the observed (differenced) values, but their rank is " +
               std::to_string(qr.rank()) + " of " + std::to_string(seen.cols()));
    }
    // Kept in levels; sarima_information differences the columns itself.
    regressors = x;
}

// An ARMA model is the case without differencing: differenced is the series itself and start is 0.
// The location and scale are carried over rather than measured again.
sarima_model::sarima_model(const arma_model& model) {
    validate_model(model);
    y = model.y;
    orders = orders_of(model);
    include_mean = true;
    n = model.n;
    differenced = model.y;
    mu = model.mu;
    sigma = model.sigma;
    start = 0;
    regressors = Eigen::MatrixXd(n, 0);
}

int sarima_model::level_start() const {
    return std::max(integrated_length(), ma_length());
}

// Dropping the leading 1 and turning the sign gives the weights of past values: d = 2 builds [1,
// -2, 1] and returns [2, -1], as in y_t = 2 y_{t-1} - y_{t-2} + w_t. Without differences the
// result is empty.
Vector differencing_coefficients(const model_orders& orders) {
    Vector c = Vector::Ones(1);
    for (int i = 0; i < orders.d; ++i) {
        c = times_difference(c, 1);
    }
    for (int i = 0; i < orders.seasonal_d; ++i) {
        c = times_difference(c, orders.period);
    }
    return -c.tail(c.size() - 1);
}

Vector difference(const Vector& y, const model_orders& orders) {
    Vector w = y;
    for (int i = 0; i < orders.d; ++i) {
        w = difference_once(w, 1);
    }
    for (int i = 0; i < orders.seasonal_d; ++i) {
        w = difference_once(w, orders.period);
    }
    return w;
}

// start is clamped to the series, so a negative one fills nothing. The interpolation sees the
// whole series, but only its head is copied back, and later gaps stay NaN.
Vector with_start_up_filled(const Vector& y, int start) {
    const Eigen::Index head = std::min<Eigen::Index>(std::max(start, 0), y.size());
    if (!y.head(head).array().isNaN().any()) {
        return y;
    }
    Vector out = y;
    out.head(head) = interpolated(y).head(head);
    return out;
}

void validate_sarima_params(const sarima_model& model, const sarima_params& params,
                            const std::string& what) {
    check_length(params.phi, model.orders.p, "AR (phi)", what);
    check_length(params.theta, model.orders.q, "MA (theta)", what);
    check_length(params.seasonal_phi, model.orders.seasonal_p, "seasonal AR (Phi)", what);
    check_length(params.seasonal_theta, model.orders.seasonal_q, "seasonal MA (Theta)", what);
    if (!std::isfinite(params.mu)) {
        reject(what + " must be finite, but mu is " + std::to_string(params.mu));
    }
    check_length(params.beta, static_cast<int>(model.regressors.cols()), "regression (beta)", what);
}

std::tuple<Vector, Vector, Vector> sarima_polynomials(const sarima_model& model,
                                                      const sarima_params& params) {
    validate_sarima_params(model, params, "the parameters");
    const int s = model.orders.period;
    // With s = 4, phi = 0.5 and Phi = 0.4, (1 - 0.5 B)(1 - 0.4 B^4) gives the coefficients [0.5,
    // 0, 0, 0.4, -0.2]. The MA factors have plus signs, so there the lag 5 term would be +0.2.
    Vector ar = multiply_factors<double>(params.phi, params.seasonal_phi, s, -1.0);
    Vector ma = multiply_factors<double>(params.theta, params.seasonal_theta, s, 1.0);
    // Has to be computed before the return, which moves ar away.
    Vector integrated =
        integrated_coefficients<double>(ar, differencing_coefficients(model.orders));
    return {std::move(ar), std::move(ma), std::move(integrated)};
}

// Takes the information of the expanded ARMA coefficients and carries it to the factors by the
// chain rule, J' I J. Rows and columns are ordered phi, theta, seasonal phi, seasonal theta, the
// mean if included, then beta. NaN from arma_information, as for weights that do not decay,
// carries through to the ARMA block.
Eigen::MatrixXd sarima_information(const sarima_model& model, const sarima_params& params,
                                   double scale) {
    const auto [ar, ma, integrated] = sarima_polynomials(model, params);
    const model_orders& o = model.orders;
    const int s = o.period;
    const Eigen::MatrixXd expanded =
        arma_information(ar, ma, scale, static_cast<int>(model.differenced.size()));
    const Eigen::Index ar_n = ar.size();
    const Eigen::Index ma_n = ma.size();
    const int factored = o.p + o.q + o.seasonal_p + o.seasonal_q + (model.include_mean ? 1 : 0);
    // The expanded coefficients are bilinear in the factors: e_{i + s k} picks up -+ a_i A_k.
    Eigen::MatrixXd jacobian = Eigen::MatrixXd::Zero(ar_n + ma_n + 1, factored);
    const Vector& phi = params.phi;
    const Vector& seasonal_phi = params.seasonal_phi;
    const Vector& theta = params.theta;
    const Vector& seasonal_theta = params.seasonal_theta;
    const int col_theta = o.p;
    const int col_seasonal_phi = o.p + o.q;
    const int col_seasonal_theta = col_seasonal_phi + o.seasonal_p;
    for (int i = 1; i <= o.p; ++i) {
        jacobian(i - 1, i - 1) = 1.0;
        for (int k = 1; k <= o.seasonal_p; ++k) {
            // For s = 4 and i = k = 1 the lag 5 coefficient is -phi_1 Phi_1, so row 4 holds -Phi_1
            // in the column of phi_1 and, in the next loop, -phi_1 in the column of Phi_1.
            jacobian(i + s * k - 1, i - 1) = -seasonal_phi[k - 1];
        }
    }
    for (int k = 1; k <= o.seasonal_p; ++k) {
        jacobian(s * k - 1, col_seasonal_phi + k - 1) = 1.0;
        for (int i = 1; i <= o.p; ++i) {
            jacobian(i + s * k - 1, col_seasonal_phi + k - 1) = -phi[i - 1];
        }
    }
    for (int i = 1; i <= o.q; ++i) {
        jacobian(ar_n + i - 1, col_theta + i - 1) = 1.0;
        for (int k = 1; k <= o.seasonal_q; ++k) {
            jacobian(ar_n + i + s * k - 1, col_theta + i - 1) = seasonal_theta[k - 1];
        }
    }
    for (int k = 1; k <= o.seasonal_q; ++k) {
        jacobian(ar_n + s * k - 1, col_seasonal_theta + k - 1) = 1.0;
        for (int i = 1; i <= o.q; ++i) {
            jacobian(ar_n + i + s * k - 1, col_seasonal_theta + k - 1) = theta[i - 1];
        }
    }
    // Without a mean the Jacobian's last row stays zero, and the product drops the mean's entry
    // from the expanded matrix.
    if (model.include_mean) {
        jacobian(ar_n + ma_n, factored - 1) = 1.0;
    }
    const Eigen::MatrixXd coefficients = jacobian.transpose() * expanded * jacobian;
    const Eigen::Index k = model.regressors.cols();
    if (k == 0) {
        return coefficients;
    }
    // The regressors' coefficients, uncorrelated with the ARMA coefficients in the limit: the
    // differenced regressors filtered by the inverse of the ARMA model, X~' X~ / scale^2 at the
    // observed differences.
    Eigen::MatrixXd filtered(model.differenced.size(), k);
    for (Eigen::Index j = 0; j < k; ++j) {
        filtered.col(j) = classical_residuals_with_constant<double>(
            difference(model.regressors.col(j), model.orders), ar, ma, 0.0);
        // Zeroed rows add nothing to the cross product below, so times without an observation give
        // no information on beta.
        for (Eigen::Index t = 0; t < filtered.rows(); ++t) {
            if (is_missing(model.differenced[t])) {
                filtered(t, j) = 0.0;
            }
        }
    }
    Eigen::MatrixXd out = Eigen::MatrixXd::Zero(factored + k, factored + k);
    out.topLeftCorner(factored, factored) = coefficients;
    out.bottomRightCorner(k, k) = filtered.transpose() * filtered / (scale * scale);
    return out;
}

}  // namespace quorvel
