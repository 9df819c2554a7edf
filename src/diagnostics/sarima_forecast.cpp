#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "quorvel/filters/state_space.hpp"
#include "quorvel/sarima.hpp"

namespace quorvel {

std::pair<Vector, Vector> sarima_forecast(const sarima_model& model, const sarima_params& params,
                                          int steps) {
    validate_sarima_params(model, params, "the parameters");
    if (model.regressors.cols() > 0) {
        throw std::invalid_argument(
            "forecasts of a model with regressors need the regressors' future values");
    }
    if (steps < 0) {
        throw std::invalid_argument("steps must be a non-negative integer, got " +
                                    std::to_string(steps));
    }
    const auto [ar, ma, integrated] = sarima_polynomials(model, params);
    const Vector delta = differencing_coefficients(model.orders);
    const int k = static_cast<int>(delta.size());
    const int m = state_dimension(static_cast<int>(ar.size()), static_cast<int>(ma.size()));
    const arma_state_space<double> form(m, ar, ma);
    Eigen::MatrixXd state_covariance;
    if (!stationary_covariance(form, state_covariance)) {
        throw std::invalid_argument(
            "the expanded AR polynomial has a root on or inside the unit circle: the differenced "
            "series has no stationary distribution to start an exact forecast from");
    }
    const double mean = model.include_mean ? params.mu : 0.0;

    // The filtered state at the end of w, as in the exact likelihood.
    Vector state = Vector::Zero(m);
    Eigen::MatrixXd work(m, m);
    Vector gain(m);
    for (Eigen::Index t = 0; t < model.differenced.size(); ++t) {
        form.predict_state(state);
        form.predict_covariance(state_covariance, 1.0, work);
        // A difference that uses a missing level is missing: the prediction stands.
        if (std::isnan(model.differenced[t])) {
            continue;
        }
        gain = state_covariance.col(0);
        const double f = gain[0];
        const double v = (model.differenced[t] - mean) - state[0];
        state += gain * (v / f);
        state_covariance -= gain * gain.transpose() / f;
    }

    // levels holds the last k observations followed by the forecasts; cross (m x k) and
    // level_covariance (k x k) are the covariances of the state errors with the last k level
    // errors, most recent first, and among those; the observed levels have no error.
    // The forecasts integrate from the last k levels, so they must be known.
    if (k > 0 && model.y.tail(k).array().isNaN().any()) {
        throw std::invalid_argument(
            "the last d + s D = " + std::to_string(k) +
            " values of y must be observed to forecast a differenced model, but some are missing");
    }
    Vector levels(k + steps);
    levels.head(k) = model.y.tail(k);
    Eigen::MatrixXd cross = Eigen::MatrixXd::Zero(m, k);
    Eigen::MatrixXd level_covariance = Eigen::MatrixXd::Zero(k, k);
    Vector column(m);
    Vector means(steps);
    Vector deviations(steps);
    for (int h = 0; h < steps; ++h) {
        form.predict_state(state);
        form.predict_covariance(state_covariance, 1.0, work);
        for (int j = 0; j < k; ++j) {
            column = cross.col(j);
            form.predict_state(column);
            cross.col(j) = column;
        }
        double level = mean + state[0];
        for (int j = 0; j < k; ++j) {
            level += delta[j] * levels[k + h - 1 - j];
        }
        levels[k + h] = level;
        means[h] = level;
        if (k == 0) {
            deviations[h] = std::sqrt(state_covariance(0, 0));
            continue;
        }
        // The new level error is the state's first error plus sum_j delta_j times the level
        // errors j steps back; it becomes the most recent of the k carried.
        const Vector with_state = state_covariance.col(0) + cross * delta;
        const Vector with_levels = cross.row(0).transpose() + level_covariance * delta;
        const double variance = with_state[0] + delta.dot(with_levels);
        if (k > 1) {
            cross.rightCols(k - 1) = cross.leftCols(k - 1).eval();
            level_covariance.bottomRightCorner(k - 1, k - 1) =
                level_covariance.topLeftCorner(k - 1, k - 1).eval();
            level_covariance.col(0).tail(k - 1) = with_levels.head(k - 1);
            level_covariance.row(0).tail(k - 1) = with_levels.head(k - 1).transpose();
        }
        cross.col(0) = with_state;
        level_covariance(0, 0) = variance;
        deviations[h] = std::sqrt(variance);
    }
    return {means, deviations};
}

}  // namespace quorvel
