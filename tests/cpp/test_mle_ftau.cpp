#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "estimators/ftau.hpp"
#include "estimators/mle.hpp"
#include "quorvel/estimators.hpp"
#include "quorvel/filters/robust_filter.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

using testing::central_difference;
using testing::vec;

// The stationary state covariance for (phi, theta) in state dimension m; fails the test if there
// is none.
matrix_t<double> stationary(const Vector& phi, const Vector& theta, int m) {
    matrix_t<double> p;
    EXPECT_TRUE(stationary_covariance(arma_state_space<double>(m, phi, theta), p));
    return p;
}

TEST(MleFilter, WhiteNoiseHasUnitVariancesAndCentredInnovations) {
    const Vector y = testing::simulate_arma({}, {}, 3.0, 60, 2);
    const arma_model model(y, 0, 0);
    const double mu = 2.7;
    const auto filtered =
        kalman_filter<double>(model, stationary(Vector(), Vector(), 1), Vector(), Vector(), mu);
    for (int t = 0; t < model.n; ++t) {
        EXPECT_EQ(filtered.variances[t], 1.0);
        EXPECT_DOUBLE_EQ(filtered.innovations[t], y[t] - mu);
    }
    const double sum_squares = (y.array() - mu).square().sum();
    EXPECT_NEAR(mle::concentrated_criterion(filtered), model.n * std::log(sum_squares), 1e-10);

    // The criterion is smallest at the sample mean, the Hannan-Rissanen start.
    const mle::cost cost(model);
    const jet mean = testing::variable(y.mean(), 0);
    jet residual;
    cost(vector_t<jet>(), vector_t<jet>(), mean, &residual);
    EXPECT_NEAR(residual.v[0], 0.0, 1e-9);
}

TEST(MleFilter, AutoregressionIsExactAfterTheFirstStep) {
    const Vector y = testing::simulate_arma({0.6}, {}, 4.0, 80, 6);
    const arma_model model(y, 1, 0);
    const double phi = 0.55;
    const double mu = 3.8;
    Vector phi_vector(1);
    phi_vector << phi;
    const auto [v, f] =
        kalman_filter<double>(model, stationary(phi_vector, Vector(), 1), phi_vector, Vector(), mu);
    // The stationary variance of y.
    EXPECT_NEAR(f[0], 1.0 / (1.0 - phi * phi), 1e-12);
    EXPECT_DOUBLE_EQ(v[0], y[0] - mu);
    // Each update leaves the state at the observation and P at zero.
    for (int t = 1; t < model.n; ++t) {
        EXPECT_NEAR(f[t], 1.0, 1e-12) << t;
        EXPECT_NEAR(v[t], y[t] - mu * (1.0 - phi) - phi * y[t - 1], 1e-12) << t;
    }
}

TEST(MleFilter, MovingAverageFollowsTheInnovationsRecursion) {
    // MA(1) from the stationary start: F_0 = 1 + theta^2, the variance of y, and after the first
    // update the state holds theta v_0 / F_0 with variance theta^2 (1 - 1 / F_0).
    const Vector y = testing::simulate_arma({}, {0.5}, -1.0, 40, 9);
    const arma_model model(y, 0, 1);
    const double theta = 0.45;
    const double mu = -0.9;
    Vector theta_vector(1);
    theta_vector << theta;
    const auto [v, f] = kalman_filter<double>(model, stationary(Vector(), theta_vector, 2),
                                              Vector(), theta_vector, mu);
    const double f0 = 1.0 + theta * theta;
    EXPECT_NEAR(f[0], f0, 1e-15);
    EXPECT_DOUBLE_EQ(v[0], y[0] - mu);
    EXPECT_NEAR(f[1], 1.0 + theta * theta * (1.0 - 1.0 / f0), 1e-12);
    EXPECT_NEAR(v[1], (y[1] - mu) - theta * v[0] / f0, 1e-12);
    // The innovations recursion F_t = 1 + theta^2 (1 - 1 / F_{t-1}) holds at every step.
    for (int t = 2; t < model.n; ++t) {
        EXPECT_NEAR(f[t], 1.0 + theta * theta * (1.0 - 1.0 / f[t - 1]), 1e-12) << t;
        EXPECT_NEAR(v[t], (y[t] - mu) - theta * v[t - 1] / f[t - 1], 1e-10) << t;
    }
}

