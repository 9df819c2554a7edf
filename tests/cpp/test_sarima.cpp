// Seasonal and integrated models: the integrated polynomial, the filters in levels and the
// criteria built on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "estimators/all.hpp"
#include "quorvel/filters/anchored.hpp"
#include "quorvel/filters/bip.hpp"
#include "quorvel/filters/classical.hpp"
#include "quorvel/missing.hpp"
#include "quorvel/sarima.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

using testing::vec;

model_orders orders_of(int p, int d, int q, int sp, int sd, int sq, int s) {
    model_orders o;
    o.p = p;
    o.d = d;
    o.q = q;
    o.seasonal_p = sp;
    o.seasonal_d = sd;
    o.seasonal_q = sq;
    o.period = s;
    return o;
}

// The levels y whose differences are w: y_t = w_t + sum_j delta_j y_{t-j}, from zeros.
Vector integrate(const Vector& w, const Vector& delta, double level) {
    const Eigen::Index k = delta.size();
    Vector y = Vector::Zero(w.size() + k);
    for (Eigen::Index t = k; t < y.size(); ++t) {
        y[t] = w[t - k];
        for (Eigen::Index j = 1; j <= k; ++j) {
            y[t] += delta[j - 1] * y[t - j];
        }
    }
    return y.array() + level;
}

// Polynomial product of the coefficient lists c (c_0 = 1 first).
Vector product(const Vector& a, const Vector& b) {
    Vector c = Vector::Zero(a.size() + b.size() - 1);
    for (Eigen::Index i = 0; i < a.size(); ++i) {
        for (Eigen::Index j = 0; j < b.size(); ++j) {
            c[i + j] += a[i] * b[j];
        }
    }
    return c;
}

TEST(Sarima, DifferencingAndIntegratedCoefficientsAreThePolynomialProducts) {
    struct case_t {
        model_orders orders;
        Vector full;  // (1 - B)^d (1 - B^s)^D, leading 1 included
    };
    const case_t cases[] = {
        {orders_of(0, 1, 0, 0, 0, 0, 0), vec({1, -1})},
        {orders_of(0, 2, 0, 0, 0, 0, 0), vec({1, -2, 1})},
        {orders_of(0, 0, 0, 0, 1, 0, 4), vec({1, 0, 0, 0, -1})},
        {orders_of(0, 1, 0, 0, 1, 0, 3), vec({1, -1, 0, -1, 1})},
    };
    const Vector phi = vec({0.5, -0.2});
    for (const case_t& c : cases) {
        const Vector delta = differencing_coefficients(c.orders);
        EXPECT_TRUE(delta.isApprox(Vector(-c.full.tail(c.full.size() - 1))));
        const Vector integrated = integrated_coefficients<double>(phi, delta);
        const Vector expected = -product(vec({1, -0.5, 0.2}), c.full).tail(integrated.size());
        EXPECT_TRUE(integrated.isApprox(expected, 1e-14)) << integrated.transpose();

        // Jets: the coefficients are linear in phi, with slopes read off the product.
        vector_t<jet> live = testing::to_jets(phi);
        live[0].v[0] = 1.0;
        const vector_t<jet> a = integrated_coefficients<jet>(live, delta);
        const Vector slope = -product(vec({0, -1, 0}), c.full).tail(a.size());
        for (Eigen::Index j = 0; j < a.size(); ++j) {
            EXPECT_NEAR(a[j].v[0], slope[j], 1e-14) << j;
        }
    }
    // The differences of the integrated levels give back w.
    const Vector w = testing::simulate_arma({0.4}, {}, 0.0, 50, 4);
    const model_orders airline = orders_of(0, 1, 1, 0, 1, 1, 12);
    const Vector levels = integrate(w, differencing_coefficients(airline), 100.0);
    EXPECT_TRUE(difference(levels, airline).isApprox(w, 1e-12));
}

// On an AR model the recursion in levels starts where the one on w does, so their residuals are
// the same numbers: the constant mu (1 - sum phi) of the differenced series is carried into levels.
TEST(Sarima, ClassicalResidualsInLevelsAreThoseOfTheDifferences) {
    const model_orders orders = orders_of(1, 0, 0, 1, 1, 0, 4);
    const Vector phi = multiply_factors<double>(vec({0.5}), vec({-0.3}), 4, -1.0);
    const double mu = 0.7;
    const Vector w = testing::simulate_arma({0.5}, {}, mu, 120, 8);
    const Vector delta = differencing_coefficients(orders);
    const Vector levels = integrate(w, delta, 20.0);
    const double c = (1.0 - phi.sum()) * mu;
    const Vector in_levels = classical_residuals_with_constant<double>(
        levels, integrated_coefficients<double>(phi, delta), Vector(), c);
    const Vector on_w = classical_residuals<double>(arma_model(w, 5, 0), phi, Vector(), mu);
    EXPECT_TRUE(in_levels.tail(w.size()).isApprox(on_w, 1e-9));
    EXPECT_TRUE(in_levels.head(9).isZero());
}

