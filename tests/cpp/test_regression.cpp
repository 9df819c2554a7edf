// Regressors beside the mean: y_t = m_t + x_t' beta + u_t, u_t an ARMA or ARIMA process, fitted by
// every estimator through the deterministic-terms block of the frame.
#include <gtest/gtest.h>

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "estimators/all.hpp"
#include "quorvel/diagnostics/information.hpp"
#include "quorvel/estimators.hpp"
#include "quorvel/sarima.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

model_orders arima(int p, int d, int q) {
    model_orders o;
    o.p = p;
    o.d = d;
    o.q = q;
    return o;
}

// Three regressors of different kinds: a season, a step and noise; the step and the season are
// far from the mean's column after one difference as well.
Eigen::MatrixXd design(int n) {
    const Vector noise = testing::simulate_arma({}, {}, 0.0, n, 99);
    Eigen::MatrixXd x(n, 3);
    for (int t = 0; t < n; ++t) {
        x(t, 0) = std::sin(2.0 * M_PI * t / 12.0);
        x(t, 1) = t >= n / 2 ? 1.0 : 0.0;
        x(t, 2) = noise[t];
    }
    return x;
}

const Vector true_beta = testing::vec({2.0, -3.0, 1.5});

struct regression_case {
    const char* name;
    model_orders orders;
    Vector noise;  // u: the ARMA (d = 0) or ARIMA (d = 1) process in levels
};

Vector integrated(const Vector& w) {
    Vector y(w.size());
    double level = 0.0;
    for (Eigen::Index t = 0; t < w.size(); ++t) {
        level += w[t];
        y[t] = level;
    }
    return y;
}

std::vector<regression_case> cases() {
    const int n = 300;
    return {
        {"ARMA(1, 1)", arima(1, 0, 1), testing::simulate_arma({0.6}, {0.3}, 5.0, n, 21)},
        {"ARIMA(1, 1, 0)", arima(1, 1, 0),
         integrated(testing::simulate_arma({0.5}, {}, 0.0, n, 23))},
    };
}

const char* const estimators_named[] = {"ols", "mle", "ftau", "s", "mm", "bip_mm"};

// For each estimator: beta within 3 of its standard errors of the truth (the Gaussian ones times
// the method's efficiency factor at the normal), and phi, theta as the fit of y - X beta at its
// own beta gives them, within a standard error: the two-stage estimators fit their first stage
// again on that series, and start their refinement from its scale and its cleaning.
TEST(Regression, EveryEstimatorFindsTheCoefficientsAndTheSameDynamics) {
    const Vector normal = testing::simulate_arma({}, {}, 0.0, 20000, 7);
    for (const regression_case& c : cases()) {
        const Eigen::MatrixXd x = design(static_cast<int>(c.noise.size()));
        const Vector y = c.noise + x * true_beta;
        const sarima_model with(y, c.orders, x);
        for (const char* method : estimators_named) {
            SCOPED_TRACE(std::string(c.name) + " " + method);
            const sarima_fit fit = fit_sarima(with, method);
            ASSERT_EQ(fit.params.beta.size(), 3);
            EXPECT_TRUE(fit.result.convergence);
            const double inflation = efficiency_factor(fit.result.method, normal);
            const Eigen::MatrixXd covariance =
                sarima_information(with, fit.params, 1.0).inverse() * inflation;
            const Eigen::Index first_beta = covariance.rows() - 3;
            for (int j = 0; j < 3; ++j) {
                const double se = std::sqrt(covariance(first_beta + j, first_beta + j));
                EXPECT_LT(std::abs(fit.params.beta[j] - true_beta[j]), 3.0 * se)
                    << "beta " << j << " = " << fit.params.beta[j];
            }
            const sarima_fit given(
                fit_sarima(sarima_model(y - x * fit.params.beta, c.orders), method));
            EXPECT_NEAR(fit.params.phi[0], given.params.phi[0], std::sqrt(covariance(0, 0)));
            if (c.orders.q > 0) {
                EXPECT_NEAR(fit.params.theta[0], given.params.theta[0],
                            std::sqrt(covariance(1, 1)));
            }
        }
    }
}

// y -> a + b y: the same coefficients, beta -> b beta and the mean -> a + b mu (b mu, a drift,
// with a difference).
TEST(Regression, EstimatesAreEquivariant) {
    const double a = -40.0;
    const double b = 250.0;
    for (const regression_case& c : cases()) {
        const Eigen::MatrixXd x = design(static_cast<int>(c.noise.size()));
        const Vector y = c.noise + x * true_beta;
        const model_orders o = c.orders;
        const bool mean = o.d == 0;
        const sarima_model original(y, o, x, mean);
        const sarima_model moved((a + b * y.array()).matrix(), o, x, mean);
        for (const char* method : estimators_named) {
            SCOPED_TRACE(std::string(c.name) + " " + method);
            const sarima_fit f = fit_sarima(original, method);
            const sarima_fit g = fit_sarima(moved, method);
            EXPECT_NEAR(g.params.phi[0], f.params.phi[0], 1e-5);
            for (int j = 0; j < 3; ++j) {
                EXPECT_NEAR(g.params.beta[j], b * f.params.beta[j], 1e-5 * b);
            }
            if (mean) {
                EXPECT_NEAR(g.params.mu, a + b * f.params.mu, 1e-5 * b);
            }
        }
    }
}

