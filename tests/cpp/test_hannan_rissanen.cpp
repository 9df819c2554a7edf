/*
 * Checks the Hannan-Rissanen fit that the iterative estimators start from: its accuracy on a long
 * series, the shape of its result, its use of the sample mean, and the shortest series it accepts.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "estimators/hannan_rissanen.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

TEST(HannanRissanen, ConsistentOnALongArma11Series) {
    // With 20000 observations the sampling error is small enough for the 0.05 tolerances.
    const arma_model m(testing::simulate_arma({0.6}, {0.3}, 5.0, 20000, 42), 1, 1);
    const arma_fit fit = hannan_rissanen_fit(m);
    EXPECT_NEAR(fit.params.phi[0], 0.6, 0.05);
    EXPECT_NEAR(fit.params.theta[0], 0.3, 0.05);
    EXPECT_NEAR(fit.params.mu, 5.0, 0.1);
    EXPECT_EQ(fit.model, &m);
}

TEST(HannanRissanen, ResultShape) {
    const Vector y = testing::simulate_arma({0.5, -0.2}, {0.3}, 0.0, 200, 3);
    const struct { int p, q; } orders[] = {{0, 0}, {1, 0}, {0, 2}, {2, 1}};
    for (const auto& o : orders) {
        const arma_model m(y, o.p, o.q);
        const arma_fit fit = hannan_rissanen_fit(m);
        EXPECT_EQ(fit.params.phi.size(), o.p);
        EXPECT_EQ(fit.params.theta.size(), o.q);
        EXPECT_DOUBLE_EQ(fit.params.mu, y.mean());
        EXPECT_EQ(fit.result.method, estimation_method::hannan_rissanen);
        EXPECT_TRUE(fit.result.convergence);
        EXPECT_EQ(fit.result.final_cost, 0.0);
        EXPECT_TRUE(fit.result.report.empty());
        // This fit is itself a starting point, so it records no earlier one.
        EXPECT_FALSE(fit.initial_params.has_value());
        EXPECT_FALSE(fit.initial_result.has_value());
    }
}

TEST(HannanRissanen, MeanNotMedian) {
    Vector y = testing::simulate_arma({0.5}, {}, 0.0, 50, 9);
    // One outlier of 500 among 50 values shifts the mean by about 10 but hardly moves the median,
    // which is what the model stores as mu.
    y[10] = 500.0;
    const arma_model m(y, 1, 0);
    EXPECT_DOUBLE_EQ(hannan_rissanen_fit(m).params.mu, y.mean());
    EXPECT_LT(std::abs(m.mu), 2.0);
}

TEST(HannanRissanen, MinimumLength) {
    // The lengths listed equal 3 * max(p, q) + 2 + p + q; for p = 2, q = 1 that is 6 + 2 + 3 = 11.
    struct {
        int p, q, min_length;
    } cases[] = {{0, 0, 2}, {1, 0, 6}, {0, 1, 6}, {1, 1, 7}, {2, 1, 11}, {0, 2, 10}, {3, 3, 17}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "p = " << c.p << ", q = " << c.q);
        EXPECT_EQ(hannan_rissanen_min_length(c.p, c.q), c.min_length);
        const Vector y = testing::simulate_arma({}, {}, 0.0, c.min_length, 17);
        EXPECT_NO_THROW(hannan_rissanen_fit(arma_model(y, c.p, c.q)));
        if (c.min_length - 1 < 2) {
            continue;  // a single observation is rejected first for having no spread
        }
        try {
            // One observation fewer must be refused, with the required minimum stated in the
            // message.
            hannan_rissanen_fit(arma_model(y.head(c.min_length - 1), c.p, c.q));
            ADD_FAILURE() << "a series one observation too short was accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find("at least " + std::to_string(c.min_length)),
                      std::string::npos)
                << error.what();
        }
    }
}

}  // namespace
}  // namespace quorvel