// One additive outlier in the levels of an airline-type model spoils w at t, t + 1, t + s and
// t + s + 1. The cleaning filters in levels reject y_t once and carry its cleaned value, so the
// echoes stay small.
TEST(Sarima, FiltersInLevelsJudgeAnAdditiveOutlierOnce) {
    const model_orders orders = orders_of(0, 1, 1, 0, 1, 1, 4);
    const Vector theta = multiply_factors<double>(vec({-0.4}), vec({-0.6}), 4, 1.0);
    const Vector delta = differencing_coefficients(orders);
    const Vector w = testing::simulate_arma({}, {-0.4, 0.0, 0.0, -0.6, 0.24}, 0.0, 150, 12);
    Vector y = integrate(w, delta, 10.0);
    const int t = 90;
    y[t] += 10.0;
    const Vector a = integrated_coefficients<double>(Vector(), delta);
    const int horizon =
        anchoring_horizon(static_cast<int>(a.size()), static_cast<int>(theta.size()));
    for (carry_rule rule : {carry_rule::hard, carry_rule::bip}) {
        SCOPED_TRACE(rule == carry_rule::hard ? "hard" : "bip");
        const anchored_residuals out =
            anchored_filter_with_constant(y, a, theta, 0.0, rule, 3.0, 1.0, horizon);
        EXPECT_GT(std::abs(out.residuals[t]), 6.0);
        for (int echo : {t + 1, t + 4, t + 5}) {
            EXPECT_LT(std::abs(out.residuals[echo]), 3.5) << echo;
        }
        EXPECT_NEAR(out.carried[t], y[t] - 10.0, 3.0);
    }
    // The plain recursion has the echoes.
    const Vector plain = classical_residuals_with_constant<double>(y, a, theta, 0.0);
    EXPECT_GT(std::abs(plain[t + 1]), 5.0);
}

// A level the recursion takes as it is (here one of its start-up) but that is wrong makes every
// later prediction at its seasonal lag wrong. The BIP filter in levels of an integrated model must
// find the series again: without a limit each replacement is predicted from the last one, and
// every later observation at that lag is rejected.
TEST(Sarima, BipFilterInLevelsFindsTheSeriesAgainAfterAWrongLevel) {
    const model_orders orders = orders_of(0, 1, 1, 0, 1, 1, 4);
    const Vector theta = multiply_factors<double>(vec({-0.4}), vec({-0.6}), 4, 1.0);
    const Vector delta = differencing_coefficients(orders);
    const Vector a = integrated_coefficients<double>(Vector(), delta);
    const Vector w = testing::simulate_arma({}, {-0.4, 0.0, 0.0, -0.6, 0.24}, 0.0, 200, 5);
    Vector y = integrate(w, delta, 10.0);
    y[1] += 8.0;
    const Vector bounded = bip_level_residuals<double>(y, a, theta, 0.0, 1.0);
    const Vector unbounded = bip_residuals_with_constant<double>(y, a, theta, 0.0, 1.0);
    int lost = 0;
    int found = 0;
    for (int t = 1 + 4 * 6; t < y.size(); t += 4) {
        lost += std::abs(unbounded[t]) > 3.0 ? 1 : 0;
        found += std::abs(bounded[t]) > 3.0 ? 1 : 0;
    }
    EXPECT_GT(lost, 30);  // the fault: rejected season after season
    EXPECT_LE(found, 2);
    // An outlier in the interior is still rejected and cleaned where it is.
    Vector z = integrate(w, delta, 10.0);
    z[120] += 8.0;
    const Vector u = bip_level_residuals<double>(z, a, theta, 0.0, 1.0);
    EXPECT_GT(std::abs(u[120]), 6.0);
    for (int echo : {121, 124, 125}) {
        EXPECT_LT(std::abs(u[echo]), 3.0) << echo;
    }
    const Vector carried = bip_level_cleaned(z, a, theta, 0.0, 1.0);
    EXPECT_NEAR(carried[120], z[120] - 8.0, 3.0);
}