TEST(Regression, TheModelRefusesRegressorsItCannotFit) {
    const Vector y = testing::simulate_arma({0.5}, {}, 1.0, 100, 3);
    Eigen::MatrixXd x = design(100);
    EXPECT_THROW(sarima_model(y, arima(1, 0, 0), x.topRows(99)), std::invalid_argument);
    Eigen::MatrixXd constant = x;
    constant.col(2).setConstant(4.0);
    // A constant column is the mean's own.
    EXPECT_THROW(sarima_model(y, arima(1, 0, 0), constant), std::invalid_argument);
    Eigen::MatrixXd repeated = x;
    repeated.col(2) = 2.0 * x.col(0);
    EXPECT_THROW(sarima_model(y, arima(1, 0, 0), repeated), std::invalid_argument);
    Eigen::MatrixXd infinite = x;
    infinite(5, 1) = std::numeric_limits<double>::infinity();
    EXPECT_THROW(sarima_model(y, arima(1, 0, 0), infinite), std::invalid_argument);
    // Without a mean a constant column is a regressor like another.
    EXPECT_NO_THROW(sarima_model(y, arima(1, 0, 0), constant, false));
    // A forecast needs the regressors' future values.
    const sarima_model model(y, arima(1, 0, 0), x);
    EXPECT_THROW(sarima_forecast(model, fit_sarima(model, "ols").params, 3), std::invalid_argument);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// Every criterion's jets against finite differences in every parameter, beta included, in both
// forms of the frame: a regression term that a criterion dropped from its derivatives would leave
// the solver blind to it.
TEST(Regression, CriteriaJetsMatchFiniteDifferences) {
    const int n = 120;
    const Eigen::MatrixXd x = design(n);
    for (const model_orders& orders : {arima(1, 0, 1), arima(1, 1, 1)}) {
        SCOPED_TRACE(orders.d == 0 ? "ARMA form" : "in levels");
        Vector noise = testing::simulate_arma({0.5}, {0.3}, 0.0, n, 31);
        noise[40] += 6.0;
        const Vector y = (orders.d == 0 ? noise : integrated(noise)) + x * true_beta;
        const sarima_model model(y, orders, x);
        const problem pb(model);
        const criterion_series& series = pb.standard;
        // phi, theta, mu, beta (3)
        const std::vector<double> point = {0.4, 0.2, 0.05, 0.3, -0.2, 0.1};
        struct case_t {
            const char* name;
            std::function<double(const std::vector<double>&)> value;
            std::function<jet(const std::vector<jet>&)> jets;
            double relative;
        };
        const auto at = [](const auto& functor, const auto& v) {
            using T = typename std::decay_t<decltype(v)>::value_type;
            const vector_t<T> phi = Eigen::Map<const vector_t<T>>(v.data(), 1);
            const vector_t<T> theta = Eigen::Map<const vector_t<T>>(v.data() + 1, 1);
            const vector_t<T> beta = Eigen::Map<const vector_t<T>>(v.data() + 3, 3);
            T residual(0.0);
            functor(phi, theta, v[2], beta, &residual);
            return residual;
        };
        const auto make = [&](const char* name, auto functor, double relative) {
            return case_t{name, [=](const std::vector<double>& v) { return at(functor, v); },
                          [=](const std::vector<jet>& v) { return at(functor, v); }, relative};
        };
        const case_t cases[] = {
            make("OLS", ols::cost{series}, 1e-5),
            make("S", s::cost{series}, 2e-2),
            make("MM", mm::cost{series, 0.8}, 1e-5),
            make("BIP-S", bip_s::cost{series, 1.0}, 2e-2),
            make("BIP-MM", bip_mm::cost{series, 0.8}, 1e-5),
            make("FTAU", ftau::cost(series, pb.differenced_model(pb.w)), 2e-2),
            make("MLE", mle::cost(pb.differenced_model(pb.w), pb.differenced_regressors()), 1e-5),
        };
        for (const case_t& c : cases) {
            SCOPED_TRACE(c.name);
            const double value = c.value(point);
            ASSERT_TRUE(std::isfinite(value));
            for (std::size_t first = 0; first < point.size(); first += 4) {
                std::vector<jet> live(point.begin(), point.end());
                const std::size_t last = std::min(point.size(), first + 4);
                for (std::size_t k = first; k < last; ++k) {
                    live[k].v[k % 4] = 1.0;
                }
                const jet j = c.jets(live);
                EXPECT_NEAR(j.a, value, 1e-12 * std::abs(value));
                for (std::size_t k = first; k < last; ++k) {
                    const double fd = testing::central_difference(
                        [&](double h) {
                            std::vector<double> moved = point;
                            moved[k] += h;
                            return c.value(moved);
                        },
                        0.0);
                    EXPECT_NEAR(j.v[k % 4], fd,
                                c.relative * std::max(1e-2, std::abs(fd)) + 1e-9 * std::abs(value))
                        << "parameter " << k;
                }
            }
        }
    }
}

}  // namespace
}  // namespace quorvel
