/*
 * Pins what `arma_model` derives from a series and its orders, which series it refuses, what a
 * copied `arma_fit` still points to, and the exact text streamed for results and fits. Most tests
 * build a small model by hand and compare its fields; the formatting tests stream objects through
 * one helper and compare whole strings, so padding and trailing blanks count as much as the
 * numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "quorvel/types.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

using testing::vec;

template <typename T>
std::string text(const T& value) {
    // A fresh stream for each call keeps width or precision settings from one value out of the
    // next.
    std::ostringstream os;
    os << value;
    return os.str();
}

TEST(ArmaModel, DerivesLengthOrderLocationAndScale) {
    const arma_model m(vec({3, 1, 2}), 1, 0);
    EXPECT_EQ(m.n, 3);
    EXPECT_EQ(m.r, 1);
    EXPECT_EQ(m.mu, 2.0);
    EXPECT_EQ(m.y, vec({3, 1, 2}));  // the series keeps its order
    EXPECT_EQ(m.num_params, 2);

    // With an even count the location falls between the two middle values: sorted 1, 2, 3, 4 gives
    // 2.5. The mean is 2.5 too, so only the outlier test below tells the two apart.
    EXPECT_EQ(arma_model(vec({4, 1, 3, 2}), 0, 0).mu, 2.5);
    EXPECT_EQ(arma_model(vec({4, 1, 3, 2}), 2, 5).r, 5);
    EXPECT_EQ(arma_model(vec({4, 1, 3, 2}), 0, 0).r, 0);

    const arma_model single(vec({5}), 0, 0);
    EXPECT_EQ(single.n, 1);
    EXPECT_EQ(single.mu, 5.0);
    EXPECT_EQ(single.sigma, 0.0);
}

TEST(ArmaModel, LocationAndScaleDependOnTheSeriesOnly) {
    const Vector y = vec({0.3, -1.2, 0.8, 2.1, -0.4, 0.0, 1.1, -0.9});
    const arma_model a(y, 0, 0);
    const arma_model b(y, 2, 3);
    // Exact equality is intended: changing the orders from (0, 0) to (2, 3) must not alter even
    // the last bit.
    EXPECT_EQ(a.mu, b.mu);
    EXPECT_EQ(a.sigma, b.sigma);
}

TEST(ArmaModel, OutlierBarelyMovesLocationAndScale) {
    const Vector bulk = vec({-0.4, 0.1, 0.3, -0.2, 0.0, 0.2, -0.1, 0.4, -0.3});
    Vector with_outlier(10);
    with_outlier << bulk, 1000.0;
    const arma_model clean(bulk, 0, 0);
    const arma_model dirty(with_outlier, 0, 0);
    // The bulk sums to about 0, so a plain mean of the ten values would be near 100 and fail this
    // bound by far.
    EXPECT_LT(std::abs(dirty.mu), 0.1);
    EXPECT_LT(dirty.sigma, 2.0 * clean.sigma);
    EXPECT_GT(dirty.sigma, 0.5 * clean.sigma);
}

TEST(ArmaModel, RejectsInputsItCannotDescribe) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(arma_model(Vector(), 0, 0), std::invalid_argument);
    EXPECT_THROW(arma_model(vec({1, 2, 3}), -1, 0), std::invalid_argument);
    EXPECT_THROW(arma_model(vec({1, 2, 3}), 0, -2), std::invalid_argument);
    const double inf = std::numeric_limits<double>::infinity();
    // The message is checked as well as the type, because it must name the offending position,
    // counted from zero. FAIL() returns from the test without throwing, so the handler below
    // cannot swallow it.
    try {
        arma_model(vec({1, 2, -inf, 4}), 0, 0);
        FAIL() << "an infinite observation was accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find("y[2]"), std::string::npos) << error.what();
    }
    // NaN is a missing value; with more than half missing there is too little to fit.
    try {
        arma_model(vec({1, nan, nan, 4, nan}), 0, 0);
        FAIL() << "a series more than half missing was accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find("2 observed value(s) of 5"), std::string::npos)
            << error.what();
    }
    // Finite values whose squares overflow the scale's iteration.
    for (const double huge : {std::nextafter(max_abs_observation, 2e100), -1e200, 1e308}) {
        // The first value is the next double above the limit, the second shows that magnitude
        // counts and not sign. ADD_FAILURE lets the remaining values run after one is accepted.
        SCOPED_TRACE(huge);
        try {
            arma_model(vec({0.0, 1.0, huge}), 0, 0);
            ADD_FAILURE() << "a value beyond the limit was accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find("too large to fit: y[2]"), std::string::npos)
                << error.what();
        }
    }
    // The limit itself is inclusive, with either sign, and the scale must still come out finite
    // there.
    const arma_model at_limit(vec({max_abs_observation, -max_abs_observation, 0.0}), 0, 0);
    EXPECT_TRUE(std::isfinite(at_limit.sigma));
}

TEST(ArmaFit, CopiesShareTheModel) {
    const arma_model m(vec({1, 2, 3}), 0, 0);
    const arma_fit fit(m, arma_params{Vector(), Vector(), 2.0}, estimation_result{}, std::nullopt,
                       std::nullopt);
    const arma_fit copy = fit;  // NOLINT(performance-unnecessary-copy-initialization)
    // Comparing addresses shows that the fit refers to the caller's model, so `m` has to outlive
    // both the fit and its copy.
    EXPECT_EQ(copy.model, &m);
    EXPECT_FALSE(copy.initial_params.has_value());
}

TEST(EstimationResult, DefaultsAreDefined) {
    const estimation_result r;
    EXPECT_EQ(r.method, estimation_method::hannan_rissanen);
    EXPECT_FALSE(r.convergence);
    EXPECT_EQ(r.final_cost, 0.0);
    EXPECT_TRUE(r.report.empty());
}

TEST(Formatting, FieldsAndValues) {
    EXPECT_EQ(format_value(0.5), "  0.5000");
    EXPECT_EQ(format_value(-12.34567), "-12.3457");
    // Eight columns is a minimum width: 1234.5000 needs nine and is printed whole. Fields likewise
    // pad on the right to 18 and never cut a longer label.
    EXPECT_EQ(format_value(1234.5), "1234.5000");
    EXPECT_EQ(format_field(0.0), "0.0000            ");
    EXPECT_EQ(format_field("TRUE"), "TRUE              ");
    EXPECT_EQ(format_field("a label longer than eighteen"), "a label longer than eighteen");
}

TEST(Formatting, ResultText) {
    estimation_result r{estimation_method::mm, false, 0.0, "not printed"};
    EXPECT_EQ(text(r),
              "estimation method   MM                 \n"
              "convergence         FALSE              \n"
              "final cost          0.0000            \n");
    for (int out_of_range : {8, -1}) {
        r.method = static_cast<estimation_method>(out_of_range);
        // 40 characters cover the first line exactly: 20 for the label, 18 for the field, a blank
        // and the newline.
        EXPECT_EQ(text(r).substr(0, 40), "estimation method   unknown            \n");
    }
}

TEST(Formatting, FitSummaryWithAndWithoutInitialValues) {
    const arma_model m(vec({1, 2, 3, 4, 5}), 2, 1);
    const arma_params start{vec({0.1, -0.2}), vec({0.3}), 2.5};
    const arma_params estimate{vec({0.25, 1000.0}), vec({-0.5}), -3.0};
    const estimation_result hr{estimation_method::hannan_rissanen, true, 0.0, ""};
    const arma_fit fit(m, estimate, estimation_result{estimation_method::ols, true, 12.5, "r"},
                       start, hr);
    // The initial block prints only the parameters of `start`; the method, convergence and cost
    // come from the OLS result, and nothing of `hr` appears. The nine-character 1000.0000 pushes
    // its column one place right.
    EXPECT_EQ(text(fit),
              "ARMA estimation summary\n"
              "\n"
              "Initial values\n"
              "\n"
              "phi       0.1000  -0.2000 \n"
              "theta     0.3000 \n"
              "mu        2.5000\n"
              "\n"
              "estimation method   OLS                \n"
              "convergence         TRUE               \n"
              "final cost          12.5000           \n"
              "\n"
              "Estimated parameters\n"
              "\n"
              "phi       0.2500 1000.0000 \n"
              "theta    -0.5000 \n"
              "mu       -3.0000\n");

    // Without initial values the whole block goes, heading included, and empty phi and theta leave
    // just their padded labels.
    const arma_fit bare(m, arma_params{Vector(), Vector(), 1.0}, hr, std::nullopt, std::nullopt);
    EXPECT_EQ(text(bare),
              "ARMA estimation summary\n"
              "\n"
              "estimation method   Hannan-Rissanen    \n"
              "convergence         TRUE               \n"
              "final cost          0.0000            \n"
              "\n"
              "Estimated parameters\n"
              "\n"
              "phi     \n"
              "theta   \n"
              "mu        1.0000\n");
}

}  // namespace
}  // namespace quorvel