// The start-up levels are judged by the filter run backwards: an outlier there is replaced by its
// backcast and nothing else is touched; a clean start-up is left alone.
TEST(Sarima, BackwardFilterJudgesTheStartUp) {
    const model_orders orders = orders_of(0, 1, 1, 0, 1, 1, 4);
    const Vector theta = multiply_factors<double>(vec({-0.4}), vec({-0.6}), 4, 1.0);
    const Vector delta = differencing_coefficients(orders);
    const Vector a = integrated_coefficients<double>(Vector(), delta);
    const Vector w = testing::simulate_arma({}, {-0.4, 0.0, 0.0, -0.6, 0.24}, 0.0, 120, 9);
    const Vector clean = integrate(w, delta, 10.0);
    const int start = static_cast<int>(std::max(a.size(), theta.size()));
    const start_up_judgement untouched = judge_start_up(clean, a, theta, 0.0, 1.0, start);
    EXPECT_FALSE(untouched.rejected.any());
    EXPECT_EQ(untouched.y, clean);
    for (const int t : {0, 2, 4}) {
        SCOPED_TRACE(t);
        Vector y = clean;
        y[t] -= 9.0;
        const start_up_judgement judged = judge_start_up(y, a, theta, 0.0, 1.0, start);
        EXPECT_TRUE(judged.rejected[t]);
        EXPECT_EQ(judged.rejected.count(), 1);
        EXPECT_NEAR(judged.y[t], clean[t], 3.0);
        EXPECT_LT(judged.residuals[t], -6.0);
        EXPECT_EQ(judged.y.tail(y.size() - start), y.tail(y.size() - start));
    }
}

