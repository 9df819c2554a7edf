// The model a fit is of: the series, which of its values are observed, and the orders in factored
// form, ARIMA(p, d, q)(P, D, Q)s,
//
//     (1 - phi(B)) (1 - Phi(B^s)) (1 - B)^d (1 - B^s)^D (y_t - mu) = (1 + theta(B)) (1 +
//     Theta(B^s)) e_t.
//
// A specification is immutable: everything derived from the orders (the lengths of the expanded AR
// and MA polynomials, the state dimension, the length of the differenced series) and the series'
// robust location and scale are computed once, by its constructor. Every value is observed.
//
// `arma_model` is the assignable form of a non-seasonal specification that the Python module
// exposes; spec_of() builds the model_spec of its current fields, checking each of them.
#pragma once

#include <Eigen/Core>
#include <cstdint>

#include "quorvel/types.hpp"

namespace quorvel {

struct model_orders {
    int p = 0;
    int d = 0;
    int q = 0;
    int seasonal_p = 0;
    int seasonal_d = 0;
    int seasonal_q = 0;
    int period = 0;  // s; 0 when there is no seasonal factor
};

using observed_mask = Eigen::Array<bool, Eigen::Dynamic, 1>;

class model_spec {
  public:
    // The median and the bisquare M-scale of y are the location and scale. Throws
    // std::invalid_argument for an empty series, a non-finite observation, an observation beyond
    // max_abs_observation, a negative order, a seasonal part (P, D or Q > 0) with a period below
    // 2, or, for a differenced or seasonal model, fewer than 2 (p + q + s P + s Q) + 10 points
    // left after differencing. Without a seasonal part the period is taken as 0.
    model_spec(const Vector& y, const model_orders& orders);
    // With the location and scale given (those of an arma_model, which may have been assigned).
    model_spec(const Vector& y, const model_orders& orders, double location, double scale);

    const Vector& y() const { return y_; }
    const observed_mask& observed() const { return observed_; }
    const model_orders& orders() const { return orders_; }
    int n() const { return static_cast<int>(y_.size()); }
    // Lengths of the expanded polynomials: p + s P and q + s Q.
    int ar_length() const { return ar_length_; }
    int ma_length() const { return ma_length_; }
    // The residual recursions start after this many values: max(ar_length, ma_length).
    int start() const { return start_; }
    // The Kalman filters' state: max(ar_length, ma_length + 1).
    int state_dimension() const { return state_dimension_; }
    // n - d - s D.
    int differenced_length() const { return differenced_length_; }
    // Estimated parameters: p + q + P + Q coefficients and the mean.
    int num_params() const { return num_params_; }
    double location() const { return location_; }
    double scale() const { return scale_; }

  private:
    Vector y_;
    observed_mask observed_;
    model_orders orders_;
    int ar_length_ = 0;
    int ma_length_ = 0;
    int start_ = 0;
    int state_dimension_ = 0;
    int differenced_length_ = 0;
    int num_params_ = 0;
    double location_ = 0.0;
    double scale_ = 0.0;
};

// The fewest differenced observations a differenced or seasonal model is fitted to,
// 2 (p + q + s P + s Q) + 10: fewer leave its coefficients barely determined. The period counts
// only with a seasonal part.
std::int64_t minimum_differenced_length(const model_orders& orders);

// Throws std::invalid_argument ("the series has no spread") when more than half of the values of y
// are equal: its M-scale is then 0 and nothing can be standardised by it.
void require_spread(const Vector& y);

// Median of a non-empty series and the Gaussian-consistent bisquare M-scale (b = 0.5) about it.
std::pair<double, double> robust_location_and_scale(const Vector& y);

// Checks every field an estimator relies on, since the fields of a model are independently
// assignable: p, q >= 0, r == max(p, q), n == length of y, y non-empty and finite, a series with
// spread (no value taken by more than half of the observations), sigma finite and > 0, mu finite.
// Throws std::invalid_argument naming the offending field.
void validate_model(const arma_model& model);

// Throws std::invalid_argument, naming `what`, unless params has model.p AR and model.q MA
// coefficients.
void validate_param_lengths(const arma_model& model, const arma_params& params,
                            const std::string& what);

model_orders orders_of(const arma_model& model);

// The specification of a model's current fields, after validate_model.
model_spec spec_of(const arma_model& model);

}  // namespace quorvel
