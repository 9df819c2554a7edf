/*
 * Turns a series and its orders into a checked model_spec, throwing std::invalid_argument at the
 * first rule broken. An arma_model goes through spec_of, which validates its assignable fields and
 * then hands its own mu and sigma to the constructor; the shorter constructor estimates both from
 * the series instead. NaN marks a missing value throughout: the value checks let it pass, and the
 * median and scale are taken without it.
 */
#include "quorvel/model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "quorvel/missing.hpp"
#include "quorvel/robust.hpp"

namespace quorvel {

namespace {

[[noreturn]] void reject(const std::string& message) {
    throw std::invalid_argument(message);
}

void check_values(const Vector& y) {
    for (Eigen::Index i = 0; i < y.size(); ++i) {
        if (std::isinf(y[i])) {
            std::ostringstream os;
            os << "y must hold finite numbers (NaN for a missing value), but y[" << i << "] is "
               << y[i];
            reject(os.str());
        }
        // False for NaN, so a missing value passes here as it does above; infinity has already
        // been rejected with its own message.
        if (std::abs(y[i]) > max_abs_observation) {
            std::ostringstream os;
            os << "the values of y are too large to fit: y[" << i << "] is " << y[i]
               << ", and every observation must be at most " << max_abs_observation
               << " in absolute value (rescale the series)";
            reject(os.str());
        }
    }
}

std::string seasonal_text(const model_orders& orders) {
    return "(P, D, Q, s) = (" + std::to_string(orders.seasonal_p) + ", " +
           std::to_string(orders.seasonal_d) + ", " + std::to_string(orders.seasonal_q) + ", " +
           std::to_string(orders.period) + ")";
}

void check_orders(const model_orders& orders) {
    const int p = orders.p;
    const int q = orders.q;
    if (p < 0 || q < 0) {
        reject("the orders p and q must be non-negative, got p = " + std::to_string(p) +
               ", q = " + std::to_string(q));
    }
    if (orders.d < 0 || orders.seasonal_p < 0 || orders.seasonal_d < 0 || orders.seasonal_q < 0 ||
        orders.period < 0) {
        reject("the orders d, P, D, Q and the period s must be non-negative, got d = " +
               std::to_string(orders.d) + ", " + seasonal_text(orders));
    }
    const bool seasonal = orders.seasonal_p + orders.seasonal_d + orders.seasonal_q > 0;
    // A period of 1 would put the seasonal lags on top of the ordinary ones and 0 would remove
    // them. Without a seasonal part the period is ignored, so 0 or 1 is accepted.
    if (seasonal && orders.period < 2) {
        reject("a seasonal part needs a period s of at least 2, got " + seasonal_text(orders));
    }
    // Every length derived from the orders (the expanded and integrated polynomials, the
    // differenced series) must be an int.
    const std::int64_t s = seasonal ? orders.period : 0;
    // Summed in 64 bits so that a total just past the int range can be compared instead of
    // wrapping. With p = q = d = 1 and (P, D, Q, s) = (1, 1, 1, 12) it is 3 + 12 * 3 + 1 = 40.
    const std::int64_t longest =
        std::int64_t{p} + q + orders.d +
        s * (std::int64_t{orders.seasonal_p} + orders.seasonal_q + orders.seasonal_d) + 1;
    if (longest > std::numeric_limits<int>::max()) {
        reject("the orders are too large: p + q + d + s (P + D + Q) must be below " +
               std::to_string(std::numeric_limits<int>::max()) + ", got p = " + std::to_string(p) +
               ", q = " + std::to_string(q) + ", d = " + std::to_string(orders.d) + ", " +
               seasonal_text(orders));
    }
}

// The location, the scale and the starting estimate all rest on the observed values: with more
// than half of the series missing, the gaps would decide more than the data.
void require_observed(const Vector& y, const char* name) {
    const int observed = observed_count(y);
    // Exactly half is enough: 2 observed of 4 pass, 2 of 5 do not. An empty series passes too, so
    // callers test for that first.
    if (2 * observed < y.size()) {
        std::ostringstream os;
        os << name << " has " << observed << " observed value(s) of " << y.size()
           << "; a fit needs at least half of the series observed";
        reject(os.str());
    }
}

}  // namespace

// A value held by more than half of the observations is the median, and the median of the absolute
// deviations from it is 0: the series has no scale to standardise by. Such a run of equal values
// covers the middle position of the sorted series, so only the value there needs counting.
void require_spread(const Vector& series) {
    // Needs at least one observed value, or there is no middle element to read; validate_model
    // makes sure of that before calling.
    const Vector y = has_missing(series) ? observed_values(series) : series;
    Vector values = y;
    const Eigen::Index half = values.size() / 2;
    std::nth_element(values.data(), values.data() + half, values.data() + values.size());
    const double middle = values[half];
    // For {3, 1, 3, 3} the middle is 3 and 2 * 3 > 4 rejects the series; {1, 1, 2, 2} gives 2 * 2
    // = 4 and passes.
    if (2 * (y.array() == middle).count() > y.size()) {
        std::ostringstream os;
        os << "the series has no spread: more than half of its values are equal to " << middle;
        reject(os.str());
    }
}

// Returns the location first and the scale second, the order in which callers unpack them. Gaps
// are dropped beforehand because NaN has no place in a sorted order.
std::pair<double, double> robust_location_and_scale(const Vector& y) {
    if (has_missing(y)) {
        return median_and_m_scale(observed_values(y), base::rho);
    }
    return median_and_m_scale(y, base::rho);
}

// Fills inner gaps along a straight line and end gaps with the nearest observed value: {NaN, 2,
// NaN, NaN, 8, NaN} becomes {2, 2, 4, 6, 8, 8}. Expects at least one observed value.
Vector interpolated(const Vector& y) {
    const Eigen::Index n = y.size();
    Vector out = y;
    Eigen::Index previous = -1;
    // Runs one step past the end so that a trailing gap is closed as well; y[t] may be read only
    // while t < n.
    for (Eigen::Index t = 0; t <= n; ++t) {
        if (t < n && is_missing(y[t])) {
            continue;
        }
        for (Eigen::Index k = previous + 1; k < t; ++k) {
            if (previous < 0) {
                out[k] = y[t];
            } else if (t == n) {
                out[k] = y[previous];
            } else {
                const double w =
                    static_cast<double>(k - previous) / static_cast<double>(t - previous);
                out[k] = y[previous] + w * (y[t] - y[previous]);
            }
        }
        previous = t;
    }
    return out;
}

// Twice the combined lag length plus 10: p = q = P = Q = 1 with s = 12 gives 2 * (2 + 24) + 10 =
// 62. The differencing orders count only in deciding whether the period applies.
std::int64_t minimum_differenced_length(const model_orders& orders) {
    const bool seasonal = orders.seasonal_p + orders.seasonal_d + orders.seasonal_q > 0;
    const std::int64_t s = seasonal ? orders.period : 0;
    return 2 * (std::int64_t{orders.p} + orders.q + s * orders.seasonal_p + s * orders.seasonal_q) +
           10;
}

// Stores location and scale unchecked: spec_of validates them beforehand, and the shorter
// constructor overwrites them.
model_spec::model_spec(const Vector& y, const model_orders& orders, double location, double scale)
    : y_(y), orders_(orders), location_(location), scale_(scale) {
    if (y.size() == 0) {
        reject("y must hold at least one observation, got an empty series");
    }
    // Has to precede the lengths computed below, which rely on non-negative orders and on the
    // bound tested here.
    check_orders(orders);
    check_values(y);
    require_observed(y, "y");
    // Without a seasonal factor the period plays no part.
    const int s = orders.seasonal_p + orders.seasonal_d + orders.seasonal_q > 0 ? orders.period : 0;
    orders_.period = s;
    observed_ = !y.array().isNaN();
    ar_length_ = orders.p + s * orders.seasonal_p;
    ma_length_ = orders.q + s * orders.seasonal_q;
    start_ = std::max(ar_length_, ma_length_);
    // The moving-average side needs one more element than its lag count, so the dimension is at
    // least 1 even when all orders are 0. Lengths of 13 and 13 give a start of 13 and a dimension
    // of 14.
    state_dimension_ = std::max(ar_length_, ma_length_ + 1);
    // Each ordinary difference costs one point and each seasonal one costs s: n = 120 with d = D =
    // 1 and s = 12 leaves 107.
    differenced_length_ = n() - orders.d - s * orders.seasonal_d;
    num_params_ = orders.p + orders.q + orders.seasonal_p + orders.seasonal_q + 1;
    // A plain ARMA(p, q) model skips this minimum.
    if (orders.d + orders.seasonal_d + orders.seasonal_p + orders.seasonal_q > 0) {
        // A differenced or seasonal model estimates its coefficients from the differenced series;
        // fewer points than this leave them barely determined.
        const std::int64_t needed = minimum_differenced_length(orders_);
        if (differenced_length_ < needed) {
            reject("the series is too short for these orders: differencing leaves n - d - s D = " +
                   std::to_string(differenced_length_) + " points, and ARIMA(" +
                   std::to_string(orders.p) + ", " + std::to_string(orders.d) + ", " +
                   std::to_string(orders.q) + ")" + seasonal_text(orders) +
                   " needs at least 2 (p + q + s P + s Q) + 10 = " + std::to_string(needed));
        }
    }
}

model_spec::model_spec(const Vector& y, const model_orders& orders)
    : model_spec(y, orders, 0.0, 0.0) {
    // The zeros passed above are placeholders; the estimate waits until the delegated constructor
    // has rejected empty, infinite or mostly missing series.
    std::tie(location_, scale_) = robust_location_and_scale(y_);
}

// The fields can be assigned one by one from Python, so r and n are compared again with the values
// they derive from.
void validate_model(const arma_model& model) {
    if (model.p < 0 || model.q < 0) {
        reject("model.p and model.q must be non-negative, got p = " + std::to_string(model.p) +
               ", q = " + std::to_string(model.q));
    }
    if (model.r != std::max(model.p, model.q)) {
        reject("model.r is " + std::to_string(model.r) + " but max(p, q) is " +
               std::to_string(std::max(model.p, model.q)) + "; r must equal max(p, q)");
    }
    if (model.y.size() == 0) {
        reject("model.y must hold at least one observation, got an empty series");
    }
    if (model.n != model.y.size()) {
        reject("model.n is " + std::to_string(model.n) + " but model.y holds " +
               std::to_string(model.y.size()) + " observations; n must equal the length of y");
    }
    for (Eigen::Index i = 0; i < model.y.size(); ++i) {
        if (std::isinf(model.y[i])) {
            std::ostringstream os;
            os << "model.y must hold finite numbers (NaN for a missing value), but y[" << i
               << "] is " << model.y[i];
            reject(os.str());
        }
    }
    require_observed(model.y, "model.y");
    require_spread(model.y);
    // Written as a negation so that NaN, which fails every comparison, is rejected along with
    // zero, negative and infinite scales.
    if (!(std::isfinite(model.sigma) && model.sigma > 0.0)) {
        std::ostringstream os;
        os << "model.sigma must be a finite number > 0 (the scale of the series), got "
           << model.sigma;
        reject(os.str());
    }
    if (!std::isfinite(model.mu)) {
        std::ostringstream os;
        os << "model.mu must be finite (the location of the series), got " << model.mu;
        reject(os.str());
    }
}

void validate_param_lengths(const arma_model& model, const arma_params& params,
                            const std::string& what) {
    if (params.phi.size() != model.p || params.theta.size() != model.q) {
        reject(what + " have " + std::to_string(params.phi.size()) + " AR and " +
               std::to_string(params.theta.size()) + " MA coefficients, but the model has p = " +
               std::to_string(model.p) + " and q = " + std::to_string(model.q));
    }
}

model_orders orders_of(const arma_model& model) {
    model_orders orders;
    orders.p = model.p;
    orders.q = model.q;
    return orders;
}

// The size limit on observations is left to the constructor. The model's num_params is not read,
// since the spec derives its own from the orders.
model_spec spec_of(const arma_model& model) {
    validate_model(model);
    return model_spec(model.y, orders_of(model), model.mu, model.sigma);
}

}  // namespace quorvel