// Jets against doubles and central differences for the criteria in levels, in the expanded
// parameters (phi, theta, mu) the parameter map hands them.
TEST(Sarima, LevelCriteriaJetsMatchFiniteDifferences) {
    const model_orders orders = orders_of(1, 1, 1, 0, 1, 1, 4);
    Vector w = testing::simulate_arma({0.3}, {-0.4, 0.0, 0.0, -0.5, 0.2}, 0.2, 160, 17);
    for (Eigen::Index t = 11; t < w.size(); t += 23) {
        w[t] += (t % 2 == 0 ? 1.0 : -1.0) * static_cast<double>(2 + t % 5);
    }
    const Vector delta = differencing_coefficients(orders);
    const Vector complete = integrate(w, delta, 5.0);
    // The same series with gaps, one of them in the start-up, where no prediction exists.
    Vector gapped = complete;
    for (const int t : {3, 40, 41, 97, 150}) {
        gapped[t] = std::numeric_limits<double>::quiet_NaN();
    }
    for (const Vector& y : {complete, gapped}) {
        SCOPED_TRACE(has_missing(y) ? "with gaps" : "complete");
        const criterion_series series(y, orders, 6);
        const std::vector<double> x = {0.3, -0.4, 0.05, 0.0, -0.5, 0.2, 0.1};  // phi, theta (5), mu
        const auto at = [&](const auto& functor, const auto& values) {
            using T = typename std::decay_t<decltype(values)>::value_type;
            const vector_t<T> phi = Eigen::Map<const vector_t<T>>(values.data(), 1);
            const vector_t<T> theta = Eigen::Map<const vector_t<T>>(values.data() + 1, 5);
            T residual(0.0);
            functor(phi, theta, values[6], &residual);
            return residual;
        };
        struct case_t {
            const char* name;
            std::function<double(const std::vector<double>&)> value;
            std::function<jet(const std::vector<jet>&)> jets;
            double relative;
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
            make("FTAU", ftau::cost(series, arma_model(w, 1, 5)), 2e-2),
        };
        for (const case_t& c : cases) {
            SCOPED_TRACE(c.name);
            const double value = c.value(x);
            ASSERT_TRUE(std::isfinite(value));
            for (std::size_t first = 0; first < x.size(); first += 4) {
                std::vector<jet> live(x.begin(), x.end());
                for (std::size_t k = first; k < std::min(x.size(), first + 4); ++k) {
                    live[k].v[k % 4] = 1.0;
                }
                const jet j = c.jets(live);
                EXPECT_NEAR(j.a, value, 1e-12 * std::abs(value));
                for (std::size_t k = first; k < std::min(x.size(), first + 4); ++k) {
                    const double fd = testing::central_difference(
                        [&](double h) {
                            std::vector<double> moved = x;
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

// Without differencing the filter in levels is the robust filter on y itself: a seasonal MA
// factor at 0 puts the model in levels, where its expanded ARMA(1, 5) has the same criterion.
TEST(Sarima, FilteredTauInLevelsWithoutDifferencingIsTheArmaCriterion) {
    const Vector y = testing::simulate_arma({0.5}, {0.3}, 1.0, 150, 31);
    const arma_model model(y, 1, 5);
    const criterion_series in_levels(y, orders_of(1, 0, 1, 0, 0, 1, 4), 5);
    ASSERT_FALSE(in_levels.arma_form());
    const Vector phi = vec({0.4});
    const Vector theta = vec({0.2, 0.0, 0.0, 0.0, 0.0});
    EXPECT_DOUBLE_EQ(testing::evaluate(ftau::cost(in_levels, model), phi, theta, 1.1),
                     testing::evaluate(ftau::cost(model), phi, theta, 1.1));
}

TEST(Sarima, ModelResolvesTheMeanAndRefusesWhatItCannotFit) {
    const Vector w = testing::simulate_arma({}, {-0.4}, 0.0, 100, 23);
    const Vector y = integrate(w, vec({1.0}), 3.0);
    const sarima_model differenced(y, orders_of(0, 1, 1, 0, 0, 0, 0));
    EXPECT_FALSE(differenced.include_mean);
    EXPECT_EQ(differenced.start, 1);
    EXPECT_EQ(differenced.differenced.size(), 100);
    EXPECT_TRUE(sarima_model(w, orders_of(0, 0, 1, 0, 0, 0, 0)).include_mean);
    EXPECT_THROW(sarima_model(y, orders_of(0, 2, 1, 0, 0, 0, 0), true), std::invalid_argument);
    // A line has constant differences: nothing to standardise by.
    Vector line(40);
    for (int t = 0; t < 40; ++t) {
        line[t] = 2.0 * t;
    }
    EXPECT_THROW(sarima_model(line, orders_of(0, 1, 0, 0, 0, 0, 0)), std::invalid_argument);
    EXPECT_THROW(fit_sarima(differenced, "bmm"), std::invalid_argument);
}

// Without an MA part the state at the end of the series is observed, so the exact forecasts are
// the recursion of the model in levels from the last values, and their error variances the sums
// of the squared psi-weights of the integrated model: the carried covariance of the level errors
// must reproduce both, for no, regular and seasonal differencing.
TEST(Sarima, ExactForecastsOfAnAutoregressionAreItsRecursionAndPsiWeights) {
    struct forecast_case {
        model_orders orders;
        Vector phi;
        Vector seasonal_phi;
        std::optional<bool> include_mean;
        double mu;
    };
    const std::vector<forecast_case> cases = {
        {orders_of(1, 0, 0, 0, 0, 0, 0), vec({0.6}), Vector(), std::nullopt, 2.5},
        {orders_of(1, 1, 0, 0, 0, 0, 0), vec({-0.5}), Vector(), true, 0.3},
        {orders_of(1, 0, 0, 1, 1, 0, 4), vec({0.4}), vec({-0.3}), std::nullopt, 0.0},
        {orders_of(0, 2, 0, 0, 0, 0, 0), Vector(), Vector(), std::nullopt, 0.0},
    };
    const int steps = 15;
    for (const forecast_case& c : cases) {
        const Vector w = testing::simulate_arma({0.3}, {}, 0.0, 80, 29);
        const sarima_model model(integrate(w, differencing_coefficients(c.orders), 10.0), c.orders,
                                 c.include_mean);
        const sarima_params params{c.phi, Vector(), c.seasonal_phi, Vector(), c.mu};
        const auto [ar, ma, integrated] = sarima_polynomials(model, params);
        const double constant = model.include_mean ? c.mu * (1.0 - ar.sum()) : 0.0;
        const int k = static_cast<int>(integrated.size());
        std::vector<double> levels(model.y.data(), model.y.data() + model.n);
        std::vector<double> psi = {1.0};
        for (int h = 1; h < steps; ++h) {
            double weight = 0.0;
            for (int j = 1; j <= std::min(h, k); ++j) {
                weight += integrated[j - 1] * psi[h - j];
            }
            psi.push_back(weight);
        }
        const auto [means, deviations] = sarima_forecast(model, params, steps);
        ASSERT_EQ(means.size(), steps);
        double variance = 0.0;
        for (int h = 0; h < steps; ++h) {
            double expected = constant;
            for (int j = 1; j <= k; ++j) {
                expected += integrated[j - 1] * levels[levels.size() - j];
            }
            levels.push_back(expected);
            variance += psi[h] * psi[h];
            EXPECT_NEAR(means[h], expected, 1e-9 * (1.0 + std::abs(expected))) << h;
            EXPECT_NEAR(deviations[h], std::sqrt(variance), 1e-9 * std::sqrt(variance)) << h;
        }
    }
    const sarima_model model(testing::simulate_arma({}, {0.5}, 0.0, 60, 31),
                             orders_of(0, 0, 1, 0, 0, 0, 0));
    const sarima_params params{Vector(), vec({0.5}), Vector(), Vector(), 0.0};
    EXPECT_EQ(sarima_forecast(model, params, 0).first.size(), 0);
    EXPECT_THROW(sarima_forecast(model, params, -1), std::invalid_argument);
    EXPECT_THROW(
        sarima_forecast(model, sarima_params{vec({0.2}), vec({0.5}), Vector(), Vector(), 0.0}, 3),
        std::invalid_argument);
}

}  // namespace
}  // namespace quorvel
