#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "quorvel/estimators/ftau.hpp"
#include "quorvel/estimators/mle.hpp"
#include "quorvel/filters/robust_filter.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

// gamma(0) of y about its mean.
double sample_variance(const Vector& y) {
    const double mean = y.mean();
    return (y.array() - mean).square().sum() / static_cast<double>(y.size());
}

TEST(MleFilter, WhiteNoiseHasUnitVariancesAndCentredInnovations) {
    const Vector y = testing::simulate_arma({}, {}, 3.0, 60, 2);
    const arma_model model(y, 0, 0);
    const double mu = 2.7;
    const auto filtered = mle::kalman_filter<double>(model, mle::initial_covariance(model, 1),
                                                     Vector(), Vector(), mu);
    for (int t = 0; t < model.n; ++t) {
        EXPECT_EQ(filtered.variances[t], 1.0);
        EXPECT_DOUBLE_EQ(filtered.innovations[t], y[t] - mu);
    }
    const double sum_squares = (y.array() - mu).square().sum();
    EXPECT_NEAR(mle::concentrated_criterion(filtered), model.n * std::log(sum_squares), 1e-10);

    // The criterion is smallest at the sample mean, the Hannan-Rissanen start.
    const mle::cost cost(model);
    const jet mean = testing::variable(y.mean(), 0);
    const jet* blocks[3] = {nullptr, nullptr, &mean};
    jet residual;
    cost(blocks, &residual);
    EXPECT_NEAR(residual.v[0], 0.0, 1e-9);
}

TEST(MleFilter, AutoregressionIsExactAfterTheFirstStep) {
    const Vector y = testing::simulate_arma({0.6}, {}, 4.0, 80, 6);
    const arma_model model(y, 1, 0);
    const double phi = 0.55;
    const double mu = 3.8;
    Vector phi_vector(1);
    phi_vector << phi;
    const auto [v, f] = mle::kalman_filter<double>(model, mle::initial_covariance(model, 1),
                                                   phi_vector, Vector(), mu);
    EXPECT_DOUBLE_EQ(f[0], phi * phi * sample_variance(y) + 1.0);
    EXPECT_DOUBLE_EQ(v[0], y[0] - mu);
    // Each update leaves the state at the observation and P at zero.
    for (int t = 1; t < model.n; ++t) {
        EXPECT_NEAR(f[t], 1.0, 1e-12) << t;
        EXPECT_NEAR(v[t], y[t] - mu * (1.0 - phi) - phi * y[t - 1], 1e-12) << t;
    }
}

TEST(MleFilter, MovingAverageFollowsTheInnovationsRecursion) {
    // MA(1) from P0 = [[g0, g1], [g1, g0]]: F_0 = g0 + 1, and after the first update the state
    // holds theta v_0 / F_0 with variance theta^2 (1 - 1 / F_0).
    const Vector y = testing::simulate_arma({}, {0.5}, -1.0, 40, 9);
    const arma_model model(y, 0, 1);
    const double theta = 0.45;
    const double mu = -0.9;
    Vector theta_vector(1);
    theta_vector << theta;
    const auto [v, f] = mle::kalman_filter<double>(model, mle::initial_covariance(model, 2),
                                                   Vector(), theta_vector, mu);
    const double f0 = sample_variance(y) + 1.0;
    EXPECT_DOUBLE_EQ(f[0], f0);
    EXPECT_DOUBLE_EQ(v[0], y[0] - mu);
    EXPECT_NEAR(f[1], 1.0 + theta * theta * (1.0 - 1.0 / f0), 1e-12);
    EXPECT_NEAR(v[1], (y[1] - mu) - theta * v[0] / f0, 1e-12);
    // The innovations recursion F_t = 1 + theta^2 (1 - 1 / F_{t-1}) holds at every step.
    for (int t = 2; t < model.n; ++t) {
        EXPECT_NEAR(f[t], 1.0 + theta * theta * (1.0 - 1.0 / f[t - 1]), 1e-12) << t;
        EXPECT_NEAR(v[t], (y[t] - mu) - theta * v[t - 1] / f[t - 1], 1e-10) << t;
    }
}

TEST(MleFilter, InitialCovarianceIsTheSampleAutocovarianceAboutTheMean) {
    Vector y(3);
    y << 1.0, 2.0, 6.0;  // mean 3: deviations -2, -1, 3
    const Eigen::MatrixXd p = mle::initial_covariance(arma_model(y, 2, 2), 4);
    const double gamma[] = {14.0 / 3.0, -1.0 / 2.0, -6.0, 0.0};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            EXPECT_DOUBLE_EQ(p(i, j), gamma[std::abs(i - j)]);
        }
    }
}

TEST(FtauCost, WhiteNoiseClosedForm) {
    const Vector y = testing::simulate_arma({}, {}, 1.0, 70, 12);
    const arma_model model(y, 0, 0);
    const ftau::cost cost(model);
    const double mu = 1.1;
    const double sigma = make_robust_filter_data(model, 1).noise_scale;
    Vector z = (y.array() - mu) / sigma;
    z[0] = 0.0;
    const double expected =
        (model.n - 1) * std::log(sigma * sigma) + model.n * std::log(tau_scale_sum<double>(z));
    const double* blocks[3] = {nullptr, nullptr, &mu};
    double residual = 0.0;
    EXPECT_TRUE(cost(blocks, &residual));
    EXPECT_NEAR(residual, expected, 1e-10 * std::abs(expected));
}

TEST(FtauCost, SingleObservationGivesMinusInfinity) {
    Vector y(1);
    y << 2.0;
    const ftau::cost cost{arma_model(y, 0, 0)};
    const double mu = 2.0;
    const double* blocks[3] = {nullptr, nullptr, &mu};
    double residual = 0.0;
    cost(blocks, &residual);
    EXPECT_EQ(residual, -std::numeric_limits<double>::infinity());
}

TEST(Estimators, RejectShortSeriesAndInconsistentModelsBeforeSolving) {
    const arma_model short_model(testing::simulate_arma({}, {}, 0.0, 6, 1), 1, 1);
    EXPECT_THROW(estimators::mle(short_model), std::invalid_argument);
    EXPECT_THROW(estimators::ftau(short_model), std::invalid_argument);
    arma_model inconsistent(testing::simulate_arma({}, {}, 0.0, 100, 1), 1, 1);
    inconsistent.n = 200;
    EXPECT_THROW(estimators::mle(inconsistent), std::invalid_argument);
    EXPECT_THROW(estimators::ftau(inconsistent), std::invalid_argument);
}

}  // namespace
}  // namespace quorvel
