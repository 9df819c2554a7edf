#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "quorvel/diagnostics/outlier_types.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

using testing::vec;

struct pattern_case {
    const char* name;
    outlier_kind kind;
    Vector ar;
    Vector ma;
    Vector expected;  // unit outlier at time 1 over 5 points
};

// IO of ARMA(1, 1) 0.5, 0.25: psi = 1, 0.75, 0.375, 0.1875.
const pattern_case pattern_cases[] = {
    {"AO", outlier_kind::ao, vec({0.5}), Vector(), vec({0.0, 1.0, 0.0, 0.0, 0.0})},
    {"LS", outlier_kind::ls, vec({0.5}), Vector(), vec({0.0, 1.0, 1.0, 1.0, 1.0})},
    {"TC", outlier_kind::tc, vec({0.5}), Vector(), vec({0.0, 1.0, 0.5, 0.25, 0.125})},
    {"IO", outlier_kind::io, vec({0.5}), vec({0.25}), vec({0.0, 1.0, 0.75, 0.375, 0.1875})},
};

TEST(OutlierTypes, PatternsOfEachKind) {
    for (const pattern_case& c : pattern_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outlier_pattern(c.kind, 1, 5, c.ar, c.ma, 0.5), c.expected);
    }
}

// The signature of AR(1) phi = 0.5: the plain recursion e_t = x_t - 0.5 x_{t-1} on the pattern.
// The recursion's start-up (t < 1) stays 0, so an outlier at 0 only shows from t = 1 on.
TEST(OutlierTypes, SignaturesAreThePlainRecursionOfThePattern) {
    const Vector ar = vec({0.5});
    EXPECT_EQ(outlier_signature(outlier_kind::ao, 2, 5, ar, Vector(), 0.7),
              vec({0.0, 0.0, 1.0, -0.5, 0.0}));
    EXPECT_EQ(outlier_signature(outlier_kind::ls, 2, 5, ar, Vector(), 0.7),
              vec({0.0, 0.0, 1.0, 0.5, 0.5}));
    // An innovational outlier is the one innovation, up to the rounding of its psi-weights.
    const Vector io = outlier_signature(outlier_kind::io, 2, 5, ar, vec({0.3}), 0.7);
    EXPECT_LT((io - vec({0.0, 0.0, 1.0, 0.0, 0.0})).cwiseAbs().maxCoeff(), 1e-15);
    EXPECT_EQ(outlier_signature(outlier_kind::ao, 0, 3, ar, Vector(), 0.7), vec({0.0, -0.5, 0.0}));
    // Running the whole recursion on the pattern gives the same numbers as starting at the time.
    const Vector pattern = outlier_pattern(outlier_kind::tc, 3, 8, ar, vec({0.4}), 0.7);
    EXPECT_TRUE(outlier_signature(outlier_kind::tc, 3, 8, ar, vec({0.4}), 0.7)
                    .isApprox(outlier_residuals(pattern, ar, vec({0.4}), 0.0)));
}

TEST(OutlierTypes, ResidualsSubtractTheConstant) {
    // AR(1) 0.5 with constant 1 (mean 2): a series at its mean has zero residuals.
    const Vector y = Vector::Constant(6, 2.0);
    EXPECT_EQ(outlier_residuals(y, vec({0.5}), vec({0.2}), 1.0), Vector::Zero(6));
}

TEST(OutlierTypes, StatisticsFindTheSizeOfALoneOutlier) {
    const Vector ar = vec({0.6});
    const Vector ma = vec({-0.3});
    const Vector x = outlier_signature(outlier_kind::ls, 10, 40, ar, ma, 0.7);
    const Vector residuals = 3.0 * x;
    const outlier_tests tests = outlier_statistics(residuals, ar, ma, {10, 20},
                                                   {outlier_kind::ao, outlier_kind::ls}, 2.0, 0.7);
    EXPECT_NEAR(tests.effect(0, 1), 3.0, 1e-12);
    EXPECT_NEAR(tests.t_stat(0, 1), 3.0 * x.norm() / 2.0, 1e-12);
    // Elsewhere and of another type, the fit explains less: a smaller statistic.
    EXPECT_LT(std::abs(tests.t_stat(0, 0)), std::abs(tests.t_stat(0, 1)));
    EXPECT_LT(std::abs(tests.t_stat(1, 1)), std::abs(tests.t_stat(0, 1)));
}