TEST(StationaryCovariance, ClosedFormsAndTheFixedPointEquation) {
    // gamma(0) of AR(1) and ARMA(1, 1) in closed form, for roots near the unit circle as well.
    for (double phi : {-0.9, 0.0, 0.5, 0.99, 0.9999}) {
        for (double theta : {-0.7, 0.0, 0.4}) {
            const matrix_t<double> p = stationary(vec({phi}), vec({theta}), 2);
            const double gamma0 = (1.0 + 2.0 * phi * theta + theta * theta) / (1.0 - phi * phi);
            EXPECT_NEAR(p(0, 0), gamma0, 1e-12 * gamma0) << "phi " << phi << ", theta " << theta;
        }
    }
    // P = F P F' + g g' for an ARMA(3, 2) in a state larger than needed.
    const arma_state_space<double> form(4, vec({0.5, -0.3, 0.2}), vec({0.4, 0.25}));
    matrix_t<double> p;
    ASSERT_TRUE(stationary_covariance(form, p));
    matrix_t<double> predicted = p;
    matrix_t<double> work(4, 4);
    form.predict_covariance(predicted, 1.0, work);
    EXPECT_LT((predicted - p).cwiseAbs().maxCoeff(), 1e-13 * p.cwiseAbs().maxCoeff());
    EXPECT_EQ(p, p.transpose());
}

TEST(StationaryCovariance, JetsMatchFiniteDifferences) {
    const auto entry = [](double phi1, double theta1, int i, int j) {
        return stationary(vec({phi1, -0.4}), vec({theta1}), 2)(i, j);
    };
    vector_t<jet> phi(2);
    phi << testing::variable(0.6, 0), jet(-0.4);
    vector_t<jet> theta(1);
    theta << testing::variable(0.3, 1);
    matrix_t<jet> pj;
    ASSERT_TRUE(stationary_covariance(arma_state_space<jet>(2, phi, theta), pj));
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            EXPECT_EQ(pj(i, j).a, entry(0.6, 0.3, i, j));
            const double d_phi =
                central_difference([&](double x) { return entry(x, 0.3, i, j); }, 0.6);
            const double d_theta =
                central_difference([&](double x) { return entry(0.6, x, i, j); }, 0.3);
            EXPECT_NEAR(pj(i, j).v[0], d_phi, 1e-7 * std::max(1.0, std::abs(d_phi)));
            EXPECT_NEAR(pj(i, j).v[1], d_theta, 1e-7 * std::max(1.0, std::abs(d_theta)));
        }
    }
}

TEST(StationaryCovariance, NonStationaryArPartsAreRefused) {
    // A unit root, explosive roots, and an AR(2) with a root inside the unit circle: there is no
    // stationary covariance, and the likelihood criterion is +infinity there, never a finite value.
    const std::vector<std::vector<double>> cases = {{1.0}, {-1.0}, {1.2}, {1.5, -0.4}, {0.5, 0.6}};
    const Vector y = testing::simulate_arma({0.5}, {}, 0.0, 50, 4);
    for (const auto& phi : cases) {
        SCOPED_TRACE(::testing::Message() << "phi_1 = " << phi[0]);
        matrix_t<double> p;
        EXPECT_FALSE(stationary_covariance(arma_state_space<double>(2, vec(phi), Vector()), p));
        const arma_model model(y, static_cast<int>(phi.size()), 0);
        EXPECT_EQ(testing::evaluate(mle::cost(model), vec(phi), Vector(), 0.0),
                  std::numeric_limits<double>::infinity());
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
    double residual = 0.0;
    EXPECT_TRUE(cost(Vector(), Vector(), mu, &residual));
    EXPECT_NEAR(residual, expected, 1e-10 * std::abs(expected));
}

TEST(FtauCost, ZeroRobustScaleHasNoCriterion) {
    // A single observation, and a series more than half of whose values equal the median: the
    // filter would have no state noise, and the criterion is NaN rather than a finite value on
    // the way to minus infinity.
    Vector mostly_equal = Vector::Zero(100);
    for (int t = 0; t < 100; t += 3) {
        mostly_equal[t] = 0.1 * t;
    }
    const std::pair<Vector, int> cases[] = {{vec({2.0}), 0}, {mostly_equal, 1}};
    for (const auto& [y, p] : cases) {
        const ftau::cost cost{arma_model(y, p, 0)};
        EXPECT_TRUE(std::isnan(testing::evaluate(cost, Vector::Constant(p, 0.3), Vector(), 0.0)));
        EXPECT_TRUE(
            std::isnan(testing::evaluate_jet(cost, Vector::Constant(p, 0.3), Vector(), 0.0).a));
    }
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
