#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "estimators/mle.hpp"
#include "quorvel/diagnostics.hpp"
#include "quorvel/filters.hpp"
#include "quorvel/robust.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

using testing::vec;

constexpr double inf = std::numeric_limits<double>::infinity();

// An MA(1) series with one large spike: the plain recursion passes the spike on through theta.
arma_model spiked_ma1() {
    Vector y = testing::simulate_arma({}, {0.8}, 0.0, 200, 7);
    y[100] += 20.0;
    return arma_model(y, 0, 1);
}

TEST(AnchoredFilter, InfiniteBoundIsThePlainRecursion) {
    const arma_model model(testing::simulate_arma({0.5, -0.2}, {0.4}, 3.0, 120, 3), 2, 1);
    const Vector phi = vec({0.5, -0.2});
    const Vector theta = vec({0.4});
    const anchored_residuals out =
        anchored_filter(model.y, phi, theta, 3.0, carry_rule::hard, inf, 1.0, 3);
    EXPECT_EQ(out.residuals, classical_residuals(model, phi, theta, 3.0));
    EXPECT_EQ(out.carried, model.y);
}

TEST(AnchoredFilter, AnAdditiveOutlierIsCleanedAndDoesNotSpread) {
    const arma_model model = spiked_ma1();
    const Vector theta = vec({0.8});
    const Vector plain = classical_residuals(model, Vector(), theta, 0.0);
    const anchored_residuals out =
        anchored_filter(model.y, Vector(), theta, 0.0, carry_rule::hard, 5.0, 1.0, 2);
    // The spike's own residual is reported in full and its value replaced by the prediction ...
    EXPECT_EQ(out.residuals.head(101), plain.head(101));
    EXPECT_DOUBLE_EQ(out.carried[100], model.y[100] - plain[100]);
    EXPECT_GT(std::abs(plain[101]), 10.0);
    // ... but the next residuals no longer carry it; the BIP rule rejects it alike.
    EXPECT_LT(std::abs(out.residuals[101]), 4.0);
    const anchored_residuals bip =
        anchored_filter(model.y, Vector(), theta, 0.0, carry_rule::bip, 0.0, 1.0, 2);
    EXPECT_DOUBLE_EQ(bip.carried[100], model.y[100] - bip.residuals[100]);
    EXPECT_LT(std::abs(bip.residuals[101]), 4.0);
}

// An AR(1) series near the unit root with one innovation of 12 standard deviations: the series
// moves with it. Carrying the prediction forward would leave every later point far from the carried
// past (phi^k * 12 stays above 3 for over 100 steps at phi = 0.99); the filter keeps the point and
// flags only it.
TEST(AnchoredFilter, KeepsALargeInnovationThatTheSeriesFollows) {
    const int n = 300;
    Vector e = testing::simulate_arma({}, {}, 0.0, n, 5);
    e[150] += 12.0;
    Vector y(n);
    y[0] = e[0];
    for (int t = 1; t < n; ++t) {
        y[t] = 0.99 * y[t - 1] + e[t];
    }
    const Vector phi = vec({0.99});
    for (carry_rule rule : {carry_rule::hard, carry_rule::bip}) {
        const anchored_residuals out =
            anchored_filter(y, phi, Vector(), 0.0, rule, 3.0, 1.0, anchoring_horizon(1, 0));
        EXPECT_EQ(out.carried[150], y[150]);
        EXPECT_GT(std::abs(out.residuals[150]), 10.0);
        int flagged_after = 0;
        for (int t = 151; t < n; ++t) {
            flagged_after += std::abs(out.residuals[t]) > 3.0;
        }
        EXPECT_LE(flagged_after, 3);
    }
}

// AR(1) at phi = 0.9 whose innovations get `earlier` 10-sd shocks (each confirmed by the series
// following it) and whose last observation is moved by `last`.
Vector ar1_with_shocks(int earlier, double last) {
    const int n = 200;
    Vector e = testing::simulate_arma({}, {}, 0.0, n, 12);
    for (int k = 0; k < earlier; ++k) {
        e[40 + 30 * k] += 10.0;
    }
    Vector y(n);
    y[0] = e[0];
    for (int t = 1; t < n; ++t) {
        y[t] = 0.9 * y[t - 1] + e[t];
    }
    y[n - 1] += last;
    return y;
}