TEST(OutlierTypes, RegressionRecoversSeveralEffectsJointly) {
    const Vector ar = vec({0.6});
    const Vector ma = vec({0.2});
    const std::vector<int> times = {5, 6, 20};
    const std::vector<outlier_kind> kinds = {outlier_kind::ao, outlier_kind::tc, outlier_kind::ls};
    Vector residuals =
        vec({0.1, -0.2, 0.3, 0.0, 0.1, -0.1, 0.2, 0.0, -0.3, 0.1, 0.0, 0.2, -0.1, 0.1, 0.0,
             0.2, -0.2, 0.1, 0.0, 0.1, -0.1, 0.0, 0.2, -0.2, 0.1, 0.0, 0.1, -0.1, 0.0, 0.2});
    const Vector noise = residuals;
    const Vector sizes = vec({4.0, -2.5, 3.0});
    for (std::size_t k = 0; k < times.size(); ++k) {
        residuals += sizes[static_cast<Eigen::Index>(k)] *
                     outlier_signature(kinds[k], times[k], 30, ar, ma, 0.7);
    }
    const outlier_fit fit = outlier_regression(residuals, ar, ma, times, kinds, 0.5, 0.7);
    EXPECT_TRUE(fit.effect.isApprox(sizes, 0.1));
    // What is left is the noise less its projection on the signatures: orthogonal to them.
    for (std::size_t k = 0; k < times.size(); ++k) {
        const Vector x = outlier_signature(kinds[k], times[k], 30, ar, ma, 0.7);
        EXPECT_NEAR(x.tail(29).dot(fit.residuals.tail(29)), 0.0, 1e-12);
    }
    EXPECT_LT((fit.residuals - noise).norm(), noise.norm());
}

TEST(OutlierTypes, DependentSignaturesGiveNaN) {
    // At the last time a level shift and an additive outlier leave the same trace.
    const outlier_fit fit = outlier_regression(Vector::Ones(10), vec({0.5}), Vector(), {9, 9},
                                               {outlier_kind::ao, outlier_kind::ls}, 1.0, 0.7);
    EXPECT_TRUE(fit.effect.array().isNaN().all());
    EXPECT_TRUE(fit.t_stat.array().isNaN().all());
}

TEST(OutlierTypes, EffectsSumThePatterns) {
    const Vector total = outlier_effects({1, 3}, {outlier_kind::ao, outlier_kind::ls},
                                         vec({2.0, -1.0}), vec({0.5}), Vector(), 0.7, 6);
    EXPECT_EQ(total, vec({0.0, 2.0, 0.0, -1.0, -1.0, -1.0}));
}

