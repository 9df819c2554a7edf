#include "quorvel/diagnostics/likelihood.hpp"

#include <cmath>

#include "diagnostics/power_of_two.hpp"
#include "estimators/frame.hpp"
#include "estimators/mle.hpp"
#include "quorvel/missing.hpp"

namespace quorvel {

double log_likelihood(const arma_model& model, const arma_params& params) {
    validate_model(model);
    validate_param_lengths(model, params, "the parameters");
    // The likelihood is that of the observed values.
    const double n = static_cast<double>(observed_count(model.y));
    // S, a sum of squares of the series, underflows for a series of values below about 1e-154 and
    // overflows above 1e154. Far from scale 1 the criterion is taken on the series scaled by a
    // power of 2, 2^-k, exactly, and moved back: L(y) = L(2^-k y) + 2 n k ln 2. The power is that
    // of the largest deviation from the mean, not of the series' robust scale: an outlier far
    // beyond that scale would otherwise overflow S, while the squares this lets underflow are too
    // small beside its own to change S.
    double largest = 0.0;
    for (Eigen::Index t = 0; t < model.y.size(); ++t) {
        if (!is_missing(model.y[t])) {
            largest = std::fmax(largest, std::abs(model.y[t] - params.mu));
        }
    }
    const int exponent = power_of_two::far_exponent_of(largest);
    arma_model scaled = model;
    arma_params scaled_params = params;
    if (exponent != 0) {
        scaled.y = power_of_two::times(model.y, -exponent);
        scaled.mu = std::ldexp(model.mu, -exponent);
        scaled.sigma = std::ldexp(model.sigma, -exponent);
        scaled_params.mu = std::ldexp(params.mu, -exponent);
    }
    const double criterion =
        evaluate_criterion(mle::cost(scaled), scaled_params) + 2.0 * n * exponent * std::log(2.0);
    return -(criterion + n * (1.0 + std::log(2.0 * M_PI) - std::log(n))) / 2.0;
}

}  // namespace quorvel
