// Value types exchanged by every part of quorvel.
//
// An ARMA(p, q) model for a series y_t is
//
//     y_t = mu + sum_j phi_j (y_{t-j} - mu) + e_t + sum_j theta_j e_{t-j},
//
// with AR polynomial 1 - phi_1 B - ... - phi_p B^p and MA polynomial
// 1 + theta_1 B + ... + theta_q B^q. Parameters are always ordered phi, theta, mu.
//
// The types are plain structures with public fields. `arma_model` derives its length, the larger
// order and a robust location and scale of the series when it is constructed; assigning a field
// afterwards recomputes nothing, so every estimator validates the model it is given
// (see `validate_model` in estimators/frame.hpp).
#pragma once

#include <Eigen/Core>
#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace quorvel {

template <typename T>
using vector_t = Eigen::Matrix<T, Eigen::Dynamic, 1>;
using Vector = vector_t<double>;

enum class estimation_method : std::int32_t {
    hannan_rissanen = 0,
    ols = 1,
    mle = 2,
    ftau = 3,
    s = 4,
    bs = 5,
    mm = 6,
    bmm = 7,
};

inline constexpr std::array<const char*, 8> estimation_method_names = {
    "Hannan-Rissanen", "OLS", "MLE", "FTAU", "S", "BS", "MM", "BMM"};

struct arma_params {
    Vector phi;
    Vector theta;
    double mu = 0.0;
};

struct estimation_result {
    estimation_method method = estimation_method::hannan_rissanen;
    bool convergence = false;
    double final_cost = 0.0;
    std::string report;
};

// Squared deviations of the series, and the sums of squares and their derivatives formed from them
// by every estimator, must stay far from the largest double: a series beyond this cannot be fitted
// even though each value is finite.
inline constexpr double max_abs_observation = 1e100;

struct arma_model {
    // Throws std::invalid_argument for an empty series, a non-finite observation, an observation
    // beyond max_abs_observation or a negative order: the median, the scale and the residual
    // recursions are undefined or overflow for them.
    arma_model(const Vector& y, int p, int q);
    // With the location and scale given rather than computed: the series of a model whose own
    // location and scale are known, or where none is needed.
    arma_model(const Vector& y, int p, int q, double location, double scale);

    Vector y;
    int p = 0;
    int q = 0;
    int n = 0;
    int r = 0;
    int num_params = 0;  // p + q + 1: the lengths of phi and theta plus mu
    double sigma = 0.0;  // bisquare M-scale of y about its median
    double mu = 0.0;     // median of y

  private:
    arma_model(const Vector& y, int p, int q,
               std::optional<std::pair<double, double>> location_and_scale);
};

struct arma_fit {
    arma_fit(const arma_model& model, const arma_params& params, const estimation_result& result,
             const std::optional<arma_params>& initial_params,
             const std::optional<estimation_result>& initial_result)
        : model(&model),
          params(params),
          result(result),
          initial_params(initial_params),
          initial_result(initial_result) {}

    // Not owned: the model must outlive the fit (the Python binding ties their lifetimes).
    const arma_model* model;
    arma_params params;
    estimation_result result;
    std::optional<arma_params> initial_params;
    std::optional<estimation_result> initial_result;
};

// Fixed-point with 4 decimals, right-justified in 8 characters; never truncated.
std::string format_value(double x);
// Left-justified in 18 characters; doubles in fixed-point with 4 decimals; never truncated.
std::string format_field(double x);
std::string format_field(const std::string& text);

std::ostream& operator<<(std::ostream& os, const estimation_result& result);
std::ostream& operator<<(std::ostream& os, const arma_fit& fit);

}  // namespace quorvel