// AR(1) 0.5 with a mean of 0 and three neighbouring outliers of 10 at 2, 3, 4 on a flat series.
// The plain residuals see the first in full and then only the steps between them; the screen
// measures each from the cleaned past, and the series past the patch from it too.
TEST(OutlierTypes, ScreenMeasuresNeighbouringOutliersFromACleanPast) {
    const Vector y = vec({0.0, 0.0, 10.0, 10.0, 10.0, 0.0, 0.0});
    const Vector ar = vec({0.5});
    EXPECT_EQ(outlier_residuals(y, ar, Vector(), 0.0), vec({0.0, 0.0, 10.0, 5.0, 5.0, -5.0, 0.0}));
    EXPECT_EQ(outlier_screen(y, ar, Vector(), 0.0, 1.0, 3.0),
              vec({0.0, 0.0, 10.0, 10.0, 10.0, 0.0, 0.0}));
    // Below the bound nothing is rejected: the plain residuals.
    EXPECT_EQ(outlier_screen(y, ar, Vector(), 0.0, 1.0, 11.0),
              outlier_residuals(y, ar, Vector(), 0.0));
    // A rejected residual leaves the MA sums as 0: MA(1) 0.5 sees only the clean residual 1.
    EXPECT_EQ(outlier_screen(vec({0.0, 1.0, 10.0, 0.0}), Vector(), vec({0.5}), 0.0, 1.0, 3.0),
              vec({0.0, 1.0, 9.5, 0.0}));
    // After a level shift of a stationary model every later point is rejected.
    const Vector shifted = vec({0.0, 0.0, 8.0, 8.0, 8.0, 8.0});
    EXPECT_TRUE((outlier_screen(shifted, ar, Vector(), 0.0, 1.0, 3.0).tail(4).array() > 3.0).all());
    // An integrated model never forgets a replaced value: after a chain of three replacements the
    // screen takes the series as it is and finds the track again. A random walk with a step of
    // 8, and a seasonal one (period 2) where one wrongly replaced value would otherwise be
    // rejected again every period.
    const Vector walk = vec({0.0, 0.0, 8.0, 8.0, 8.0, 8.0, 8.0, 8.0});
    EXPECT_EQ(outlier_screen(walk, vec({1.0}), Vector(), 0.0, 1.0, 3.0),
              vec({0.0, 0.0, 8.0, 8.0, 8.0, 8.0, 0.0, 0.0}));
    const Vector seasonal = vec({0.0, 0.0, 5.0, 0.0, 5.0, 0.0, 5.0, 0.0, 5.0, 0.0, 5.0, 0.0});
    EXPECT_EQ(outlier_screen(seasonal, vec({0.0, 1.0}), Vector(), 0.0, 1.0, 3.0),
              vec({0.0, 0.0, 5.0, 0.0, 5.0, 0.0, 5.0, 0.0, 5.0, 0.0, 0.0, 0.0}));
}

TEST(OutlierTypes, BadArgumentsAreRefused) {
    const Vector r = Vector::Ones(10);
    const Vector ar = vec({0.5});
    EXPECT_THROW(outlier_kind_named("XX"), std::invalid_argument);
    EXPECT_THROW(outlier_statistics(r, ar, Vector(), {10}, {outlier_kind::ao}, 1.0, 0.7),
                 std::invalid_argument);
    EXPECT_THROW(outlier_statistics(r, ar, Vector(), {-1}, {outlier_kind::ao}, 1.0, 0.7),
                 std::invalid_argument);
    EXPECT_THROW(outlier_statistics(r, ar, Vector(), {3}, {outlier_kind::ao}, 0.0, 0.7),
                 std::invalid_argument);
    EXPECT_THROW(outlier_statistics(r, ar, Vector(), {3}, {outlier_kind::tc}, 1.0, 1.0),
                 std::invalid_argument);
    EXPECT_THROW(outlier_regression(r, ar, Vector(), {3, 4}, {outlier_kind::ao}, 1.0, 0.7),
                 std::invalid_argument);
    EXPECT_THROW(outlier_residuals(vec({1.0, NAN}), ar, Vector(), 0.0), std::invalid_argument);
    EXPECT_THROW(outlier_screen(r, ar, Vector(), 0.0, 1.0, 0.0), std::invalid_argument);
    EXPECT_THROW(outlier_screen(r, ar, Vector(), 0.0, NAN, 3.0), std::invalid_argument);
    EXPECT_THROW(outlier_screen(vec({1.0, INFINITY}), ar, Vector(), 0.0, 1.0, 3.0),
                 std::invalid_argument);
    EXPECT_THROW(outlier_effects({1}, {outlier_kind::ao}, vec({1.0, 2.0}), ar, Vector(), 0.7, 5),
                 std::invalid_argument);
}

}  // namespace
}  // namespace quorvel