// The last observation cannot be confirmed. In a series without confirmed moves it is carried as
// any other point (a 10-sd value is replaced by its prediction); in one whose three earlier 10-sd
// shocks were confirmed, it keeps most of a 10-sd residual, and no more of a 100-sd one: the
// forecast origin moves by a bounded amount.
TEST(AnchoredFilter, TheUnconfirmedLastObservationKeepsWhatTheSeriesRecordSupports) {
    const Vector phi = vec({0.9});
    const int horizon = anchoring_horizon(1, 0);
    for (carry_rule rule : {carry_rule::hard, carry_rule::bip}) {
        // The carried last value minus its prediction, and the last residual.
        auto last_step = [&](int earlier, double last) {
            const Vector y = ar1_with_shocks(earlier, last);
            const anchored_residuals out =
                anchored_filter(y, phi, Vector(), 0.0, rule, 3.0, 1.0, horizon);
            const Eigen::Index end = y.size() - 1;
            return std::pair{out.carried[end] - (y[end] - out.residuals[end]), out.residuals[end]};
        };
        for (double last : {10.0, -10.0}) {
            EXPECT_EQ(last_step(0, last).first, 0.0) << last;
        }
        const auto [moved, u] = last_step(3, 10.0);
        EXPECT_GT(moved, 6.0);
        EXPECT_LT(moved, u);
        EXPECT_DOUBLE_EQ(last_step(3, 100.0).first, moved);
        EXPECT_DOUBLE_EQ(last_step(3, -100.0).first, -moved);
    }
}

TEST(AnchoredFilter, BipRuleWithoutRejectionsIsTheBipRecursion) {
    const arma_model model(testing::simulate_arma({0.6}, {0.3}, 2.0, 200, 9), 1, 1);
    const Vector phi = vec({0.6});
    const Vector theta = vec({0.3});
    // A scale this large puts every residual within 3 scales: nothing is rejected.
    const double sigma = 2.0;
    const anchored_residuals out =
        anchored_filter(model.y, phi, theta, 2.0, carry_rule::bip, 0.0, sigma, 2);
    const Vector u = bip_residuals(model, phi, theta, 2.0, sigma);
    for (int t = 0; t < model.n; ++t) {
        EXPECT_NEAR(out.residuals[t], u[t], 1e-12) << t;
        EXPECT_NEAR(out.carried[t], model.y[t] - u[t] + sigma * psi_optimal(u[t] / sigma), 1e-12)
            << t;
    }
}

TEST(RobustFilterCleaning, IsTheObservationWithinTheClipAndThePullBeyond) {
    const arma_model model = spiked_ma1();
    Vector cleaned;
    const robust_filter_output<double> out =
        robust_filter(model, make_robust_filter_data(model, 2), Vector(), vec({0.8}), 0.0, cleaned);
    const robust_filter_output<double> plain =
        robust_filter(model, 2, Vector(), Vector(vec({0.8})), 0.0);
    EXPECT_EQ(out.errors, plain.errors);
    EXPECT_EQ(out.scales, plain.scales);
    ASSERT_EQ(cleaned.size(), model.n);
    EXPECT_EQ(cleaned[0], model.y[0]);
    for (int t = 1; t < model.n; ++t) {
        const double z = out.errors[t] / out.scales[t];
        const double prediction = model.y[t] - out.errors[t];
        EXPECT_NEAR(cleaned[t], prediction + out.scales[t] * psi_huber(z, 1.55), 1e-9) << t;
    }
}

struct filter_case {
    estimation_method method;
    filter_kind filter;
    bool robust;
};

class TrustedFilter : public ::testing::TestWithParam<filter_case> {};

TEST_P(TrustedFilter, FlagsTheSpikeAndCleansItWhereTheMethodIsRobust) {
    const filter_case c = GetParam();
    const arma_model model = spiked_ma1();
    const arma_params params{Vector(), vec({0.8}), 0.0};
    const filtered_series out = filter_residuals(model, params, c.method, 3.0);
    EXPECT_EQ(out.filter, c.filter);
    EXPECT_EQ(out.start, 1);
    ASSERT_EQ(out.residuals.size(), model.n);
    ASSERT_EQ(out.cleaned.size(), model.n);
    ASSERT_EQ(out.carried.size(), model.n);
    EXPECT_TRUE(out.outliers[100]);
    // The spike's clean value is about y - 20 whichever filter estimates it.
    EXPECT_LT(std::abs(out.cleaned[100] - (model.y[100] - 20.0)), 3.0);
    if (c.robust) {
        // Carried forward as its cleaned value, the spike leaves the next residual alone.
        EXPECT_EQ(out.carried, out.cleaned);
        EXPECT_FALSE(out.outliers[101]);
        EXPECT_LE(out.outliers.count(), 4);
        EXPECT_NEAR(out.scale, 1.0, 0.2);
    } else {
        // Taken at face value, it spreads through theta into the next residual, and its 20 units
        // inflate the root mean square scale.
        EXPECT_EQ(out.carried, model.y);
        EXPECT_EQ(out.residuals, classical_residuals(model, params.phi, params.theta, 0.0));
        EXPECT_TRUE(out.outliers[101]);
        EXPECT_GT(out.scale, 1.3);
    }
    // Every cleaned value lies between the observation and its prediction; the classical
    // recursion keeps every observation it does not flag.
    for (int t = 0; t < model.n; ++t) {
        EXPECT_LE(std::abs(out.cleaned[t] - model.y[t]), std::abs(out.residuals[t]) + 1e-12) << t;
        if (out.filter == filter_kind::classical && !out.outliers[t]) {
            EXPECT_EQ(out.cleaned[t], model.y[t]) << t;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, TrustedFilter,
    ::testing::Values(filter_case{estimation_method::ols, filter_kind::classical, false},
                      filter_case{estimation_method::mle, filter_kind::classical, false},
                      filter_case{estimation_method::mm, filter_kind::classical, true},
                      filter_case{estimation_method::s, filter_kind::classical, true},
                      filter_case{estimation_method::bmm, filter_kind::bip, true},
                      filter_case{estimation_method::bs, filter_kind::bip, true},
                      filter_case{estimation_method::ftau, filter_kind::robust, true}));

TEST(TrustedFilter, RejectsMismatchedParametersAndBadThresholds) {
    const arma_model model = spiked_ma1();
    EXPECT_THROW(filter_residuals(model, {vec({0.1}), vec({0.8}), 0.0}, estimation_method::mm, 3.0),
                 std::invalid_argument);
    EXPECT_THROW(filter_residuals(model, {Vector(), vec({NAN}), 0.0}, estimation_method::mm, 3.0),
                 std::invalid_argument);
    for (double threshold : {0.0, -1.0, std::nan("")}) {
        EXPECT_THROW(
            filter_residuals(model, {Vector(), vec({0.8}), 0.0}, estimation_method::mm, threshold),
            std::invalid_argument);
    }
}

TEST(TrustedFilter, AnExactFitFlagsNothing) {
    // y_t - 2 = 0.5 (y_{t-1} - 2) exactly: every residual of phi = 0.5, mu = 2 is zero.
    const arma_model model(vec({6.0, 4.0, 3.0, 2.5, 2.25, 2.125}), 1, 0);
    for (estimation_method method : {estimation_method::ols, estimation_method::mm,
                                     estimation_method::bmm, estimation_method::ftau}) {
        const filtered_series out =
            filter_residuals(model, {vec({0.5}), Vector(), 2.0}, method, 3.0);
        EXPECT_EQ(out.outliers.count(), 0) << static_cast<int>(method);
        EXPECT_TRUE(out.cleaned.allFinite());
    }
}

TEST(Information, MatchesTheClosedFormsOfLowOrders) {
    const double phi = 0.6;
    const double theta = -0.3;
    const double sigma = 2.0;
    const Eigen::MatrixXd info = arma_information(vec({phi}), vec({theta}), sigma, 100);
    ASSERT_EQ(info.rows(), 3);
    EXPECT_NEAR(info(0, 0), 100.0 / (1.0 - phi * phi), 1e-10);
    EXPECT_NEAR(info(1, 1), 100.0 / (1.0 - theta * theta), 1e-10);
    EXPECT_NEAR(info(0, 1), 100.0 / (1.0 + phi * theta), 1e-10);
    EXPECT_EQ(info(0, 1), info(1, 0));
    EXPECT_NEAR(info(2, 2), 100.0 * std::pow((1.0 - phi) / (sigma * (1.0 + theta)), 2.0), 1e-12);
    EXPECT_EQ(info(0, 2), 0.0);
    EXPECT_EQ(info(1, 2), 0.0);
}

TEST(Information, AR2BlockIsTheAutocovarianceMatrix) {
    // AR(2) with unit innovations: gamma0 = (1 - phi2) / ((1 + phi2)((1 - phi2)^2 - phi1^2)),
    // gamma1 = phi1 gamma0 / (1 - phi2).
    const double phi1 = 0.5;
    const double phi2 = -0.3;
    const Eigen::MatrixXd info = arma_information(vec({phi1, phi2}), Vector(), 1.0, 1);
    const double gamma0 =
        (1.0 - phi2) / ((1.0 + phi2) * ((1.0 - phi2) * (1.0 - phi2) - phi1 * phi1));
    EXPECT_NEAR(info(0, 0), gamma0, 1e-12);
    EXPECT_NEAR(info(1, 1), gamma0, 1e-12);
    EXPECT_NEAR(info(0, 1), phi1 * gamma0 / (1.0 - phi2), 1e-12);
}

TEST(Information, CrossBlockOfHigherOrdersSumsTheRightLags) {
    // E U_{t-i} V_{t-j} = sum_k a_k b_{k+i-j}, from weights truncated where they are negligible.
    const Vector phi = vec({0.7, -0.2});
    const Vector theta = vec({0.4, -0.2, 0.1});
    const int terms = 400;
    std::vector<double> a(terms, 0.0), b(terms, 0.0);
    a[0] = b[0] = 1.0;
    for (int k = 1; k < terms; ++k) {
        for (int j = 1; j <= std::min(k, 2); ++j) {
            a[k] += phi[j - 1] * a[k - j];
        }
        for (int j = 1; j <= std::min(k, 3); ++j) {
            b[k] -= theta[j - 1] * b[k - j];
        }
    }
    const Eigen::MatrixXd info = arma_information(phi, theta, 1.0, 1);
    for (int i = 1; i <= 2; ++i) {
        for (int j = 1; j <= 3; ++j) {
            double expected = 0.0;
            for (int k = 0; k < terms; ++k) {
                if (k + i - j >= 0 && k + i - j < terms) {
                    expected += a[k] * b[k + i - j];
                }
            }
            EXPECT_NEAR(info(i - 1, 2 + j - 1), expected, 1e-12) << i << ", " << j;
        }
    }
}

TEST(Information, IsNaNWhereItDoesNotExist) {
    for (const auto& [phi, theta, sigma] :
         {std::tuple{vec({1.2}), Vector(), 1.0}, std::tuple{Vector(), vec({-1.0}), 1.0},
          std::tuple{vec({0.5}), Vector(), 0.0}}) {
        const Eigen::MatrixXd info = arma_information(phi, theta, sigma, 50);
        EXPECT_TRUE(info.array().isNaN().all());
    }
}

TEST(Efficiency, IsOneForGaussianEstimatorsAndForResidualsInTheQuadraticRange) {
    const Vector u = vec({-1.5, -0.5, 0.2, 1.0, 1.8});
    EXPECT_EQ(efficiency_factor(estimation_method::mle, u), 1.0);
    EXPECT_EQ(efficiency_factor(estimation_method::ols, vec({50.0})), 1.0);
    // rho_optimal is quadratic up to 2: psi(u) = u, psi' = 1, so the factor is mean(u^2).
    EXPECT_NEAR(efficiency_factor(estimation_method::mm, u), u.squaredNorm() / 5.0, 1e-12);
    EXPECT_EQ(efficiency_factor(estimation_method::bmm, u),
              efficiency_factor(estimation_method::mm, u));
}

// E psi^2 / (E psi')^2 with psi' by central differences of psi.
double finite_difference_factor(const std::function<double(double)>& psi, const Vector& u) {
    double squares = 0.0;
    double slopes = 0.0;
    for (double x : u) {
        squares += psi(x) * psi(x);
        slopes += testing::central_difference(psi, x, 1e-6);
    }
    const double n = static_cast<double>(u.size());
    return (squares / n) / ((slopes / n) * (slopes / n));
}

TEST(Efficiency, MatchesFiniteDifferencesOfEachLoss) {
    // Gaussian draws with a few gross errors, so that every branch of the losses is visited.
    Vector u = testing::simulate_arma({}, {}, 0.0, 400, 5);
    u.head(12) *= 4.0;
    auto psi_of_s = [](double x) { return psi_optimal(x / 0.405); };
    EXPECT_NEAR(efficiency_factor(estimation_method::s, u) / finite_difference_factor(psi_of_s, u),
                1.0, 1e-6);
    auto psi_mm = [](double x) { return psi_optimal(x); };
    EXPECT_NEAR(efficiency_factor(estimation_method::mm, u) / finite_difference_factor(psi_mm, u),
                1.0, 1e-6);
    // Tau: psi = W rho_bisquare' + rho_tau', derivatives of the losses by differences too.
    auto d = [](auto rho) {
        return [rho](double x) { return testing::central_difference(rho, x, 1e-6); };
    };
    const auto psi1 = d([](double x) { return rho_bisquare(x); });
    const auto psi2 = d([](double x) { return rho_tau(x); });
    double numerator = 0.0;
    double denominator = 0.0;
    for (double x : u) {
        numerator += 2.0 * rho_tau(x) - psi2(x) * x;
        denominator += psi1(x) * x;
    }
    const double w = numerator / denominator;
    auto psi_tau = [&](double x) { return w * psi1(x) + psi2(x); };
    EXPECT_NEAR(
        efficiency_factor(estimation_method::ftau, u) / finite_difference_factor(psi_tau, u), 1.0,
        1e-5);
}

TEST(LogLikelihood, IsTheConcentratedCriterionWithItsConstants) {
    const arma_model model(testing::simulate_arma({0.6}, {0.3}, 5.0, 150, 11), 1, 1);
    const arma_params params{vec({0.55}), vec({0.25}), 5.1};
    const double criterion = evaluate_criterion(mle::cost(model), params);
    const double n = 150.0;
    EXPECT_NEAR(log_likelihood(model, params),
                -0.5 * (criterion + n * (1.0 + std::log(2.0 * M_PI)) - n * std::log(n)), 1e-9);
    EXPECT_THROW(log_likelihood(model, {vec({0.5}), Vector(), 5.0}), std::invalid_argument);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// For AR(1) the value between two observations has the closed form
// mu + phi (x_{t-1} + x_{t+1}) / (1 + phi^2) in deviations, and past the last observation the
// forecast mu + phi^h x_{n-1}: the smoother uses both sides of a gap, and only the past at the end.
TEST(SmoothedGaps, MatchTheClosedFormsOfAnAutoregression) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double phi = 0.8;
    const double mu = 2.0;
    Vector y = testing::simulate_arma({phi}, {}, mu, 60, 5);
    y[30] = nan;
    y[58] = nan;
    y[59] = nan;
    const Vector filled = smoothed_gaps(y, testing::vec({phi}), Vector(), mu);
    ASSERT_EQ(filled.size(), y.size());
    EXPECT_NEAR(filled[30], mu + phi * ((y[29] - mu) + (y[31] - mu)) / (1.0 + phi * phi), 1e-12);
    EXPECT_NEAR(filled[58], mu + phi * (y[57] - mu), 1e-12);
    EXPECT_NEAR(filled[59], mu + phi * phi * (y[57] - mu), 1e-12);
    EXPECT_EQ(filled[10], y[10]);
    // Without a stationary state there is nothing to smooth from.
    EXPECT_EQ(smoothed_gaps(y, testing::vec({1.0}), Vector(), mu).size(), 0);
}

}  // namespace
}  // namespace quorvel
